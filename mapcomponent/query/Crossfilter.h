#pragma once
// The distribution behind each slider: a histogram of a field over the slider's scale, of all
// areas and of the areas that pass every OTHER slider. A field's own condition does not hide
// its own bars, so the user sees where the areas the rest of the query leaves lie along it.
//
// A drag changes one slider's condition by a little at a time. The histograms follow by the
// rows whose own pass state changed, found between the old and the new bounds in the column's
// sorted order, not by counting the table again. Each area keeps, per field, whether it fails
// that field's condition and the bin it falls in, and how many conditions it fails: an area
// that starts or stops failing one field moves in or out of the other fields' "passing others"
// bars only when it fails no other condition (or exactly one, that field's own).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "AttributeTable.h"

namespace mapcomponent {

class ExpressionEngine;

// A slider's own condition. Inactive (an unmoved slider) passes every area, a missing value
// too. Active, an area passes when its value lies in one of the ranges, both ends included;
// a missing value fails.
struct FieldCondition {
    bool active = false;
    std::vector<std::pair<double, double>> ranges;  // (lo, hi)
    bool passes(double value, bool missing) const;
    bool operator==(const FieldCondition&) const = default;
};

enum class BinScale { Linear, Rank };

class Crossfilter {
public:
    static constexpr int kMaxBins = 126;

    struct Histogram {
        std::vector<uint32_t> all;     // per bin, every area
        std::vector<uint32_t> others;  // per bin, the areas passing every other condition
        size_t missing = 0;            // areas without a value (never in a bin)
        size_t missingOthers = 0;      // of those, the ones passing every other condition
        double min = 0, max = 0;       // the field's values span
        size_t values = 0;             // areas with a value
    };

    // Bins `columns` of the engine's table into `bins` bins each: equal-width from the field's
    // smallest to its largest value (Linear), or equal numbers of areas by rank (Rank); every
    // condition inactive. NaN counts as missing.
    void reset(ExpressionEngine& engine, std::vector<int> columns, BinScale scale, int bins);
    void clear();
    bool ready() const { return m_table != nullptr; }

    // Field `field`'s condition is now `condition`: the histograms follow by the rows whose
    // pass state it changes.
    void setCondition(size_t field, const FieldCondition& condition);
    const FieldCondition& condition(size_t field) const { return m_conditions.at(field); }
    // The areas that pass the conditions on fields without a histogram (the text fields'):
    // one byte per row, nonzero passes; nullptr passes every area. An area failing them is in
    // no field's "passing others" bars, as it is on no field's part of the map.
    void setOutside(const std::vector<uint8_t>* passes);

    size_t fieldCount() const { return m_columns.size(); }
    int column(size_t field) const { return m_columns.at(field); }
    int bins() const { return m_bins; }
    BinScale scale() const { return m_scale; }
    const AttributeTable* table() const { return m_table.get(); }
    const Histogram& histogram(size_t field) const { return m_histograms.at(field); }

    // Rows re-tested by the last setCondition, for tests and the benchmark.
    size_t lastRowsTested() const { return m_lastTested; }

    // The linear bin of a value (the same rule the histograms use).
    static int linearBin(double value, double min, double max, int bins);
    // The rank bin of the value of rank `rank` (0 the smallest) among `values` values.
    static int rankBin(size_t rank, size_t values, int bins);

private:
    static constexpr uint8_t kFails = 0x80;
    static constexpr uint8_t kMissing = 0x7f;

    uint8_t* cells(size_t row) { return m_cells.data() + row * m_stride; }
    uint16_t failCount(const uint8_t* cell) const;
    void setFailCount(uint8_t* cell, uint16_t count);
    // Row `row`'s pass state of field `field` becomes `fails`.
    void flip(size_t row, size_t field, bool fails);
    void othersAdd(size_t field, uint8_t cell, int delta);
    // Row `row` starts or stops failing the outside conditions.
    void flipOutside(size_t row, bool fails);
    // Counts one more failure (fails) or one fewer of the row's condition `failing`: a field,
    // or a number past the fields for a condition no histogram shows.
    void countFailure(uint8_t* cell, size_t failing, bool fails);
    void recount(size_t field, const FieldCondition& condition);

    std::shared_ptr<const AttributeTable> m_table;
    std::vector<std::shared_ptr<const std::vector<uint32_t>>> m_sorted;  // per field
    std::vector<size_t> m_firstValue;  // per field: sorted positions before it are missing
    std::vector<int> m_columns;
    std::vector<FieldCondition> m_conditions;
    std::vector<Histogram> m_histograms;
    // Per row: the count of failed conditions, the outside ones as one (two bytes), then one byte
    // per field: bit 7 set when the row fails that field's condition, the bin (or kMissing) below
    // it.
    std::vector<uint8_t> m_cells;
    std::vector<uint8_t> m_outsideFails;  // per row: 1 while it fails the outside conditions
    size_t m_stride = 0;
    size_t m_rows = 0;
    int m_bins = 0;
    BinScale m_scale = BinScale::Linear;
    size_t m_lastTested = 0;
};

}  // namespace mapcomponent
