// The filter and search language: what each form selects, nulls, errors, the memo that makes
// a drag cheap, and sorted rows.
#include <gtest/gtest.h>

#include <QDate>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>

#include "Expression.h"
#include "ExpressionEval.h"
#include "InParts.h"

using namespace mapcomponent;

namespace {

constexpr double kNull = std::numeric_limits<double>::quiet_NaN();

void addNumbers(AttributeTable& t, const char* name, int type,
                std::initializer_list<double> values) {
    Column c(name, type);
    for (double v : values)
        c.appendNumber(std::isnan(v) ? 0 : v, std::isnan(v));
    t.columns.push_back(std::move(c));
}

double day(int y, int m, int d) {
    return double(QDate(1970, 1, 1).daysTo(QDate(y, m, d)));
}

std::shared_ptr<const AttributeTable> sampleTable() {
    auto t = std::make_shared<AttributeTable>();
    Column name("NAME", TypeText);
    for (const char* s : {"Alpha", "beta", "Gamma", "", "O'Brien", "New York"})
        name.appendText(s, *s == 0);
    t->columns.push_back(std::move(name));
    addNumbers(*t, "POP", TypeDouble, {10, 20.5, -1500, kNull, 30000, 15000});
    addNumbers(*t, "INCOME", TypeInteger, {15000, 30000, 20000, 25000, kNull, 10000});
    addNumbers(*t, "LAND USE", TypeDouble, {1, 2, 3, 4, 5, 6});
    addNumbers(*t, "DAY", TypeDate,
               {day(2020, 1, 1), day(2021, 6, 30), kNull, day(1999, 12, 31), day(2020, 1, 1),
                day(2030, 1, 1)});
    addNumbers(*t, "OK", TypeBoolean, {1, 0, 1, kNull, 0, 1});
    Column code("CODE", TypeText);
    for (const char* s : {"06", "6", "x", "10", "", "7"})
        code.appendText(s, *s == 0);
    t->columns.push_back(std::move(code));
    t->rowCount = 6;
    return t;
}

std::string rowsOf(const EvaluatedExpression& e, size_t n) {
    std::string out;
    for (size_t r = 0; r < n; ++r) {
        if (!e.mask || (*e.mask)[r])
            out += (out.empty() ? "" : ",") + std::to_string(r);
    }
    return out;
}

struct Case {
    const char* text;
    const char* rows;  // passing rows
};

TEST(DataExpression, SelectsTheRowsEachFormDescribes) {
    const Case cases[] = {
        // The forms the program builds for sliders and the plot.
        {"( 30000 >= INCOME and INCOME >= 15000 ) and ( 120.5 >= POP and POP >= -1000 )", "0,1"},
        {"( 30000 < INCOME or INCOME < 15000 ) or ( 120.5 < POP or POP < -1000 )", "2,4,5"},
        {"'' = '' ORDER BY POP", "0,1,2,3,4,5"},
        {"POP <= 20.50 and POP >= 10.00 and INCOME <= 30000.00 and INCOME >= 15000.00", "0,1"},
        {"", "0,1,2,3,4,5"},
        // Comparisons; a null never passes, however negated.
        {"POP = 10", "0"},
        {"POP <> 10", "1,2,4,5"},
        {"POP != 10", "1,2,4,5"},
        {"NOT POP = 10", "1,2,4,5"},
        {"not (POP > 100 or INCOME < 12000)", "0,1,2"},
        {"NOT NOT POP > 100", "4,5"},
        {"POP > -1e3 AND POP < 2.05E1", "0"},
        {"pop < 0", "2"},
        {"POP >= INCOME", "5"},
        {"POP IS NULL", "3"},
        {"POP IS NOT NULL AND INCOME IS NULL", "4"},
        {"POP BETWEEN 10 AND 20.5", "0,1"},
        {"POP NOT BETWEEN 10 AND 20.5", "2,4,5"},
        {"INCOME IN (15000, 10000)", "0,5"},
        {"INCOME NOT IN (15000, 10000)", "1,2,3"},
        {"1 = 1", "0,1,2,3,4,5"},
        {"1 = 2", ""},
        {"POP = NULL", ""},
        // Text: exact, with '' inside quotes, LIKE without case.
        {"NAME = 'Alpha'", "0"},
        {"NAME = 'alpha'", ""},
        {"NAME = 'O''Brien'", "4"},
        {"NAME <> 'Alpha'", "1,2,4,5"},
        {"NAME < 'G'", "0"},
        {"NAME LIKE 'new%'", "5"},
        {"NAME LIKE '_eta'", "1"},
        {"NAME NOT LIKE '%a%'", "4,5"},
        {"NAME IN ('beta', 'Gamma')", "1,2"},
        {"NAME IS NULL", "3"},
        {"CODE = 6", "0,1"},
        // Quoted field names and keywords in any case.
        {"[LAND USE] >= 5", "4,5"},
        {"\"land use\" < 2", "0"},
        {"[NAME] = 'beta' oR [POP] = -1500", "1,2"},
        // Dates and booleans.
        {"DAY = '2020-01-01'", "0,4"},
        {"DAY > '2020/06/01'", "1,5"},
        {"OK", "0,2,5"},
        {"NOT OK", "1,4"},
        {"OK = true", "0,2,5"},
    };
    ExpressionEngine engine(sampleTable());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rowsOf(engine.evaluate(c.text), 6), c.rows);
    }
}

