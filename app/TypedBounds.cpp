// Bounds typed for a slider's ranges: the filter uses them exactly, the thumbs stand at the
// nearest positions, and a thumb dragged afterwards brings the positions' values back.
#include <QApplication>
#include <algorithm>
#include <cmath>

#include "DynamicQuery.h"
#include "MSSlider.h"
#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

namespace {
// The side argument of the slider's Value and setValue. Ranges are counted from 1 there too, while
// the lists of typed bounds count from 0.
constexpr int kLow = 1;
constexpr int kHigh = 2;
}  // namespace

// Gives the exact typed number, or nothing when the row has no typed bounds or the range lies
// outside 1 to the stored count. Range 1 reads entry 0, and a side other than kLow reads the high
// bound.
std::optional<double> DynamicQuery::typedValue(int row, int range, int side) const {
    const auto it = m_typed.find(row);
    if (it == m_typed.end() || range < 1 || range > int(it->second.ranges.size()))
        return std::nullopt;
    const QPair<double, double>& bounds = it->second.ranges[range - 1];
    return side == kLow ? bounds.first : bounds.second;
}

// A thumb can stand at the end merely because a typed bound was rounded or clamped there. The
// exact bound still applies then, so a typed value rules out treating the range as open at this
// end.
bool DynamicQuery::atScaleMax(int row, int range) const {
    const msslider::MSSlider* slider = m_window.MSSlider1.at(size_t(row));
    return slider->Value(range, kHigh) == slider->Max() && !typedValue(row, range, kHigh);
}

bool DynamicQuery::atScaleMin(int row, int range) const {
    const msslider::MSSlider* slider = m_window.MSSlider1.at(size_t(row));
    return slider->Value(range, kLow) == slider->Min() && !typedValue(row, range, kLow);
}

// An empty list means that nothing is typed for the row; the dialog then falls back on the label's
// text.
QList<QPair<double, double>> DynamicQuery::typedBounds(int row) const {
    const auto it = m_typed.find(row);
    return it == m_typed.end() ? QList<QPair<double, double>>() : it->second.ranges;
}

// Only the typed values go: the thumbs stay where they are and no query is run from here.
void DynamicQuery::clearTypedBounds() {
    m_typed.clear();
}

// Compares the thumbs with the positions noted by setTypedBounds, in the same order: low then
// high, range by range. One moved thumb drops the typed bounds of the whole row, including those
// of its other ranges.
void DynamicQuery::dropTypedBoundsIfMoved(int row) {
    const auto it = m_typed.find(row);
    if (it == m_typed.end())
        return;
    const msslider::MSSlider* slider = m_window.MSSlider1.at(size_t(row));
    std::vector<int> now;
    for (int r = 1; r <= slider->NumSliders(); ++r)
        now.insert(now.end(), {slider->Value(r, kLow), slider->Value(r, kHigh)});
    if (now != it->second.positions)
        m_typed.erase(it);
}

