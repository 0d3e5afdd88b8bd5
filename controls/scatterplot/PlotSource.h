#pragma once
// What the plot reads from a set of records: the fields in table order, the rows it holds and
// direct access to numeric columns. The drawing loops run over up to a million rows on every
// slider movement, so they read column arrays, never per-row objects or strings.
#include <QString>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "Prefetch.h"

namespace scatterplot {

struct FieldInfo {
    QString name;
    int type = 0;  // the map component's type code: 3 and 5 are numeric
};

// A numeric column indexed by table row. A row past the end, a row flagged in the null mask
// and a NaN all count as a missing value. The values are doubles, or counts of a unit
// (value = count / unit; the smallest int32_t is a missing value, the next one -0).
struct NumberColumn {
    const double* values = nullptr;
    size_t size = 0;
    const uint8_t* nulls = nullptr;  // nullptr: no row is null
    size_t nullsSize = 0;
    const int32_t* counts = nullptr;  // with values == nullptr
    double unit = 1;

    bool valid() const { return values != nullptr || counts != nullptr; }
    // The row's value without the checks of at(): the row must be below size.
    double value(uint32_t row) const {
        return values ? values[row] : valueOfCount(counts[row], unit);
    }
    // What a count of `unit` stands for: the smallest count is a missing value, the next one
    // -0.
    static double valueOfCount(int32_t count, double unit) {
        constexpr int32_t kMissing = std::numeric_limits<int32_t>::min();
        if (count <= kMissing + 1)
            return count == kMissing ? std::numeric_limits<double>::quiet_NaN() : -0.0;
        return double(count) / unit;
    }
    // NaN when the value is missing.
    double at(uint32_t row) const {
        if (row >= size || (nulls && row < nullsSize && nulls[row]))
            return std::numeric_limits<double>::quiet_NaN();
        return value(row);
    }
    // What the values are read from: equal keys, equal columns.
    const void* key() const { return values ? static_cast<const void*>(values) : counts; }
    void prefetch(uint32_t row) const {
        mapcomponent::prefetch(values ? static_cast<const void*>(values + row)
                                      : static_cast<const void*>(counts + row));
    }
};

class PlotSource {
public:
    virtual ~PlotSource() = default;

    // Attribute fields in table order (the geometry is not one of them).
    virtual int fieldCount() const = 0;
    virtual FieldInfo field(int index) const = 0;
    // By name without regard to case; -1 when absent.
    virtual int fieldIndex(const QString& name) const;
    // The table rows this set holds, in its record order.
    virtual const std::vector<uint32_t>& rows() const = 0;
    // When the set is the rows a mask passes (one byte per table row, ascending order): that
    // mask, which lets the plot follow a change by the rows that changed. nullptr otherwise.
    virtual const std::vector<uint8_t>* rowMask() const { return nullptr; }
    // With rowMask(): a number for that mask (0 for none), and the rows where it may differ
    // from the mask of an earlier set numbered `since`, in lists; false when not known.
    using RowLists = std::vector<std::shared_ptr<const std::vector<uint32_t>>>;
    virtual uint64_t rowMaskSerial() const { return 0; }
    virtual bool rowMaskChangesSince(uint64_t /*since*/, RowLists& /*changes*/) const {
        return false;
    }
    // An invalid column for a field that holds no numbers.
    virtual NumberColumn numbers(int field) const = 0;
    // A value as a user reads it; empty for a missing value.
    virtual QString text(int field, uint32_t row) const = 0;
};

using PlotSourcePtr = std::shared_ptr<const PlotSource>;

inline int PlotSource::fieldIndex(const QString& name) const {
    const int n = fieldCount();
    for (int i = 0; i < n; ++i)
        if (field(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

}  // namespace scatterplot
