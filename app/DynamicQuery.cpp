#include "DynamicQuery.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <cmath>
#include <limits>

#include "MSSlider.h"
#include "NumberFormat.h"
#include "ScatterPlot.h"
#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

namespace {
constexpr int kLow = 1;
constexpr int kHigh = 2;

QString allSortedBy(const QString& field) {
    return QStringLiteral("'' = '' ORDER BY ") + quotedFieldName(field);
}

// The text of a bound must still admit `limit` once parsed back: 15 significant digits can
// round a value inwards, and the area whose value set the bound would then fail. Widened
// outward to the next 15-digit text that admits it.
double widenUntilTextAdmits(double bound, double limit, bool above) {
    double step = 0;
    for (int i = 0; i < 64; ++i) {
        const double written = numfmt::plainC(bound).toDouble();
        if (above ? written >= limit : written <= limit)
            return bound;
        // One unit of the text's last digit from what it says; more when that does not move
        // the text (a power of ten may sit one digit off).
        const double magnitude = std::fabs(written);
        const double unit = magnitude > 0 ? std::pow(10.0, std::floor(std::log10(magnitude)) - 14)
                                          : std::numeric_limits<double>::denorm_min();
        step = std::max(unit, step * 10);
        const double next = above ? written + step : written - step;
        // Past the largest double: the text of `bound` then reads as infinite, admitting all.
        if (!std::isfinite(next))
            return bound;
        bound = next;
    }
    return bound;
}

// The decimals of a linear bound: two, or the fewest more that give every position of the
// scale a bound of its own. A field of proportions (0 to 0.007) would otherwise read
// "0 - 0.01" at every position and never change the map. Beyond the 15th significant digit of
// the field's largest magnitude the text shows nothing more.
template <typename At>
int linearDecimals(double min, double max, int scaleMax, At at) {
    constexpr int kUsual = 2;
    const double span = max - min;
    // Steps of more than a hundredth always round apart at two decimals.
    if (!(span > 0) || !std::isfinite(span) || scaleMax <= 0 || span / scaleMax > 0.0101)
        return kUsual;
    static thread_local struct {
        double min, max;
        int scaleMax, decimals;
    } last{0, 0, 0, kUsual};
    if (last.min == min && last.max == max && last.scaleMax == scaleMax)
        return last.decimals;
    const double largest = std::max(std::fabs(min), std::fabs(max));
    const int most = std::max(kUsual, 14 - int(std::floor(std::log10(largest))));
    int decimals = kUsual;
    for (; decimals < most; ++decimals) {
        bool apart = true;
        double previous = numfmt::roundHalfEven(at(0), decimals);
        for (int p = 1; p <= scaleMax && apart; ++p) {
            const double bound = numfmt::roundHalfEven(at(p), decimals);
            apart = bound != previous;
            previous = bound;
        }
        if (apart)
            break;
    }
    last = {min, max, scaleMax, decimals};
    return decimals;
}

QString joined(const QString& head, const QString& glue, const QString& tail) {
    return head.isEmpty() ? tail : head + glue + tail;
}
}  // namespace

QString DynamicQuery::insideTerm(const QString& name, double hi, double lo) const {
    const QString field = quotedFieldName(name);
    return QStringLiteral("( ") + numfmt::plainC(hi) + QStringLiteral(" >= ") + field +
           QStringLiteral(" and ") + field + QStringLiteral(" >= ") + numfmt::plainC(lo) +
           QStringLiteral(" )");
}

QString DynamicQuery::outsideTerm(const QString& name, double hi, double lo) const {
    const QString field = quotedFieldName(name);
    return QStringLiteral("( ") + numfmt::plainC(hi) + QStringLiteral(" < ") + field +
           QStringLiteral(" or ") + field + QStringLiteral(" < ") + numfmt::plainC(lo) +
           QStringLiteral(" )");
}

double DynamicQuery::valueAt(Recordset& records, int row, int side, int range) {
    if (const std::optional<double> typed = typedValue(row, range, side))
        return *typed;
    msslider::MSSlider* slider = m_window.MSSlider1.at(size_t(row));
    return valueAtPosition(records, row, numfmt::toInt16(slider->Value(range, side)),
                           side == kHigh);
}

