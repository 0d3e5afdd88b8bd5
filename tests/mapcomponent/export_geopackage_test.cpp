// Exported GeoPackages: the values and geometry of exactly the passing areas, and a spatial
// index that GDAL uses, that answers windows exactly, and that SQLite and GDAL keep right
// through later edits. Also the packed R*Tree on its own.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "DataConnection.h"
#include "FeatureExport.h"
#include "FullDisk.h"
#include "MapLayer.h"
#include "RTreeBulkLoad.h"
#include "ShapefileLoader.h"
#include "VectorLoader.h"
#include "data_fixtures.h"

using namespace mapcomponent;

namespace {

// A grid of unit squares, 50 wide and 30 high, one feature each, with fields of every kind
// and some missing values; feature k sits at column k % 50, row k / 50. Feature 7 has no
// geometry and feature 8 an empty one; feature 9 is two squares (at its own place and 100
// to the right).
constexpr int kColumns = 50, kRows = 30, kFeatures = kColumns * kRows;

OGRPolygon unitSquare(double left, double bottom) {
    OGRLinearRing ring;
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}})
        ring.addPoint(left + x, bottom + y);
    OGRPolygon square;
    square.addRing(&ring);
    return square;
}

struct QuietGdal {
    QuietGdal() { CPLPushErrorHandler(CPLQuietErrorHandler); }
    ~QuietGdal() { CPLPopErrorHandler(); }
};

OGRMultiPolygon multiSquare(double left, double bottom) {
    OGRMultiPolygon one;
    one.addGeometry(std::make_unique<OGRPolygon>(unitSquare(left, bottom)).get());
    return one;
}

