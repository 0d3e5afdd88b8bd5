// A map layer over real data: filters, record sets, searches by expression and by
// rectangle, relates, reprojection and the revision the map redraws by.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include "MapLayer.h"
#include "data_fixtures.h"

using namespace mapcomponent;

namespace {

// Feature numbers of the two states in the fixture shapefile, the same numbers that rows() and the
// FeatureId field give. They follow the record order of that file, so a fixture with its records
// in another order needs new values here.
constexpr uint32_t kColorado = 5;
constexpr uint32_t kKansas = 16;

// The shapefile is read on the first call and each later call returns the same pointer. Filters
// and relates made on one layer must therefore leave the dataset as it was: the other tests still
// count on 51 records and 12 fields.
GeoDatasetPtr states() {
    static const GeoDatasetPtr loaded = loadShapefile(datatest::statesShp());
    return loaded;
}

// Takes the record set by value because the walk moves its cursor, while callers pass const sets
// and temporaries. The names come back in the set's own order, so this also serves to check
// sorting.
std::vector<QString> namesOf(Recordset records, const QString& field = "STATE_NAME") {
    std::vector<QString> names;
    for (records.MoveFirst(); !records.atEOF(); records.MoveNext())
        names.push_back(records.Fields(field).ValueAsString());
    return names;
}

TEST(DataLayer, FilterDecidesRecordsAndAFailingFilterKeepsTheOld) {
    MapLayer layer(states());
    EXPECT_EQ(layer.Name, "states");
    EXPECT_EQ(layer.Records().count(), 51);

    // 14 as `ogrinfo -sql "SELECT COUNT(*) ... WHERE POP2010 >= 5000000 AND ..."` counts.
    const QString filter = "( 10000000 >= POP2010 and POP2010 >= 5000000 )";
    // Both bounds are inclusive and the first comparison has its constant on the left, so the
    // parser has to take either order of operands.
    layer.setFilterExpression(filter);
    EXPECT_EQ(layer.Records().count(), 14);
    // The mask holds one entry per feature, 1 where it passes. Its count must agree with the
    // record set, since both are views of the same filter.
    EXPECT_EQ(std::count(layer.passing().begin(), layer.passing().end(), 1), 14);

    // One text breaks off in the middle of a comparison, the other names a field that states does
    // not have. Both must throw before the layer replaces its filter text or its mask, which the
    // next two checks confirm.
    EXPECT_THROW(layer.setFilterExpression("POP2010 >"), ExpressionError);
    EXPECT_THROW(layer.setFilterExpression("POP2020 > 1"), ExpressionError);
    EXPECT_EQ(layer.FilterExpression(), filter);
    EXPECT_EQ(layer.Records().count(), 14);

    layer.setFilterExpression("");
    EXPECT_EQ(layer.Records().count(), 51);
}

// A filter whose result comes back whole from the memo (a drag back to where it began) is
// still followed by the rows that differ from the layer's last mask, so the map and the plot
// look at those rows only; a filter that changes much tells no rows and is drawn afresh.
TEST(DataLayer, AFilterMetBeforeIsFollowedByTheRowsThatDiffer) {
    MapLayer layer(states());
    std::vector<double> pops;
    const AttributeTable& table = *layer.GeoDataset()->attributes;
    const Column& pop = table.columns[size_t(table.fieldIndex("POP2010"))];
    for (uint32_t r = 0; r < pop.size(); ++r)
        pops.push_back(pop.number(r));
    // With 51 values in ascending order, ">= pops[30]" passes 21 rows and ">= pops[31]" passes 20,
    // so going from one to the other changes a single row.
    std::sort(pops.begin(), pops.end());
    // Format 'f' with no decimals writes the whole number out. The default format would round it
    // to six significant digits and the filter would cut at another place.
    const QString near = QString("POP2010 >= %1").arg(pops[30], 0, 'f', 0);
    const QString nearer = QString("POP2010 >= %1").arg(pops[31], 0, 'f', 0);
    struct Move {
        QString text;
        bool followed;  // told by rows
    };
    // From all 51 rows to 21 is a change of 30, too many to be told by rows. The next two moves
    // change one row each, the second of them returning to a filter already met. The last brings
    // 30 rows back and is again not told.
    const Move moves[] = {{near, false}, {nearer, true}, {near, true}, {"POP2010 >= 0", false}};
    for (const Move& move : moves) {
        // The serial and a copy of the mask have to be taken before the filter is set, as they are
        // the starting point for both the history and the comparison by hand.
        const uint64_t from = layer.passingSerial();
        const RowMask before = layer.passing();
        layer.setFilterExpression(move.text);
        std::vector<uint32_t> differ;
        for (uint32_t r = 0; r < before.size(); ++r)
            if (before[r] != layer.passing()[r])
                differ.push_back(r);
        std::vector<RowNumbers> steps;
        // A true result fills steps with the row lists that lead from the first serial to the
        // second. One filter change makes one step, so that single list must equal the rows found
        // by comparing the masks.
        const bool told = layer.passingHistory()->between(from, layer.passingSerial(), steps);
        EXPECT_EQ(told, move.followed) << move.text.toStdString();
        if (told) {
            ASSERT_EQ(steps.size(), 1u);
            EXPECT_EQ(*steps.front(), differ) << move.text.toStdString();
            EXPECT_EQ(differ.size(), 1u);
        }
    }
    EXPECT_EQ(layer.Records().count(), 51);
}

TEST(DataLayer, RecordsetWalksFieldsAndReadsTheLastRecordAtTheEnd) {
    MapLayer layer(states());
    layer.setFilterExpression("STATE_NAME = 'Colorado' or STATE_NAME = 'Kansas'");
    Recordset records = layer.Records();
    ASSERT_EQ(records.count(), 2);
    EXPECT_EQ(records.fieldCount(), 12);
    // Field 0 is the shape and the attribute columns follow it, so with 12 fields the last index
    // is 11 and index 12 throws. Lookup by name ignores case, as "pop2010", "shape" and "SHAPE"
    // show.
    EXPECT_EQ(records.Fields(0).Name(), "Shape");
    EXPECT_EQ(records.Fields(0).Type(), TypeShape);
    EXPECT_EQ(records.Fields(1).Name(), "STATE_NAME");
    EXPECT_EQ(records.Fields("pop2010").Type(), TypeInteger);
    EXPECT_THROW(records.Fields("nothing"), ExpressionError);
    EXPECT_THROW(records.Fields(12), ExpressionError);

    EXPECT_EQ(namesOf(records), (std::vector<QString>{"Colorado", "Kansas"}));
    records.MoveFirst();
    records.MoveNext();
    // The set holds two records, so this second step goes past Kansas to the end. Field values,
    // the shape and FeatureId are then still read from Kansas, which is why the point in Colorado
    // lies outside the shape.
    records.MoveNext();
    ASSERT_TRUE(records.atEOF());
    EXPECT_EQ(records.Fields("STATE_NAME").Value().toString(), "Kansas");
    EXPECT_TRUE(records.Fields("shape").shape().IsPointIn({-98.5, 38.5}));
    EXPECT_FALSE(records.Fields("SHAPE").shape().IsPointIn({-105.5, 39.0}));
    EXPECT_EQ(records.Fields("FeatureId").Value().toInt(), int(kKansas));

    // An empty set is at its end from the start and has no last record to fall back on. The field
    // itself still exists, so asking for it does not throw, but its value is an invalid QVariant.
    const Recordset none = layer.SearchExpression("POP2010 < 0");
    EXPECT_TRUE(none.atEOF());
    EXPECT_FALSE(none.Fields("STATE_NAME").Value().isValid());
}

TEST(DataLayer, SearchExpressionSortsAndHonoursTheFilter) {
    MapLayer layer(states());
    // The three smallest as `ogrinfo -sql "... ORDER BY POP2010 LIMIT 3"` lists them.
    auto ascending = namesOf(layer.SearchExpression("'' = '' ORDER BY POP2010"));
    ASSERT_EQ(ascending.size(), 51u);
    EXPECT_EQ(std::vector<QString>(ascending.begin(), ascending.begin() + 3),
              (std::vector<QString>{"Wyoming", "District of Columbia", "Vermont"}));
    EXPECT_EQ(ascending.back(), "California");
    EXPECT_EQ(namesOf(layer.SearchExpression("POP2010 > 0 ORDER BY POP2010 DESC")).front(),
              "California");

    // A search looks only among the records that pass the filter. Wyoming and the District of
    // Columbia fall below 600000, which leaves 49 of 51 and makes Vermont the first. The
    // lower-case "order by pop2010" must be understood as well.
    layer.setFilterExpression("POP2010 > 600000");
    const Recordset filtered = layer.SearchExpression("'' = '' order by pop2010");
    EXPECT_EQ(filtered.count(), 49);
    EXPECT_EQ(namesOf(filtered).front(), "Vermont");
    EXPECT_EQ(layer.SearchExpression("SUB_REGION = 'West'").count(), 12) << "13 less Wyoming";
    // Without quotes West is not a text value, so the search throws instead of quietly finding
    // nothing.
    EXPECT_THROW(layer.SearchExpression("SUB_REGION = West"), ExpressionError);
}

TEST(DataLayer, SearchShapeFindsAreasThatMeetTheRectangle) {
    MapLayer layer(states());
    // Rectangles are given as left, top, right, bottom, with y growing northwards. A click is a
    // rectangle of no size. The box in the middle of Colorado touches no border, so a test of
    // crossing edges alone would miss it, and the Gulf box shows that overlapping bounds are not
    // enough.
    const struct {
        const char* label;
        Rectangle rect;
        std::vector<uint32_t> features;
    } cases[] = {
        {"click inside Colorado", {-105.5, 39.0, -105.5, 39.0}, {kColorado}},
        {"box across the Colorado-Kansas line", {-102.5, 39.0, -101.5, 38.0}, {kColorado, kKansas}},
        {"box in Colorado's middle, no edge near", {-106, 40, -105, 39}, {kColorado}},
        {"open Pacific", {-140, 31, -139, 30}, {}},
        {"Gulf of Mexico, inside Florida's bounds only", {-84.1, 27.1, -84.0, 27.0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(layer.SearchShape(c.rect, 6, "").rows(), c.features);
    }
    const Rectangle border{-102.5, 39.0, -101.5, 38.0};
    // The third argument narrows the result further: Kansas has fewer than 3000000 people and
    // drops out, although its area meets the box.
    EXPECT_EQ(layer.SearchShape(border, 6, "POP2010 > 3000000").rows(),
              std::vector<uint32_t>{kColorado});
    // The layer's filter applies to searches by rectangle too, even when no expression is given.
    layer.setFilterExpression("STATE_NAME <> 'Colorado'");
    EXPECT_EQ(layer.SearchShape(border, 6, "").rows(), std::vector<uint32_t>{kKansas});
    // An empty rectangle meets nothing; it must not be read as "no limit" and return all records.
    EXPECT_EQ(layer.SearchShape(Rectangle::empty(), 6, "").count(), 0);
}

TEST(DataLayer, RevisionGrowsWithEveryChangeOfThePicture) {
    MapLayer layer(states());
    uint64_t last = layer.revision();
    EXPECT_EQ(layer.revision(), last);
    // Moves last forward after each check, so each change is compared with the revision just
    // before it and not with the one at the start. Only growth is promised, not steps of one.
    const auto grows = [&](const char* what) {
        const uint64_t now = layer.revision();
        EXPECT_GT(now, last) << what;
        last = now;
    };
    // Colour, renderer and visibility are assigned like plain fields, and the breaks are changed
    // through the renderer's own pointer. The revision has to follow such changes too, not only
    // calls made on the layer.
    layer.symbol.colour = rgbColour(255, 128, 0);
    grows("symbol colour");
    layer.setFilterExpression("POP2010 > 1000000");
    grows("filter");
    // A refused filter leaves the picture as it was, so the revision must stay the same and cause
    // no redraw.
    EXPECT_THROW(layer.setFilterExpression("POP2010 >"), ExpressionError);
    EXPECT_EQ(layer.revision(), last);
    layer.Renderer = std::make_shared<ClassBreaksRenderer>();
    grows("renderer");
    layer.Renderer->setBreakCount(2);
    grows("break count");
    layer.Renderer->setBreak(1, 5);
    grows("break value");
    layer.Visible = false;
    grows("visibility");
}

QString sharedPath(const char* relative) {
    return testdata::shared() + "/" + relative;
}

// Database holds the kind of table and, after "DATABASE=", the folder; Name is the table in that
// folder, here without its extension.
Table ncBirths() {
    Table table;
    table.Database = "dBASE IV;DATABASE=" + sharedPath("tables");
    table.Name = "nc_births";
    return table;
}

TEST(DataLayer, RelateJoinsATableByNumberOrByText) {
    REQUIRE_SHARED("geo/nc/nc.shp");
    REQUIRE_SHARED("tables/nc_births.dbf");
    const GeoDatasetPtr nc = loadShapefile(sharedPath("geo/nc/nc.shp"));
    // FIPSNO is a real number in nc and an integer in the table; FIPS is text in nc.
    for (const char* key : {"FIPSNO", "FIPS"}) {
        SCOPED_TRACE(key);
        MapLayer layer(nc);
        layer.setFilterExpression("BIR74 > 3000");
        const int passingBefore = layer.Records().count();
        Table table = ncBirths();
        QString error;
        ASSERT_TRUE(layer.AddRelate(key, table, "FIPSNO", &error)) << error.toStdString();

        const Recordset records = layer.Records();
        EXPECT_EQ(records.count(), passingBefore) << "the filter survives the relate";
        // One shape field, the 14 attributes of nc, and 4 fields from the table. The table's key
        // column is not added, hence no FIPSNO_1, and a joined field whose name is already taken
        // gets the suffix _1.
        EXPECT_EQ(records.fieldCount(), 1 + 14 + 4);
        for (const char* added : {"NAME_1", "BIR74_1", "SID74_1", "NWBIR74_1"})
            EXPECT_TRUE(records.hasField(added)) << added;
        EXPECT_FALSE(records.hasField("FIPSNO_1"));
        // The table was made from nc itself: every county must meet its own numbers.
        layer.setFilterExpression("");
        const Recordset all = layer.Records();
        EXPECT_EQ(layer.SearchExpression("BIR74_1 = BIR74 and NAME_1 = NAME").count(), 100);
        EXPECT_EQ(all.CalculateStatistics("BIR74_1").count, 100);
        // The search runs within the filter, so equal counts mean that each record passing by the
        // joined SID74_1 also passes by nc's own SID74.
        layer.setFilterExpression("SID74_1 > 10");
        EXPECT_EQ(layer.Records().count(), layer.SearchExpression("SID74 > 10").count());

        layer.RemoveRelates();
        EXPECT_FALSE(layer.Records().hasField("BIR74_1"));
        EXPECT_EQ(layer.FilterExpression(), "") << "a filter on a removed field is dropped";
        EXPECT_EQ(layer.Records().count(), 100);
    }
}

TEST(DataLayer, RelateRefusesUnknownFieldsAndUnreadableTables) {
    REQUIRE_SHARED("tables/nc_births.dbf");
    MapLayer layer(states());
    // Kept to show that the three refused relates below leave no trace: neither the fields nor the
    // revision may change until one succeeds.
    const uint64_t before = layer.revision();
    QString error;
    Table table = ncBirths();
    EXPECT_FALSE(layer.AddRelate("NO_FIELD", table, "FIPSNO", &error));
    EXPECT_TRUE(error.contains("NO_FIELD"));
    EXPECT_FALSE(layer.AddRelate("STATE_NAME", table, "NO_FIELD", &error));
    EXPECT_TRUE(error.contains("NO_FIELD"));
    Table missing;
    missing.Database = "dBASE III;DATABASE=/no/such/folder";
    missing.Name = "x";
    EXPECT_FALSE(layer.AddRelate("STATE_NAME", missing, "NAME", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(layer.Records().fieldCount(), 12);
    EXPECT_EQ(layer.revision(), before);

    // States by county names: only Washington has a namesake county in North Carolina; the
    // new fields read null everywhere else.
    ASSERT_TRUE(layer.AddRelate("STATE_NAME", table, "NAME", &error));
    // states has no BIR74 of its own, so the joined field keeps its plain name. The statistics
    // count only values that are not null, here the one from Washington.
    EXPECT_EQ(layer.Records().CalculateStatistics("BIR74").count, 1);
    EXPECT_EQ(namesOf(layer.SearchExpression("BIR74 IS NOT NULL")),
              std::vector<QString>{"Washington"});
    EXPECT_FALSE(layer.SearchExpression("STATE_NAME = 'Ohio'").Fields("BIR74").Value().isValid());
    EXPECT_GT(layer.revision(), before);
}

TEST(DataLayer, ReprojectionMovesCoordinatesIntoTheTargetSystem) {
    REQUIRE_SHARED("geo/nc/nc.shp");
    const GeoDatasetPtr nc = loadShapefile(sharedPath("geo/nc/nc.shp"));
    EXPECT_TRUE(nc->srsWkt.contains("NAD27"));
    EXPECT_FALSE(nc->sameSystemAs(states()->srsWkt));
    EXPECT_TRUE(states()->sameSystemAs(states()->srsWkt));

    QString error;
    // Returns a new dataset and leaves nc untouched. On failure the result is null and the reason
    // is in error, as the last check of this test shows.
    const auto nad83 = nc->reprojectedTo(states()->srsWkt, &error);
    ASSERT_TRUE(nad83) << error.toStdString();
    EXPECT_TRUE(nad83->sameSystemAs(states()->srsWkt));
    EXPECT_EQ(nad83->featureCount(), 100u);
    // NAD27 to NAD83 moves North Carolina by metres: well under 0.01 degree, but not zero.
    const double shift = std::abs(nad83->geometry.extent.left - nc->geometry.extent.left);
    EXPECT_GT(shift, 1e-7);
    EXPECT_LT(shift, 0.01);
    // This compares pointers: the attribute table is shared between both datasets and only the
    // geometry is made anew.
    EXPECT_EQ(nad83->attributes, nc->attributes);

    OGRSpatialReference mercator;
    mercator.importFromEPSG(3857);
    char* wkt = nullptr;
    // GDAL allocates this text and the caller owns it. It must be released with CPLFree, and only
    // after reprojectedTo has read it.
    mercator.exportToWkt(&wkt);
    const auto projected = nc->reprojectedTo(wkt, &error);
    CPLFree(wkt);
    ASSERT_TRUE(projected) << error.toStdString();
    // Longitude -80 lies 8905559 m west of Greenwich on the spherical Mercator.
    EXPECT_LT(projected->geometry.extent.left, -8905559.0);
    EXPECT_GT(projected->geometry.extent.right, -8905559.0);
    // On this projection x grows evenly with longitude, by 8905559 / 80, or about 111319.49 m a
    // degree. The eastern edge at -75.456978 thus lies near -8399832 m, and the 2000 m of
    // tolerance leave room for the shift between datums.
    EXPECT_NEAR(projected->geometry.extent.right, -75.456978 * 111319.490793, 2000.0);

    EXPECT_FALSE(nc->reprojectedTo("not a coordinate system", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(DataLayer, MissingDatasetGivesAnEmptyLayerNotACrash) {
    MapLayer layer(nullptr);
    EXPECT_EQ(layer.Records().count(), 0);
    // Without attributes only the shape field remains. No other field can be known, so a filter
    // that names one throws, just as it does on a layer with data.
    EXPECT_EQ(layer.Records().fieldCount(), 1);
    EXPECT_EQ(layer.SearchShape({-1, 1, 1, -1}, 6, "").count(), 0);
    EXPECT_EQ(layer.SearchExpression("").count(), 0);
    EXPECT_THROW(layer.setFilterExpression("POP > 1"), ExpressionError);
    EXPECT_TRUE(layer.passing().empty());
}

TEST(DataLayer, RendererRampAndClasses) {
    ClassBreaksRenderer r;
    // Two breaks make three classes, numbered 0 to 2. The ramp gives the end classes the two
    // colours as they are and the middle class the halfway point, rounded: 127.5 becomes 128, 50
    // and 5 stay.
    r.setBreakCount(2);
    r.setBreak(0, 10);
    r.setBreak(1, 20);
    r.RampColors(rgbColour(0, 0, 0), rgbColour(255, 100, 10));
    EXPECT_EQ(r.classColour(0), rgbColour(0, 0, 0));
    EXPECT_EQ(r.classColour(1), rgbColour(128, 50, 5));
    EXPECT_EQ(r.classColour(2), rgbColour(255, 100, 10));
    // The class is the number of breaks at or below the value, so a value equal to a break belongs
    // to the class above it: 10 is in class 1 and 20 in class 2. NaN belongs to no class and gives
    // -1.
    const std::pair<double, int> classes[] = {{-5, 0}, {10, 1},  {19.99, 1},
                                              {20, 2}, {1e9, 2}, {NAN, -1}};
    for (const auto& [value, cls] : classes)
        EXPECT_EQ(r.classOf(value), cls) << value;

    // A copy (what the map hands to another thread) keeps its breaks and its hash whatever
    // the original does after, and the original's hash follows its own changes.
    const ClassBreaksRenderer copy = r;
    const uint64_t hash = r.contentHash();
    // Lowering the second break from 20 to 15 moves the value 16 into class 2 for the original,
    // while the copy, still at 20, keeps it in class 1.
    r.setBreak(1, 15);
    EXPECT_EQ(copy.Break(1), 20);
    EXPECT_EQ(copy.contentHash(), hash);
    EXPECT_NE(r.contentHash(), hash);
    EXPECT_EQ(r.classOf(16), 2);
    EXPECT_EQ(copy.classOf(16), 1);
    r.setBreakCount(1);
    EXPECT_EQ(copy.BreakCount(), 2);
    EXPECT_EQ(r.BreakCount(), 1);

    // Scaling keeps the centre, here (10, 5): the width goes from 20 to 10 and the height from 10
    // to 5.
    Rectangle rect{0, 10, 20, 0};
    rect.ScaleRectangle(0.5);
    EXPECT_DOUBLE_EQ(rect.left, 5);
    EXPECT_DOUBLE_EQ(rect.right, 15);
    EXPECT_DOUBLE_EQ(rect.top, 7.5);
    EXPECT_DOUBLE_EQ(rect.bottom, 2.5);
    // An empty rectangle adds nothing of its own when expanded, so after the first call grown
    // equals rect. The second call then moves only the left edge to -1 and the bottom to 0; the
    // top stays at 7.5.
    Rectangle grown = Rectangle::empty();
    grown.expandBy(rect);
    grown.expandBy({-1, 1, 0, 0});
    EXPECT_DOUBLE_EQ(grown.left, -1);
    EXPECT_DOUBLE_EQ(grown.top, 7.5);
    EXPECT_DOUBLE_EQ(grown.bottom, 0);
}

// CSV tables: numbers detected as numbers, empty cells missing; the newest relate can be taken
// back alone, and a filter on its fields goes with it.
TEST(DataLayer, CsvRelatesStackAndTheNewestCanBeTakenBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file closes when the lambda returns, so its text is on disk before a relate reads it. A
    // failed ASSERT in here leaves only the lambda, not the test.
    const auto write = [&](const char* name, const QByteArray& text) {
        QFile file(dir.path() + "/" + name + ".csv");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write("first", "STATE_NAME,SCORE\nTexas,3.5\nOhio,\nUtah,7\n");
    write("second", "STATE_NAME,RANK\nTexas,1\nOhio,2\n");
    MapLayer layer(states());
    Table first, second;
    first.Database = "CSV;DATABASE=" + dir.path();
    first.Name = "first";
    second.Database = first.Database;
    // The table name may carry its extension or not: "first" and "second.csv" are both found.
    second.Name = "second.csv";
    QString error;
    ASSERT_TRUE(layer.AddRelate("STATE_NAME", first, "STATE_NAME", &error)) << error.toStdString();
    ASSERT_TRUE(layer.AddRelate("STATE_NAME", second, "STATE_NAME", &error)) << error.toStdString();
    EXPECT_EQ(layer.relateCount(), 2);
    EXPECT_EQ(layer.Records().Fields("SCORE").Type(), TypeDouble);
    EXPECT_EQ(layer.Records().Fields("RANK").Type(), TypeInteger);
    EXPECT_EQ(layer.Records().CalculateStatistics("SCORE").count, 2) << "Ohio's empty cell";
    // RANK comes from the newest relate and is null for states that the table does not list, so
    // only Texas and Ohio pass.
    layer.setFilterExpression("RANK >= 1");
    EXPECT_EQ(layer.Records().count(), 2);

    // Relates come off in reverse order, and the result tells whether there was one to remove.
    // Taking RANK away also clears the filter that used it, while SCORE from the earlier relate
    // stays.
    EXPECT_TRUE(layer.RemoveLastRelate());
    EXPECT_FALSE(layer.Records().hasField("RANK"));
    EXPECT_TRUE(layer.Records().hasField("SCORE"));
    EXPECT_EQ(layer.FilterExpression(), "");
    EXPECT_TRUE(layer.RemoveLastRelate());
    EXPECT_FALSE(layer.Records().hasField("SCORE"));
    EXPECT_FALSE(layer.RemoveLastRelate());
    EXPECT_EQ(layer.Records().fieldCount(), 12);
}

// Codes with leading zeros stay the text in the file, so "01" meets Alabama's "01"; columns of
// plain numbers stay numbers.
TEST(DataLayer, CsvCodesWithLeadingZerosStayText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.path() + "/codes.csv");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("STATE_FIPS,ZIP,SCORE,PLAIN\n01,02134,3,10\n06,,4.5,0\n48,75001,7,-0.5\n");
    // Needed because file lives to the end of the test: the buffered text has to be written out
    // before the table is read.
    file.close();
    Table codes;
    codes.Database = "CSV;DATABASE=" + dir.path();
    codes.Name = "codes";
    const auto records = codes.Records();
    // The return type is spelled out because a lambda would otherwise return a copy of the column.
    // The reference stays valid as long as records is held.
    const auto column = [&](const char* name) -> const Column& {
        return records->columns.at(size_t(records->fieldIndex(name)));
    };
    EXPECT_EQ(column("STATE_FIPS").type(), TypeText);
    EXPECT_EQ(column("STATE_FIPS").text(0), "01");
    EXPECT_EQ(column("ZIP").text(0), "02134");
    EXPECT_TRUE(column("ZIP").isNull(1)) << "an empty cell stays missing";
    EXPECT_EQ(column("SCORE").type(), TypeDouble);
    EXPECT_EQ(column("PLAIN").type(), TypeDouble) << "0 and -0.5 are no codes";

    MapLayer layer(states());
    QString error;
    ASSERT_TRUE(layer.AddRelate("STATE_FIPS", codes, "STATE_FIPS", &error)) << error.toStdString();
    // The codes 01, 06 and 48 each meet one state and each has a score. Had the column been read
    // as numbers, "01" would have become 1 and lost the form it has in states.
    EXPECT_EQ(layer.Records().CalculateStatistics("SCORE").count, 3);
    const auto alabama = layer.SearchExpression("SCORE = 3");
    ASSERT_EQ(alabama.count(), 1);
    EXPECT_EQ(alabama.Fields("STATE_NAME").Value().toString(), "Alabama");
}

}  // namespace
