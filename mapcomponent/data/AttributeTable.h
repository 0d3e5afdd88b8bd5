#pragma once
// Attributes in typed columns: numbers, dates and booleans as doubles with a null mask,
// text as one UTF-8 blob with offsets. Column-wise storage is what makes a filter over a
// million rows one tight loop. A number column whose every value is a whole number of
// hundredths (or thousandths, ...) that fits 32 bits keeps those counts instead of the
// doubles: half the memory, and each value read back is the same double, bit for bit.
// A column's values are shared by its copies until one of them changes: a table made from
// another by adding a column (a relate, a computed field) holds the other's columns as they
// are, not a copy of a million rows each.
#include <QString>
#include <QVariant>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Types.h"

namespace mapcomponent {

class Column {
public:
    Column() : m_d(emptyValues()) {}
    Column(QString name, int type) : m_name(std::move(name)), m_type(type), m_d(emptyValues()) {}
    Column(const Column&) = default;
    Column& operator=(const Column&) = default;
    // A column moved from is empty, as a moved vector is, never holding values still shared.
    Column(Column&& other) noexcept
        : m_name(std::move(other.m_name)),
          m_type(other.m_type),
          m_d(std::exchange(other.m_d, emptyValues())) {}
    Column& operator=(Column&& other) noexcept {
        m_name = std::move(other.m_name);
        m_type = other.m_type;
        m_d = std::exchange(other.m_d, emptyValues());
        return *this;
    }

    const QString& name() const { return m_name; }
    int type() const { return m_type; }
    bool isText() const { return m_type == TypeText; }
    // Numbers, dates (days since 1970-01-01) and booleans (0/1) are held as doubles.
    bool holdsNumbers() const { return !isText(); }

    size_t size() const {
        if (isText())
            return m_d->textOffsets.empty() ? 0 : m_d->textOffsets.size() - 1;
        return isCounted() ? m_d->counts.size() : m_d->numbers.size();
    }

    bool isNull(size_t row) const { return row < m_d->nulls.size() && m_d->nulls[row]; }
    // NaN for a text column or a row out of range.
    double number(size_t row) const {
        if (isCounted())
            return row < m_d->counts.size() ? fromCount(m_d->counts[row])
                                            : std::numeric_limits<double>::quiet_NaN();
        return row < m_d->numbers.size() ? m_d->numbers[row]
                                         : std::numeric_limits<double>::quiet_NaN();
    }
    // Rows [begin, begin + count) as numbers into `out`; the rows must exist.
    void copyNumbers(size_t begin, size_t count, double* out) const;
    std::vector<double> numbersCopy() const;
    QString text(size_t row) const;
    std::string_view textView(size_t row) const;
    QVariant value(size_t row) const;     // QVariant() for null
    QString valueText(size_t row) const;  // as a user would read it

    // Building.
    void reserve(size_t rows);
    void appendNumber(double v, bool null = false);
    void appendText(std::string_view utf8, bool null = false);
    void appendNull();
    // Bulk building by the loaders: `nulls` is empty or holds one byte per row.
    void setNumbers(std::vector<double> numbers, std::vector<uint8_t> nulls);
    void setText(std::string utf8, std::vector<uint32_t> offsets, std::vector<uint8_t> nulls);
    // A copy holding only the given rows, in that order; a row index past the end reads null.
    Column gathered(const std::vector<uint32_t>& rows) const;
    // Keeps the given rows only (ascending, distinct, each a row of the column), in place;
    // what is left equals gathered(rows).
    void keepRows(const std::vector<uint32_t>& rows);
    void setName(QString name) { m_name = std::move(name); }

    // The doubles themselves, or nullptr while the column keeps counts (or holds text).
    const double* numberData() const {
        return isCounted() || m_d->numbers.empty() ? nullptr : m_d->numbers.data();
    }
    // A counted column: value = count / unit; kMissingCount reads as NaN and
    // kNegativeZeroCount as -0 (written "-0.000" by some programs, and kept as read).
    static constexpr int32_t kMissingCount = std::numeric_limits<int32_t>::min();
    static constexpr int32_t kNegativeZeroCount = kMissingCount + 1;
    bool isCounted() const { return m_d->unit != 0; }
    const int32_t* countData() const { return m_d->counts.empty() ? nullptr : m_d->counts.data(); }
    double countUnit() const { return m_d->unit; }
    double fromCount(int32_t count) const {
        if (count <= kNegativeZeroCount)
            return count == kMissingCount ? std::numeric_limits<double>::quiet_NaN() : -0.0;
        return double(count) / m_d->unit;
    }
    bool hasNulls() const { return !m_d->nulls.empty(); }
    const std::vector<uint8_t>& nullMask() const { return m_d->nulls; }  // empty: no nulls
    size_t memoryBytes() const;
    // Whether both are copies of one column whose values neither has changed since.
    bool sharesValuesWith(const Column& other) const { return m_d == other.m_d; }

private:
    // The values, shared by copies of the column; changed only through values(), which
    // makes them this column's own first.
    struct Values {
        std::vector<double> numbers;
        std::vector<int32_t> counts;
        double unit = 0;             // 0: the numbers are in `numbers`
        std::vector<uint8_t> nulls;  // empty while no row is null
        std::string text;
        std::vector<uint32_t> textOffsets;
    };
    static const std::shared_ptr<Values>& emptyValues();
    Values& values();
    void markNull(size_t row);
    // Keeps counts instead of the numbers when every value allows it.
    void countIfExact();
    bool countOne(size_t row, std::vector<int32_t>& counts, int& unitIndex, double& largest);
    void uncount();
    QString m_name;
    int m_type = TypeDouble;
    std::shared_ptr<Values> m_d;
};

class AttributeTable {
public:
    QString name;
    std::vector<Column> columns;
    size_t rowCount = 0;

    // Field lookup ignores case; -1 when there is no such field.
    int fieldIndex(const QString& fieldName) const;
    size_t memoryBytes() const;

    // "NAME_1", "NAME_2", ...: the first such name the table does not have yet, which still
    // reads as a plain name in an expression.
    QString unusedFieldName(const QString& name) const;
    // Files may repeat a field name or leave it blank (a .dbf keeps whatever bytes were
    // written). Such a field could never be reached by its name, so it gets an unused one;
    // distinct names are kept as they are.
    void nameFieldsDistinctly();
};

}  // namespace mapcomponent
