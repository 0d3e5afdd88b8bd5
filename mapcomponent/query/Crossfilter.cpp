#include "Crossfilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Expression.h"
#include "Prefetch.h"

namespace mapcomponent {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();

bool missingValue(const Column& column, size_t row) {
    return column.isNull(row) || std::isnan(column.number(row));
}

// An inactive condition written as the range it admits: everything, a missing value too.
std::vector<std::pair<double, double>> rangesOf(const FieldCondition& c) {
    return c.active ? c.ranges : std::vector<std::pair<double, double>>{{-kInf, kInf}};
}
}  // namespace

bool FieldCondition::passes(double value, bool missing) const {
    if (!active)
        return true;
    if (missing)
        return false;
    return std::any_of(ranges.begin(), ranges.end(),
                       [value](const auto& r) { return value >= r.first && value <= r.second; });
}

int Crossfilter::linearBin(double value, double min, double max, int bins) {
    const double span = max - min;
    if (!(span > 0) || !std::isfinite(span))
        return 0;
    const double at = std::floor((value - min) / span * bins);
    return int(std::clamp(at, 0.0, double(bins - 1)));
}

int Crossfilter::rankBin(size_t rank, size_t values, int bins) {
    if (values == 0)
        return 0;
    return int(std::min<size_t>(rank * size_t(bins) / values, size_t(bins - 1)));
}

void Crossfilter::clear() {
    m_table.reset();
    m_sorted.clear();
    m_firstValue.clear();
    m_columns.clear();
    m_conditions.clear();
    m_histograms.clear();
    m_cells.clear();
    m_cells.shrink_to_fit();
    m_outsideFails.clear();
    m_outsideFails.shrink_to_fit();
    m_stride = m_rows = 0;
}

uint16_t Crossfilter::failCount(const uint8_t* cell) const {
    uint16_t count = 0;
    std::memcpy(&count, cell, sizeof count);
    return count;
}

void Crossfilter::setFailCount(uint8_t* cell, uint16_t count) {
    std::memcpy(cell, &count, sizeof count);
}

void Crossfilter::reset(ExpressionEngine& engine, std::vector<int> columns, BinScale scale,
                        int bins) {
    clear();
    m_table = engine.table();
    const AttributeTable& table = *m_table;
    m_rows = table.rowCount;
    m_bins = std::clamp(bins, 1, kMaxBins);
    m_scale = scale;
    // Only number columns the table has (a short column reads as missing past its end); the
    // count of failed conditions must fit two bytes.
    std::erase_if(columns, [&](int c) {
        return c < 0 || size_t(c) >= table.columns.size() || table.columns[size_t(c)].isText();
    });
    if (columns.size() > 60000)
        columns.resize(60000);
    m_columns = std::move(columns);
    const size_t fields = m_columns.size();
    m_conditions.assign(fields, FieldCondition{});
    m_histograms.assign(fields, Histogram{});
    m_stride = 2 + fields;
    m_cells.assign(m_rows * m_stride, 0);
    m_outsideFails.assign(m_rows, 0);
    m_sorted.resize(fields);
    m_firstValue.resize(fields);
    for (size_t f = 0; f < fields; ++f) {
        const Column& column = table.columns[size_t(m_columns[f])];
        Histogram& h = m_histograms[f];
        h.all.assign(size_t(m_bins), 0);
        // The sorted order gives the span, the missing prefix and the ranks, and is what a
        // condition's change is found in.
        m_sorted[f] = engine.sortedRows(m_columns[f]);
        const std::vector<uint32_t>& sorted = *m_sorted[f];
        const size_t first =
            size_t(std::partition_point(sorted.begin(), sorted.end(),
                                        [&](uint32_t r) { return missingValue(column, r); }) -
                   sorted.begin());
        m_firstValue[f] = first;
        h.missing = first;
        h.values = sorted.size() - first;
        if (h.values > 0) {
            h.min = column.number(sorted[first]);
            h.max = column.number(sorted.back());
        }
        uint8_t* const base = m_cells.data() + 2 + f;
        for (size_t i = 0; i < first; ++i)
            base[size_t(sorted[i]) * m_stride] = kMissing;
        if (scale == BinScale::Rank) {
            for (size_t i = first; i < sorted.size(); ++i) {
                const int bin = rankBin(i - first, h.values, m_bins);
                base[size_t(sorted[i]) * m_stride] = uint8_t(bin);
                ++h.all[size_t(bin)];
            }
        } else {
            // Row order: the column and the cells are walked forwards.
            for (size_t r = 0; r < m_rows; ++r) {
                if (missingValue(column, r))
                    continue;
                const int bin = linearBin(column.number(r), h.min, h.max, m_bins);
                base[r * m_stride] = uint8_t(bin);
                ++h.all[size_t(bin)];
            }
        }
        h.others = h.all;
        h.missingOthers = h.missing;
    }
}

void Crossfilter::othersAdd(size_t field, uint8_t cell, int delta) {
    Histogram& h = m_histograms[field];
    const uint8_t bin = cell & 0x7f;
    if (bin == kMissing)
        h.missingOthers = size_t(std::ptrdiff_t(h.missingOthers) + delta);
    else
        h.others[bin] = uint32_t(int64_t(h.others[bin]) + delta);
}

void Crossfilter::flip(size_t row, size_t field, bool fails) {
    uint8_t* cell = cells(row);
    uint8_t* own = cell + 2 + field;
    if (bool(*own & kFails) == fails)
        return;
    countFailure(cell, field, fails);
    *own = uint8_t(fails ? (*own | kFails) : (*own & ~kFails));
}

