#pragma once
// Attributes in typed columns: numbers, dates and booleans as doubles with a null mask,
// text as one UTF-8 blob with offsets. Column-wise storage is what makes a filter over a
// million rows one tight loop.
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
        return isText() ? (m_textOffsets.empty() ? 0 : m_textOffsets.size() - 1) : m_numbers.size();
    }

    bool isNull(size_t row) const { return row < m_nulls.size() && m_nulls[row]; }
    // NaN for a text column or a row out of range.
    double number(size_t row) const {
        return row < m_numbers.size() ? m_numbers[row] : std::numeric_limits<double>::quiet_NaN();
    }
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

    const std::vector<double>& numbers() const { return m_numbers; }
    bool hasNulls() const { return !m_nulls.empty(); }
    const std::vector<uint8_t>& nullMask() const { return m_nulls; }  // empty: no nulls
    size_t memoryBytes() const;

private:
    void markNull(size_t row);
    QString m_name;
    int m_type = TypeDouble;
    std::vector<double> m_numbers;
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
