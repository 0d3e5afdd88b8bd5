// Loading shapefiles and tables: the real "states" file, the companions a shapefile needs,
// damaged and odd files, text encodings, and the connection objects the program uses.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include "AccessDecimals.h"
#include "DataConnection.h"
#include "MapLayer.h"
#include "data_fixtures.h"

using namespace mapcomponent;
using datatest::copyStates;

namespace {

// One expected column of the states table. Entries are matched to the loaded columns by position,
// so their order in the array is part of the check.
struct ExpectedField {
    const char* name;
    int type;
};

TEST(DataLoading, StatesHasItsFeaturesFieldsAndSystem) {
    const GeoDatasetPtr states = loadShapefile(datatest::statesShp());
    EXPECT_EQ(states->name, "states");
    EXPECT_EQ(states->featureCount(), 51u);
    EXPECT_EQ(states->shapeType(), ShapePolygon);
    EXPECT_TRUE(states->srsWkt.contains("NAD83")) << states->srsWkt.toStdString();

    const ExpectedField expected[] = {
        {"STATE_NAME", TypeText},   {"STATE_FIPS", TypeText},   {"SUB_REGION", TypeText},
        {"AREA_KM2", TypeDouble},   {"POP2010", TypeInteger},   {"POP2015", TypeInteger},
        {"MED_INC10", TypeInteger}, {"MED_INC15", TypeInteger}, {"POV_LVL10", TypeInteger},
        {"POV_LVL15", TypeInteger}, {"POP_DENS", TypeDouble},
    };
    const AttributeTable& table = *states->attributes;
    // A wrong column count has to stop the test here, because the loop below uses the same index
    // for both lists.
    ASSERT_EQ(table.columns.size(), std::size(expected));
    EXPECT_EQ(table.rowCount, 51u);
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(table.columns[i].name(), expected[i].name);
        EXPECT_EQ(table.columns[i].type(), expected[i].type) << expected[i].name;
    }
    // Feature 5 as ogrinfo reads it.
    EXPECT_EQ(table.columns[0].text(5), "Colorado");
    // The code is a text column, which is what keeps its leading zero; read as a number it would
    // be 8.
    EXPECT_EQ(table.columns[1].text(5), "08");
    EXPECT_DOUBLE_EQ(table.columns[3].number(5), 269573.058);
    EXPECT_EQ(table.columns[4].value(5).toLongLong(), 4887061);
    EXPECT_DOUBLE_EQ(table.columns[10].number(5), 19.5825);

    // The extents ogrinfo reports for the whole file and for Colorado alone.
    EXPECT_NEAR(states->geometry.extent.left, -187.646084, 1e-6);
    EXPECT_NEAR(states->geometry.extent.top, 71.441059, 1e-6);
    // The bounds are held per feature under the same index as the table rows, so entry 5 is the
    // box of the Colorado row checked above.
    const Rectangle colorado = states->geometry.bounds[5];
    EXPECT_NEAR(colorado.left, -109.060062, 1e-6);
    EXPECT_NEAR(colorado.right, -102.042240, 1e-6);
    EXPECT_NEAR(colorado.bottom, 36.992426, 1e-6);
    EXPECT_NEAR(colorado.top, 41.002377, 1e-6);
}

// Expected figures from `ogrinfo -sql "SELECT MIN(POP2010), MAX(POP2010), ..." states.shp`.
TEST(DataLoading, StatisticsMatchAnIndependentReading) {
    const MapLayer layer(loadShapefile(datatest::statesShp()));
    const Recordset all = layer.Records();
    // The field is called POP2010 in the table, so this also checks that field names are matched
    // without regard to case.
    const Statistics pop = all.CalculateStatistics("pop2010");
    EXPECT_EQ(pop.Min, 545579);
    EXPECT_EQ(pop.Max, 36637290);
    EXPECT_EQ(pop.count, 51);
    EXPECT_EQ(pop.Sum, 303965272);
    // The mean follows from the two figures above: 303965272 / 51 = 5960103.3725.
    EXPECT_NEAR(pop.Mean, 5960103.37254902, 1e-6);
    const Statistics area = all.CalculateStatistics("AREA_KM2");
    EXPECT_DOUBLE_EQ(area.Min, 178.210);
    EXPECT_DOUBLE_EQ(area.Max, 1718924.557);
    EXPECT_NEAR(area.Mean, 187327.195254902, 1e-6);
    // FeatureId is not among the eleven columns of the table, yet statistics accept it and count
    // one value per record.
    EXPECT_EQ(all.CalculateStatistics("FeatureId").count, 51);

    // A text column and an unknown name are both refused with an exception, not answered with
    // empty statistics.
    EXPECT_THROW(all.CalculateStatistics("STATE_NAME"), ExpressionError);
    EXPECT_THROW(all.CalculateStatistics("NO_SUCH_FIELD"), ExpressionError);
}

