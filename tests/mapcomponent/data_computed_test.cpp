// Computed fields: values against the same arithmetic done here row by row, every rule of
// missing values, odd field names, refused expressions with their position and reason, and
// the layer's computed columns across filters, relates and their taking back.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <optional>
#include <random>

#include "ComputedFields.h"
#include "MapLayer.h"
#include "data_fixtures.h"

using namespace mapcomponent;

namespace {

using Value = std::optional<double>;
// Stands for a missing value in the lists given to addNumbers, which turns it into a null flag;
// the NaN itself is not stored.
constexpr double kNull = std::numeric_limits<double>::quiet_NaN();

// Appends one number column to the table. A NaN in the list becomes a stored 0 with its null flag
// set, so {5, kNull, 3} gives 5, missing, 3. The list must be as long as the table has rows.
void addNumbers(AttributeTable& t, const QString& name, int type,
                std::initializer_list<double> values) {
    Column c(name, type);
    for (double v : values)
        c.appendNumber(std::isnan(v) ? 0 : v, std::isnan(v));
    t.columns.push_back(std::move(c));
}

// Six rows with a missing value in each number field, a zero, a negative number and names a
// plain word cannot spell.
std::shared_ptr<const AttributeTable> sampleTable() {
    // Rows are chosen so that the two main fields fail at different places: POP is missing in row
    // 3, AREA is zero in row 1 and missing in row 4. POP / AREA therefore gives 5, missing, -1,
    // missing, missing, 3.
    auto t = std::make_shared<AttributeTable>();
    Column name("NAME", TypeText);
    for (const char* s : {"a", "b", "c", "d", "e", "f"})
        name.appendText(s);
    t->columns.push_back(std::move(name));
    addNumbers(*t, "POP", TypeDouble, {10, 20.5, -4, kNull, 0, 9});
    addNumbers(*t, "AREA", TypeInteger, {2, 0, 4, 5, kNull, 3});
    addNumbers(*t, "LAND USE", TypeDouble, {1, 2, 3, 4, 5, 6});
    addNumbers(*t, "AND", TypeDouble, {100, 200, 300, 400, 500, 600});
    addNumbers(*t, QString::fromUtf8("Größe"), TypeDouble, {0.5, 1.5, 2.5, 3.5, 4.5, 5.5});
    addNumbers(*t, "A\"B", TypeDouble, {-1, -2, -3, -4, -5, -6});
    // The row count is kept apart from the columns and is set by hand, so it has to change along
    // with the lists above.
    t->rowCount = 6;
    return t;
}

// Filled by position in the value test, so the order of the members must stay that of the at()
// calls there: POP, AREA, LAND USE, AND, Größe, A"B.
struct Row {
    Value pop, area, land, andField, size, quoteField;
};

// Reads one cell, with a null flag turned into nullopt. The field must exist, because the index
// found is used without a check.
Value at(const AttributeTable& t, const char* field, size_t r) {
    const Column& c = t.columns[size_t(t.fieldIndex(QString::fromUtf8(field)))];
    if (c.isNull(r))
        return std::nullopt;
    return c.number(r);
}

// The rules written out independently of the evaluator: any missing operand, a zero divisor,
// a root or logarithm out of range and anything not finite give nullopt.
Value finite(double v) {
    return std::isfinite(v) ? Value(v) : std::nullopt;
}
// Calls f just when both operands are present. Cases with a single field pass a constant such as
// 2.0 as b, so that the field alone decides whether the result is missing.
template <typename F>
Value apply(Value a, Value b, F f) {
    return a && b ? finite(f(*a, *b)) : std::nullopt;
}
// The divisor is tested before dividing, so 20.5 / 0 in row 1 is missing rather than infinite.
Value divide(Value a, Value b) {
    return a && b && *b != 0 ? finite(*a / *b) : std::nullopt;
}
// Zero is in range and gives 0; the -4 in row 2 gives nullopt.
Value root(Value a) {
    return a && *a >= 0 ? Value(std::sqrt(*a)) : std::nullopt;
}
// Unlike the root, the bound is strict: the POP of 0 in row 4 has no logarithm.
Value lnOf(Value a) {
    return a && *a > 0 ? Value(std::log(*a)) : std::nullopt;
}
// Conditions are numbers in these expressions: 1 for true, 0 for false.
Value truth(bool v) {
    return v ? 1.0 : 0.0;
}

// Pairs an expression with a function that works out its value for one row in plain C++, without
// asking the evaluator.
struct Case {
    const char* expression;
    std::function<Value(const Row&)> expected;
};

// Compares evaluated numbers, where NaN means missing, with optional ones. The tolerance is
// relative above 1 and absolute below it: 512 may be off by 5.12e-10, 0.5 by 1e-12.
void expectValues(const char* expression, const std::vector<double>& got,
                  const std::vector<Value>& want) {
    // Stops before the loop can index past the end of the shorter list. It leaves this helper
    // alone, and the caller carries on.
    ASSERT_EQ(got.size(), want.size()) << expression;
    for (size_t r = 0; r < want.size(); ++r) {
        if (!want[r]) {
            EXPECT_TRUE(std::isnan(got[r])) << expression << " row " << r << " gave " << got[r];
        } else {
            EXPECT_NEAR(got[r], *want[r], 1e-12 * std::max(1.0, std::fabs(*want[r])))
                << expression << " row " << r;
        }
    }
}

TEST(ComputedFields, ValuesFollowTheArithmeticAndEveryMissingValueRule) {
    const auto table = sampleTable();
    // The constant cases fix precedence: 2 ^ 3 ^ 2 groups from the right, 2 ^ 9 = 512 and not 64,
    // and the minus in -POP ^ 2 applies after the power, so 10 gives -100.
    const Case cases[] = {
        {"POP * 2 + 1",
         [](const Row& x) {
             return apply(x.pop, 2.0, [](double a, double) { return a * 2 + 1; });
         }},
        {"POP / AREA", [](const Row& x) { return divide(x.pop, x.area); }},
        {"-POP ^ 2",
         [](const Row& x) { return apply(x.pop, 2.0, [](double a, double) { return -(a * a); }); }},
        {"2 ^ 3 ^ 2", [](const Row&) { return Value(512); }},
        {"(1 + 2) * 3 - 4 / 8", [](const Row&) { return Value(8.5); }},
        {"sqrt(POP)", [](const Row& x) { return root(x.pop); }},
        {"ln(POP)", [](const Row& x) { return lnOf(x.pop); }},
        {"LOG10(AREA)",
         [](const Row& x) {
             // The function name is written in capitals in the expression, so this case also
             // covers names matched without regard to case. The zero AREA in row 1 is out of
             // range.
             return x.area && *x.area > 0 ? Value(std::log10(*x.area)) : std::nullopt;
         }},
        {"exp(POP * 100)",
         [](const Row& x) { return x.pop ? finite(std::exp(*x.pop * 100)) : std::nullopt; }},
        {"abs(POP) + floor(POP / 3) + ceil(POP / 3)",
         [](const Row& x) {
             // Negative numbers tell floor and ceil apart from cutting off decimals: for -4 the
             // sum is 4 + (-2) + (-1) = 1.
             return x.pop
                        ? Value(std::fabs(*x.pop) + std::floor(*x.pop / 3) + std::ceil(*x.pop / 3))
                        : std::nullopt;
         }},
        {"round(POP / 3) + round(POP / 3, 2)",
         [](const Row& x) {
             // The second argument of round is the number of decimals: 10 / 3 gives 3 + 3.33 =
             // 6.33.
             return x.pop ? Value(std::round(*x.pop / 3) + std::round(*x.pop / 3 * 100) / 100)
                          : std::nullopt;
         }},
        {"min(POP, AREA)",
         [](const Row& x) {
             // A missing operand is not skipped in favour of the other one, so rows 3 and 4 are
             // missing.
             return apply(x.pop, x.area, [](double a, double b) { return std::min(a, b); });
         }},
        {"max(AREA, POP, 5)",
         [](const Row& x) {
             // Three arguments with a constant among them: row 2 has AREA 4 and POP -4, so the 5
             // wins.
             return apply(x.pop, x.area, [](double a, double b) { return std::max({a, b, 5.0}); });
         }},
        // The branch not taken may be missing: only the condition and the chosen one count.
        {"if(POP >= 0, sqrt(POP), 0)",
         [](const Row& x) {
             // Row 2 has POP -4 and gives 0, although the root in the other branch would be
             // missing.
             return x.pop ? (*x.pop >= 0 ? root(x.pop) : Value(0)) : std::nullopt;
         }},
        {"if(AREA = 0, NULL, POP / AREA)",
         [](const Row& x) {
             // A zero AREA picks the NULL branch; a missing AREA reaches divide, which gives
             // nullopt as well.
             return x.area && *x.area == 0 ? std::nullopt : divide(x.pop, x.area);
         }},
        {"POP > 5 AND AREA < 4",
         [](const Row& x) {
             // A missing operand wins even where the other side would settle the answer. In row 4
             // POP > 5 is false, yet the result is missing because AREA is.
             return apply(x.pop, x.area, [](double a, double b) { return double(a > 5 && b < 4); });
         }},
        {"NOT(POP > 5) or AREA <> 3",
         [](const Row& x) {
             // The same rule for OR: in row 3 AREA <> 3 is true, but the missing POP makes the
             // whole condition missing.
             return apply(x.pop, x.area,
                          [](double a, double b) { return double(!(a > 5) || b != 3); });
         }},
        {"POP == 9", [](const Row& x) { return x.pop ? truth(*x.pop == 9) : std::nullopt; }},
        {"POP != 9", [](const Row& x) { return x.pop ? truth(*x.pop != 9) : std::nullopt; }},
        // Nothing turns a missing or infinite value back into a number.
        {"1 / (1 / 0)", [](const Row&) { return Value(); }},
        {"0 * (POP / (AREA - AREA))", [](const Row&) { return Value(); }},
        {"POP ^ 0", [](const Row& x) { return x.pop ? Value(1) : std::nullopt; }},
        {"1 / (1e308 * 10)", [](const Row&) { return Value(); }},
        {"1e308 * 10 - 1e308 * 10", [](const Row&) { return Value(); }},
        {"TRUE + FALSE + POP * 0", [](const Row& x) { return x.pop ? Value(1) : std::nullopt; }},
        // Odd names, quoted as the filters quote them.
        {"[LAND USE] * 2 + \"LAND USE\"", [](const Row& x) { return Value(*x.land * 3); }},
        {"\"AND\" + \"A\"\"B\"", [](const Row& x) { return Value(*x.andField + *x.quoteField); }},
        {"Größe * 2 + größe", [](const Row& x) { return Value(*x.size * 3); }},
        {"pop + area", [](const Row& x) { return apply(x.pop, x.area, std::plus<double>()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        std::vector<Value> want;
        for (size_t r = 0; r < table->rowCount; ++r) {
            want.push_back(c.expected(Row{at(*table, "POP", r), at(*table, "AREA", r),
                                          at(*table, "LAND USE", r), at(*table, "AND", r),
                                          at(*table, "Größe", r), at(*table, "A\"B", r)}));
        }
        // The constructor throws for an expression it refuses. Catching it here fails that one
        // case and lets the following ones run.
        try {
            const ComputedExpression expression(QString::fromUtf8(c.expression), *table);
            expectValues(c.expression, expression.evaluate(*table), want);
            // The column marks exactly the missing values as null, which every filter fails.
            const Column column = expression.column("X", *table);
            for (size_t r = 0; r < want.size(); ++r)
                EXPECT_EQ(column.isNull(r), !want[r].has_value()) << c.expression << " row " << r;
        } catch (const ExpressionError& error) {
            ADD_FAILURE() << c.expression << ": " << error.what();
        }
    }
}

TEST(ComputedFields, BadExpressionsAreRefusedWithPositionAndReason) {
    const auto table = sampleTable();
    struct Bad {
        const char* expression;
        // Counted from 1 and in characters, not UTF-8 bytes: the semicolon in "2 * Größe; 1" is at
        // 10 although two letters before it take two bytes each. An expression that ends too early
        // points one past its end, so "POP +" gives 6.
        int position;
        const char* reason;
    };
    // For a wrong number of values the position is that of the opening bracket, 6 for round(POP,
    // 1, 2), while an unknown function is reported at its name.
    const Bad cases[] = {
        {"", 1, "empty"},
        {"POP +", 6, "ends where a value is still needed"},
        {"POP + * 2", 7, "'*' needs a value before it"},
        {"NOPE * 2", 1, "there is no field NOPE"},
        {"POP * \"LAND\"", 7, "there is no field LAND"},
        {"sqrt(POP", 5, "not closed"},
        {"POP)", 4, "closes no bracket"},
        {"round(POP, 1, 2)", 6, "round takes 1 or 2 values, not 3"},
        {"if(POP > 1, 2)", 3, "if takes 3 values, not 2"},
        {"min()", 4, "min takes at least 1 value, not 0"},
        {"POP 2", 5, "'2' is not expected here"},
        {"NAME + 1", 1, "NAME is a text field"},
        {"POP, 2", 4, "comma belongs between the values of a function"},
        {"POP = 'x'", 7, "text in quotes"},
        {"POP ? 1 : 2", 5, "'?' is not understood"},
        {"foo(POP)", 1, "there is no function foo"},
        {"sqrt + 1", 1, "sqrt needs its values in brackets"},
        {"POP BETWEEN 1 AND 2", 5, "BETWEEN has no meaning"},
        {"NOT POP", 1, "NOT takes its condition in brackets"},
        {"() + 1", 1, "brackets opened here are empty"},
        {"\"LAND USE + 1", 1, "no closing \""},
        {"2 * Größe; 1", 10, "';' is not understood"},
        {"1e999", 1, "too large"},
    };
    for (const Bad& c : cases) {
        try {
            // Building the expression must already throw; no row is evaluated here.
            ComputedExpression expression(QString::fromUtf8(c.expression), *table);
            ADD_FAILURE() << c.expression << " was accepted";
        } catch (const ExpressionError& error) {
            const std::string what = error.what();
            // rfind with start 0 can match at the beginning alone, so this is a test for a prefix.
            // The colon keeps position 1 from matching 10.
            EXPECT_EQ(what.rfind("At position " + std::to_string(c.position) + ": ", 0), 0u)
                << c.expression << ": " << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << c.expression << ": " << what;
        }
    }
}

// A large table evaluated in bulk (on several threads where muParser uses them) gives the
// values of a plain loop, counted columns and nulls included.
TEST(ComputedFields, BulkValuesMatchARowByRowLoop) {
    constexpr size_t kRows = 200003;
    auto t = std::make_shared<AttributeTable>();
    // The fixed seed brings the same rows back on a rerun, so a failing row number can be looked
    // up again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> real(-50, 50);
    std::uniform_int_distribution<int> whole(-3, 20);
    Column a("A", TypeDouble), b("B", TypeInteger);
    for (size_t r = 0; r < kRows; ++r) {
        // Nulls fall on multiples of 97 in A and of 89 in B, so both are missing together in row 0
        // and then every 8633 rows.
        a.appendNumber(real(rng), r % 97 == 0);
        b.appendNumber(whole(rng), r % 89 == 0);
    }
    // B is built a second time through setNumbers to get the counted storage. The null flags are
    // worked out again with the same step of 89, and the two must agree.
    std::vector<double> bs = b.numbersCopy();
    Column counted("B", TypeInteger);
    std::vector<uint8_t> nulls(kRows);
    for (size_t r = 0; r < kRows; ++r)
        nulls[r] = r % 89 == 0;
    counted.setNumbers(bs, nulls);
    // Without this check the test could pass while no longer covering counted columns.
    ASSERT_TRUE(counted.isCounted()) << "whole numbers are kept as counts";
    // C: doubles without a null, read where they lie, part by part.
    Column c("C", TypeDouble);
    std::vector<double> cs(kRows);
    for (size_t r = 0; r < kRows; ++r)
        cs[r] = real(rng) / 7;
    // An empty list of flags means that no value is missing.
    c.setNumbers(cs, {});
    ASSERT_NE(c.numberData(), nullptr);
    // The columns are moved into the table and are empty afterwards, so the loop below reads A and
    // B through at() and C from cs.
    t->columns.push_back(std::move(a));
    t->columns.push_back(std::move(counted));
    t->columns.push_back(std::move(c));
    t->rowCount = kRows;
    const ComputedExpression expression("if(B > 0, A / B, sqrt(A)) + min(A, B) ^ 2 - C", *t);
    const std::vector<double> got = expression.evaluate(*t);
    ASSERT_EQ(got.size(), kRows);
    size_t missing = 0;
    for (size_t r = 0; r < kRows; ++r) {
        const Value av = at(*t, "A", r), bv = at(*t, "B", r);
        Value want;
        // min(A, B) needs both fields, so one missing operand empties the row whichever branch is
        // taken.
        if (av && bv) {
            const Value branch = *bv > 0 ? divide(av, bv) : root(av);
            const double m = std::min(*av, *bv);
            want = branch ? finite(*branch + m * m - cs[r]) : std::nullopt;
        }
        missing += !want;
        // ASSERT ends the test at the first wrong row instead of reporting up to 200003 of them.
        if (!want)
            ASSERT_TRUE(std::isnan(got[r])) << r;
        else
            ASSERT_NEAR(got[r], *want, 1e-9 * std::max(1.0, std::fabs(*want))) << r;
    }
    // B is zero or less in 4 of its 24 values and A is negative half the time, which loses about
    // 8.2% of the rows; the nulls add about 2.1%. That is just above the tenth asked for, so other
    // ranges or null steps can break this check.
    EXPECT_GT(missing, kRows / 10) << "the roots of negative numbers and the nulls";
}

TEST(ComputedFields, TablesAreSharedAndFieldsThatCannotBeMadeAreDroppedWithTheirReason) {
    const auto base = sampleTable();
    // Order counts: TWICE reads DENSITY, which stands before it in the list.
    const std::vector<ComputedField> fields = {{"DENSITY", "POP / AREA"}, {"TWICE", "DENSITY * 2"}};
    std::vector<DroppedComputedField> dropped;
    const auto one = withComputedFields(base, fields, &dropped);
    EXPECT_TRUE(dropped.empty());
    // This compares pointers: the same base with the same fields must give the very same table,
    // not an equal one.
    EXPECT_EQ(withComputedFields(base, fields), one) << "the two layers share one table";
    ASSERT_EQ(one->columns.size(), base->columns.size() + 2);
    EXPECT_EQ(one->columns.back().name(), "TWICE");
    // Row 0 is 10 / 2 * 2. In row 1 the missing DENSITY carries over into TWICE.
    EXPECT_EQ(one->columns.back().number(0), 10.0);
    EXPECT_TRUE(one->columns.back().isNull(1)) << "a zero area";
    // With no fields to add, the base table itself comes back.
    EXPECT_EQ(withComputedFields(base, {}), base);

    // A table without POP: DENSITY cannot be made, nor TWICE which reads it.
    auto lacking = std::make_shared<AttributeTable>(*base);
    lacking->columns.erase(lacking->columns.begin() + lacking->fieldIndex("POP"));
    const auto made = withComputedFields(lacking, fields, &dropped);
    EXPECT_EQ(made->columns.size(), lacking->columns.size());
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].field.name, "DENSITY");
    EXPECT_TRUE(dropped[0].reason.contains("POP")) << dropped[0].reason.toStdString();
    EXPECT_TRUE(dropped[1].reason.contains("DENSITY")) << dropped[1].reason.toStdString();

    // A name the table has (in any case) is refused.
    withComputedFields(base, {{"pop", "AREA"}}, &dropped);
    // The list held two entries before this call, so a size of one shows that it is replaced and
    // not added to.
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_TRUE(dropped[0].reason.contains("taken"));
    // "Shape" is refused although the sample table has no such column, and so is a name of blanks
    // alone; a space inside a name is allowed. An empty answer means there is no problem.
    EXPECT_FALSE(computedFieldNameProblem("Shape", *base).isEmpty());
    EXPECT_FALSE(computedFieldNameProblem("  ", *base).isEmpty());
    EXPECT_TRUE(computedFieldNameProblem("NEW FIELD", *base).isEmpty());
}

// A table with a field added holds the other columns' values as they are, not copies; a copy
// that changes (a relate's rows kept, a value appended) gets values of its own and leaves
// every other holder's as they were.
TEST(ComputedFields, AddingAFieldSharesTheOtherColumnsUntilOneChanges) {
    const auto base = sampleTable();
    const auto made = withComputedFields(base, {{"DENSITY", "POP / AREA"}});
    for (size_t c = 0; c < base->columns.size(); ++c)
        EXPECT_TRUE(made->columns[c].sharesValuesWith(base->columns[c])) << c;

    // A named way of altering a column. The name goes into the failure messages, since the same
    // checks run for each change.
    struct Change {
        const char* what;
        std::function<void(Column&)> apply;
    };
    const Change changes[] = {
        {"append", [](Column& c) { c.isText() ? c.appendText("new") : c.appendNumber(42); }},
        {"null", [](Column& c) { c.appendNull(); }},
        {"keep rows",
         [](Column& c) {
             c.keepRows({0, 2});
         }},
        {"set numbers",
         [](Column& c) {
             c.setNumbers({1.5, 2.5}, {});
         }},
    };
    for (const Change& change : changes) {
        // Each change is tried on every column, so setNumbers and appendNull also meet the text
        // column NAME.
        for (size_t c = 0; c < base->columns.size(); ++c) {
            const Column& original = base->columns[c];
            // The values are taken as text before the change, which lets text and number columns
            // be compared in the same way.
            std::vector<QString> before;
            for (size_t r = 0; r < original.size(); ++r)
                before.push_back(original.valueText(r));
            // The copy is altered, never the original. It has to part from the shared values
            // before it writes, or the new values would show up in base and in made.
            Column copy = original;
            change.apply(copy);
            EXPECT_FALSE(copy.sharesValuesWith(original)) << change.what;
            ASSERT_EQ(original.size(), before.size()) << change.what << " " << c;
            for (size_t r = 0; r < before.size(); ++r)
                EXPECT_EQ(original.valueText(r), before[r]) << change.what << " " << c << " " << r;
            // Parting concerns the altered copy alone: the made table and the base go on sharing
            // this column.
            EXPECT_TRUE(made->columns[c].sharesValuesWith(original)) << change.what;
        }
    }
    // A column moved from is empty, whatever it held.
    Column moved = base->columns[0];
    // Size 0 after a move is a promise of Column that this test holds it to, while the target
    // keeps all six rows.
    const Column taken = std::move(moved);
    EXPECT_EQ(moved.size(), 0u);
    EXPECT_EQ(taken.size(), base->columns[0].size());
}

GeoDatasetPtr states() {
    // Loaded on the first call and kept, so further calls return the same dataset.
    static const GeoDatasetPtr loaded = loadShapefile(datatest::statesShp());
    return loaded;
}

// Counts matching rows straight from the layer's attribute table, as a check on the filter that
// does not go through the expression code. A null never passes, the rule the filters follow too.
size_t countWhere(const MapLayer& layer, const QString& field,
                  const std::function<bool(double)>& pass) {
    const AttributeTable& t = *layer.data()->attributes;
    const Column& c = t.columns[size_t(t.fieldIndex(field))];
    size_t n = 0;
    for (size_t r = 0; r < t.rowCount; ++r)
        n += !c.isNull(r) && pass(c.number(r));
    return n;
}

TEST(ComputedFields, LayerFiltersOnThemAndKeepsThemAcrossRelates) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.path() + "/extra.csv");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // SHARE clashes with the computed field of that name; BONUS is read by another one.
    file.write("STATE_NAME,BONUS,SHARE\nTexas,2,x\nOhio,0,y\nUtah,,z\n");
    // Closing writes out what is still buffered, so the file is complete before the relate reads
    // it.
    file.close();