double DynamicQuery::valueAtPosition(Recordset& records, int row, int p, bool high) {
    const QString& field = m_window.fieldList.at(row);
    const ValueRange stats = records.valueRange(field);
    const int scaleMax = m_window.MSSlider1[0]->Max();
    if (linearScale) {
        if (scaleMax == 0)
            return stats.Min;
        const double span = stats.Max - stats.Min;
        const auto at = [&](int position) {
            const double t = double(position) / double(scaleMax);
            // The span of values near both ends of the doubles overflows; weighting does not.
            return std::isfinite(span) ? stats.Min + span * t : stats.Min * (1 - t) + stats.Max * t;
        };
        return numfmt::roundHalfEven(at(p), linearDecimals(stats.Min, stats.Max, scaleMax, at));
    }
    // A rank bound is the value of an area: its text must admit that area.
    const bool above = high;
    if (p == scaleMax)
        return widenUntilTextAdmits(stats.Max, stats.Max, above);
    if (p == m_window.MSSlider1[0]->Min())
        return widenUntilTextAdmits(stats.Min, stats.Min, above);
    if (stats.count == 0 || scaleMax == 0)
        return stats.Min;
    // The rank walk counts values only: the sorted set holds the missing ones first, and
    // they have no rank. Walking n values from the smallest lands on rank n + 1; a walk past
    // the end stays on the largest.
    const double n = numfmt::roundHalfEven(double(p) * stats.count / scaleMax, 0);
    const size_t missing = size_t(records.count() - stats.count);
    const size_t rank = missing + std::min(size_t(std::max(0.0, n)), size_t(stats.count - 1));
    const Column& column = records.data()->attributes->columns.at(
        size_t(records.data()->attributes->fieldIndex(field)));
    const double value = column.number(records.rows()[rank]);
    return widenUntilTextAdmits(value, value, above);
}

double DynamicQuery::upperValueAt(Recordset& records, int row) {
    return valueAt(records, row, kHigh);
}

double DynamicQuery::lowerValueAt(Recordset& records, int row) {
    return valueAt(records, row, kLow);
}

// A high thumb at the end of its scale takes five times the upper value, as long as that
// still admits every value; for fields whose maximum is negative or rounds down it becomes
// the maximum itself, so a thumb at the end cuts off nothing.
double DynamicQuery::boundAbove(int row, double upper, const Recordset& records) {
    const double maximum = records.valueRange(m_window.fieldList.at(row)).Max;
    const double wide = upper * 5;
    // Five times a value near the largest double is infinite: the maximum admits all then.
    return widenUntilTextAdmits(std::isfinite(wide) ? std::max(wide, maximum) : maximum, maximum,
                                true);
}

double DynamicQuery::boundBelow(int row, double fallback, const Recordset& records) {
    const double minimum = records.valueRange(m_window.fieldList.at(row)).Min;
    return widenUntilTextAdmits(std::min(fallback, minimum), minimum, false);
}

// The condition of one slider row. Every range of the slider takes part: a value passes when
// it lies in any of them. One range gives the plain term; several are joined by "or" (and
// their outside terms by "and"). The first range's bounds come in already computed.
DynamicQuery::RowTerms DynamicQuery::rowTerms(Recordset& records, int row, double lowAtMin,
                                              double firstHi, double firstLo) {
    msslider::MSSlider* slider = m_window.MSSlider1.at(size_t(row));
    const QString& field = m_window.fieldList.at(row);
    const int ranges = std::max(1, slider->NumSliders());
    // The bounds as the filter reads them back from the text, for the distributions.
    const auto asRead = [](double v) { return numfmt::plainC(v).toDouble(); };
    std::vector<std::pair<double, double>> bounds{{asRead(firstLo), asRead(firstHi)}};
    if (ranges == 1) {
        m_window.noteRowBounds(row, std::move(bounds));
        return {insideTerm(field, firstHi, firstLo), outsideTerm(field, firstHi, firstLo)};
    }
    QStringList inside{insideTerm(field, firstHi, firstLo)};
    QStringList outside{outsideTerm(field, firstHi, firstLo)};
    for (int r = 2; r <= ranges; ++r) {
        double hi = valueAt(records, row, kHigh, r);
        double lo = valueAt(records, row, kLow, r);
        if (atScaleMax(row, r))
            hi = boundAbove(row, hi, records);
        if (atScaleMin(row, r))
            lo = boundBelow(row, lowAtMin, records);
        inside << insideTerm(field, hi, lo);
        outside << outsideTerm(field, hi, lo);
        bounds.emplace_back(asRead(lo), asRead(hi));
    }
    m_window.noteRowBounds(row, std::move(bounds));
    return {QStringLiteral("( ") + inside.join(QStringLiteral(" or ")) + QStringLiteral(" )"),
            QStringLiteral("( ") + outside.join(QStringLiteral(" and ")) + QStringLiteral(" )")};
}

// "low - high" of every range; a field without any value has no range to show. The low end is
// shown as it filters: rounded to a whole number it would claim, say, "2 - 3.64" while an area
// of 1.79 passes.
QString DynamicQuery::rangeLabelText(Recordset& records, int row) {
    if (records.valueRange(m_window.fieldList.at(row)).count == 0)
        return QString();
    msslider::MSSlider* slider = m_window.MSSlider1.at(size_t(row));
    QStringList parts;
    for (int r = 1; r <= std::max(1, slider->NumSliders()); ++r) {
        parts << numfmt::plain(valueAt(records, row, kLow, r)) + QStringLiteral(" - ") +
                     numfmt::plain(valueAt(records, row, kHigh, r));
    }
    return parts.join(QStringLiteral("; "));
}