QString writeGrid(const QString& folder) {
    GDALAllRegister();
    QuietGdal quiet;  // feature 9 is a multipolygon in a polygon layer
    const QString path = folder + "/grid.gpkg";
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    GDALDataset* ds = driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRSpatialReference srs;
    srs.importFromEPSG(3857);
    OGRLayer* layer = ds->CreateLayer("grid", &srs, wkbPolygon, nullptr);
    OGRFieldDefn name("NAME", OFTString), count("COUNT", OFTInteger64), share("SHARE", OFTReal),
        when("WHEN", OFTDate), flag("FLAG", OFTInteger);
    flag.SetSubType(OFSTBoolean);
    for (OGRFieldDefn* field : {&name, &count, &share, &when, &flag})
        layer->CreateField(field);
    ds->StartTransaction();
    for (int k = 0; k < kFeatures; ++k) {
        OGRFeature feature(layer->GetLayerDefn());
        if (k % 11 == 3)
            feature.SetFieldNull(0);
        else
            feature.SetField(0, ("área " + std::to_string(k)).c_str());
        if (k % 13 == 5)
            feature.SetFieldNull(1);
        else
            feature.SetField(1, GIntBig(k) * 1000000007LL - 5000000000LL);
        if (k % 7 == 2)
            feature.SetFieldNull(2);
        else
            feature.SetField(2, k / 7.0 - 20);
        if (k % 5 == 1)
            feature.SetFieldNull(3);
        else
            feature.SetField(3, 1990 + k % 30, 1 + k % 12, 1 + k % 28);
        if (k % 17 == 4)
            feature.SetFieldNull(4);
        else
            feature.SetField(4, k % 3 == 0 ? 1 : 0);
        const double left = k % kColumns, bottom = k / kColumns;
        if (k == 8) {
            feature.SetGeometry(std::make_unique<OGRPolygon>().get());
        } else if (k == 9) {
            OGRMultiPolygon two;
            two.addGeometry(std::make_unique<OGRPolygon>(unitSquare(left, bottom)).get());
            two.addGeometry(std::make_unique<OGRPolygon>(unitSquare(left + 100, bottom)).get());
            feature.SetGeometry(&two);
        } else if (k != 7) {
            OGRPolygon square = unitSquare(left, bottom);
            feature.SetGeometry(&square);
        }
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    ds->CommitTransaction();
    GDALClose(ds);
    return path;
}

// The passing areas: a missing SHARE fails.
const char* kFilter = "SHARE <= 180";

bool passes(int k) {
    return k % 7 != 2 && k / 7.0 - 20 <= 180;
}

// The squares of passing feature k that have any: (left, bottom) of each.
std::vector<std::pair<double, double>> squaresOf(int k) {
    if (!passes(k) || k == 7 || k == 8)
        return {};
    const double left = k % kColumns, bottom = k / kColumns;
    if (k == 9)
        return {{left, bottom}, {left + 100, bottom}};
    return {{left, bottom}};
}

struct Opened {
    GDALDataset* ds = nullptr;
    ~Opened() { GDALClose(ds); }
};

std::unique_ptr<Opened> openVectorFile(const QString& path, bool update = false) {
    // A test run on its own may open a file before anything else has registered the drivers.
    GDALAllRegister();
    auto opened = std::make_unique<Opened>();
    opened->ds = GDALDataset::Open(path.toUtf8().constData(),
                                   GDAL_OF_VECTOR | (update ? GDAL_OF_UPDATE : 0));
    return opened;
}

// The first value of an SQL query run through GDAL, as text.
std::string sqlValue(GDALDataset* ds, const std::string& sql) {
    OGRLayer* result = ds->ExecuteSQL(sql.c_str(), nullptr, nullptr);
    if (result == nullptr)
        return "(failed)";
    std::string value = "(no row)";
    if (OGRFeature* f = result->GetNextFeature()) {
        value = f->GetFieldAsString(0);
        OGRFeature::DestroyFeature(f);
    }
    ds->ReleaseResultSet(result);
    return value;
}

// The feature number of every feature OGR's spatial filter finds in the window, told by the
// place of its (first) square.
std::set<int> foundIn(OGRLayer* layer, double minX, double minY, double maxX, double maxY) {
    layer->SetSpatialFilterRect(minX, minY, maxX, maxY);
    layer->ResetReading();
    std::set<int> found;
    while (OGRFeature* f = layer->GetNextFeature()) {
        OGREnvelope box;
        f->GetGeometryRef()->getEnvelope(&box);
        found.insert(int(box.MinX) + kColumns * int(box.MinY));
        OGRFeature::DestroyFeature(f);
    }
    layer->SetSpatialFilter(nullptr);
    return found;
}

// What a window must find: the passing areas with a square touching it.
std::set<int> expectedIn(double minX, double minY, double maxX, double maxY) {
    std::set<int> expected;
    for (int k = 0; k < kFeatures; ++k)
        for (auto [left, bottom] : squaresOf(k))
            if (left <= maxX && left + 1 >= minX && bottom <= maxY && bottom + 1 >= minY)
                expected.insert(k);
    return expected;
}

class ExportGeoPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        source = writeGrid(dir.path());
        layer = std::make_shared<MapLayer>(loadVectorLayer(source, QString()));
        records = layer->SearchExpression(kFilter);
    }

    QString exportTo(const QString& name, ExportFormat format) {
        const QString path = dir.path() + "/" + name;
        const ExportResult result = exportFeatures(records, "passing", path, format);
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.written, records.count());
        return path;
    }

    QTemporaryDir dir;
    QString source;
    std::shared_ptr<MapLayer> layer;
    Recordset records;
};

