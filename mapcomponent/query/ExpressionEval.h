#pragma once
// Column scans that turn the leaves of an expression tree into row masks.
#include <optional>
#include <string_view>
#include <vector>

#include "ExpressionTree.h"

namespace mapcomponent::expr {

enum class Combine { Assign, And, Or };

// A number field against constants, written as one interval test: inside (lo..hi) or
// outside (below lo or above hi), each end open or closed.
struct Range {
    int column = -1;
    double lo = 0;
    bool loClosed = true;
    double hi = 0;
    bool hiClosed = true;
    bool outside = false;
};

std::optional<Range> rangeOf(const Node& leaf, const AttributeTable& table);
// Merges ranges of one column under AND (intersection of insides) or OR (union of one-sided
// ranges); nullopt when the two cannot be written as one range.
std::optional<Range> mergedRange(const Range& a, const Range& b, bool conjunction);
// Adds a range to a list, merged into the first one it merges with (as mergedRange does), so
// that leaves on one field cost one pass over it.
void addRange(std::vector<Range>& ranges, const Range& range, bool conjunction);

// Range scans use AVX2 where the processor has it; false keeps them on the plain loop (the
// tests compare the two).
void allowAvx2(bool allowed);

void scanRange(const Range& range, const AttributeTable& table, RowMask& out, Combine combine);
// Any leaf (compare, between, in, like, is null, truth) evaluated row by row.
void scanLeaf(const Node& leaf, const AttributeTable& table, RowMask& out, Combine combine);
void combineMasks(const RowMask& in, RowMask& out, Combine combine);
// A text read as a number: blanks around it and a leading '+' allowed, nothing else;
// nullopt when it is not one.
std::optional<double> textAsNumber(std::string_view text);
// Whether a three-way comparison result (-1, 0, 1) satisfies the operator.
bool orderPasses(int order, CompareOp op);

}  // namespace mapcomponent::expr