TEST(DataLoading, ConnectionFindsFilesWithoutCaseAndExplainsFailures) {
    QTemporaryDir dir;
    copyStates(dir.path(), "Counties");
    DataConnection connection;
    connection.Database = dir.path();
    ASSERT_TRUE(connection.Connect());
    // The lookup is in lower case while the file on disk is "Counties"; the dataset found must
    // carry the spelling of the file, not that of the request.
    const GeoDatasetPtr found = connection.FindGeoDataset("counties");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Counties");
    EXPECT_EQ(found->featureCount(), 51u);

    // A name that is not found gives an empty pointer, and the reason, including the name asked
    // for, is then read from lastError().
    EXPECT_FALSE(connection.FindGeoDataset("rivers"));
    EXPECT_TRUE(connection.lastError().contains("rivers")) << connection.lastError().toStdString();

    DataConnection nowhere;
    // After a failed Connect() a lookup must still return an empty pointer quietly; an exception
    // here would fail the test.
    nowhere.Database = dir.path() + "/no/such/folder";
    EXPECT_FALSE(nowhere.Connect());
    EXPECT_FALSE(nowhere.FindGeoDataset("states"));
    // Database has to be a folder. The path of an existing .shp file is refused as well.
    DataConnection aFile;
    aFile.Database = datatest::statesShp();
    EXPECT_FALSE(aFile.Connect());
}

// One way to spoil the input: make() fills an empty folder, and messagePart is a piece of text
// that the resulting LoadError must contain. The lambdas used for make capture nothing, which is
// what lets them convert to a plain function pointer.
struct BadInput {
    const char* label;
    void (*make)(const QString& folder);
    const char* messagePart;
};

// Keeps the first half of the .shp and leaves its companions whole, so the start of the file still
// reads as a shapefile while the index describes records beyond its new end.
void cutShp(const QString& folder) {
    copyStates(folder);
    const QByteArray shp = datatest::readAll(folder + "/states.shp");
    datatest::writeAll(folder + "/states.shp", shp.left(shp.size() / 2));
}

// Writes 40 times 28 bytes, 1120 in all. That is longer than the 100-byte header of a shapefile,
// so the content gives the file away and not a lack of bytes.
void notAShapefile(const QString& folder) {
    copyStates(folder);
    datatest::writeAll(folder + "/states.shp",
                       QByteArray("this is a letter, not a map\n").repeated(40));
}

// Writes a well-formed shapefile with an empty feature list, so the refusal is about the missing
// features and not about damage.
void noFeatures(const QString& folder) {
    datatest::writePolygons(folder, "states", {});
}