// Every passing area, and nothing else, with every value (missing ones missing) and its
// geometry as the source holds it: the GeoPackage written through SQLite and the GeoJSON
// written through OGR alike.
TEST_F(ExportGeoPackageTest, WritesThePassingAreasWithTheirValuesAndGeometry) {
    ASSERT_GT(records.count(), 100u);
    ASSERT_LT(records.count(), size_t(kFeatures));
    std::map<std::string, std::vector<std::string>> expected;  // geometry+values of the source
    const auto describe = [](OGRFeature& f, bool asMulti, bool emptyIsNull) {
        std::vector<std::string> d;
        OGRGeometry* g = f.GetGeometryRef();
        if (g == nullptr || g->IsEmpty()) {
            d.push_back(g == nullptr || emptyIsNull ? "no geometry" : "empty");
        } else {
            std::unique_ptr<OGRGeometry> copy(g->clone());
            if (asMulti)
                copy.reset(OGRGeometryFactory::forceToMultiPolygon(copy.release()));
            d.push_back(copy->exportToWkt());
        }
        for (const char* field : {"NAME", "COUNT", "SHARE", "WHEN", "FLAG"}) {
            const int i = f.GetFieldIndex(field);
            d.push_back(i < 0 ? "(no field)" : f.IsFieldNull(i) ? "(null)" : f.GetFieldAsString(i));
        }
        return d;
    };
    struct Case {
        QString file;
        ExportFormat format;
        bool asMulti;
        bool emptyIsNull;  // GeoJSON has no empty polygon: GDAL writes a null geometry
    };
    for (const Case& c : {Case{"out.gpkg", ExportFormat::GeoPackage, true, false},
                          Case{"out.geojson", ExportFormat::GeoJSON, false, true}}) {
        SCOPED_TRACE(c.file.toStdString());
        std::multiset<std::vector<std::string>> want;
        {
            auto in = openVectorFile(source);
            OGRLayer* l = in->ds->GetLayer(0);
            int k = 0;
            while (OGRFeature* f = l->GetNextFeature()) {
                if (passes(k++))
                    want.insert(describe(*f, c.asMulti, c.emptyIsNull));
                OGRFeature::DestroyFeature(f);
            }
        }
        const QString path = exportTo(c.file, c.format);
        std::multiset<std::vector<std::string>> got;
        auto out = openVectorFile(path);
        ASSERT_NE(out->ds, nullptr);
        OGRLayer* l = out->ds->GetLayer(0);
        while (OGRFeature* f = l->GetNextFeature()) {
            got.insert(describe(*f, false, false));
            OGRFeature::DestroyFeature(f);
        }
        EXPECT_EQ(got.size(), records.count());
        std::vector<std::vector<std::string>> missing, extra;
        std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                            std::back_inserter(missing));
        std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                            std::back_inserter(extra));
        EXPECT_TRUE(missing.empty() && extra.empty())
            << "first missing: "
            << testing::PrintToString(missing.empty() ? std::vector<std::string>() : missing[0])
            << "\nfirst extra: "
            << testing::PrintToString(extra.empty() ? std::vector<std::string>() : extra[0]);
    }
}

// GDAL finds and uses the index, windows find exactly the passing areas that touch them, and
// the extent and count GDAL reports are those of the rows written.
TEST_F(ExportGeoPackageTest, SpatialIndexIsUsedAndAnswersWindowsExactly) {
    const QString path = exportTo("indexed.gpkg", ExportFormat::GeoPackage);
    auto out = openVectorFile(path);
    ASSERT_NE(out->ds, nullptr);
    OGRLayer* l = out->ds->GetLayer(0);
    EXPECT_EQ(sqlValue(out->ds, "SELECT HasSpatialIndex('passing', 'geom')"), "1");
    EXPECT_TRUE(l->TestCapability(OLCFastSpatialFilter));
    EXPECT_EQ(sqlValue(out->ds,
                       "SELECT scope FROM gpkg_extensions WHERE table_name = 'passing' AND "
                       "column_name = 'geom' AND extension_name = 'gpkg_rtree_index'"),
              "write-only");
    EXPECT_EQ(sqlValue(out->ds, "SELECT rtreecheck('rtree_passing_geom')"), "ok");
    // Null and empty geometries are not in the index.
    EXPECT_EQ(sqlValue(out->ds, "SELECT count(*) FROM rtree_passing_geom"),
              std::to_string(records.count() - 2));
    for (const char* trigger :
         {"insert", "update2", "update4", "update5", "update6", "update7", "delete"})
        EXPECT_EQ(sqlValue(out->ds, std::string("SELECT count(*) FROM sqlite_master WHERE name = "
                                                "'rtree_passing_geom_") +
                                        trigger + "'"),
                  "1")
            << trigger;
    EXPECT_EQ(l->GetFeatureCount(false), GIntBig(records.count()));
    OGREnvelope extent, expectedExtent;
    for (int k = 0; k < kFeatures; ++k)
        for (auto [left, bottom] : squaresOf(k)) {
            expectedExtent.Merge(left, bottom);
            expectedExtent.Merge(left + 1, bottom + 1);
        }
    ASSERT_EQ(l->GetExtent(&extent, false), OGRERR_NONE);
    EXPECT_EQ(extent, expectedExtent);

    const double windows[][4] = {{0.2, 0.2, 0.4, 0.4},     {10.5, 3.5, 12.5, 20.5},
                                 {-5, -5, 60, 60},         {39.5, 27.5, 45, 45},
                                 {108.5, 0.1, 109.5, 0.5}, {200, 200, 201, 201},
                                 {17.25, 9.75, 17.75, 28}, {5, 5, 5, 5},
                                 {7.5, 0.5, 8.5, 0.6}};
    for (const auto& w : windows) {
        SCOPED_TRACE(testing::Message() << w[0] << " " << w[1] << " " << w[2] << " " << w[3]);
        EXPECT_EQ(foundIn(l, w[0], w[1], w[2], w[3]), expectedIn(w[0], w[1], w[2], w[3]));
    }
}