void Crossfilter::flipOutside(size_t row, bool fails) {
    if (bool(m_outsideFails[row]) == fails)
        return;
    // As one more field's failure that no histogram shows.
    countFailure(cells(row), m_columns.size(), fails);
    m_outsideFails[row] = fails ? 1 : 0;
}

void Crossfilter::countFailure(uint8_t* cell, size_t failing, bool fails) {
    const uint16_t count = failCount(cell);
    const size_t fields = m_columns.size();
    // Field f counts the row while it fails no condition but (perhaps) f's own. Before a new
    // failure (after a cured one) the row fails `rest` conditions other than this one.
    const uint16_t rest = fails ? count : uint16_t(count - 1);
    const int delta = fails ? -1 : 1;
    if (rest == 0) {
        for (size_t f = 0; f < fields; ++f)
            if (f != failing)
                othersAdd(f, cell[2 + f], delta);
    } else if (rest == 1) {
        // Only the one other field that fails counts the row (its own failure is ignored).
        for (size_t f = 0; f < fields; ++f) {
            if (f != failing && (cell[2 + f] & kFails)) {
                othersAdd(f, cell[2 + f], delta);
                break;
            }
        }
    }
    setFailCount(cell, fails ? uint16_t(count + 1) : uint16_t(count - 1));
}

void Crossfilter::setOutside(const std::vector<uint8_t>* passes) {
    if (!ready())
        return;
    for (size_t r = 0; r < m_rows; ++r)
        flipOutside(r, passes && r < passes->size() && !(*passes)[r]);
    m_lastTested = m_rows;
}

void Crossfilter::recount(size_t field, const FieldCondition& condition) {
    const Column& column = m_table->columns[size_t(m_columns[field])];
    for (size_t r = 0; r < m_rows; ++r) {
        const bool missing = missingValue(column, r);
        flip(r, field, !condition.passes(missing ? 0 : column.number(r), missing));
    }
    m_lastTested = m_rows;
}

void Crossfilter::setCondition(size_t field, const FieldCondition& condition) {
    if (!ready() || field >= m_columns.size())
        return;
    const FieldCondition before = m_conditions[field];
    m_conditions[field] = condition;
    m_lastTested = 0;
    if (before == condition)
        return;
    const Column& column = m_table->columns[size_t(m_columns[field])];
    const std::vector<uint32_t>& sorted = *m_sorted[field];
    const size_t first = m_firstValue[field];
    const auto valuesFrom = [&](double x, bool strict) {
        return size_t(std::partition_point(sorted.begin() + std::ptrdiff_t(first), sorted.end(),
                                           [&](uint32_t r) {
                                               return strict ? column.number(r) <= x
                                                             : column.number(r) < x;
                                           }) -
                      sorted.begin());
    };
    const bool single = (!before.active || before.ranges.size() == 1) &&
                        (!condition.active || condition.ranges.size() == 1);
    if (single) {
        // One range each: the rows passing are one stretch of the sorted order (everything,
        // the missing values first, while inactive). Only the rows in one stretch and not the
        // other change, and which way is known from their place alone: no value is read.
        const auto core = [&](const FieldCondition& c) -> std::pair<size_t, size_t> {
            if (!c.active)
                return {0, sorted.size()};
            const size_t a = valuesFrom(c.ranges[0].first, false);
            return {a, std::max(a, valuesFrom(c.ranges[0].second, true))};
        };
        const auto [a0, b0] = core(before);
        const auto [a1, b1] = core(condition);
        std::pair<size_t, size_t> spans[2];
        if (b0 <= a1 || b1 <= a0) {
            spans[0] = {a0, b0};
            spans[1] = {a1, b1};
        } else {
            spans[0] = {std::min(a0, a1), std::max(a0, a1)};
            spans[1] = {std::min(b0, b1), std::max(b0, b1)};
        }
        constexpr size_t kAhead = 16;
        const uint32_t* order = sorted.data();
        for (const auto& [from, to] : spans) {
            for (size_t i = from; i < to; ++i) {
                if (i + kAhead < to)
                    prefetch(cells(order[i + kAhead]));
                flip(order[i], field, i < a1 || i >= b1);
            }
            m_lastTested += to - from;
        }
        return;
    }
    const auto oldRanges = rangesOf(before);
    const auto newRanges = rangesOf(condition);
    if (oldRanges.size() != newRanges.size()) {
        recount(field, condition);
        return;
    }
    // A value outside every stretch between an old bound and its new one lies on the same
    // side of both, in or out of each range alike: only rows with a value in such a stretch,
    // and the missing ones when the condition's activity changed, can change their state.
    std::vector<std::pair<size_t, size_t>> spans;
    if (before.active != condition.active)
        spans.emplace_back(0, first);
    const auto span = [&](double a, double b) {
        const double lo = std::min(a, b);
        const double hi = std::max(a, b);
        if (lo == hi && std::isinf(lo))
            return;
        const size_t from = valuesFrom(lo, false);
        const size_t to = valuesFrom(hi, true);
        if (from < to)
            spans.emplace_back(from, to);
    };
    for (size_t i = 0; i < newRanges.size(); ++i) {
        if (oldRanges[i].first != newRanges[i].first)
            span(oldRanges[i].first, newRanges[i].first);
        if (oldRanges[i].second != newRanges[i].second)
            span(oldRanges[i].second, newRanges[i].second);
    }
    constexpr size_t kAhead = 16;
    const uint32_t* order = sorted.data();
    for (const auto& [from, to] : spans) {
        for (size_t i = from; i < to; ++i) {
            if (i + kAhead < to)
                prefetch(cells(order[i + kAhead]));
            const uint32_t r = order[i];
            const bool missing = i < first;
            flip(r, field, !condition.passes(missing ? 0 : column.number(r), missing));
        }
        m_lastTested += to - from;
    }
}

}  // namespace mapcomponent
