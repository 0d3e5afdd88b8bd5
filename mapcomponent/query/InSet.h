#pragma once
// Membership in a list of values ("F IN ('a', 'b', ...)") as one pass over the rows, however
// long the list. A text column is coded once by its distinct values; a list then becomes one
// flag per distinct value, and each row reads its flag. Lists of thousands of values (county
// names ticked in a filter) cost what a list of one does.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "AttributeTable.h"
#include "ExpressionTree.h"

namespace mapcomponent {

// The distinct texts of a text column and each row's code among them. The texts are views
// into the column, so the dictionary lives no longer than the table it was made from.
struct TextDictionary {
    std::vector<std::string_view> values;  // in the order they first appear
    std::vector<uint32_t> counts;          // rows holding each value
    std::vector<uint32_t> codes;           // per row; missingCode() for a null row
    size_t nullCount = 0;
    // The values made of blanks only (the empty text among them): a .dbf pads an empty value
    // with blanks, so readers take these for missing text.
    std::vector<uint32_t> blanks;
    std::unordered_map<std::string_view, uint32_t> index;

    uint32_t missingCode() const { return uint32_t(values.size()); }
    // The code of a text, or -1 when no row holds it.
    int64_t find(std::string_view text) const {
        const auto it = index.find(text);
        return it == index.end() ? -1 : int64_t(it->second);
    }
};

// Whether a text holds nothing but blanks (spaces, tabs, line ends); the empty text does.
bool isBlankText(std::string_view text);

std::shared_ptr<const TextDictionary> buildTextDictionary(const Column& column);

// The rows holding each distinct value of a dictionary, ascending: value v's rows are
// rows[offsets[v]] up to rows[offsets[v + 1]]. A tick in a value list changes exactly the rows
// of the value ticked.
struct TextRows {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> rows;
};
std::shared_ptr<const TextRows> buildTextRows(const TextDictionary& dictionary);

namespace expr {

// Whether `leaf` (an IN node over a field) is evaluated by membership: a text field with a
// list of texts (nulls allowed), or a number field with a list of numbers.
bool isSetMembership(const Node& leaf, const AttributeTable& table);
// Writes the leaf's result into `out` (one byte per row). `dictionary` is the text column's,
// nullptr for a number column. A null row fails both IN and NOT IN, as a comparison with a
// null value fails.
void scanInSet(const Node& leaf, const AttributeTable& table, const TextDictionary* dictionary,
               RowMask& out);
// For a list over a text field: the codes of the values it lists that the field holds,
// ascending, each once.
std::vector<uint32_t> textCodes(const Node& leaf, const TextDictionary& dictionary);
// Whether each row passes the list whose codes textCodes() gave (`negated` for NOT IN), into
// `out`; a null row passes neither.
void scanTextCodes(const std::vector<uint32_t>& codes, bool negated,
                   const TextDictionary& dictionary, RowMask& out);

}  // namespace expr
}  // namespace mapcomponent
