#pragma once
// The histograms behind the sliders counted directly. Each row's condition, as the panel
// keeps it, must together with the others pass exactly the areas the query layer's filter
// passes, and be active exactly while the row's slider is moved; the areas passing every other
// row are then counted area by area, and the bins come from the values, sorted here, by the
// rule the panel draws (equal widths from the smallest to the largest value, or equal numbers
// of areas by rank, ties in feature order).
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <vector>

#include "Crossfilter.h"
#include "MSSlider.h"
#include "VeltanSliders.h"

namespace disttruth {

struct Counted {
    std::vector<uint32_t> all, others;
    size_t missing = 0, missingOthers = 0;
};

inline const mapcomponent::Column& columnOf(veltan::VeltanSliders& w, int row) {
    const mapcomponent::AttributeTable& table = *w.Map1->layer(0)->data()->attributes;
    return table.columns[size_t(table.fieldIndex(w.fieldList.at(row)))];
}

// The areas passing every row's condition but row `row`'s (-1: every row's), and the text
// filters.
inline std::vector<uint8_t> passingOthers(veltan::VeltanSliders& w,
                                          const mapcomponent::Crossfilter& cf, int row) {
    const size_t rows = w.Map1->layer(0)->data()->attributes->rowCount;
    std::vector<uint8_t> pass(rows, 1);
    for (int g = 0; g < int(cf.fieldCount()); ++g) {
        if (g == row)
            continue;
        const mapcomponent::Column& other = columnOf(w, g);
        for (size_t r = 0; r < rows; ++r) {
            const bool missing = other.isNull(r) || std::isnan(other.number(r));
            bool in = !cf.condition(size_t(g)).active;
            if (!in && !missing)
                for (const auto& [lo, hi] : cf.condition(size_t(g)).ranges)
                    in = in || (other.number(r) >= lo && other.number(r) <= hi);
            pass[r] = pass[r] && in;
        }
    }
    // The text filters are other filters of every row; a blank or null text is "(missing)".
    const mapcomponent::AttributeTable& table = *w.Map1->layer(0)->data()->attributes;
    const QMap<QString, QStringList> texts = w.dynamicQuery().textFilters();
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        const int index = table.fieldIndex(it.key());
        if (index < 0)
            continue;
        const mapcomponent::Column& text = table.columns[size_t(index)];
        for (size_t r = 0; r < rows; ++r) {
            const QString value = text.isNull(r) ? QString() : text.text(r);
            const bool in = value.trimmed().isEmpty() ? it.value().contains(QString())
                                                      : it.value().contains(value);
            pass[r] = pass[r] && in;
        }
    }
    return pass;
}

inline Counted countDirectly(veltan::VeltanSliders& w, const mapcomponent::Crossfilter& cf, int row,
                             int bins, bool linear) {
    const mapcomponent::Column& c = columnOf(w, row);
    const std::vector<uint8_t> pass = passingOthers(w, cf, row);
    const size_t rows = pass.size();
    Counted out;
    out.all.assign(size_t(bins), 0);
    out.others.assign(size_t(bins), 0);
    std::vector<std::pair<double, size_t>> values;
    for (size_t r = 0; r < rows; ++r) {
        if (c.isNull(r) || std::isnan(c.number(r))) {
            ++out.missing;
            out.missingOthers += pass[r] ? 1 : 0;
        } else {
            values.emplace_back(c.number(r), r);
        }
    }
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < values.size(); ++i) {
        int bin = 0;
        if (linear) {
            const double min = values.front().first, span = values.back().first - min;
            bin = span > 0 ? std::clamp(int(std::floor((values[i].first - min) / span * bins)), 0,
                                        bins - 1)
                           : 0;
        } else {
            bin = int(std::min<size_t>(i * size_t(bins) / values.size(), size_t(bins - 1)));
        }
        ++out.all[size_t(bin)];
        out.others[size_t(bin)] += pass[values[i].second] ? 1 : 0;
    }
    return out;
}

// What differs between the panel's histograms and the direct count; empty when they agree
// or distributions are not shown.
inline QStringList problems(veltan::VeltanSliders& w) {
    QStringList out;
    if (!w.distributionsShown() || w.geographyName.isEmpty() || w.fieldList.isEmpty())
        return out;
    const mapcomponent::Crossfilter* cf = w.distributions();
    if (!cf) {
        out << QStringLiteral("distributions shown but none made");
        return out;
    }
    if (int(cf->fieldCount()) != int(w.fieldList.size()))
        out << QStringLiteral("%1 histograms for %2 rows")
                   .arg(cf->fieldCount())
                   .arg(w.fieldList.size());
    const bool linear = w.dynamicQuery().linearScale;
    if ((cf->scale() == mapcomponent::BinScale::Linear) != linear)
        out << QStringLiteral("histograms on the other scale");
    // The conditions are the query's: all together pass what the query layer passes.
    for (int row = 0; row < int(cf->fieldCount()); ++row)
        if (cf->condition(size_t(row)).active != w.MSSlider1.at(size_t(row))->Touched())
            out << QStringLiteral("%1: condition %2 while the slider is %3")
                       .arg(w.fieldList.at(row))
                       .arg(cf->condition(size_t(row)).active ? "active" : "inactive")
                       .arg(w.MSSlider1.at(size_t(row))->Touched() ? "moved" : "unmoved");
    const std::vector<uint8_t> all = passingOthers(w, *cf, -1);
    const mapcomponent::RowMask& query = w.Map1->layer(0)->passing();
    for (size_t r = 0; r < all.size() && out.isEmpty(); ++r)
        if (bool(all[r]) != bool(query[r]))
            out << QStringLiteral("area %1 %2 the conditions but %3 the query layer")
                       .arg(r)
                       .arg(all[r] ? "passes" : "fails")
                       .arg(query[r] ? "passes" : "fails");
    for (int row = 0; row < int(cf->fieldCount()) && out.isEmpty(); ++row) {
        const Counted want = countDirectly(w, *cf, row, cf->bins(), linear);
        const mapcomponent::Crossfilter::Histogram& h = cf->histogram(size_t(row));
        const QString field = w.fieldList.at(row);
        if (h.all != want.all)
            out << QStringLiteral("%1: all areas' bins differ").arg(field);
        if (h.others != want.others)
            out << QStringLiteral("%1: bins of the areas passing the other sliders differ")
                       .arg(field);
        if (h.missing != want.missing || h.missingOthers != want.missingOthers)
            out << QStringLiteral("%1: missing %2/%3, counted %4/%5")
                       .arg(field)
                       .arg(h.missing)
                       .arg(h.missingOthers)
                       .arg(want.missing)
                       .arg(want.missingOthers);
        if (!w.findChild<QWidget*>(QStringLiteral("distribution_%1").arg(row)))
            out << QStringLiteral("%1: no histogram in the row").arg(field);
    }
    return out;
}

}  // namespace disttruth