TEST(DataExpression, MalformedTextIsAReadableError) {
    const Case cases[] = {
        // text, a part of the message
        {"POP >", "position 6"},
        {"POP > 10 and", "expected a field name"},
        {"( POP > 10", "expected ')'"},
        {"POP > 10 )", "position 10"},
        {"POP >> 10", "position 6"},
        {"NAME = 'open", "no closing '"},
        {"[LAND USE >= 5", "no closing ]"},
        {"POPULATION > 10", "Unknown field \"POPULATION\" at position 1"},
        {"10 < AREA", "Unknown field \"AREA\""},
        {"POP > 'ten'", "'ten' is not a number"},
        {"NAME", "alone is not a condition"},
        {"POP > 10 ORDER POP", "BY after ORDER"},
        {"'' = '' ORDER BY NOPE", "Unknown field \"NOPE\""},
        {"POP BETWEEN 1 OR 2", "AND between"},
        {"POP IN 1, 2", "'(' after IN"},
        {"POP > 1,5", "position 8"},
        {"POP # 3", "'#' is not understood"},
        {"POP IS 3", "NULL after IS"},
        {"POP > 1 2", "expected AND, OR"},
    };
    ExpressionEngine engine(sampleTable());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            engine.evaluate(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const ExpressionError& e) {
            EXPECT_NE(std::string(e.what()).find(c.rows), std::string::npos) << e.what();
        }
    }
}

TEST(DataExpression, OrderByNamesTheColumnAndDirection) {
    ExpressionEngine engine(sampleTable());
    EXPECT_EQ(engine.evaluate("'' = '' ORDER BY income").order.column, 2);
    EXPECT_FALSE(engine.evaluate("'' = '' ORDER BY INCOME").order.descending);
    EXPECT_TRUE(engine.evaluate("POP > 0 ORDER BY [LAND USE] desc").order.descending);
    EXPECT_EQ(engine.evaluate("ORDER BY POP").order.column, 1);
    EXPECT_EQ(engine.evaluate("POP > 0").order.column, -1);
}

TEST(DataExpression, SortedRowsPutNullsFirstAndKeepTiesInRowOrder) {
    ExpressionEngine engine(sampleTable());
    const std::vector<uint32_t> byPop{3, 2, 0, 1, 5, 4};
    EXPECT_EQ(*engine.sortedRows(1), byPop);
    const std::vector<uint32_t> byDay{2, 3, 0, 4, 1, 5};
    EXPECT_EQ(*engine.sortedRows(4), byDay);
    const std::vector<uint32_t> byName{3, 0, 2, 5, 4, 1};
    EXPECT_EQ(*engine.sortedRows(0), byName);
    EXPECT_EQ(engine.sortedRows(1), engine.sortedRows(1));  // made once
    EXPECT_EQ(engine.sortedRows(99), nullptr);
}

