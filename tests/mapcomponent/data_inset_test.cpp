// Value lists ("F IN ('a', 'b', ...)"): what they select against a row-by-row reading of the
// same list, with nulls, blanks, quotes and non-Latin text; that long lists cost one pass; and
// that a list as a fixed term or as the changed term keeps a drag's small steps exact.
#include <gtest/gtest.h>

#include <QStringList>
#include <random>
#include <set>

#include "Expression.h"
#include "InSet.h"

using namespace mapcomponent;

namespace {

// NAME: texts with a null, blanks, a quote, unicode; N: numbers with a null.
std::shared_ptr<const AttributeTable> namesTable() {
    auto t = std::make_shared<AttributeTable>();
    Column name("NAME", TypeText);
    const char* names[] = {"Alba", "O'Brien",        "",     "  ",   "Zürich", "東京",
                           "Alba", "x') or ('1'='1", "alba", nullptr};
    for (const char* s : names)
        name.appendText(s ? s : "", s == nullptr);
    t->columns.push_back(std::move(name));
    Column n("N", TypeDouble);
    for (double v : {1.0, 2.0, 3.0, 0.0, -0.0, 2.5, 1.0, 7.0, 3.0})
        n.appendNumber(v);
    n.appendNull();
    t->columns.push_back(std::move(n));
    t->rowCount = 10;
    return t;
}

std::string rowsOf(const EvaluatedExpression& e, size_t n) {
    std::string out;
    for (size_t r = 0; r < n; ++r)
        if (!e.mask || (*e.mask)[r])
            out += (out.empty() ? "" : ",") + std::to_string(r);
    return out;
}

QString literal(const QString& v) {
    QString q = v;
    q.replace('\'', "''");
    return "'" + q + "'";
}

}  // namespace

TEST(DataInSet, ListsSelectTheRowsHoldingAListedValue) {
    const auto t = namesTable();
    struct Case {
        QString text;
        std::string rows;
    };
    const Case cases[] = {
        {"NAME IN ('Alba')", "0,6"},  // exact bytes: "alba" is another value
        {"NAME IN ('O''Brien', 'Zürich', '東京')", "1,4,5"},
        {"NAME IN ('x'') or (''1''=''1')", "7"},  // a value that reads like a condition
        {"NAME IN ('', '  ')", "2,3"},            // blanks are values; null is not
        {"NAME IN ('', '  ') or NAME IS NULL", "2,3,9"},
        {"NAME NOT IN ('Alba', '')", "1,3,4,5,7,8"},  // null fails NOT IN too
        {"NAME IN ()", ""},
        {"NAME NOT IN ()", "0,1,2,3,4,5,6,7,8"},
        {"NAME IN ('nobody')", ""},
        {"N IN (0, 3)", "2,3,4,8"},  // 0 and -0 are one number
        {"N NOT IN (1, 2.5)", "1,2,3,4,7,8"},
        {"N IN ()", ""},
        {"N NOT IN ()", "0,1,2,3,4,5,6,7,8"},
        {"N IN (1) and NAME IN ('Alba')", "0,6"},
    };
    for (const Case& c : cases) {
        ExpressionEngine engine(t);
        EXPECT_EQ(rowsOf(engine.evaluate(c.text), t->rowCount), c.rows) << c.text.toStdString();
    }
    ExpressionEngine engine(t);
    EXPECT_THROW(engine.evaluate("NAME IN ('a',)"), ExpressionError);
    EXPECT_THROW(engine.evaluate("NAME IN ('a' 'b')"), ExpressionError);
    EXPECT_THROW(engine.evaluate("N IN ('seven')"), ExpressionError);
}

TEST(DataInSet, TheDictionaryCountsEachValueAndTellsBlanks) {
    const auto t = namesTable();
    const auto d = buildTextDictionary(t->columns[0]);
    EXPECT_EQ(d->values.size(), 8u);
    EXPECT_EQ(d->nullCount, 1u);
    EXPECT_EQ(d->counts[size_t(d->find("Alba"))], 2u);
    EXPECT_EQ(d->find("nobody"), -1);
    std::set<std::string> blanks;
    for (uint32_t code : d->blanks)
        blanks.insert(std::string(d->values[code]));
    EXPECT_EQ(blanks, (std::set<std::string>{"", "  "}));
    EXPECT_EQ(d->codes[9], d->missingCode());
}

// A random table of many distinct names, lists drawn from them: the set membership selects what
// comparing each row with each listed value selects.
TEST(DataInSet, LongListsAgreeWithARowByRowReading) {
    std::mt19937 random(5);
    auto t = std::make_shared<AttributeTable>();
    Column name("NAME", TypeText);
    std::vector<std::optional<std::string>> values;
    for (int r = 0; r < 20000; ++r) {
        const int v = int(random() % 3000);
        if (v == 0) {
            name.appendNull();
            values.push_back(std::nullopt);
        } else {
            const std::string text = "n" + std::to_string(v) + (v % 7 == 0 ? "'q" : "");
            name.appendText(text);
            values.push_back(text);
        }
    }
    t->columns.push_back(std::move(name));
    t->rowCount = values.size();
    ExpressionEngine engine(t);
    for (const size_t listed : {size_t(1), size_t(1000), size_t(2500)}) {
        std::set<std::string> set;
        QStringList items;
        while (set.size() < listed) {
            const int v = 1 + int(random() % 3500);  // some not in the table
            const std::string text = "n" + std::to_string(v) + (v % 7 == 0 ? "'q" : "");
            if (set.insert(text).second)
                items << literal(QString::fromStdString(text));
        }
        for (const bool negated : {false, true}) {
            const QString text =
                QString("NAME %1 (%2)").arg(negated ? "NOT IN" : "IN", items.join(", "));
            const EvaluatedExpression e = engine.evaluate(text);
            size_t wrong = 0;
            for (size_t r = 0; r < values.size(); ++r) {
                const bool expected = values[r] && (set.count(*values[r]) > 0) != negated;
                wrong += bool((*e.mask)[r]) != expected;
            }
            EXPECT_EQ(wrong, 0u) << listed << (negated ? " NOT IN" : " IN");
        }
    }
}

