#pragma once
// The parsed form of a filter or search text, already bound to the table's columns. NOT is
// pushed down to the leaves while parsing, so that a comparison with a null value stays
// false under any number of negations, as in SQL.
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "AttributeTable.h"
#include "ExpressionTypes.h"

namespace mapcomponent::expr {

enum class CompareOp { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

struct Operand {
    enum class Kind { Number, Text, Field, Null } kind = Kind::Null;
    double number = 0;
    std::string text;  // UTF-8
    int column = -1;
};

struct Node {
    enum class Kind { Constant, And, Or, Compare, Between, In, Like, IsNull, Truth };
    explicit Node(Kind k) : kind(k) {}
    Kind kind;
    bool value = false;    // Constant
    bool negated = false;  // Between, In, Like, IsNull, Truth
    CompareOp op = CompareOp::Equal;
    Operand a, b, c;            // Compare a op b; Between a b c; Like a b; IsNull a; Truth a
    std::vector<Operand> list;  // In
    std::vector<std::unique_ptr<Node>> children;  // And, Or
    std::string key;                              // normalised text, the memo key
};

using NodePtr = std::unique_ptr<Node>;

struct Parsed {
    NodePtr root;  // never null
    SortOrder order;
};

// Throws ExpressionError.
Parsed parse(const QString& text, const AttributeTable& table);

// Fills `key` of the node and of every node below it.
void assignKeys(Node& node);

}  // namespace mapcomponent::expr
