#pragma once
// The types that the expression tree, the evaluator and the engine share, and the quoting of
// field names that every writer of a filter text needs, apart from the engine itself.
#include <QString>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace mapcomponent {

struct ExpressionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The spelling of a field name inside an expression: the name itself when it reads as a plain
// name (a letter or underscore, then letters, digits or underscores, and no keyword), else the
// name in double quotes with any double quote doubled. Every name the program writes into a
// filter or search goes through here, so a field called "POP-2010", "AND" or "[POP]" is still
// that field.
QString quotedFieldName(const QString& name);

using RowMask = std::vector<uint8_t>;  // one byte per row, 1 = passes

struct SortOrder {
    int column = -1;  // -1: no ORDER BY
    bool descending = false;
};

}  // namespace mapcomponent
