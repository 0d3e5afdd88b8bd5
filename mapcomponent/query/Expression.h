#pragma once
// Filter and search expressions. Texts are parsed into a tree and evaluated column-wise into
// one byte per row. Sub-expressions are memoised by their text, so during a drag, when only
// one term of a long conjunction changes, only that term's column is scanned again.
//
// Grammar (keywords without case):
//   expr    := orExpr [ORDER BY field [ASC|DESC]]
//   orExpr  := andExpr { OR andExpr }
//   andExpr := notExpr { AND notExpr }
//   notExpr := NOT notExpr | compare
//   compare := operand [ (= | <> | != | < | <= | > | >= ) operand ]
//            | operand [NOT] BETWEEN operand AND operand
//            | operand [NOT] IN ( [literal, ...] )
//            | operand [NOT] LIKE 'pattern'
//            | operand IS [NOT] NULL
//   operand := number | -number | 'text' | field | [field with blanks] | "field" | ( orExpr )
// A comparison with a null value is false; so is IN and NOT IN for a null value. An empty
// list holds nothing: IN () fails every row, NOT IN () passes every row with a value. A list
// is tested as one set membership, however long. Numbers always use a point as decimal
// separator.
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "AttributeTable.h"
#include "ExpressionTypes.h"
#include "SortedColumns.h"

namespace mapcomponent {

struct TextDictionary;

struct EvaluatedExpression {
    std::shared_ptr<const RowMask> mask;  // nullptr when the expression is empty (all rows)
    SortOrder order;
    // When the mask was made from an earlier result by testing some rows again: that result
    // and the rows where the two differ, ascending. A reader that holds the earlier result
    // follows the change by these rows instead of comparing the masks.
    std::shared_ptr<const RowMask> madeFrom;
    std::shared_ptr<const std::vector<uint32_t>> changedRows;
};

// One per attribute table; keeps the memo of sub-expression results and sorted indexes.
class ExpressionEngine {
public:
    explicit ExpressionEngine(std::shared_ptr<const AttributeTable> table);

    // Throws ExpressionError with a readable message for a malformed text or an unknown field.
    EvaluatedExpression evaluate(const QString& text);
    // The columns a text names, each once, ascending. Throws ExpressionError.
    std::vector<int> referencedColumns(const QString& text) const;
    // Rows ascending by a column (nulls first), computed once per column.
    std::shared_ptr<const std::vector<uint32_t>> sortedRows(int column);
    // The same once it is made, else nullptr: never sorts nor waits.
    std::shared_ptr<const std::vector<uint32_t>> sortedRowsIfMade(int column);
    // The smallest and largest value and the number of values of a number column over every
    // row, made once per column.
    ValueRange valueRange(int column);
    // Makes every number column's range and sorted order on a thread of its own at the lowest
    // priority, so that the first press on a slider finds them made; a filter evaluated
    // meanwhile does not wait for it. Started once, after the geography is on screen.
    void prepareInBackground();
    bool backgroundStarted() const;
    void waitForBackground();
    // Takes over the sorted orders `older` has made or is making of its first `columns`
    // columns, which must hold the same values here (a table that only gained or lost
    // columns after them), and the text dictionaries of those that share their text.
    void adoptSortedColumns(ExpressionEngine& older, int columns);
    // The distinct values of a text column with their counts and each row's code, made once;
    // nullptr for a column that is not text.
    std::shared_ptr<const TextDictionary> textDictionary(int column);

    const std::shared_ptr<const AttributeTable>& table() const { return m_table; }
    // Passes over a column made so far; a slider movement should add one.
    size_t columnScans() const;

private:
    struct Impl;
    std::shared_ptr<const AttributeTable> m_table;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace mapcomponent