void DynamicQuery::bringLayerToTop(const QString& name) {
    for (int i = 0; i < m_window.Map1->layerCount(); ++i) {
        if (m_window.Map1->layer(i)->Name == name) {
            m_window.Map1->moveToTop(i);
            return;
        }
    }
}

// The base layer shows exactly the features the query layer leaves out, whatever their
// values (missing ones included): its text is the outside condition, what it holds is the
// complement of the query layer.
void DynamicQuery::applyLayerFilters(const QString& inside, const QString& outside) {
    const MapLayerPtr query = m_window.Map1->layer(0);
    if (!query)
        return;
    query->setFilterExpression(inside);
    if (const MapLayerPtr base = m_window.Map1->layer(1))
        base->setFilterComplementOf(outside, *query);
    m_window.followQuery();
}

// An unmoved slider spans its whole scale and restricts nothing, so its row takes no part:
// a feature without a value for that field stays orange until the slider is moved.
void DynamicQuery::setFilters(const RowTerms& own, bool ownTakesPart) {
    m_ownTerms = own;
    m_ownTakesPart = ownTakesPart;
    if (!ownTakesPart) {
        applyLayerFilters(otherInside, otherOutside);
        return;
    }
    applyLayerFilters(joined(otherInside, QStringLiteral(" and "), own.inside),
                      joined(otherOutside, QStringLiteral(" or "), own.outside));
}

void DynamicQuery::focusHandling(int row) {
    if (m_window.geographyName.isEmpty()) {
        m_window.dialogs().message(QStringLiteral("Select Layer first"),
                                   VeltanSliders::programTitle());
        if (row >= 0 && row < int(m_window.MSSlider1.size()))
            m_window.MSSlider1[size_t(row)]->Init_Slider();
        return;
    }
    if (row < 0 || row >= int(m_window.fieldList.size())) {
        // No slider row to focus (a geography of text fields only): the text filters alone.
        // While the rows are being rebuilt the layers stay unfiltered, so the new rows' ranges
        // cover every area; the filters come back once the rows are there.
        if (!m_textFilters.isEmpty() && !m_rebuildingRows)
            refilterForTextFilters();
        return;
    }
    // The base layer goes to the top and then one down: query layer 0, base layer 1.
    bringLayerToTop(m_window.geographyName + QLatin1Char('1'));
    m_window.Map1->moveLayer(0, 1);
    const MapLayerPtr query = m_window.Map1->layer(0);
    applyLayerFilters(QString(), QString());
    focusRow = -1;

    otherInside.clear();
    otherOutside.clear();
    for (int j = 0; j < int(m_window.fieldList.size()); ++j) {
        msslider::MSSlider* slider = m_window.MSSlider1[size_t(j)];
        if (j == row || !slider->Touched())
            continue;
        Recordset sorted = query->SearchExpression(allSortedBy(m_window.fieldList[j]));
        double hi = upperValueAt(sorted, j);
        double lo = lowerValueAt(sorted, j);
        if (atScaleMax(j, 1))
            hi = boundAbove(j, hi, sorted);
        if (atScaleMin(j, 1))
            lo = boundBelow(j, -1000, sorted);
        const RowTerms terms = rowTerms(sorted, j, -1000, hi, lo);
        otherInside = joined(otherInside, QStringLiteral(" and "), terms.inside);
        otherOutside = joined(otherOutside, QStringLiteral(" or "), terms.outside);
    }
    // The text filters are fixed terms like the other moved rows' ones.
    m_sliderInside = otherInside;
    m_sliderOutside = otherOutside;
    if (const QString text = textInside(); !text.isEmpty()) {
        otherInside = joined(otherInside, QStringLiteral(" and "), text);
        otherOutside = joined(otherOutside, QStringLiteral(" or "), textOutside());
    }
    focusRecords = query->SearchExpression(allSortedBy(m_window.fieldList[row]));
    upperValue = upperValueAt(focusRecords, row);
    lowerValue = lowerValueAt(focusRecords, row);
    prevUpper = upperValue;
    prevLower = lowerValue;
    msslider::MSSlider* slider = m_window.MSSlider1[size_t(row)];
    if (atScaleMax(row, 1))
        upperValue = boundAbove(row, upperValue, focusRecords);
    if (atScaleMin(row, 1))
        lowerValue = boundBelow(row, -10000, focusRecords);
    setFilters(rowTerms(focusRecords, row, -10000, upperValue, lowerValue), slider->Touched());
    focusRow = row;
    m_window.Map1->redrawFromLayer(0);
    m_window.Map1->redrawFromLayer(1);
}