// Values that sort alike in their leading bits and differ after them, both zeros, infinities,
// negatives and missing values, shuffled: the order is that of a stable sort by value.
TEST(DataExpression, SortedRowsOrderValuesThatDifferOnlyInTheirLastBits) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> kinds{
        1.0,    1.0 + 1e-15, 1.0 + 2e-12, 1.0 - 1e-16, -1.0,  -1.0 - 1e-15, 0.0,  -0.0,
        5e-324, -5e-324,     inf,         -inf,        1e300, -1e-300,      3.25, std::nan("")};
    std::mt19937 random(11);
    auto table = std::make_shared<AttributeTable>();
    Column column(QStringLiteral("V"), TypeDouble);
    std::vector<double> values;
    std::vector<bool> missing;
    for (int r = 0; r < 3000; ++r) {
        const double v = kinds[random() % kinds.size()];
        const bool null = random() % 23 == 0;
        column.appendNumber(v, null);
        values.push_back(v);
        missing.push_back(null || std::isnan(v));
    }
    table->columns.push_back(std::move(column));
    table->rowCount = values.size();
    ExpressionEngine engine(table);

    std::vector<uint32_t> expected(values.size());
    std::iota(expected.begin(), expected.end(), 0u);
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
        if (missing[a] || missing[b])
            return missing[a] && !missing[b];
        return values[a] < values[b];
    });
    EXPECT_EQ(*engine.sortedRows(0), expected);
}

// A drag re-evaluates "fixed terms and a new term" on every movement: the fixed terms must
// come from the memo (the very same mask object), and results must not depend on the memo.
TEST(DataExpression, MemoReusesFixedTermsAndStaysCorrect) {
    ExpressionEngine engine(sampleTable());
    const QString fixed = "( 30000 >= INCOME and INCOME >= 15000 )";
    const auto fixedMask = engine.evaluate(fixed).mask;
    for (double hi : {5.0, 15.0, 25.0, 20000.0, 40000.0}) {
        const QString term = QString("( %1 >= POP and POP >= -1000 )").arg(hi);
        const auto both = engine.evaluate(fixed + " and " + term);
        ExpressionEngine fresh(sampleTable());
        EXPECT_EQ(*both.mask, *fresh.evaluate(fixed + " and " + term).mask) << hi;
    }
    // A drag as the program makes it: the fixed terms never evaluated alone, one new term
    // per movement. After the first movement each costs exactly one column scan.
    ExpressionEngine dragged(sampleTable());
    const QString others =
        "( 30000 >= INCOME and INCOME >= 15000 ) and ( 6 >= [LAND USE] and [LAND USE] >= 2 )";
    dragged.evaluate(others + " and ( 100 >= POP and POP >= -1000 )");
    for (int hi = 1; hi <= 5; ++hi) {
        const size_t before = dragged.columnScans();
        const auto e =
            dragged.evaluate(others + QString(" and ( %1 >= POP and POP >= -1000 )").arg(hi * 10));
        EXPECT_EQ(dragged.columnScans() - before, 1u) << hi;
        EXPECT_EQ(rowsOf(e, 6), hi >= 3 ? "1" : "") << hi;
    }
    EXPECT_EQ(engine.evaluate("INCOME >= 15000 and 30000 >= INCOME").mask, fixedMask)
        << "the same condition written the other way round is one memo entry";
    // Many distinct texts later the memo has dropped old entries but still answers right.
    for (int i = 0; i < 500; ++i)
        engine.evaluate(QString("POP > %1").arg(i));
    EXPECT_EQ(rowsOf(engine.evaluate(fixed), 6), "0,1,2,3");
}

// Number fields A and B of whole values from -60 to 60 (ties and negatives), null where the
// value is a multiple of `nullEvery`; with `distinct`, each value is moved up by a random
// fraction below a thousandth, so that rows do not tie and come in any order within a value.
std::shared_ptr<AttributeTable> dragTable(uint32_t rows, unsigned seed, int nullEvery,
                                          bool distinct = false) {
    auto t = std::make_shared<AttributeTable>();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-60, 60);
    std::uniform_real_distribution<double> fraction(0, 1e-3);
    for (const char* name : {"A", "B"}) {
        Column c(name, TypeDouble);
        for (uint32_t r = 0; r < rows; ++r) {
            const int v = value(random);
            c.appendNumber(distinct ? v + fraction(random) : v, v % nullEvery == 0);
        }
        t->columns.push_back(std::move(c));
    }
    t->rowCount = rows;
    return t;
}

