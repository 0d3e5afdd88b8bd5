// The report on how a table's keys met the geography's, and the relate on keys written alike
// that it may offer.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "JoinReport.h"
#include "MapLayer.h"
#include "data_fixtures.h"

using namespace mapcomponent;

namespace {

// A column from values; nullopt is a missing value.
Column textColumn(const QString& name, std::initializer_list<std::optional<const char*>> values) {
    Column column(name, TypeText);
    for (const auto& value : values)
        column.appendText(value ? *value : "", !value);
    return column;
}

Column numberColumn(const QString& name, std::initializer_list<std::optional<double>> values) {
    Column column(name, TypeDouble);
    for (const auto& value : values)
        column.appendNumber(value.value_or(0), !value);
    return column;
}

// Two-digit codes against codes written without the zero, a repeated key, rows no area asks
// for and areas without a key.
TEST(JoinReport, CountsMatchesFailuresUnusedRowsAndRepeatedKeys) {
    const Column layer = textColumn("FIPS", {"01", "02", "06", "08", "13", std::nullopt});
    const Column table = textColumn("FIPS", {"1", "2", "6", "08", "08", "99", std::nullopt, "6"});
    const JoinReport report = reportJoin(layer, table);
    EXPECT_EQ(report.features, 6u);
    EXPECT_EQ(report.matched, 1u);
    EXPECT_EQ(report.unmatched, 4u);
    EXPECT_EQ(report.withoutKey, 1u);
    EXPECT_EQ(report.unmatchedKeys, QStringList({"01", "02", "06", "13"}));
    EXPECT_EQ(report.tableRows, 8u);
    // "1", "2", both "6" rows, "99" and the row without a key.
    EXPECT_EQ(report.unusedRows, 6u);
    EXPECT_EQ(report.unusedKeys, QStringList({"1", "2", "6", "99"}));
    EXPECT_EQ(report.repeatedKeys, 2u);
    EXPECT_EQ(report.repeatedRows, 2u);
    EXPECT_EQ(report.repeatedExamples, QStringList({"6", "08"}));
    // "01", "02" and "06" find a row once both are written alike; "13" never does.
    EXPECT_EQ(report.normalisedMatches, 3u);
    EXPECT_TRUE(report.offersNormalised());
}

TEST(JoinReport, ListsAtMostTwentyKeysEachOnce) {
    Column layer("KEY", TypeText), table("KEY", TypeText);
    for (int i = 0; i < 100; ++i) {
        const std::string key = "k" + std::to_string(i);
        layer.appendText(key);
        layer.appendText(key);  // each failing key twice: listed once
        table.appendText("t" + std::to_string(i));
    }
    const JoinReport report = reportJoin(layer, table);
    EXPECT_EQ(report.unmatched, 200u);
    ASSERT_EQ(report.unmatchedKeys.size(), JoinReport::kListed);
    EXPECT_EQ(report.unmatchedKeys.front(), "k0");
    EXPECT_EQ(report.unmatchedKeys.back(), "k19");
    EXPECT_EQ(report.unusedKeys.size(), JoinReport::kListed);
    EXPECT_EQ(report.normalisedMatches, 0u);
    EXPECT_FALSE(report.offersNormalised());
}

// What writing alike does and does not join.
TEST(JoinReport, KeysWrittenAlike) {
    struct Case {
        const char* what;
        Column layer, table;
        size_t matched, normalised;
    };
    const Case cases[] = {
        {"a number field meets text with a leading zero", numberColumn("K", {6, 37001, 12}),
         textColumn("K", {"06", "37001", "012.0"}), 1, 2},
        {"case and blanks around", textColumn("K", {"Wake", "DURHAM", "Orange"}),
         textColumn("K", {" wake ", "Durham", "Orange"}), 1, 2},
        {"two spellings in the geography stand for one key: neither is taken",
         textColumn("K", {"6", "06"}), textColumn("K", {"006"}), 0, 0},
        {"two table keys want one area: neither is taken", textColumn("K", {"06"}),
         textColumn("K", {"6", "006"}), 0, 0},
        {"a code with an exponent stays a code", textColumn("K", {"100000"}),
         textColumn("K", {"1E5"}), 0, 0},
        {"numbers on both sides already meet by value", numberColumn("K", {6, 7}),
         numberColumn("K", {6, 8}), 1, 0},
        {"tabs and blanks around a padded code, and a code of zeros",
         textColumn("K", {"42", "0", "7"}), textColumn("K", {"\t0042 ", "000", "7"}), 1, 2},
        {"a sign and a point", textColumn("K", {"6", "-3"}), textColumn("K", {"+06.0", "-03"}), 0,
         2},
        {"case beyond ASCII", textColumn("K", {"\u00c9COLE", "\u00c4rger"}),
         textColumn("K", {"\u00e9cole", "\u00e4RGER"}), 0, 2},
        {"a number field meets long and fractional codes", numberColumn("K", {2.5, 123456}),
         textColumn("K", {"02.50", "0000123456"}), 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const JoinReport report = reportJoin(c.layer, c.table);
        EXPECT_EQ(report.matched, c.matched);
        EXPECT_EQ(report.normalisedMatches, c.normalised);
    }
    EXPECT_EQ(normalisedKey(" 007 "), "7");
    EXPECT_EQ(normalisedKey("-0"), "0");
    EXPECT_EQ(normalisedKey("Ab-01"), "ab-01");
}

// The relate on the rewritten table joins the areas whose codes lack the zero, and every
// area the exact relate joined keeps its row.
TEST(JoinReport, RelatingOnKeysWrittenAlikeKeepsTheExactMatches) {
    MapLayer layer(loadShapefile(datatest::statesShp()));
    auto table = std::make_shared<AttributeTable>();
    table->name = "codes";
    table->columns.push_back(textColumn("FIPS", {"6", "1", "08", "1", "8"}));
    table->columns.push_back(numberColumn("VALUE", {60, 10, 80, 11, 81}));
    table->rowCount = 5;
    const AttributeTable& own = *layer.data()->attributes;
    const Column& fips = own.columns[size_t(own.fieldIndex("STATE_FIPS"))];

    const JoinReport report = reportJoin(fips, table->columns[0]);
    EXPECT_EQ(report.matched, 1u);
    EXPECT_EQ(report.normalisedMatches, 2u);  // California and Alabama; "8" stays out

    Table rewritten;
    rewritten.Name = "codes";
    rewritten.setRecords(withNormalisedKeys(fips, *table, 0));
    QString error;
    ASSERT_TRUE(layer.AddRelate("STATE_FIPS", rewritten, "FIPS", &error)) << error.toStdString();
    const auto valueOf = [&](const char* state) {
        return layer.SearchExpression(QStringLiteral("STATE_NAME = '%1'").arg(state))
            .Fields("VALUE")
            .Value();
    };
    EXPECT_EQ(valueOf("California").toDouble(), 60);
    EXPECT_EQ(valueOf("Alabama").toDouble(), 10);  // the first of the rows written "1"
    EXPECT_EQ(valueOf("Colorado").toDouble(), 80);
    EXPECT_FALSE(valueOf("Ohio").isValid());
    EXPECT_EQ(layer.Records().CalculateStatistics("VALUE").count, 3);

    // Written alike, the table's keys now meet the areas as the relate saw them.
    const JoinReport after = reportJoin(fips, rewritten.Records()->columns[0]);
    EXPECT_EQ(after.matched, 3u);
    EXPECT_EQ(after.normalisedMatches, 0u);
}

}  // namespace