TEST(DataLoading, BadInputGivesAClearError) {
    const BadInput cases[] = {
        {"missing .shx", [](const QString& f) { copyStates(f, "states", {"shx"}); }, ".shx"},
        {"missing .dbf", [](const QString& f) { copyStates(f, "states", {"dbf"}); }, ".dbf"},
        {"missing .shp", [](const QString& f) { copyStates(f, "states", {"shp"}); },
         "does not exist"},
        {"truncated .shp", cutShp, "damaged"},
        {"not a shapefile", notAShapefile, "not a shapefile"},
        {"no features", noFeatures, "has no features"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        c.make(dir.path());
        try {
            loadShapefile(dir.path() + "/states.shp");
            // ADD_FAILURE records the failure without leaving the test, so the connection is still
            // tried on the same folder. An exception of another type than LoadError is not caught
            // below and fails the test too.
            ADD_FAILURE() << "loaded without complaint";
        } catch (const LoadError& e) {
            EXPECT_TRUE(QString(e.what()).contains(c.messagePart)) << e.what();
        }
        DataConnection connection;
        connection.Database = dir.path();
        // The folder itself exists, so connecting works even though its shapefile is bad. The
        // trouble shows at the lookup, as an empty pointer and a message instead of the exception
        // thrown by loadShapefile().
        ASSERT_TRUE(connection.Connect());
        EXPECT_FALSE(connection.FindGeoDataset("states"));
        EXPECT_FALSE(connection.lastError().isEmpty());
    }
}

TEST(DataLoading, NullGeometriesLoadWithoutBounds) {
    QTemporaryDir dir;
    const QString path = datatest::writePolygons(dir.path(), "holes",
                                                 {{datatest::square(0, 0, 1), 1, "a"},
                                                  {std::nullopt, 2, "b"},
                                                  {datatest::square(2, 0, 1), 3, "c"}});
    const GeoDatasetPtr ds = loadShapefile(path);
    ASSERT_EQ(ds->featureCount(), 3u);
    EXPECT_TRUE(ds->geometry.isNull(1));
    // A feature without geometry keeps its slot in the bounds with an empty box, so the index of a
    // feature stays the same in bounds, parts and table rows.
    EXPECT_TRUE(ds->geometry.bounds[1].isEmpty());
    EXPECT_FALSE(ds->geometry.isNull(2));
    // The third square starts at x = 2 and has side 1, so the right edge is 3; the empty box in
    // the middle must not distort the extent.
    EXPECT_DOUBLE_EQ(ds->geometry.extent.right, 3);
    EXPECT_EQ(ds->attributes->columns[1].text(1), "b");

    const MapLayer layer(ds);
    // The box surrounds both squares. The feature without geometry has nothing that could meet it
    // and is not found, but it remains a record and is counted in the next line.
    EXPECT_EQ(layer.SearchShape({-10, 10, 10, -10}, 6, "").count(), 2);
    EXPECT_EQ(layer.Records().count(), 3);
}

// Old files carry Latin-1 text with or without a code page file; whatever the .cpg says,
// the text that comes out must be valid UTF-8 and read as intended.
TEST(DataLoading, LatinOneTextComesOutAsValidUtf8) {
    const struct {
        const char* label;
        const char* cpg;  // nullptr: no .cpg
    } cases[] = {
        {"no .cpg", nullptr}, {".cpg ISO-8859-1", "ISO-8859-1"}, {".cpg claims UTF-8", "UTF-8"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        // The .cpg is left out of the copy so that each case starts without one and adds its own
        // if it has any.
        copyStates(dir.path(), "states", {"cpg"});
        QByteArray dbf = datatest::readAll(dir.path() + "/states.dbf");
        const qsizetype at = dbf.indexOf("Colorado ");
        ASSERT_GE(at, 0);
        // Both texts are 9 bytes long, because records in a .dbf have a fixed width and a change
        // of length would shift every byte after it. The literal is split since "d" is a hex digit
        // and would otherwise be read as part of the \xE1 escape.
        dbf.replace(at, 9,
                    QByteArray("Color\xE1"
                               "do "));
        datatest::writeAll(dir.path() + "/states.dbf", dbf);
        if (c.cpg)
            datatest::writeAll(dir.path() + "/states.cpg", c.cpg);

        const GeoDatasetPtr ds = loadShapefile(dir.path() + "/states.shp");
        const std::string_view text = ds->attributes->columns[0].textView(5);
        // The byte E1 followed by "d" is not valid UTF-8, so in the case whose .cpg claims UTF-8
        // the loader cannot take the claim at its word. Undecoded bytes would turn into
        // replacement characters here and fail the comparison.
        EXPECT_EQ(QString::fromUtf8(text.data(), text.size()), QString::fromUtf8("Colorádo"));
    }
}

// Our own .shp reader against OGR's reading of the same files, part by part and vertex by
// vertex: rings of multipolygons (states), real polygons in another system (nc), points.
std::vector<std::vector<double>> partsByOgr(const QString& path, size_t feature) {
    // Drivers have to be registered before Open() can recognise a file.
    GDALAllRegister();
    GDALDataset* ds = GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR);
    std::unique_ptr<OGRFeature> f(ds->GetLayer(0)->GetFeature(GIntBig(feature)));
    std::vector<std::vector<double>> parts;
    // Appends one part as a flat list x0, y0, x1, y1 and so on, the same layout that partsOf()
    // cuts out of our own geometry.
    const auto addCurve = [&parts](const OGRSimpleCurve& c) {
        parts.emplace_back();
        for (int i = 0; i < c.getNumPoints(); ++i) {
            parts.back().push_back(c.getX(i));
            parts.back().push_back(c.getY(i));
        }
    };
    // The geometry stays owned by the feature. It is null for a feature without a shape, and the
    // empty list returned then equals what partsOf() gives for such a feature.
    const OGRGeometry* g = f->GetGeometryRef();
    if (!g) {
        GDALClose(ds);
        return parts;
    }
    // Iterating a polygon yields its outer ring and then its holes; each becomes a part of its
    // own, as in the .shp, where holes are ordinary rings.
    const auto addPolygon = [&](const OGRPolygon& p) {
        for (const OGRLinearRing* ring : p)
            addCurve(*ring);
    };
    // Flattening drops the Z and M variants of a type, so such geometries take the same branches
    // and are compared by x and y.
    switch (wkbFlatten(g->getGeometryType())) {
        case wkbPolygon:
            addPolygon(*g->toPolygon());
            break;
        // The rings of all member polygons go into one list, since our geometry keeps the parts of
        // a feature without grouping them into polygons.
        case wkbMultiPolygon:
            for (const OGRPolygon* p : *g->toMultiPolygon())
                addPolygon(*p);
            break;
        case wkbPoint:
            parts.push_back({g->toPoint()->getX(), g->toPoint()->getY()});
            break;
        default:
            ADD_FAILURE() << "unexpected geometry type";
    }
    GDALClose(ds);
    return parts;
}

// Cuts the parts of one feature out of the shared coordinate array. partStart counts vertices and
// xy holds two numbers for each, hence the factor 2. The end of a part is the start of the next,
// so partStart needs one entry more than there are parts. For parts of 2 and 3 vertices it reads
// 0, 2, 5, which gives the numbers 0 to 3 and 4 to 9.
std::vector<std::vector<double>> partsOf(const Geometry& g, size_t feature) {
    std::vector<std::vector<double>> parts;
    for (uint32_t p = g.firstPart(feature); p < g.endPart(feature); ++p)
        parts.emplace_back(g.xy.begin() + 2 * g.partStart[p],
                           g.xy.begin() + 2 * g.partStart[p + 1]);
    return parts;
}

// Whether every feature is one part (then no part starts per feature are kept) or not.
TEST(DataLoading, GeometryMatchesOgrPartByPart) {
    QTemporaryDir dir;
    using datatest::square;
    // Three features with one ring each: the feature index is also the part index, so the list of
    // part starts per feature can be left out.
    const QString oneRingEach = datatest::writePolygons(
        dir.path(), "single", {{square(0, 0, 1)}, {square(2, 0, 1)}, {square(0, 2, 3)}});
    // Three features but two rings: from the null feature on, feature and part index differ, so
    // the list must be kept.
    const QString withNull = datatest::writePolygons(
        dir.path(), "withnull", {{square(0, 0, 1)}, {std::nullopt}, {square(0, 2, 3)}});
    std::vector<QString> files{datatest::statesShp(), oneRingEach, withNull};
    for (const char* shared :
         {"geo/nc/nc.shp", "geo/naturalearth_cities/naturalearth_cities.shp"}) {
        // The shared files are optional here. When one is absent the others are still compared and
        // the test is not skipped.
        if (testdata::haveShared(shared))
            files.push_back(testdata::shared() + "/" + shared);
    }
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const GeoDatasetPtr ds = loadShapefile(file);
        if (file == oneRingEach) {
            EXPECT_TRUE(ds->geometry.featurePartStart.empty());
        }
        if (file == withNull) {
            EXPECT_FALSE(ds->geometry.featurePartStart.empty());
            EXPECT_TRUE(ds->geometry.isNull(1));
        }
        size_t rings = 0;
        for (size_t f = 0; f < ds->featureCount(); ++f) {
            const auto ours = partsOf(ds->geometry, f);
            // OGR may order the rings of a multipolygon differently: compare as sets.
            auto theirs = partsByOgr(file, f);
            // Sorting changes the order of whole rings but not the vertices inside one, so
            // direction and starting vertex must still agree. Coordinates are compared exactly.
            auto sortedOurs = ours;
            std::sort(sortedOurs.begin(), sortedOurs.end());
            std::sort(theirs.begin(), theirs.end());
            ASSERT_EQ(sortedOurs, theirs) << "feature " << f;
            rings += ours.size();
        }
        // Guards against a comparison of nothing with nothing: each feature must have brought at
        // least one ring, apart from the one null feature. For that file this asks for at least 3
        // - 1 = 2.
        EXPECT_GE(rings, ds->featureCount() - (file == withNull ? 1 : 0));
    }
}