// A drag over a table big enough for the small-step path: every filter, however it was made
// (a whole scan, or the last result with the moved rows tested again, with or without the
// vector kernels), selects exactly what a fresh engine selects, and a result made from an
// earlier one names exactly the rows where the two differ.
TEST(DataExpression, SmallStepsOfADragSelectWhatAFreshEvaluationSelects) {
    // Whole numbers (a unit's step crosses one value: a few runs of rows in order) and values
    // that all differ (the rows crossed come in any order).
    size_t madeFromEarlier = 0;
    for (const bool distinct : {false, true}) {
        const auto t = dragTable(5003, 11, 17, distinct);
        const QString fixedIn = "( 40 >= B and B >= -20 )";
        const QString fixedOut = "( 40 < B or B < -20 )";
        struct Form {
            const char* inside;
            const char* outside;
        };
        const Form forms[] = {
            {"( %1 >= A and A >= %2 )", "( %1 < A or A < %2 )"},
            {"( A < %1 and A > %2 )", "( A >= %1 or A <= %2 )"},
        };
        for (const bool vectors : {true, false}) {
            expr::allowAvx2(vectors);
            ExpressionEngine engine(t);
            engine.sortedRows(0);  // as the background sort leaves it
            for (const Form& form : forms) {
                size_t before = 0;
                // Steps of one unit, then a jump across most of the range (a whole scan again).
                for (int step = 0; step <= 40; ++step) {
                    const int hi = step < 40 ? 55 - step : -40,
                              lo = step < 40 ? -50 + step / 2 : -55;
                    const QString in = QString(form.inside).arg(hi).arg(lo);
                    const QString out = QString(form.outside).arg(hi).arg(lo);
                    for (const QString& text :
                         {in, fixedIn + " and " + in, out, fixedOut + " or " + out}) {
                        ExpressionEngine fresh(t);
                        const EvaluatedExpression e = engine.evaluate(text);
                        EXPECT_EQ(*e.mask, *fresh.evaluate(text).mask)
                            << text.toStdString() << (vectors ? "" : " (plain)");
                        if (!e.changedRows)
                            continue;
                        ++madeFromEarlier;
                        std::vector<uint32_t> differ;
                        for (uint32_t r = 0; r < t->rowCount; ++r)
                            if ((*e.mask)[r] != (*e.madeFrom)[r])
                                differ.push_back(r);
                        EXPECT_EQ(*e.changedRows, differ) << text.toStdString();
                    }
                    if (step == 1)
                        before = engine.columnScans();
                    if (step == 39) {
                        EXPECT_EQ(engine.columnScans(), before) << "small steps scan no column";
                    }
                }
            }
        }
    }
    expr::allowAvx2(true);
    EXPECT_GT(madeFromEarlier, 200u);
}

