#pragma once
// Attributes in typed columns: numbers, dates and booleans as doubles with a null mask,
// text as one UTF-8 blob with offsets. Column-wise storage is what makes a filter over a
// million rows one tight loop. A number column whose every value is a whole number of
// hundredths (or thousandths, ...) that fits 32 bits keeps those counts instead of the
// doubles: half the memory, and each value read back is the same double, bit for bit.
#include <QString>
#include <QVariant>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Types.h"

namespace mapcomponent {

class Column {
public:
    Column() = default;
    Column(QString name, int type) : m_name(std::move(name)), m_type(type) {}

    const QString& name() const { return m_name; }
    int type() const { return m_type; }
    bool isText() const { return m_type == TypeText; }
    // Numbers, dates (days since 1970-01-01) and booleans (0/1) are held as doubles.
    bool holdsNumbers() const { return !isText(); }

    size_t size() const {
        if (isText())
            return m_textOffsets.empty() ? 0 : m_textOffsets.size() - 1;
        return isCounted() ? m_counts.size() : m_numbers.size();
    }

    bool isNull(size_t row) const { return row < m_nulls.size() && m_nulls[row]; }
    // NaN for a text column or a row out of range.
    double number(size_t row) const {
        if (isCounted())
            return row < m_counts.size() ? fromCount(m_counts[row])
                                         : std::numeric_limits<double>::quiet_NaN();
        return row < m_numbers.size() ? m_numbers[row] : std::numeric_limits<double>::quiet_NaN();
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
        return isCounted() || m_numbers.empty() ? nullptr : m_numbers.data();
    }
    // A counted column: value = count / unit; kMissingCount reads as NaN and
    // kNegativeZeroCount as -0 (written "-0.000" by some programs, and kept as read).
    static constexpr int32_t kMissingCount = std::numeric_limits<int32_t>::min();
    static constexpr int32_t kNegativeZeroCount = kMissingCount + 1;
    bool isCounted() const { return m_unit != 0; }
    const int32_t* countData() const { return m_counts.empty() ? nullptr : m_counts.data(); }
    double countUnit() const { return m_unit; }
    double fromCount(int32_t count) const {
        if (count <= kNegativeZeroCount)
            return count == kMissingCount ? std::numeric_limits<double>::quiet_NaN() : -0.0;
        return double(count) / m_unit;
    }
    bool hasNulls() const { return !m_nulls.empty(); }
    const std::vector<uint8_t>& nullMask() const { return m_nulls; }  // empty: no nulls
    size_t memoryBytes() const;

private:
    void markNull(size_t row);
    // Keeps counts instead of m_numbers when every value allows it.
    void countIfExact();
    bool countOne(size_t row, std::vector<int32_t>& counts, int& unitIndex, double& largest);
    void uncount();
    QString m_name;
    int m_type = TypeDouble;
    std::vector<double> m_numbers;
    std::vector<int32_t> m_counts;
    double m_unit = 0;             // 0: the numbers are in m_numbers
    std::vector<uint8_t> m_nulls;  // empty while no row is null
    std::string m_text;
    std::vector<uint32_t> m_textOffsets;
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