// A record marked deleted in the .dbf is gone, and every later feature keeps its own
// attributes.
TEST(DataLoading, DeletedRecordsAreLeftOut) {
    QTemporaryDir dir;
    copyStates(dir.path());
    QByteArray dbf = datatest::readAll(dir.path() + "/states.dbf");
    // The header is read as unsigned bytes, since a length byte above 127 would turn negative as a
    // plain char. Bytes 8 and 9 hold the header length and bytes 10 and 11 the record length, low
    // byte first.
    const auto* header = reinterpret_cast<const unsigned char*>(dbf.constData());
    const int headerLength = header[8] | (header[9] << 8),
              recordLength = header[10] | (header[11] << 8);
    // Each record begins with a one-byte mark, and an asterisk there means deleted. Records follow
    // the header without gaps, so record 5 starts five record lengths after it.
    dbf[headerLength + 5 * recordLength] = '*';  // Colorado
    datatest::writeAll(dir.path() + "/states.dbf", dbf);

    const GeoDatasetPtr ds = loadShapefile(dir.path() + "/states.shp");
    const GeoDatasetPtr original = loadShapefile(datatest::statesShp());
    ASSERT_EQ(ds->featureCount(), 50u);
    EXPECT_EQ(ds->attributes->rowCount, 50u);
    EXPECT_EQ(ds->attributes->columns[0].text(5), "Connecticut");
    // The shape has to go together with its row: what was feature 6 is now 5 in both the table and
    // the geometry, while feature 4 below stays where it was.
    EXPECT_EQ(partsOf(ds->geometry, 5), partsOf(original->geometry, 6));
    EXPECT_EQ(partsOf(ds->geometry, 4), partsOf(original->geometry, 4));
}