// A drag as the window makes it: each result is let go once the next one is made, so a step
// may write into the buffer of a result two steps back, and a combination with a fixed group
// is made from its last result. Results still held anywhere (here every fifth, and the earlier
// result of every seventh) never change, every step selects what a fresh engine selects, and
// names the rows where it differs from the result it was made from. The row count is not a
// multiple of eight, as the fixed groups are kept eight rows to a byte.
TEST(DataExpression, ADragNeverChangesAResultSomebodyHolds) {
    const auto t = dragTable(20005, 5, 13);
    ExpressionEngine engine(t);
    engine.sortedRows(0);
    std::vector<std::shared_ptr<const RowMask>> held;
    std::vector<RowMask> asMade;
    for (const char* form :
         {"( %1 >= A and A >= -50 )", "( 40 >= B and B >= -20 ) and ( %1 >= A and A >= -50 )",
          "( 40 < B or B < -20 ) or ( %1 < A or A < -50 )"}) {
        for (int step = 0; step < 86; ++step) {
            // Down one unit at a time, back up the same way, then a jump.
            const int hi = step < 40   ? 55 - step
                           : step < 80 ? 15 + (step - 40)
                                       : 55 - step % 3 * 20;
            const QString text = QString(form).arg(hi);
            const EvaluatedExpression e = engine.evaluate(text);
            ExpressionEngine fresh(t);
            ASSERT_EQ(*e.mask, *fresh.evaluate(text).mask) << text.toStdString();
            if (e.changedRows) {
                std::vector<uint32_t> differ;
                for (uint32_t r = 0; r < t->rowCount; ++r)
                    if ((*e.mask)[r] != (*e.madeFrom)[r])
                        differ.push_back(r);
                ASSERT_EQ(*e.changedRows, differ) << text.toStdString();
            }
            if (step % 5 == 0) {
                held.push_back(e.mask);
                asMade.push_back(*e.mask);
            }
            if (step % 7 == 0 && e.madeFrom) {
                held.push_back(e.madeFrom);
                asMade.push_back(*e.madeFrom);
            }
        }
    }
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(*held[i], asMade[i]) << "held result " << i << " changed";
}

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A number column keeps counts of a unit only when each value reads back as the very double
// that was set; anything else stays doubles. Either way every read gives the value set.
TEST(AttributeColumns, NumbersAreKeptAsCountsOnlyWhenEveryValueComesBackExactly) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<double> values;
        double unit;  // 0: kept as doubles
    };
    const Case cases[] = {
        {"whole numbers", {0, 1, -7, 2147483646, -2147483646}, 1},
        {"beyond the largest count", {1, 2147483647}, 0},
        {"thousandths met late", {3, 12, 0.5, 0.125, 7, 0.285}, 1000},
        {"missing values", {1.25, kNull, 3, kNull}, 100},
        {"beyond 32 bits", {1, 3e9}, 0},
        {"a finer unit would not fit earlier values", {2e9, 0.5}, 0},
        {"the smallest 32-bit number", {-2147483648.0}, 0},
        {"negative zero", {1, -0.0}, 1},
        {"negative zeros among thousandths", {1.5, 2, -0.0, 3, 0.125, -0.0, 0, 7, -0.0}, 1000},
        {"beyond 32 bits among four", {1, 2, 3e9, 4, 5}, 0},
        {"hundredths, negatives and a long run",
         {-1.25, 0.5, 7, -3, 2.75, 1e6, 0.01, -0.99, 4},
         100},
        {"a third", {1, 1.0 / 3}, 0},
        {"0.1 + 0.2", {2, 0.1 + 0.2}, 0},
        {"a NaN of other bits", {1, -kNull}, 0},
        {"infinity", {1, inf}, 0},
        {"the smallest double", {5e-324}, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> nulls;
        for (double v : c.values)
            nulls.push_back(std::isnan(v) ? 1 : 0);
        Column column("V", TypeDouble);
        column.setNumbers(c.values, nulls);
        EXPECT_EQ(column.isCounted(), c.unit != 0) << c.what;
        if (column.isCounted()) {
            EXPECT_EQ(column.countUnit(), c.unit) << c.what;
        }
        const std::vector<double> copy = column.numbersCopy();
        ASSERT_EQ(column.size(), c.values.size()) << c.what;
        for (size_t r = 0; r < c.values.size(); ++r) {
            EXPECT_TRUE(sameBits(column.number(r), c.values[r])) << c.what << " row " << r;
            EXPECT_TRUE(sameBits(copy[r], c.values[r])) << c.what << " row " << r;
        }
        // Keeping rows, gathering them and appending after them keep the values too.
        const uint32_t last = uint32_t(c.values.size() - 1);
        Column gathered = column.gathered({last, 0});
        EXPECT_TRUE(sameBits(gathered.number(0), c.values[last]) || std::isnan(c.values[last]))
            << c.what;
        std::vector<uint32_t> kept{0};
        if (last > 0)
            kept.push_back(last);
        column.keepRows(kept);
        column.appendNumber(0.1);
        ASSERT_EQ(column.size(), kept.size() + 1) << c.what;
        for (size_t k = 0; k < kept.size(); ++k)
            EXPECT_TRUE(sameBits(column.number(k), c.values[kept[k]])) << c.what;
        EXPECT_EQ(column.number(kept.size()), 0.1) << c.what;
    }
}

// Hundredths (and both zeros) kept as counts beside the same values held as doubles: sorted
// orders, whole scans and the small steps of a drag over either select the same rows, with or
// without the vector kernels, at bounds between values and on them.
TEST(AttributeColumns, CountedColumnsFilterAndSortAsTheirDoubles) {
    std::mt19937 random(5);
    std::vector<double> values;
    std::vector<uint8_t> nulls;
    Column plain("A", TypeDouble);
    for (int r = 0; r < 5003; ++r) {
        const bool null = r % 19 == 0;
        double v = null ? kNull : double(int(random() % 24001) - 12000) / 100;
        if (r % 7 == 0 && !null)
            v = r % 2 ? -0.0 : 0.0;  // both zeros, ties among them
        values.push_back(v);
        nulls.push_back(null ? 1 : 0);
        plain.appendNumber(null ? 0 : v, null);
    }
    Column counted("A", TypeDouble);
    counted.setNumbers(values, nulls);
    ASSERT_TRUE(counted.isCounted());
    ASSERT_FALSE(plain.isCounted());
    auto tableOf = [](Column column) {
        auto t = std::make_shared<AttributeTable>();
        t->rowCount = column.size();
        t->columns.push_back(std::move(column));
        return std::shared_ptr<const AttributeTable>(std::move(t));
    };
    const auto countedTable = tableOf(counted), plainTable = tableOf(plain);
    for (size_t r = 0; r < values.size(); ++r)
        ASSERT_EQ(counted.valueText(r), plain.valueText(r)) << r;
    for (const bool vectors : {true, false}) {
        expr::allowAvx2(vectors);
        ExpressionEngine a(countedTable), b(plainTable);
        EXPECT_EQ(*a.sortedRows(0), *b.sortedRows(0));
        for (int step = 0; step <= 30; ++step) {
            const double hi = 120 - step * 3.37, lo = -118.5 + step * 1.01;
            for (const char* form : {"( %1 >= A and A > %2 )", "( A < %1 or A >= %2 )",
                                     "( A <= %1 and A >= %2 )", "( A > %1 or A < %2 )"}) {
                for (const auto& [h, l] :
                     {std::pair{hi, lo}, std::pair{12.34, -0.07}, std::pair{0.0, -0.01}}) {
                    const QString text = QString(form).arg(h, 0, 'g', 17).arg(l, 0, 'g', 17);
                    EXPECT_EQ(*a.evaluate(text).mask, *b.evaluate(text).mask)
                        << text.toStdString() << (vectors ? "" : " (plain)");
                }
            }
        }
    }
    expr::allowAvx2(true);
}