    MapLayer layer(states());
    layer.setFilterExpression("POP2010 > 5000000");
    const int passing = layer.Records().count();
    EXPECT_TRUE(layer.setComputedFields({{"SHARE", "POP2010 / 1000000"}}).empty());
    EXPECT_EQ(layer.Records().count(), passing) << "the filter stays";
    // The total includes SHARE, so it depends on the number of fields in the states file.
    EXPECT_EQ(layer.Records().fieldCount(), 13);
    layer.setFilterExpression("SHARE >= 10");
    EXPECT_EQ(size_t(layer.Records().count()),
              countWhere(layer, "SHARE", [](double v) { return v >= 10; }));
    // The same rows reached without the computed field: SHARE >= 10 is POP2010 / 1000000 >= 10,
    // that is POP2010 >= 10000000.
    EXPECT_EQ(size_t(layer.Records().count()),
              size_t(layer.SearchExpression("POP2010 >= 10000000").count()));

    Table extra;
    // The connection string names the folder and Name the file without its .csv ending.
    extra.Database = "CSV;DATABASE=" + dir.path();
    extra.Name = "extra";
    QString error;
    ASSERT_TRUE(layer.AddRelate("STATE_NAME", extra, "STATE_NAME", &error)) << error.toStdString();
    const Recordset records = layer.Records();
    EXPECT_TRUE(records.hasField("SHARE_1")) << "the table's field steps aside";
    EXPECT_EQ(records.Fields(records.fieldCount() - 1).Name(), "SHARE")
        << "computed fields stay after the related ones";
    // The filter still means the computed SHARE, since the column of that name from the CSV file
    // became SHARE_1.
    EXPECT_EQ(layer.FilterExpression(), "SHARE >= 10");