// Deleted records are taken out of the columns in place; what is left must be what a copy of
// the remaining rows holds, nulls (and whether there is a null mask at all) included.
TEST(DataLoading, KeepingRowsInPlaceGivesWhatCopyingThemGives) {
    Column numbers("N", TypeDouble), text("T", TypeText);
    const char* const words[] = {"alpha", "", "gamma", "delta", "", "zeta", "eta"};
    for (size_t r = 0; r < 7; ++r) {
        // Rows 1 and 4 are null, the same rows that hold empty words.
        const bool null = r == 1 || r == 4;
        numbers.appendNumber(double(r) * 1.5, null);
        text.appendText(words[r], null);
    }
    // The row lists are ascending. They cover dropping exactly the nulls, keeping just the nulls,
    // keeping everything, a single row, no rows, and a mix in which a null moves to the front.
    const std::vector<std::vector<uint32_t>> cases = {
        {0, 2, 3, 5, 6}, {1, 4}, {0, 1, 2, 3, 4, 5, 6}, {3}, {}, {1, 2, 6}};
    for (const std::vector<uint32_t>& rows : cases) {
        for (const Column& original : {numbers, text}) {
            const Column copied = original.gathered(rows);
            // keepRows() changes the column itself, so it works on a copy; the original is needed
            // again for the next row list and for isText() below.
            Column kept = original;
            kept.keepRows(rows);
            const std::string what =
                original.name().toStdString() + " keeping " + std::to_string(rows.size()) + " rows";
            ASSERT_EQ(kept.size(), copied.size()) << what;
            EXPECT_EQ(kept.hasNulls(), copied.hasNulls()) << what;
            for (size_t r = 0; r < rows.size(); ++r) {
                EXPECT_EQ(kept.isNull(r), copied.isNull(r)) << what << ", row " << r;
                if (original.isText()) {
                    EXPECT_EQ(kept.textView(r), copied.textView(r)) << what << ", row " << r;
                } else {
                    const double a = kept.number(r), b = copied.number(r);
                    // NaN is unequal to itself, so two undefined numbers need the second test to
                    // count as the same.
                    EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b)))
                        << what << ", row " << r;
                }
            }
        }
    }
}