// Later edits through GDAL (which fire the index's triggers) keep the index right: an added
// area is found, a moved one is found where it went and not where it was, a deleted one is
// not found, and SQLite's own check of the tree passes.
TEST_F(ExportGeoPackageTest, IndexStaysRightThroughLaterEditsInGdal) {
    const QString path = exportTo("edited.gpkg", ExportFormat::GeoPackage);
    auto out = openVectorFile(path, true);
    ASSERT_NE(out->ds, nullptr);
    OGRLayer* l = out->ds->GetLayer(0);
    const auto namesIn = [&](double minX, double minY, double maxX, double maxY) {
        l->SetSpatialFilterRect(minX, minY, maxX, maxY);
        l->ResetReading();
        std::multiset<std::string> names;
        while (OGRFeature* f = l->GetNextFeature()) {
            names.insert(f->GetFieldAsString("NAME"));
            OGRFeature::DestroyFeature(f);
        }
        l->SetSpatialFilter(nullptr);
        return names;
    };
    using Names = std::multiset<std::string>;

    // Added far from the rest.
    OGRFeature added(l->GetLayerDefn());
    added.SetField("NAME", "added");
    OGRMultiPolygon far = multiSquare(500, 500);
    added.SetGeometry(&far);
    ASSERT_EQ(l->CreateFeature(&added), OGRERR_NONE);
    EXPECT_EQ(namesIn(499, 499, 502, 502), Names({"added"}));

    // The geometry of the area of that name replaced by a square at (left, bottom).
    const auto placeSquare = [&](const char* name, double left, double bottom) {
        l->SetAttributeFilter((std::string("NAME = '") + name + "'").c_str());
        l->ResetReading();
        std::unique_ptr<OGRFeature> feature(l->GetNextFeature());
        l->SetAttributeFilter(nullptr);
        if (!feature)
            return OGRERR_NON_EXISTING_FEATURE;
        OGRMultiPolygon square = multiSquare(left, bottom);
        feature->SetGeometry(&square);
        return l->SetFeature(feature.get());
    };

    // Feature 0 moved next to it.
    ASSERT_EQ(placeSquare("área 0", 505, 500), OGRERR_NONE);
    EXPECT_EQ(namesIn(0.1, 0.1, 0.2, 0.2), Names());
    EXPECT_EQ(namesIn(499, 499, 510, 510), Names({"added", "área 0"}));

    // A row without geometry given one, and the added row deleted.
    ASSERT_EQ(placeSquare("área 7", 600, 600), OGRERR_NONE);
    ASSERT_EQ(l->DeleteFeature(added.GetFID()), OGRERR_NONE);
    EXPECT_EQ(namesIn(499, 499, 610, 610), Names({"área 0", "área 7"}));

    EXPECT_EQ(sqlValue(out->ds, "SELECT rtreecheck('rtree_passing_geom')"), "ok");
    EXPECT_EQ(sqlValue(out->ds, "SELECT count(*) FROM rtree_passing_geom"),
              std::to_string(records.count() - 1));  // the empty one stays out
}

// Cancel removes the partly written file.
TEST_F(ExportGeoPackageTest, CancelLeavesNoFile) {
    ASSERT_GT(records.count(), 1024u);  // the progress is asked every 1024 rows
    const QString path = dir.path() + "/cancelled.gpkg";
    size_t asked = 0;
    const ExportResult result =
        exportFeatures(records, "passing", path, ExportFormat::GeoPackage, [&](size_t, size_t) {
            ++asked;
            return false;
        });
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(asked, 1u);
    EXPECT_FALSE(QFileInfo::exists(path));
}

