// The dynamic query: slider positions become range conditions on the query and base layers
// on every pointer movement of a drag. The costly parts (the other sliders' conditions and
// the sorted record set of the dragged field) are made once when a slider takes the focus.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <cmath>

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

// The text form of a bound must still admit `limit` once parsed back (15 significant digits
// can round a value inwards).
double widenUntilTextAdmits(double bound, double limit, bool above) {
    for (int i = 0; i < 64; ++i) {
        const double parsed = numfmt::plainC(bound).toDouble();
        if (above ? parsed >= limit : parsed <= limit)
            return bound;
        const double step = std::max(std::fabs(bound) * 1e-14, 1e-300);
        const double next = above ? bound + step : bound - step;
        // Past the largest double: the text of `bound` then reads as infinite, admitting all.
        if (!std::isfinite(next))
            return bound;
        bound = next;
    }
    return bound;
}
}  // namespace

QString VeltanSliders::insideTerm(const QString& name, double hi, double lo) const {
    const QString field = quotedFieldName(name);
    return QStringLiteral("( ") + numfmt::plainC(hi) + QStringLiteral(" >= ") + field +
           QStringLiteral(" and ") + field + QStringLiteral(" >= ") + numfmt::plainC(lo) +
           QStringLiteral(" )");
}

QString VeltanSliders::outsideTerm(const QString& name, double hi, double lo) const {
    const QString field = quotedFieldName(name);
    return QStringLiteral("( ") + numfmt::plainC(hi) + QStringLiteral(" < ") + field +
           QStringLiteral(" or ") + field + QStringLiteral(" < ") + numfmt::plainC(lo) +
           QStringLiteral(" )");
}

double VeltanSliders::valueAt(Recordset& records, int row, int side) {
    msslider::MSSlider* slider = MSSlider1.at(size_t(row));
    const int p = numfmt::toInt16(slider->Value(1, side));
    const QString& field = fieldList.at(row);
    const Statistics stats = records.CalculateStatistics(field);
    const int scaleMax = MSSlider1[0]->Max();
    if (linearScale) {
        if (scaleMax == 0)
            return stats.Min;
        const double t = double(p) / double(scaleMax);
        const double span = stats.Max - stats.Min;
        // The span of values near both ends of the doubles overflows; weighting does not.
        return numfmt::roundHalfEven(
            std::isfinite(span) ? stats.Min + span * t : stats.Min * (1 - t) + stats.Max * t, 2);
    }
    if (p == scaleMax)
        return stats.Max;
    if (p == MSSlider1[0]->Min())
        return stats.Min;
    if (records.count() == 0 || scaleMax == 0)
        return stats.Min;
    const double n = numfmt::roundHalfEven(double(p) * stats.count / scaleMax, 0);
    // Walking n records from the first of the sorted set lands on rank n + 1; a walk past
    // the end stays on the last record.
    const size_t rank = std::min(size_t(std::max(0.0, n)), size_t(records.count() - 1));
    const Column& column = records.data()->attributes->columns.at(
        size_t(records.data()->attributes->fieldIndex(field)));
    const uint32_t featureRow = records.rows()[rank];
    return column.isNull(featureRow) ? 0.0 : column.number(featureRow);
}

double VeltanSliders::upperValueAt(Recordset& records, int row) {
    return valueAt(records, row, kHigh);
}

double VeltanSliders::lowerValueAt(Recordset& records, int row) {
    return valueAt(records, row, kLow);
}

// A high thumb at the end of its scale takes five times the upper value, as long as that
// still admits every value; for fields whose maximum is negative or rounds down it becomes
// the maximum itself, so a thumb at the end cuts off nothing.
double VeltanSliders::boundAbove(int row, double upper, const Recordset& records) {
    const double maximum = records.CalculateStatistics(fieldList.at(row)).Max;
    const double wide = upper * 5;
    // Five times a value near the largest double is infinite: the maximum admits all then.
    return widenUntilTextAdmits(std::isfinite(wide) ? std::max(wide, maximum) : maximum, maximum,
                                true);
}

double VeltanSliders::boundBelow(int row, double fallback, const Recordset& records) {
    const double minimum = records.CalculateStatistics(fieldList.at(row)).Min;
    return widenUntilTextAdmits(std::min(fallback, minimum), minimum, false);
}

void VeltanSliders::bringLayerToTop(const QString& name) {
    for (int i = 0; i < Map1->layerCount(); ++i) {
        if (Map1->layer(i)->Name == name) {
            Map1->moveToTop(i);
            return;
        }
    }
}

void VeltanSliders::setFilters(const QString& field) {
    const QString inside = insideTerm(field, upperValue, lowerValue);
    const QString outside = outsideTerm(field, upperValue, lowerValue);
    if (!otherInside.isEmpty()) {
        Map1->layer(0)->setFilterExpression(otherInside + QStringLiteral(" and ") + inside);
        Map1->layer(1)->setFilterExpression(otherOutside + QStringLiteral(" or ") + outside);
    } else {
        Map1->layer(0)->setFilterExpression(inside);
        Map1->layer(1)->setFilterExpression(outside);
    }
}