TEST(DataLoading, LinesLoadAsLines) {
    QTemporaryDir dir;
    GDALAllRegister();
    const QString path = dir.path() + "/roads.shp";
    // Zero width, height and bands create a dataset for vector layers without any raster.
    GDALDataset* ds = GetGDALDriverManager()
                          ->GetDriverByName("ESRI Shapefile")
                          ->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayer* layer = ds->CreateLayer("roads", nullptr, wkbMultiLineString, nullptr);
    OGRFieldDefn id("ID", OFTInteger);
    ASSERT_EQ(layer->CreateField(&id), OGRERR_NONE);
    OGRFeature feature(layer->GetLayerDefn());
    OGRMultiLineString lines;
    OGRLineString a, b;
    a.addPoint(0, 0);
    a.addPoint(10, 0);
    b.addPoint(0, 5);
    b.addPoint(10, 5);
    b.addPoint(10, 8);
    // addGeometry() stores a copy, as SetGeometry() does below, so the lines remain ordinary local
    // objects of this test.
    lines.addGeometry(&a);
    lines.addGeometry(&b);
    feature.SetField("ID", 1);
    feature.SetGeometry(&lines);
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    // Closing writes out what is still buffered; the files must be complete before our reader
    // opens them.
    GDALClose(ds);

    const GeoDatasetPtr roads = loadShapefile(path);
    EXPECT_EQ(roads->shapeType(), ShapeLine);
    EXPECT_EQ(partsOf(roads->geometry, 0),
              (std::vector<std::vector<double>>{{0, 0, 10, 0}, {0, 5, 10, 5, 10, 8}}));
    const MapLayer roadLayer(roads);
    // The box covers 4 to 6 in both directions. The second line crosses it at y = 5 with vertices
    // at x = 0 and x = 10, so a search that looked at vertices alone would miss it.
    EXPECT_EQ(roadLayer.SearchShape({4, 6, 6, 4}, 6, "").count(), 1)
        << "the box meets the second line";
    // This box spans y from 1 to 4. It lies inside the bounds of the feature but touches neither
    // line, so a search by bounds alone would wrongly report a hit.
    EXPECT_EQ(roadLayer.SearchShape({4, 4, 6, 1}, 6, "").count(), 0) << "between the lines";
}

TEST(DataLoading, CodePageFileIsHonoured) {
    REQUIRE_SHARED("geo/naturalearth_cities/naturalearth_cities.shp");
    const GeoDatasetPtr cities =
        loadShapefile(testdata::shared() + "/geo/naturalearth_cities/naturalearth_cities.shp");
    EXPECT_EQ(cities->shapeType(), ShapePoint);
    EXPECT_EQ(cities->featureCount(), 243u);
    const MapLayer layer(cities);
    // The accented letter matches only if the bytes in the table were decoded properly.
    EXPECT_EQ(layer.SearchExpression("name = 'Reykjavík'").count(), 1);
}

