#pragma once
// Computed fields: number columns made from an expression over a table's other fields. The
// arithmetic is muParser's, in bulk over whole columns; what reaches it is never the user's
// text but a rewriting of it in which every field is a variable of ours, every operator and
// function one we defined, so an expression can do nothing but compute.
//
// The language (names of functions and keywords without case):
//   numbers, fields (spelt as in filters: NAME, "odd name", [odd name]), brackets,
//   + - * / ^ and unary minus, comparisons = == <> != < <= > >=, AND, OR, NOT(c),
//   abs sqrt ln log10 exp floor ceil round(x) round(x, digits) min(a, b, ...) max(a, b, ...),
//   if(condition, then, else), TRUE, FALSE and NULL (a missing value).
// Missing in, missing out: a missing operand, a division by zero, the root or logarithm of a
// number out of their range and anything not finite give a missing value. if() needs only the
// condition and the branch it takes.
#include <QString>
#include <memory>
#include <vector>

#include "AttributeTable.h"
#include "ExpressionTypes.h"

namespace mapcomponent {

struct ComputedField {
    QString name;
    QString expression;
    bool operator==(const ComputedField&) const = default;
};

// The error for a field name the table does not have; `field` is the name as written.
struct MissingFieldError : ExpressionError {
    MissingFieldError(const std::string& what, QString name)
        : ExpressionError(what), field(std::move(name)) {}
    QString field;
};

// An expression checked against a table's fields. The constructor throws ExpressionError
// ("At position N: reason.") for a text that is not understood or names no field of the table.
class ComputedExpression {
public:
    ComputedExpression(const QString& text, const AttributeTable& table);
    ~ComputedExpression();
    ComputedExpression(ComputedExpression&&) noexcept;
    ComputedExpression& operator=(ComputedExpression&&) noexcept;

    // The table's columns the expression reads, ascending, each once.
    const std::vector<int>& columns() const;
    // One value per row of `table` (the table it was checked against, or one with the same
    // columns in front): NaN where the value is missing.
    std::vector<double> evaluate(const AttributeTable& table) const;
    // A number column called `name` holding evaluate()'s values, missing ones null.
    Column column(const QString& name, const AttributeTable& table) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Why a name cannot be a new field's in `table`: empty, taken (in any case), or the geometry's;
// an empty text when it can.
QString computedFieldNameProblem(const QString& name, const AttributeTable& table);

struct DroppedComputedField {
    ComputedField field;
    QString reason;  // "it uses POP, which is not there", ...
};

// `base` with the computed fields appended in their order, each over the fields before it.
// A field that cannot be made there (a field it reads is missing, its name is taken) is left
// out with the reason in `dropped`, and so is every later one that reads it. The same base and
// fields give the same table object while someone holds it, so the two layers of a geography
// share one table (and one engine); when a held result has all but the last fields, only the
// new ones are computed. Returns `base` itself when there are no fields.
std::shared_ptr<const AttributeTable> withComputedFields(
    const std::shared_ptr<const AttributeTable>& base, const std::vector<ComputedField>& fields,
    std::vector<DroppedComputedField>* dropped = nullptr);

}  // namespace mapcomponent