void VeltanSliders::focusHandling(int row) {
    if (geographyName.isEmpty()) {
        m_dialogs->message(QStringLiteral("Select Layer first"), programTitle());
        if (row < int(MSSlider1.size()))
            MSSlider1[size_t(row)]->Init_Slider();
        return;
    }
    if (row >= int(fieldList.size()))
        return;
    // The base layer goes to the top and then one down: query layer 0, base layer 1.
    bringLayerToTop(geographyName + QLatin1Char('1'));
    Map1->moveLayer(0, 1);
    const MapLayerPtr query = Map1->layer(0);
    query->setFilterExpression(QString());
    Map1->layer(1)->setFilterExpression(QString());

    otherInside.clear();
    otherOutside.clear();
    for (int j = 0; j < int(fieldList.size()); ++j) {
        msslider::MSSlider* slider = MSSlider1[size_t(j)];
        if (j == row || !slider->Touched())
            continue;
        const QString& other = fieldList[j];
        Recordset sorted = query->SearchExpression(allSortedBy(other));
        double hi = upperValueAt(sorted, j);
        double lo = lowerValueAt(sorted, j);
        if (slider->Value(1, kHigh) == slider->Max())
            hi = boundAbove(j, hi, sorted);
        if (slider->Value(1, kLow) == slider->Min())
            lo = boundBelow(j, -1000, sorted);
        if (otherInside.isEmpty()) {
            otherInside = insideTerm(other, hi, lo);
            otherOutside = outsideTerm(other, hi, lo);
        } else {
            otherInside += QStringLiteral(" and ") + insideTerm(other, hi, lo);
            otherOutside += QStringLiteral(" or ") + outsideTerm(other, hi, lo);
        }
    }
    const QString& field = fieldList[row];
    focusRecords = query->SearchExpression(allSortedBy(field));
    upperValue = upperValueAt(focusRecords, row);
    lowerValue = lowerValueAt(focusRecords, row);
    prevUpper = upperValue;
    prevLower = lowerValue;
    msslider::MSSlider* slider = MSSlider1[size_t(row)];
    if (slider->Value(1, kHigh) == slider->Max())
        upperValue = boundAbove(row, upperValue, focusRecords);
    if (slider->Value(1, kLow) == slider->Min())
        lowerValue = boundBelow(row, -10000, focusRecords);
    setFilters(field);
    Map1->redrawFromLayer(0);
    Map1->redrawFromLayer(1);
}

void VeltanSliders::scrollHandling(int row) {
    if (uniformPending) {
        focusHandling(row);
        uniformPending = false;
        return;
    }
    ++scrollCount;
    msslider::MSSlider* slider = MSSlider1.at(size_t(row));
    slider->Refresh();
    if (geographyName.isEmpty()) {
        m_dialogs->message(QStringLiteral("Select Layer First"), programTitle());
        return;
    }
    if (row >= int(fieldList.size()) || focusRecords.data() == nullptr)
        return;
    upperValue = upperValueAt(focusRecords, row);
    lowerValue = lowerValueAt(focusRecords, row);
    shownUpper = upperValue;
    shownLower = numfmt::toInt32(lowerValue);
    if (slider->Max() == slider->Value(1, kHigh))
        upperValue = boundAbove(row, upperValue, focusRecords);
    if (slider->Min() == slider->Value(1, kLow))
        lowerValue = boundBelow(row, -1000, focusRecords);
    setFilters(fieldList[row]);
    // Redraw from the layer that gained features: a grown range moves features into the
    // query layer, a shrunk one into the base layer below it.
    if (lowerValue < prevLower || shownUpper > prevUpper)
        Map1->redrawFromLayer(0);
    else
        Map1->redrawFromLayer(1);
    Label2.at(size_t(row))
        ->setText(QString::number(shownLower) + QStringLiteral(" - ") + numfmt::plain(shownUpper));
    prevUpper = upperValue;
    prevLower = lowerValue;
    // Newer movements run inside this call; only the newest one reaches the plot.
    QApplication::processEvents();
    if (scrollCount != plottedCount) {
        ScatterPlot1->DoDQ(Map1->layer(0)->Records());
        plottedCount = scrollCount;
    }
    queryChanged = true;
}

void VeltanSliders::chooseLinear() {
    lineardis->setChecked(true);
    uniform->setChecked(false);
    linearScale = true;
    resetAction();
}

void VeltanSliders::chooseUniform() {
    lineardis->setChecked(false);
    uniform->setChecked(true);
    linearScale = false;
    uniformPending = true;
    resetAction();
}

void VeltanSliders::resetSliders() {
    if (Map1->layerCount() == 0 || !queryLayer())
        return;
    for (msslider::MSSlider* slider : MSSlider1) {
        slider->Init_Slider();
        slider->setTouched(false);
    }
    Map1->layer(0)->setFilterExpression(QString());
    if (Map1->layerCount() > 1)
        Map1->layer(1)->setFilterExpression(QString());
    Picture3->hide();
    Map1->redrawFromLayer(0);
    showFieldRanges();
}

void VeltanSliders::resetAction() {
    setBusy(true);
    guarded([this] { resetSliders(); });
    // From here each step goes on when the one before fails.
    try {
        colorbyClick();
    } catch (const std::exception&) {
    }
    try {
        if (const MapLayerPtr layer = queryLayer())
            ScatterPlot1->DoDQ(layer->Records());
    } catch (const std::exception&) {
    }
    setBusy(false);
}

}  // namespace veltan