void DynamicQuery::scrollHandling(int row) {
    if (uniformPending) {
        // The rank scale needs the dragged field's sorted records first. The movement itself
        // then goes on as any other, so label and plot show the range the map uses.
        focusHandling(row);
        uniformPending = false;
    }
    ++scrollCount;
    m_window.MSSlider1.at(size_t(row))->Refresh();
    if (m_window.geographyName.isEmpty()) {
        m_window.dialogs().message(QStringLiteral("Select Layer First"),
                                   VeltanSliders::programTitle());
        return;
    }
    dropTypedBoundsIfMoved(row);
    requery(row);
}

void DynamicQuery::sliderChanged(int row) {
    if (m_window.geographyName.isEmpty() || row < 0 || row >= int(m_window.fieldList.size()))
        return;
    ++scrollCount;
    dropTypedBoundsIfMoved(row);
    requery(row);
}

void DynamicQuery::requery(int row) {
    if (row < 0 || row >= int(m_window.fieldList.size()))
        return;
    // The stored conditions belong to the last focus handling; when that was for another
    // row, or for rows since rebuilt, they are made afresh for this one.
    if (focusRow != row || focusRecords.data() == nullptr)
        focusHandling(row);
    msslider::MSSlider* slider = m_window.MSSlider1.at(size_t(row));
    upperValue = upperValueAt(focusRecords, row);
    lowerValue = lowerValueAt(focusRecords, row);
    shownUpper = upperValue;
    shownLower = numfmt::toInt32(lowerValue);
    if (atScaleMax(row, 1))
        upperValue = boundAbove(row, upperValue, focusRecords);
    if (atScaleMin(row, 1))
        lowerValue = boundBelow(row, -1000, focusRecords);
    setFilters(rowTerms(focusRecords, row, -1000, upperValue, lowerValue), slider->Touched());
    // Redraw from the layer that gained features: a grown range moves features into the
    // query layer, a shrunk one into the base layer below it. With several ranges either can
    // happen at once.
    const bool grown = lowerValue < prevLower || shownUpper > prevUpper;
    if (grown && slider->NumSliders() <= 1)
        m_window.Map1->redrawFromLayer(0);
    else
        m_window.Map1->redrawFromLayer(1);
    m_window.setRangeLabel(row, rangeLabelText(focusRecords, row));
    prevUpper = upperValue;
    prevLower = lowerValue;
    // Newer movements run inside this call; only the newest one reaches the plot.
    QApplication::processEvents();
    if (scrollCount != plottedCount) {
        m_window.ScatterPlot1->DoDQ(m_window.Map1->layer(0)->Records());
        plottedCount = scrollCount;
    }
    queryChanged = true;
}

// The rows are about to be rebuilt for other fields: what the last focus handling stored
// belongs to the old rows, and the next press on any row starts afresh.
void DynamicQuery::forgetQueryState() {
    m_window.fieldList.clear();
    otherInside.clear();
    otherOutside.clear();
    focusRecords = Recordset();
    focusRow = -1;
    m_sliderInside.clear();
    m_sliderOutside.clear();
    m_typed.clear();
    m_rebuildingRows = true;
}

void DynamicQuery::chooseLinear() {
    m_window.lineardis->setChecked(true);
    m_window.uniform->setChecked(false);
    linearScale = true;
    resetAction();
}

void DynamicQuery::chooseUniform() {
    m_window.lineardis->setChecked(false);
    m_window.uniform->setChecked(true);
    linearScale = false;
    uniformPending = true;
    resetAction();
}

void DynamicQuery::resetSliders() {
    if (m_window.Map1->layerCount() == 0 || !m_window.queryLayer())
        return;
    for (msslider::MSSlider* slider : m_window.MSSlider1) {
        slider->Init_Slider();
        slider->setTouched(false);
    }
    // Reset puts the whole query back: typed bounds and text filters go with the ranges.
    m_typed.clear();
    m_textFilters.clear();
    m_window.showTextFilterLines();
    applyLayerFilters(QString(), QString());
    m_window.Picture3->hide();
    m_window.Map1->redrawFromLayer(0);
    m_window.showFieldRanges();
}

void DynamicQuery::resetAction() {
    m_window.setBusy(true);
    m_window.guarded([this] { resetSliders(); });
    // From here each step goes on when the one before fails.
    try {
        m_window.colorbyClick();
    } catch (const std::exception&) {
    }
    try {
        if (const MapLayerPtr layer = m_window.queryLayer())
            m_window.ScatterPlot1->DoDQ(layer->Records());
    } catch (const std::exception&) {
    }
    m_window.setBusy(false);
}

}  // namespace veltan
