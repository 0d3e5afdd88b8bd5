#pragma once
// How a relate compares a layer's key with a table's: one rule for the relate itself and for
// the report that tells how well a table's keys fit.
#include <string>

#include "AttributeTable.h"
#include "NumberFormat.h"

namespace mapcomponent {

// Join values: numbers by value when both sides hold numbers, otherwise by their text, a
// number written plainly ("37001"), so a number field can meet a text field.
class JoinKeys {
public:
    JoinKeys(const Column& a, const Column& b) : m_byNumber(!a.isText() && !b.isText()) {}
    bool byNumber() const { return m_byNumber; }
    std::string key(const Column& column, size_t row) const {
        if (m_byNumber) {
            double v = column.number(row);
            if (v == 0)
                v = 0;  // one key for 0 and -0
            return std::string(reinterpret_cast<const char*>(&v), sizeof v);
        }
        if (column.isText())
            return std::string(column.textView(row));
        return numfmt::plainC(column.number(row)).toStdString();
    }

private:
    bool m_byNumber;
};

}  // namespace mapcomponent
