/*
 * Evaluates IN and NOT IN lists in one pass over the rows. A text column is first coded into a
 * dictionary of its distinct values, from which the rows of each value can also be listed; a list
 * then becomes sorted codes, and the codes become flags that each row looks up. A number column
 * needs no dictionary and searches a sorted copy of the list instead. isSetMembership is the test
 * to make before scanInSet, since the scans skip list items of another kind.
 */
#include "InSet.h"

#include <algorithm>
#include <cmath>

namespace mapcomponent {

bool isBlankText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

// Codes are given in order of first appearance. Rows b, a, null, b end with values {b, a}, counts
// {2, 1} and codes 0, 1, 2, 0, where 2 is missingCode().
std::shared_ptr<const TextDictionary> buildTextDictionary(const Column& column) {
    auto dictionary = std::make_shared<TextDictionary>();
    const size_t rows = column.size();
    dictionary->codes.resize(rows);
    for (size_t row = 0; row < rows; ++row) {
        if (column.isNull(row)) {
            dictionary->codes[row] = UINT32_MAX;  // renumbered below, once the count is known
            ++dictionary->nullCount;
            continue;
        }
        const std::string_view text = column.textView(row);
        // The number of values before the push is the code a new text gets, so index, values and
        // counts stay in step.
        const auto [it, added] =
            dictionary->index.try_emplace(text, uint32_t(dictionary->values.size()));
        if (added) {
            if (isBlankText(text))
                dictionary->blanks.push_back(uint32_t(dictionary->values.size()));
            dictionary->values.push_back(text);
            dictionary->counts.push_back(0);
        }
        ++dictionary->counts[it->second];
        dictionary->codes[row] = it->second;
    }
    const uint32_t missing = dictionary->missingCode();
    if (dictionary->nullCount > 0)
        for (uint32_t& code : dictionary->codes)
            if (code == UINT32_MAX)
                code = missing;
    return dictionary;
}

// A counting sort by code: counts {2, 1} add up to offsets {0, 2, 3}, and row codes 0, 1, 2, 0
// then give rows {0, 3, 1}, with null row 2 left out.
std::shared_ptr<const TextRows> buildTextRows(const TextDictionary& dictionary) {
    auto out = std::make_shared<TextRows>();
    const size_t values = dictionary.values.size();
    out->offsets.assign(values + 1, 0);
    for (size_t v = 0; v < values; ++v)
        out->offsets[v + 1] = out->offsets[v] + dictionary.counts[v];
    out->rows.resize(out->offsets[values]);
    // The next free slot of each value. Rows are visited upwards, which is what leaves each
    // value's rows ascending.
    std::vector<uint32_t> next(out->offsets.begin(), out->offsets.end() - 1);
    const uint32_t missing = dictionary.missingCode();
    for (size_t row = 0; row < dictionary.codes.size(); ++row) {
        const uint32_t code = dictionary.codes[row];
        if (code != missing)
            out->rows[next[code]++] = uint32_t(row);
    }
    return out;
}

namespace expr {

bool isSetMembership(const Node& leaf, const AttributeTable& table) {
    if (leaf.kind != Node::Kind::In || leaf.a.kind != Operand::Kind::Field)
        return false;
    const bool text = table.columns[size_t(leaf.a.column)].isText();
    const Operand::Kind wanted = text ? Operand::Kind::Text : Operand::Kind::Number;
    // An empty list is accepted too: IN then passes no row and NOT IN passes every non-null one.
    return std::all_of(leaf.list.begin(), leaf.list.end(), [wanted](const Operand& item) {
        return item.kind == wanted || item.kind == Operand::Kind::Null;
    });
}

namespace {

void scanNumbers(const Node& leaf, const Column& column, RowMask& out) {
    std::vector<double> set;
    // NaN compares false with everything, which would break the order that the sort and the binary
    // search rely on.
    for (const Operand& item : leaf.list)
        if (item.kind == Operand::Kind::Number && !std::isnan(item.number))
            set.push_back(item.number);
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    const size_t n = std::min(out.size(), column.size());
    for (size_t row = 0; row < n; ++row) {
        const double x = column.number(row);
        if (std::isnan(x)) {
            out[row] = 0;  // null: fails IN and NOT IN alike
            continue;
        }
        const bool found = std::binary_search(set.begin(), set.end(), x);
        out[row] = uint8_t(found != leaf.negated);
    }
    // Mask bytes beyond the column's rows fail, under NOT IN as well.
    std::fill(out.begin() + ptrdiff_t(n), out.end(), 0);
}

}  // namespace

std::vector<uint32_t> textCodes(const Node& leaf, const TextDictionary& dictionary) {
    std::vector<uint32_t> codes;
    codes.reserve(leaf.list.size());
    for (const Operand& item : leaf.list) {
        if (item.kind != Operand::Kind::Text)
            continue;
        const int64_t code = dictionary.find(item.text);
        if (code >= 0)
            codes.push_back(uint32_t(code));
    }
    // RangeSteps::textSetStep compares code lists with set_symmetric_difference, which needs them
    // sorted and would take a repeated code for a change.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

void scanTextCodes(const std::vector<uint32_t>& codes, bool negated,
                   const TextDictionary& dictionary, RowMask& out) {
    // One flag per distinct value and one for null rows, which stays 0 either way.
    std::vector<uint8_t> flags(dictionary.values.size() + 1, negated ? 1 : 0);
    flags.back() = 0;
    // With three values and codes {1}, the flags are 0 1 0 0 for IN and 1 0 1 0 for NOT IN. The
    // codes index the flags directly, so they must come from this dictionary.
    for (const uint32_t code : codes)
        flags[code] = negated ? 0 : 1;
    const uint32_t* rowCodes = dictionary.codes.data();
    const uint8_t* flag = flags.data();
    const size_t n = std::min(out.size(), dictionary.codes.size());
    uint8_t* bytes = out.data();
    for (size_t row = 0; row < n; ++row)
        bytes[row] = flag[rowCodes[row]];
    std::fill(out.begin() + ptrdiff_t(n), out.end(), 0);
}

void scanInSet(const Node& leaf, const AttributeTable& table, const TextDictionary* dictionary,
               RowMask& out) {
    const Column& column = table.columns[size_t(leaf.a.column)];
    if (dictionary)
        scanTextCodes(textCodes(leaf, *dictionary), leaf.negated, *dictionary, out);
    else
        scanNumbers(leaf, column, out);
}

}  // namespace expr
}  // namespace mapcomponent
