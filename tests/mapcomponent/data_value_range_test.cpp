// What a press on a slider reads without a pass over the records: a column's range over every
// row, and a set of every record in a column's order that is sorted only when walked. Both
// must give exactly what statistics of the walked, sorted records give.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "MapLayer.h"
#include "map_fixtures.h"

using namespace mapcomponent;

namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One area per value; a NaN value is stored as missing (null) on even rows and as an
// undefined number on odd rows, so both kinds of missing take part.
GeoDatasetPtr withValues(const std::vector<double>& values) {
    std::vector<maptest::Rings> features;
    for (size_t i = 0; i < values.size(); ++i)
        features.push_back({maptest::box(double(i), 0, double(i) + 1, 1)});
    auto ds = maptest::areas(features, QStringLiteral("ranges"));
    auto table = std::make_shared<AttributeTable>(*ds->attributes);
    Column column(QStringLiteral("X"), TypeDouble);
    for (size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(values[i]) && i % 2 == 0)
            column.appendNull();
        else
            column.appendNumber(values[i]);
    }
    table->columns.push_back(std::move(column));
    ds->attributes = table;
    return ds;
}

bool sameBits(double a, double b) {
    return std::signbit(a) == std::signbit(b) && (a == b || (std::isnan(a) && std::isnan(b)));
}

TEST(DataValueRange, EveryRecordInAnyOrderGivesTheStatisticsOfTheWalkedRecords) {
    // Ties of 0 and -0 at either end keep the sign of the one met first, in the sorted order
    // as in row order; missing values have no part in the range.
    const std::vector<std::vector<double>> cases = {
        {3, 1, 2},
        {0, -0.0, 5, -0.0, 0},
        {-0.0, 0, -3, 0, -0.0},
        {kMissing, 4, kMissing, -2, 4},
        {kMissing, kMissing, kMissing},
        {7},
        {-kInf, 1, kInf, kMissing},
        {1e308, -1e308, 2.5e-310, -2.5e-310},
    };
    for (const auto& values : cases) {
        const MapLayer layer(withValues(values));
        const Recordset all = layer.Records();
        const Recordset sorted = layer.SearchExpression("'' = '' ORDER BY X");
        const Recordset filtered = layer.SearchExpression("X = X ORDER BY X");
        ASSERT_EQ(sorted.count(), int(values.size()));
        // The reference: statistics walked over a list of the sorted rows.
        const Recordset walked(sorted.data(), std::make_shared<RowList>(sorted.rows()));
        const Statistics expected = walked.CalculateStatistics("X");
        for (const Recordset* records : {&all, &sorted, &filtered}) {
            const ValueRange range = records->valueRange("X");
            SCOPED_TRACE(testing::Message() << "case of " << values.size() << " values");
            EXPECT_TRUE(sameBits(range.Min, expected.Min)) << range.Min << " " << expected.Min;
            EXPECT_TRUE(sameBits(range.Max, expected.Max)) << range.Max << " " << expected.Max;
            EXPECT_EQ(range.count, expected.count);
        }
        EXPECT_THROW(sorted.valueRange("NOPE"), ExpressionError);
    }
}

// The set of every record in a column's order answers its count and ranges before the order
// is made, and walks in that order once asked; a filtered set is the filtered order.
TEST(DataValueRange, TheSortedSetOfEveryRecordWalksInTheColumnsOrder) {
    const MapLayer layer(withValues({5, kMissing, 1, 3, 1, kMissing}));
    Recordset sorted = layer.SearchExpression("'' = '' ORDER BY X");
    EXPECT_EQ(sorted.count(), 6);
    EXPECT_EQ(sorted.valueRange("X").count, 4);
    EXPECT_EQ(sorted.rows(), (std::vector<uint32_t>{1, 5, 2, 4, 3, 0}));
    std::vector<double> seen;
    for (sorted.MoveFirst(); !sorted.atEOF(); sorted.MoveNext())
        seen.push_back(sorted.Fields("X").number());
    EXPECT_TRUE(std::isnan(seen[0]) && std::isnan(seen[1]));
    EXPECT_EQ(std::vector<double>(seen.begin() + 2, seen.end()), (std::vector<double>{1, 1, 3, 5}));

    const Recordset some = layer.SearchExpression("X > 1 ORDER BY X");
    EXPECT_EQ(some.rows(), (std::vector<uint32_t>{3, 0}));
    EXPECT_EQ(some.valueRange("X").Min, 3);
}

// The background work after a load makes every number column's range and order; asked for
// meanwhile or afterwards, they are the same.
TEST(DataValueRange, BackgroundWorkMakesWhatAPressWouldMake) {
    std::vector<double> values;
    for (int i = 0; i < 5000; ++i)
        values.push_back(i % 7 == 0 ? kMissing : double((i * 7919) % 1000) - 500);
    const MapLayer layer(withValues(values));
    const auto engine = layer.data()->engine;
    const int column = engine->table()->fieldIndex("X");
    const Recordset before = layer.SearchExpression("'' = '' ORDER BY X");
    const ValueRange early = before.valueRange("X");
    EXPECT_FALSE(engine->backgroundStarted());
    engine->prepareInBackground();
    const std::vector<uint32_t> duringRows = *engine->sortedRows(column);
    engine->waitForBackground();
    EXPECT_TRUE(engine->backgroundStarted());
    const ValueRange late = layer.SearchExpression("'' = '' ORDER BY X").valueRange("X");
    EXPECT_EQ(early.Min, late.Min);
    EXPECT_EQ(early.Max, late.Max);
    EXPECT_EQ(early.count, late.count);
    EXPECT_EQ(duringRows, *engine->sortedRows(column));
    EXPECT_EQ(before.rows(), duringRows);
}

}  // namespace