// A drag of a slider while a value list holds: the list is a fixed term (one scan, kept), the
// small steps stay exact; then the list changes (a tick) with the slider still: exact again.
TEST(DataInSet, AListBesideADraggedRangeKeepsTheStepsExact) {
    std::mt19937 random(11);
    auto t = std::make_shared<AttributeTable>();
    Column a("A", TypeDouble);
    Column name("NAME", TypeText);
    const size_t rows = 6007;
    for (size_t r = 0; r < rows; ++r) {
        a.appendNumber(double(random() % 1000) / 10);
        const int v = int(random() % 400);
        if (v == 0)
            name.appendNull();
        else
            name.appendText("c" + std::to_string(v));
    }
    t->columns.push_back(std::move(a));
    t->columns.push_back(std::move(name));
    t->rowCount = rows;
    ExpressionEngine engine(t);
    engine.sortedRows(0);
    QString list = "( NAME IN ('c1', 'c2', 'c3', 'c5', 'c8', 'c13', 'c21') or NAME IS NULL )";
    size_t scansAfterFirst = 0;
    for (int step = 0; step < 30; ++step) {
        const QString text = list + QString(" and ( %1 >= A and A >= 10 )").arg(80 - step);
        const EvaluatedExpression e = engine.evaluate(text);
        ExpressionEngine fresh(t);
        ASSERT_EQ(*e.mask, *fresh.evaluate(text).mask) << text.toStdString();
        if (step == 1)
            scansAfterFirst = engine.columnScans();
    }
    EXPECT_EQ(engine.columnScans(), scansAfterFirst) << "the list is not scanned again";
    for (int tick = 0; tick < 10; ++tick) {
        list = QString("NAME IN (%1)").arg([&] {
            QStringList items;
            for (int v = 1; v < 40 + tick * 20; v += 1 + tick % 3)
                items << QString("'c%1'").arg(v);
            return items.join(", ");
        }());
        const QString text = "( 50 >= A and A >= 10 ) and " + list;
        ExpressionEngine fresh(t);
        ASSERT_EQ(*engine.evaluate(text).mask, *fresh.evaluate(text).mask) << tick;
    }
}

// Ticks and unticks one value at a time, as the text filter's list does, with the list beside a
// range and inside "( ... or NAME IS NULL )", IN and NOT IN: each result is what a fresh engine
// makes of the same text, the rows said to have changed are exactly those that did, and a
// tick costs no pass over the table.
TEST(DataInSet, OneTickChangesOnlyTheRowsOfItsValue) {
    std::mt19937 random(23);
    auto t = std::make_shared<AttributeTable>();
    Column a("A", TypeDouble);
    Column name("NAME", TypeText);
    const size_t rows = 30011;
    for (size_t r = 0; r < rows; ++r) {
        a.appendNumber(double(random() % 1000) / 10);
        const int v = int(random() % 2000);
        if (v == 0)
            name.appendNull();
        else
            name.appendText(v == 1 ? std::string("  ") : "p" + std::to_string(v));
    }
    t->columns.push_back(std::move(a));
    t->columns.push_back(std::move(name));
    t->rowCount = rows;
    struct Shape {
        const char* pattern;  // %1: the list
        bool negated;
    };
    const Shape shapes[] = {{"( NAME IN (%1) )", false},
                            {"( NAME IN (%1) or NAME IS NULL )", false},
                            {"( NAME NOT IN (%1) )", true},
                            {"( NAME NOT IN (%1) or NAME IS NULL )", true}};
    for (const Shape& shape : shapes) {
        ExpressionEngine engine(t);
        std::set<int> ticked = {3, 5, 8, 13};
        const auto textOf = [&] {
            QStringList items;
            for (int v : ticked)
                items << (v == 1 ? QString("'  '") : QString("'p%1'").arg(v));
            return QString(shape.pattern).arg(items.join(", ")) + " and ( 70 >= A and A >= 10 )";
        };
        std::shared_ptr<const RowMask> last = engine.evaluate(textOf()).mask;
        engine.evaluate(textOf());
        const size_t scans = engine.columnScans();
        for (int tick = 0; tick < 40; ++tick) {
            // Mostly values the table holds, now and then one it does not (2000 and over).
            const int v = tick % 9 == 4 ? 2000 + tick : 1 + int(random() % 1999);
            if (!ticked.erase(v))
                ticked.insert(v);
            const QString text = textOf();
            const EvaluatedExpression e = engine.evaluate(text);
            ExpressionEngine fresh(t);
            ASSERT_EQ(*e.mask, *fresh.evaluate(text).mask) << shape.pattern << " tick " << tick;
            // The first tick sets up how the list joins the range; later ones follow by steps.
            if (tick == 0) {
                last = e.mask;
                continue;
            }
            if (e.madeFrom == last && e.changedRows) {
                std::vector<uint32_t> differing;
                for (uint32_t r = 0; r < rows; ++r)
                    if ((*last)[r] != (*e.mask)[r])
                        differing.push_back(r);
                EXPECT_EQ(*e.changedRows, differing) << shape.pattern << " tick " << tick;
            } else {
                ADD_FAILURE() << "not followed from the last result: " << shape.pattern << " tick "
                              << tick;
            }
            last = e.mask;
        }
        EXPECT_EQ(engine.columnScans(), scans) << shape.pattern << ": a tick scanned the table";
    }
}
