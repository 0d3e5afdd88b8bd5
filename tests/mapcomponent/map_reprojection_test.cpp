// Layers in other coordinate systems are shown in the map's, which the first layer fixes.
#include <gtest/gtest.h>

#include <ogr_spatialref.h>

#include "DataConnection.h"
#include "TestData.h"
#include "map_fixtures.h"

using namespace maptest;

namespace {

// exportToWkt allocates the string and leaves the caller to release it with CPLFree, so the text
// is copied into the QString before it is freed.
QString wktOf(int epsg) {
    OGRSpatialReference srs;
    srs.importFromEPSG(epsg);
    char* wkt = nullptr;
    srs.exportToWkt(&wkt);
    const QString out = QString::fromUtf8(wkt);
    CPLFree(wkt);
    return out;
}

// The corners are in the units of the given system: degrees for 4326, metres for 3857. The system
// text is attached after areas() has built the dataset, and the transformation works from that
// text.
std::shared_ptr<GeoDataset> square(double left, double bottom, double right, double top, int epsg) {
    auto ds = areas({{box(left, bottom, right, top)}}, QStringLiteral("square%1").arg(epsg));
    ds->srsWkt = wktOf(epsg);
    return ds;
}

}  // namespace

TEST(MapReprojection, LaterLayersAreTransformedIntoTheFirstLayersSystem) {
    Map map;
    map.resize(200, 200);
    ASSERT_TRUE(map.addLayer(layerOn(square(0, 0, 2, 2, 4326), "degrees", kDarkGrey)));

    // 0..1 degree of longitude and latitude at the equator, in web-mercator metres.
    const GeoDatasetPtr metres = square(0, 0, 111319.49, 111325.14, 3857);
    const auto a = layerOn(metres, "a", kOrange);
    const auto b = layerOn(metres, "b", kOrange);
    ASSERT_TRUE(map.addLayer(a));
    ASSERT_TRUE(map.addLayer(b));
    // Read through the layer, because adding it replaced its dataset with the transformed copy.
    // The tolerance of 1e-6 degree is about a tenth of a metre here, well above the rounding of
    // the input to centimetres.
    const Rectangle e = a->GeoDataset()->geometry.extent;
    EXPECT_NEAR(e.left, 0, 1e-6);
    EXPECT_NEAR(e.right, 1, 1e-6);
    EXPECT_NEAR(e.top, 1, 1e-3);
    // Two layers of one dataset share one transformed copy, and so one raster.
    EXPECT_EQ(a->GeoDataset(), b->GeoDataset());
    EXPECT_NE(a->GeoDataset(), metres);

    // Shown where it belongs: the orange square covers the lower-left quarter of the grey one.
    map.setExtent({0, 2, 2, 0});
    // The view is two degrees across on 200 pixels, so a degree takes 100 pixels and both sample
    // points lie 50 pixels from the nearest edge of a square. The picture is refreshed before its
    // colours are read.
    map.Refresh();
    const auto at = [&](double x, double y) { return pictureColourAt(map, Point{x, y}); };
    EXPECT_EQ(at(0.5, 0.5), QColor(255, 128, 0));
    EXPECT_EQ(at(1.5, 1.5), QColor(64, 64, 64));
}

TEST(MapReprojection, AFailedTransformationRejectsTheLayerAndAnEmptyMapStartsAfresh) {
    Map map;
    map.resize(100, 100);
    ASSERT_TRUE(map.addLayer(layerOn(square(0, 0, 2, 2, 4326), "degrees", kDarkGrey)));
    auto broken = square(0, 0, 1, 1, 3857);
    // A local system has no known relation to the earth, so there is no way from it to degrees.
    // The coordinates themselves stay valid; the system text alone makes the layer fail.
    broken->srsWkt = QStringLiteral("LOCAL_CS[\"arbitrary\",UNIT[\"metre\",1]]");
    EXPECT_FALSE(map.addLayer(layerOn(broken, "broken", kOrange)));
    EXPECT_EQ(map.layerCount(), 1);

    // Removing the last layer also drops the map's coordinate system. The metre layer then fixes a
    // new one and keeps its own dataset, not a copy. An extent left over from the degrees would be
    // centred near 1, not 500.
    map.removeLayer(0);
    const GeoDatasetPtr metres = square(0, 0, 1000, 1000, 3857);
    const auto layer = layerOn(metres, "metres", kOrange);
    ASSERT_TRUE(map.addLayer(layer));
    EXPECT_EQ(layer->GeoDataset(), metres);
    EXPECT_NEAR(map.extent().centre().x, 500, 1e-6);
}

TEST(MapReprojection, CountiesInNad27LieInsideTheirStateInNad83) {
    REQUIRE_SHARED("geo/nc/nc.shp");
    const GeoDatasetPtr states = loadShapefile(testdata::appData() + "/states.shp");
    const GeoDatasetPtr counties = loadShapefile(testdata::shared() + "/geo/nc/nc.shp");
    // If both files used one system, no transformation would take place and the checks below would
    // prove nothing.
    ASSERT_FALSE(counties->sameSystemAs(states->srsWkt));

    Map map;
    map.resize(400, 300);
    ASSERT_TRUE(map.addLayer(layerOn(states, "states", kDarkGrey)));
    const auto nc = layerOn(counties, "nc", kOrange);
    ASSERT_TRUE(map.addLayer(nc));
    EXPECT_TRUE(nc->GeoDataset()->sameSystemAs(states->srsWkt));

    const int name = states->attributes->fieldIndex("STATE_NAME");
    ASSERT_GE(name, 0);
    // Starting from the empty rectangle lets the assertion after the loop catch a state name that
    // was not found.
    Rectangle carolina = Rectangle::empty();
    for (size_t f = 0; f < states->featureCount(); ++f)
        if (states->attributes->columns[size_t(name)].text(f) == "North Carolina")
            carolina = states->geometry.bounds[f];
    ASSERT_FALSE(carolina.isEmpty());
    // A datum shift moves the counties by metres, not degrees, into the middle of their state.
    const Rectangle e = nc->GeoDataset()->geometry.extent;
    const Rectangle before = counties->geometry.extent;
    EXPECT_NEAR(e.left, before.left, 0.01);
    EXPECT_NEAR(e.top, before.top, 0.01);
    // The state's outline comes from a different file than the counties, so the centres are
    // compared loosely, to 0.3 degree.
    EXPECT_NEAR(e.centre().x, carolina.centre().x, 0.3);
    EXPECT_NEAR(e.centre().y, carolina.centre().y, 0.3);
}