// A shapefile with a record deleted in its .dbf: the export writes the areas as they were
// loaded, each with its own geometry, rather than refusing or shifting geometries by one.
TEST(ExportShapefileSource, DeletedRecordsKeepEveryAreaWithItsGeometry) {
    QTemporaryDir dir;
    const QString shp = datatest::copyStates(dir.path(), "gone");
    QByteArray dbf = datatest::readAll(dir.path() + "/gone.dbf");
    const auto little16 = [&](int at) { return uchar(dbf[at]) | uchar(dbf[at + 1]) << 8; };
    dbf[little16(8) + 3 * little16(10)] = '*';  // the fourth record
    datatest::writeAll(dir.path() + "/gone.dbf", dbf);

    // (name, geometry) of each record OGR reads, which skips the deleted one.
    const auto areasOf = [](const QString& path, bool asMulti, double leastPopulation = -1) {
        std::multiset<std::pair<std::string, std::string>> areas;
        auto in = openVectorFile(path);
        OGRLayer* l = in->ds->GetLayer(0);
        while (OGRFeature* f = l->GetNextFeature()) {
            if (f->GetFieldAsDouble("POP2010") <= leastPopulation) {
                OGRFeature::DestroyFeature(f);
                continue;
            }
            std::unique_ptr<OGRGeometry> g(f->GetGeometryRef()->clone());
            if (asMulti)
                g.reset(OGRGeometryFactory::forceToMultiPolygon(g.release()));
            areas.emplace(f->GetFieldAsString("STATE_NAME"), g->exportToWkt());
            OGRFeature::DestroyFeature(f);
        }
        return areas;
    };
    const auto expected = areasOf(shp, true);
    ASSERT_EQ(expected.size(), 50u);

    auto layer = std::make_shared<MapLayer>(loadShapefile(shp));
    const QString out = dir.path() + "/out.gpkg";
    const ExportResult result =
        exportFeatures(layer->Records(), "passing", out, ExportFormat::GeoPackage);
    EXPECT_EQ(result.written, layer->Records().count());
    EXPECT_EQ(areasOf(out, false), expected);

    // Some areas only, before and after the deleted record: each still with its own shape.
    layer->setFilterExpression("POP2010 > 3000000");
    const auto some = areasOf(shp, true, 3000000);
    ASSERT_GT(some.size(), 10u);
    ASSERT_LT(some.size(), 40u);
    const QString part = dir.path() + "/some.gpkg";
    exportFeatures(layer->Records(), "passing", part, ExportFormat::GeoPackage);
    EXPECT_EQ(areasOf(part, false), some);

    // Loaded without its shapes, as a run without a window loads it: the same features with
    // the same values, and the export writes the same areas.
    auto bare = std::make_shared<MapLayer>(loadShapefile(shp, ShapeReading::AttributesOnly));
    ASSERT_EQ(bare->GeoDataset()->featureCount(), layer->GeoDataset()->featureCount());
    EXPECT_TRUE(bare->GeoDataset()->geometry.isNull(0));
    bare->setFilterExpression("POP2010 > 3000000");
    EXPECT_EQ(bare->Records().rows(), layer->Records().rows());
    const QString fromBare = dir.path() + "/bare.gpkg";
    exportFeatures(bare->Records(), "passing", fromBare, ExportFormat::GeoPackage);
    EXPECT_EQ(areasOf(fromBare, false), some);
}

// --- Failures said, and nothing half written ------------------------------------------------