TEST(DataLoading, DbaseTableByConnectionText) {
    REQUIRE_SHARED("tables/nc_births.dbf");
    for (const char* prefix :
         {"dBASE III;DATABASE=", "dBASE IV;DATABASE=", "dBASE 5.0;DATABASE="}) {
        Table table;
        // The folder follows DATABASE= in the connection text, and the three dBASE versions must
        // all lead to the same table.
        table.Database = prefix + testdata::shared() + "/tables";
        // The name has no extension and is in capitals, while the file is nc_births.dbf.
        table.Name = "NC_BIRTHS";
        const auto records = table.Records();
        EXPECT_EQ(records->rowCount, 100u) << prefix;
        EXPECT_GE(records->fieldIndex("fipsno"), 0);
    }
    Table missing;
    missing.Database = "dBASE IV;DATABASE=" + testdata::shared() + "/tables";
    missing.Name = "no_such_table";
    // A missing table is reported by an exception here, unlike the empty pointer of
    // DataConnection::FindGeoDataset().
    EXPECT_THROW(missing.Records(), LoadError);
}

TEST(DataLoading, AccessTableThroughOdbc) {
    REQUIRE_SHARED("access/nwind.mdb");
    Table products;
    products.Database = testdata::shared() + "/access/nwind.mdb";
    products.Name = "Products";
    const auto records = products.Records();
    EXPECT_EQ(records->rowCount, 77u);
    const int price = records->fieldIndex("UnitPrice");
    // The index is cast to size_t next, where a negative value would become a huge position, so
    // the test must stop here.
    ASSERT_GE(price, 0);
    EXPECT_EQ(records->columns[size_t(price)].type(), TypeDouble);
    EXPECT_EQ(records->columns[size_t(records->fieldIndex("ProductID"))].type(), TypeInteger);

    Table umlaut;
    umlaut.Database = products.Database;
    umlaut.Name = QString::fromUtf8("Umsätze");
    EXPECT_EQ(umlaut.Records()->rowCount, 830u);

    // A name that would break a spliced SQL text is just a table that is not there.
    Table hostile;
    hostile.Database = products.Database;
    hostile.Name = "Products]; DROP TABLE [Products";
    EXPECT_THROW(hostile.Records(), LoadError);
    Table nowhere;
    nowhere.Database = testdata::shared() + "/access/absent.mdb";
    nowhere.Name = "Products";
    EXPECT_THROW(nowhere.Records(), LoadError);
}

// Money (Currency) fields hold the values in the file, a table name with a blank included;
// the other fields read as before.
TEST(DataLoading, AccessMoneyFieldsHoldTheirValues) {
    REQUIRE_SHARED("access/nwind.mdb");
    if (!accessOdbcDriverInstalled())
        GTEST_SKIP() << "needs the MDB Tools ODBC driver (odbc-mdbtools); it is not installed";
    const auto read = [](const char* name) {
        Table table;
        table.Database = testdata::shared() + "/access/nwind.mdb";
        table.Name = QString::fromUtf8(name);
        return table.Records();
    };
    // Returns a reference into the table, so the caller has to keep the records alive while using
    // the column. at() throws if the field is not found and the index was negative.
    const auto column = [](const AttributeTable& table, const char* name) -> const Column& {
        return table.columns.at(size_t(table.fieldIndex(name)));
    };
    const struct {
        const char* table;
        const char* field;
        std::vector<double> first;  // the first rows' values
        size_t rows;
    } cases[] = {
        {"Products", "UnitPrice", {18, 19, 10, 22, 21.35}, 77},
        {"Orders", "Freight", {12.75, 10.19, 52.84}, 830},
        {"Order Details", "UnitPrice", {14, 9.8, 34.8}, 2155},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const auto records = read(c.table);
        ASSERT_EQ(records->rowCount, c.rows);
        const Column& money = column(*records, c.field);
        EXPECT_EQ(money.type(), TypeDouble);
        EXPECT_FALSE(money.hasNulls()) << "every row of the file has a value";
        // Only the leading rows are listed; the row count asserted above ensures that they exist.
        for (size_t r = 0; r < c.first.size(); ++r)
            EXPECT_DOUBLE_EQ(money.number(r), c.first[r]) << "row " << r;
    }
    const auto products = read("Products");
    EXPECT_EQ(column(*products, "ProductName").text(0), "Chai");
    EXPECT_EQ(column(*products, "UnitsInStock").number(0), 39);
    EXPECT_EQ(column(*products, "ProductID").type(), TypeInteger);
}

}  // namespace