TEST(DataExpression, EmptyTableEvaluatesToNothing) {
    auto t = std::make_shared<AttributeTable>();
    t->columns.emplace_back("POP", TypeDouble);
    ExpressionEngine engine(t);
    EXPECT_TRUE(engine.evaluate("POP > 1").mask->empty());
    EXPECT_THROW(engine.evaluate("AREA > 1"), ExpressionError);
    EXPECT_TRUE(engine.sortedRows(0)->empty());
}

}  // namespace

// Names the program writes into filters come back as the same field, whatever they contain.
TEST(ExpressionNames, QuotedNamesRoundTripThroughTheParser) {
    const struct {
        const char* name;
        const char* spelled;
    } cases[] = {
        {"POP2010", "POP2010"},       {"_x1", "_x1"},
        {"POP-2010", "\"POP-2010\""}, {"MY FIELD", "\"MY FIELD\""},
        {"2010POP", "\"2010POP\""},   {"AND", "\"AND\""},
        {"null", "\"null\""},         {"A'B", "\"A'B\""},
        {"[POP]", "\"[POP]\""},       {"say \"hi\"", "\"say \"\"hi\"\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mapcomponent::quotedFieldName(QString::fromUtf8(c.name)).toStdString(), c.spelled)
            << c.name;
}

TEST(ExpressionNames, AQuotedNameFiltersItsOwnFieldBesideALookAlike) {
    auto t = std::make_shared<AttributeTable>();
    addNumbers(*t, "POP", TypeDouble, {1, 2, 3});
    addNumbers(*t, "[POP]", TypeDouble, {30, 20, 10});
    addNumbers(*t, "AND", TypeDouble, {5, 6, 7});
    t->rowCount = 3;
    ExpressionEngine engine(t);
    EXPECT_EQ(rowsOf(engine.evaluate(quotedFieldName("[POP]") + " >= 20"), 3), "0,1");
    EXPECT_EQ(rowsOf(engine.evaluate("( 6 >= " + quotedFieldName("AND") + " )"), 3), "0,1");
}

// A step's long lists are cut into parts run at the same time: every entry in exactly one
// part, in order, and a part's failure reaches the caller after all parts are done.
TEST(InParts, PartsCoverTheListOnceAndAFailureReachesTheCaller) {
    for (const size_t parts : {1, 2, 3, 4}) {
        std::vector<int> seen(1001, 0);
        std::vector<std::pair<size_t, size_t>> stretches(parts);
        inParts(seen.size(), parts, [&](size_t part, size_t from, size_t to) {
            stretches[part] = {from, to};
            for (size_t k = from; k < to; ++k)
                ++seen[k];
        });
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 1001) << parts << " parts";
        for (size_t p = 1; p < parts; ++p)
            EXPECT_EQ(stretches[p].first, stretches[p - 1].second) << parts << " parts";
    }
    std::atomic<int> finished{0};
    EXPECT_THROW(inParts(100, 3,
                         [&](size_t part, size_t, size_t) {
                             if (part == 1)
                                 throw std::runtime_error("part 1");
                             ++finished;
                         }),
                 std::runtime_error);
    EXPECT_EQ(finished, 2);
}