// Every refusal comes before the first change to the slider or to m_typed, so a false return
// leaves the earlier bounds in force. The reason pointer may be null. Equal low and high bounds
// are accepted.
bool DynamicQuery::setTypedBounds(int row, const QList<QPair<double, double>>& ranges,
                                  QString* reason) {
    const auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    const MapLayerPtr layer = m_window.geographyName.isEmpty() ? nullptr : m_window.queryLayer();
    if (!layer || row < 0 || row >= int(m_window.fieldList.size()))
        return refuse(QStringLiteral("There is no slider row %1.").arg(row + 1));
    msslider::MSSlider* slider = m_window.MSSlider1.at(size_t(row));
    const int count = std::max(1, slider->NumSliders());
    if (ranges.size() != count)
        return refuse(
            QStringLiteral("The slider has %1 ranges, not %2.").arg(count).arg(ranges.size()));
    for (int r = 0; r < ranges.size(); ++r) {
        const auto [lo, hi] = ranges[r];
        if (!std::isfinite(lo) || !std::isfinite(hi))
            return refuse(QStringLiteral("Range %1: a bound is not a finite number.").arg(r + 1));
        if (lo > hi)
            return refuse(
                QStringLiteral("Range %1: the low bound is above the high bound.").arg(r + 1));
    }
    // The nearest positions, over the field's values as the thumbs map them.
    const auto& attributes = layer->data()->attributes;
    const int column = attributes->fieldIndex(m_window.fieldList[row]);
    const Column& values = attributes->columns.at(size_t(column));
    const auto sorted = layer->data()->engine->sortedRows(column);
    // Nulls and NaN are left out because the binary searches and the use of front and back as the
    // extremes need plain ascending numbers.
    std::vector<double> numbers;
    numbers.reserve(sorted->size());
    for (const uint32_t r : *sorted)
        if (!values.isNull(r) && !std::isnan(values.number(r)))
            numbers.push_back(values.number(r));
    const int scaleMin = slider->Min(), scaleMax = slider->Max();
    const int reference = m_window.MSSlider1[0]->Max();
    const auto position = [&](double v, bool high) {
        if (numbers.empty() || reference <= 0)
            return high ? scaleMax : scaleMin;
        double p = 0;
        if (linearScale) {
            const double span = numbers.back() - numbers.front();
            // With values from 0 to 200 and a reference of 100, a bound of 50 gives position 25.
            // When all values are equal the span is 0, and the two thumbs go to opposite ends
            // instead of dividing by it.
            p = span > 0 ? (v - numbers.front()) / span * reference : (high ? reference : 0);
        } else {
            // The rank a walk of n values lands on is the (n + 1)th smallest.
            const double below =
                double(std::lower_bound(numbers.begin(), numbers.end(), v) - numbers.begin());
            const double upTo =
                double(std::upper_bound(numbers.begin(), numbers.end(), v) - numbers.begin());
            // Equal values share a run of ranks: low takes its first, high its last. For 1, 2, 2,
            // 2, 5 and a reference of 100, a low bound of 2 has one value below it and gives 20; a
            // high bound of 2 has four values up to it, so rank 3 gives 60. The maximum with 0
            // covers a high bound below every value.
            p = (high ? std::max(0.0, upTo - 1) : below) * reference / double(numbers.size());
        }
        // The subtraction can overflow to infinity for extreme bounds, and infinity cannot be
        // rounded to a position.
        if (!std::isfinite(p))
            p = high ? scaleMax : scaleMin;
        return std::clamp(int(std::lround(p)), scaleMin, scaleMax);
    };
    TypedRow typed;
    typed.ranges = ranges;
    for (int r = 1; r <= count; ++r) {
        const int lo = position(ranges[r - 1].first, false);
        // Bounds that fall between two neighbouring values would cross. For values 10 and 20, a
        // reference of 100 and typed bounds 12 to 15, low gives 50 and high gives 0; high is then
        // raised to 50.
        const int hi = std::max(lo, position(ranges[r - 1].second, true));
        slider->setValue(r, kHigh, hi);
        slider->setValue(r, kLow, lo);
        slider->setValue(r, kHigh, hi);
    }
    // Read back from the slider instead of taken from lo and hi, since dropTypedBoundsIfMoved
    // compares with what the slider reports.
    for (int r = 1; r <= slider->NumSliders(); ++r)
        typed.positions.insert(typed.positions.end(),
                               {slider->Value(r, kLow), slider->Value(r, kHigh)});
    slider->setTouched(true);
    slider->Refresh();
    // Replaces the row's earlier entry, and does so before requery, so that typedValue already
    // answers with the new bounds while the query runs.
    m_typed[row] = std::move(typed);
    ++scrollCount;
    requery(row);
    // One undo step, with the thumbs and the typed values together.
    m_window.recordStep();
    return true;
}

}  // namespace veltan