    const auto fields = layer.computedFields();
    // setComputedFields takes the whole list, so the present fields are copied and passed again
    // with the new one at the end. BOOSTED reads SHARE and has to follow it.
    std::vector<ComputedField> more(fields.begin(), fields.end());
    more.push_back({"BOOSTED", "SHARE * BONUS"});
    EXPECT_TRUE(layer.setComputedFields(more).empty());
    layer.setFilterExpression("BOOSTED > 0");
    // States without a line in the CSV file have no BONUS either, so they fail like Utah.
    EXPECT_EQ(layer.Records().count(), 1) << "Texas; Ohio's 0 and Utah's missing bonus fail";

    // Taking the table back drops the field that read it, and says why.
    layer.RemoveRelates();
    // RemoveRelates returns no list here; fields it had to drop are fetched with this call.
    const std::vector<DroppedComputedField> dropped = layer.takeDroppedComputedFields();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].field.name, "BOOSTED");
    EXPECT_TRUE(dropped[0].reason.contains("BONUS"));
    // SHARE survives because it reads POP2010 from the layer's own table.
    ASSERT_EQ(layer.computedFields().size(), 1u);
    EXPECT_TRUE(layer.Records().hasField("SHARE"));
    EXPECT_FALSE(layer.Records().hasField("BOOSTED"));
    EXPECT_EQ(layer.FilterExpression(), "") << "the filter on the dropped field goes";
}

}  // namespace