// The message of the export's failure; empty when it did not fail.
QString failureOf(const Recordset& records, const QString& path, ExportFormat format) {
    try {
        exportFeatures(records, "passing", path, format);
    } catch (const ExportError& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// On a disk without room every format fails, naming the file and the system's reason, and
// leaves nothing of its own and the files it was to replace as they were: with 8 KB free,
// where nothing fits, and with 4 KB less than the export takes, where only the end of it
// (the last rows, the spatial index, the final flush) finds no room.
TEST_F(ExportGeoPackageTest, AFullDiskIsSaidAndTheOldFileStays) {
    struct Case {
        const char* file;
        ExportFormat format;
        QStringList old;  // the files of an earlier export of that name
    };
    const Case cases[] = {
        {"out.gpkg", ExportFormat::GeoPackage, {"out.gpkg"}},
        {"out.shp", ExportFormat::Shapefile, {"out.dbf", "out.prj", "out.shp", "out.shx"}},
        {"out.geojson", ExportFormat::GeoJSON, {"out.geojson"}},
        {"out.csv", ExportFormat::Csv, {"out.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // What the export takes on a disk with room, where it replaces an earlier export and
        // keeps none of its files (a spatial index of an old shapefile would be wrong).
        const QString roomy = dir.path() + "/" + QFileInfo(c.file).suffix();
        ASSERT_TRUE(QDir().mkpath(roomy));
        QStringList before = c.old;
        if (c.format == ExportFormat::Shapefile)
            before << "out.qix"
                   << "out.sbn";
        for (const QString& old : before)
            datatest::writeAll(roomy + "/" + old, "old");
        ASSERT_EQ(failureOf(records, roomy + "/" + c.file, c.format), "");
        for (const QString& name : entriesOf(roomy))
            EXPECT_NE(datatest::readAll(roomy + "/" + name), "old") << name.toStdString();
        EXPECT_EQ(entriesOf(roomy).join(' ').toStdString(),
                  c.format == ExportFormat::Shapefile ? "out.cpg out.dbf out.prj out.shp out.shx"
                                                      : c.file);
        qint64 needed = 0;
        for (const QFileInfo& written : QDir(roomy).entryInfoList(QDir::Files))
            needed += written.size();
        ASSERT_GT(needed, 16 * 1024);
        for (const qint64 leave : {qint64(8 * 1024), needed - 4 * 1024}) {
            SCOPED_TRACE(leave);
            testdata::FullDisk disk(needed + (1 << 20));
            if (!disk.mounted())
                GTEST_SKIP() << disk.reason();
            for (const QString& old : c.old)
                datatest::writeAll(disk.folder() + "/" + old, "old " + old.toUtf8());
            disk.fillUpTo(leave);
            const QString failure = failureOf(records, disk.folder() + "/" + c.file, c.format);
            EXPECT_TRUE(failure.contains(QDir::toNativeSeparators(disk.folder()) + "/out."))
                << failure.toStdString();
            EXPECT_TRUE(failure.contains("No space left on device")) << failure.toStdString();
            QStringList kept = QStringList(c.old) << disk.fillerName();
            kept.sort();
            EXPECT_EQ(entriesOf(disk.folder()).join(' ').toStdString(),
                      kept.join(' ').toStdString());
            for (const QString& old : c.old)
                EXPECT_EQ(datatest::readAll(disk.folder() + "/" + old), "old " + old.toUtf8());
        }
    }
}

// The shapes are read again at export: a part of the geography rewritten since the load, with
// as many features as before, is refused by its name rather than putting other shapes (or
// another coordinate system) under the loaded values. Nothing is written then.
TEST(ExportShapefileSource, FilesChangedSinceTheLoadAreRefused) {
    struct Case {
        const char* part;
        const char* change;
    };
    const Case cases[] = {
        {"shp", "one coordinate moved"},     {"shx", "written again as it was"},
        {"dbf", "one value changed"},        {"prj", "another system"},
        {"shp", "grown, its time put back"}, {"cpg", "another code page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + ": " + c.change);
        QTemporaryDir dir;
        const QString shp = datatest::copyStates(dir.path(), "moved");
        auto layer = std::make_shared<MapLayer>(loadShapefile(shp));
        const QString part = dir.path() + "/moved." + c.part;
        const QDateTime loaded = QFileInfo(part).lastModified();
        QByteArray bytes = datatest::readAll(part);
        const std::string change = c.change;
        if (change == "one coordinate moved") {
            // The first record's first point: after the file header, the record header, and
            // the type, box, part count, point count and part starts of the shape.
            int32_t parts;
            std::memcpy(&parts, bytes.constData() + 100 + 8 + 36, 4);
            const qsizetype at = 100 + 8 + 44 + 4 * qsizetype(parts);
            double x;
            std::memcpy(&x, bytes.constData() + at, 8);
            x += 0.5;
            std::memcpy(bytes.data() + at, &x, 8);
        } else if (change == "one value changed") {
            const auto little16 = [&](int at) {
                return uchar(bytes[at]) | uchar(bytes[at + 1]) << 8;
            };
            bytes[little16(8) + 1] = bytes[little16(8) + 1] == 'X' ? 'Y' : 'X';
        } else if (change == "another system") {
            bytes =
                R"(GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]])";
        } else if (change == "grown, its time put back") {
            bytes += QByteArray(8, '\0');
        } else if (change == "another code page") {
            bytes = "LATIN1";
        }
        datatest::writeAll(part, bytes);
        QFile file(part);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // A file replaced a moment later, as a user would; or one whose time was put back.
        ASSERT_TRUE(
            file.setFileTime(change == "grown, its time put back" ? loaded : loaded.addSecs(5),
                             QFileDevice::FileModificationTime));
        file.close();
        const QString out = dir.path() + "/out.gpkg";
        const QString failure = failureOf(layer->Records(), out, ExportFormat::GeoPackage);
        EXPECT_TRUE(failure.contains(
            QStringLiteral("moved.%1 has changed since it was loaded").arg(c.part)))
            << failure.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

// Field names that differ only in case ("pop", "POP") are one name to every format: the later
// ones get spellings of their own, NAME_1, NAME_2 ..., skipping any a field has already, and
// the result says which, with each value under its own field.
TEST(ExportFieldNames, NamesDifferingOnlyInCaseAreSpelledApart) {
    QTemporaryDir dir;
    const QString source = dir.path() + "/case.geojson";
    datatest::writeAll(source,
                       R"({"type": "FeatureCollection", "features": [)"
                       R"({"type": "Feature", "properties": {"pop": 1, "POP": 2, "Pop": 3, )"
                       R"("pop_1": 4}, "geometry": {"type": "Polygon", "coordinates": )"
                       R"([[[0, 0], [0, 1], [1, 1], [1, 0], [0, 0]]]}}]})");
    auto layer = std::make_shared<MapLayer>(loadVectorLayer(source, QString()));
    ASSERT_EQ(layer->data()->attributes->columns.size(), 4u);
    const QStringList expected{"pop", "POP_2", "Pop_3", "pop_1"};
    for (const ExportFormat format : {ExportFormat::GeoPackage, ExportFormat::Shapefile,
                                      ExportFormat::GeoJSON, ExportFormat::Csv}) {
        const QString out = dir.path() + "/out." + extensionOf(format);
        SCOPED_TRACE(out.toStdString());
        ExportResult result;
        try {
            result = exportFeatures(layer->Records(), "passing", out, format);
        } catch (const ExportError& error) {
            FAIL() << error.what();
        }
        EXPECT_EQ(result.renamedFields, QStringList({"POP -> POP_2", "Pop -> Pop_3"}));
        EXPECT_EQ(result.renameReasons.size(), 1);
        auto back = openVectorFile(out);
        ASSERT_NE(back->ds, nullptr);
        OGRLayer* written = back->ds->GetLayer(0);
        OGRFeatureDefn* defn = written->GetLayerDefn();
        QStringList names;
        for (int i = 0; i < defn->GetFieldCount(); ++i)
            names << defn->GetFieldDefn(i)->GetNameRef();
        EXPECT_EQ(names, expected);
        std::unique_ptr<OGRFeature> feature(written->GetNextFeature());
        ASSERT_NE(feature, nullptr);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(feature->GetFieldAsInteger(expected[i].toUtf8().constData()), i + 1);
    }
}

// --- The packed R*Tree on its own ------------------------------------------------------------

struct Db {
    sqlite3* handle = nullptr;
    Db() { sqlite3_open(":memory:", &handle); }
    ~Db() { sqlite3_close(handle); }
    std::string value(const std::string& sql) {
        SqliteStatement s(handle, sql);
        return s.step() ? s.columnText(0) : "(no row)";
    }
    std::set<int64_t> ids(float minX, float minY, float maxX, float maxY) {
        SqliteStatement s(handle,
                          "SELECT id FROM t WHERE maxx >= ? AND minx <= ? AND maxy >= ? AND "
                          "miny <= ?");
        s.bindDouble(1, minX);
        s.bindDouble(2, maxX);
        s.bindDouble(3, minY);
        s.bindDouble(4, maxY);
        std::set<int64_t> out;
        while (s.step())
            out.insert(s.columnInt(0));
        return out;
    }
};

std::set<int64_t> bruteForce(const std::map<int64_t, RTreeEntry>& entries, float minX, float minY,
                             float maxX, float maxY) {
    std::set<int64_t> out;
    for (const auto& [id, e] : entries)
        if (e.maxX >= minX && e.minX <= maxX && e.maxY >= minY && e.minY <= maxY)
            out.insert(id);
    return out;
}

// Trees of one node, of one node full, of one more entry than a node holds, of three levels,
// and one large enough to be sorted on two cores: SQLite finds them sound, windows find what a
// scan finds, and SQLite's own inserts and deletes afterwards keep them so.
TEST(RTreeBulkLoad, PackedTreesAreSoundAndAnswerLikeAScan) {
    for (const size_t count :
         {size_t(0), size_t(1), size_t(51), size_t(52), size_t(3000), size_t(70000)}) {
        SCOPED_TRACE(count);
        Db db;
        sqliteExec(db.handle, "CREATE VIRTUAL TABLE t USING rtree(id, minx, maxx, miny, maxy)");
        // SQLite's node holds 51 entries whatever the page size; the counts above rely on it.
        ASSERT_EQ(db.value("SELECT length(data) FROM t_node WHERE nodeno = 1"),
                  std::to_string(4 + 51 * 24));
        std::mt19937 random{unsigned(count)};
        std::uniform_real_distribution<float> at(-1000, 1000), size(0, 30);
        std::map<int64_t, RTreeEntry> entries;
        for (size_t i = 0; i < count; ++i) {
            const float x = at(random), y = at(random);
            const int64_t id = int64_t(i) * 3 + 7;  // ids with gaps
            entries[id] = {id, x, x + size(random), y, y + size(random)};
        }
        std::vector<RTreeEntry> load;
        for (const auto& [id, e] : entries)
            load.push_back(e);
        sqliteExec(db.handle, "BEGIN");
        bulkLoadRTree(db.handle, "t", load);
        sqliteExec(db.handle, "COMMIT");
        EXPECT_EQ(db.value("SELECT rtreecheck('t')"), "ok");
        EXPECT_EQ(db.value("SELECT count(*) FROM t"), std::to_string(count));

        const auto windowsAgree = [&] {
            std::mt19937 windows(99);
            for (int w = 0; w < 40; ++w) {
                const float x = at(windows), y = at(windows), span = w < 20 ? 50.0f : 600.0f;
                EXPECT_EQ(db.ids(x, y, x + span, y + span),
                          bruteForce(entries, x, y, x + span, y + span));
            }
            EXPECT_EQ(db.ids(-2000, -2000, 2000, 2000).size(), entries.size());
        };
        windowsAgree();

        // SQLite edits the packed tree as one of its own.
        sqliteExec(db.handle, "BEGIN");
        for (auto it = entries.begin(); it != entries.end();)
            if (it->first % 2 == 0) {
                sqliteExec(db.handle, "DELETE FROM t WHERE id = " + std::to_string(it->first));
                it = entries.erase(it);
            } else {
                ++it;
            }
        SqliteStatement insert(db.handle, "INSERT INTO t VALUES (?, ?, ?, ?, ?)");
        for (int64_t id = 10000001; id < 10000600; id += 3) {
            const float x = at(random), y = at(random);
            const std::array box{x, x + 1, y, y + 1};
            entries[id] = {id, box[0], box[1], box[2], box[3]};
            insert.bindInt(1, id);
            for (size_t c = 0; c < box.size(); ++c)
                insert.bindDouble(int(c) + 2, box[c]);
            insert.run();
        }
        sqliteExec(db.handle, "COMMIT");
        EXPECT_EQ(db.value("SELECT rtreecheck('t')"), "ok");
        windowsAgree();
    }
}

// A loaded table that is not new is refused rather than broken.
TEST(RTreeBulkLoad, RefusesATableThatHasEntries) {
    Db db;
    sqliteExec(db.handle,
               "CREATE VIRTUAL TABLE t USING rtree(id, minx, maxx, miny, maxy);"
               "INSERT INTO t VALUES (1, 0, 1, 0, 1)");
    EXPECT_THROW(bulkLoadRTree(db.handle, "t", {{2, 0, 1, 0, 1}}), SqliteError);
    EXPECT_EQ(db.value("SELECT rtreecheck('t')"), "ok");
}

// The stored box holds the exact one, as SQLite's own rounding makes it.
TEST(RTreeBulkLoad, BoxesAreRoundedOutwards) {
    for (const double v : {0.1, -0.1, 1e7 + 0.3, -123456.789, 1.0 / 3}) {
        SCOPED_TRACE(v);
        const RTreeEntry e = rtreeEntry(1, v, v, v, v);
        EXPECT_LE(double(e.minX), v);
        EXPECT_GE(double(e.maxX), v);
        EXPECT_LE(double(e.minY), v);
        EXPECT_GE(double(e.maxY), v);
        EXPECT_LE(double(e.maxX) - double(e.minX), std::abs(v) * 2.5e-7);
    }
}

}  // namespace
