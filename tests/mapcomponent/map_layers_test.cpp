// The map's layer list, its redraw bookkeeping and its extents.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>

#include "map_fixtures.h"

using namespace maptest;

namespace {

// Reads the list from index 0, the top layer, downwards. The tests compare whole vectors, so a
// wrong order fails as well as a wrong set of names.
std::vector<QString> names(const Map& map) {
    std::vector<QString> out;
    for (int i = 0; i < map.layerCount(); ++i)
        out.push_back(map.layer(i)->Name);
    return out;
}

// The first argument of each recorded afterLayerDraw signal is the index of the layer drawn, so
// the result lists the layers in drawing order, bottom first.
std::vector<int> afterLayerDrawOrder(const QSignalSpy& spy) {
    std::vector<int> out;
    for (const auto& args : spy)
        out.push_back(args.at(0).toInt());
    return out;
}

struct ThreeLayers : ::testing::Test {
    Map map;
    GeoDatasetPtr ds = twoSquares();
    void SetUp() override {
        map.resize(300, 100);
        // Each added layer takes index 0 and pushes the others down, so adding c, b, a gives a
        // list that reads a, b, c.
        for (const char* name : {"c", "b", "a"})
            ASSERT_TRUE(map.addLayer(layerOn(ds, QString::fromLatin1(name), kDarkGrey)));
    }
};

}  // namespace

TEST_F(ThreeLayers, AddPutsTheNewLayerOnTopAndRejectsBadLayers) {
    EXPECT_EQ(names(map), (std::vector<QString>{"a", "b", "c"}));
    EXPECT_FALSE(map.addLayer(nullptr));
    EXPECT_FALSE(map.addLayer(map.layer(1)));  // already in the list
    EXPECT_EQ(map.layerCount(), 3);
    // With three layers the valid indices are 0 to 2. The first index past either end gives null.
    EXPECT_EQ(map.layer(3), nullptr);
    EXPECT_EQ(map.layer(-1), nullptr);
}

TEST_F(ThreeLayers, FindsLayersByExactName) {
    EXPECT_EQ(map.layer(QStringLiteral("b")), map.layer(1));
    EXPECT_EQ(map.layer(QStringLiteral("B")), nullptr);
    EXPECT_EQ(map.layer(QStringLiteral("")), nullptr);
}

TEST_F(ThreeLayers, MovesAndRemovesLayers) {
    struct Case {
        const char* what;
        std::function<void(Map&)> act;
        std::vector<QString> expected;
    };
    const std::vector<Case> cases = {
        {"move down", [](Map& m) { m.moveLayer(0, 2); }, {"b", "c", "a"}},
        {"move up", [](Map& m) { m.moveLayer(2, 0); }, {"c", "a", "b"}},
        {"move to the same place", [](Map& m) { m.moveLayer(1, 1); }, {"a", "b", "c"}},
        {"target past the end goes to the bottom",
         [](Map& m) { m.moveLayer(0, 9); },
         {"b", "c", "a"}},
        {"bad source moves nothing", [](Map& m) { m.moveLayer(5, 0); }, {"a", "b", "c"}},
        {"move to top", [](Map& m) { m.moveToTop(2); }, {"c", "a", "b"}},
        {"remove middle", [](Map& m) { m.removeLayer(1); }, {"a", "c"}},
        {"remove out of range", [](Map& m) { m.removeLayer(3); }, {"a", "b", "c"}},
    };
    // Each case gets its own map, so one move cannot shift the starting order of the next. For
    // example, moveLayer(0, 2) takes a out of a, b, c and puts it back at index 2, giving b, c, a.
    for (const Case& c : cases) {
        Map m;
        for (const char* name : {"c", "b", "a"})
            m.addLayer(layerOn(ds, name, kDarkGrey));
        c.act(m);
        EXPECT_EQ(names(m), c.expected) << c.what;
    }
}

TEST_F(ThreeLayers, RedrawFromALayerDrawsItAndEverySmallerIndexInOrder) {
    QSignalSpy spy(&map, &Map::afterLayerDraw);
    map.redrawFromLayer(1);
    // Larger indices lie lower and are drawn first. Starting at 1 therefore leaves out layer 2 and
    // ends with the top layer, 0.
    EXPECT_EQ(map.lastDrawnLayers(), (std::vector<int>{1, 0}));
    EXPECT_EQ(afterLayerDrawOrder(spy), (std::vector<int>{1, 0}));

    // The spy keeps adding up signals until cleared, while lastDrawnLayers() tells of the latest
    // redraw alone.
    spy.clear();
    map.Refresh();
    EXPECT_EQ(map.lastDrawnLayers(), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(afterLayerDrawOrder(spy), (std::vector<int>{2, 1, 0}));

    spy.clear();
    map.redrawFromLayer(0);
    EXPECT_EQ(afterLayerDrawOrder(spy), (std::vector<int>{0}));

    // An index past the end redraws everything; a hidden layer is not drawn nor reported.
    spy.clear();
    // Setting the field draws nothing by itself, so the redraw that follows has to pick it up.
    map.layer(1)->Visible = false;
    map.redrawFromLayer(7);
    EXPECT_EQ(map.lastDrawnLayers(), (std::vector<int>{2, 0}));
    EXPECT_EQ(afterLayerDrawOrder(spy), (std::vector<int>{2, 0}));
}

TEST(MapExtent, FirstLayerShowsTheWholeGeographyAndExtentsKeepTheWindowsShape) {
    Map map;
    map.resize(400, 100);
    EXPECT_TRUE(map.extent().isEmpty());
    map.addLayer(layerOn(twoSquares(), "squares", kOrange));

    const Rectangle full = map.fullExtent();
    EXPECT_LT(full.left, 0);
    EXPECT_GT(full.right, 30);
    EXPECT_LT(full.bottom, 0);
    EXPECT_GT(full.top, 10);
    // The squares together span 30 x 10. The full extent has a margin on all four sides, but its
    // width must stay under 33.
    EXPECT_LT(full.width(), 30 * 1.1);

    const Rectangle shown = map.extent();
    // The window is 400 x 100, so the shown extent must be 4:1. It gets there by growing around
    // the full extent's centre, never by cutting into it.
    EXPECT_NEAR(shown.width() / shown.height(), 4.0, 1e-9);
    EXPECT_NEAR(shown.centre().x, full.centre().x, 1e-9);
    EXPECT_NEAR(shown.centre().y, full.centre().y, 1e-9);
    EXPECT_GE(shown.width(), full.width() - 1e-9);
    EXPECT_GE(shown.height(), full.height() - 1e-9);

    // A tall request is widened about its centre; the map point under a pixel follows it.
    map.setExtent({10, 50, 20, 10});
    // The request is 10 wide and 40 high. At 4:1 a height of 40 needs a width of 160, so 80 goes
    // to each side of the centre at 15: -65 to 95.
    EXPECT_NEAR(map.extent().left, -65, 1e-9);
    EXPECT_NEAR(map.extent().right, 95, 1e-9);
    EXPECT_NEAR(map.extent().top, 50, 1e-9);
    // The scale is 400 / 160 = 2.5 pixels a unit. Pixel (200, 50) is thus 80 units right of -65
    // and 20 below 50, which is (15, 30).
    const Point p = map.toMapPoint(200, 50);
    EXPECT_NEAR(p.x, 15, 1e-9);
    EXPECT_NEAR(p.y, 30, 1e-9);
    const QPointF back = map.fromMapPoint(p);
    EXPECT_NEAR(back.x(), 200, 1e-9);
    EXPECT_NEAR(back.y(), 50, 1e-9);

    // Bad requests leave the view alone; a point zooms in about itself.
    const Rectangle before = map.extent();
    map.setExtent(Rectangle::empty());
    map.setExtent({std::nan(""), 1, 2, 0});
    EXPECT_EQ(map.extent().left, before.left);
    map.setExtent({15, 30, 15, 30});
    // A rectangle of no size halves the width shown, here from 160 to 80.
    EXPECT_NEAR(map.extent().width(), before.width() / 2, 1e-9);
    EXPECT_NEAR(map.extent().centre().x, 15, 1e-9);
    EXPECT_NEAR(map.extent().centre().y, 30, 1e-9);
}

TEST(MapExtent, ResizingKeepsTheRequestedAreaCentred) {
    Map map;
    map.resize(200, 100);
    map.addLayer(layerOn(twoSquares(), "squares", kOrange));
    map.setExtent({0, 10, 20, 0});
    // Qt holds back the resize event of a hidden widget until it is shown, so the map must be
    // visible before the second resize.
    map.show();
    map.resize(100, 100);
    QApplication::processEvents();
    const Rectangle e = map.extent();
    EXPECT_NEAR(e.centre().x, 10, 1e-9);
    EXPECT_NEAR(e.centre().y, 5, 1e-9);
    // The 20 x 10 request fits the first window exactly. In the square window the width of 20
    // stays and the height grows from 10 to 20 about the same centre.
    EXPECT_NEAR(e.width(), 20, 1e-9);
    EXPECT_NEAR(e.height(), 20, 1e-9);
}

TEST(MapExtent, AnEmptyMapHasNoFullExtentAndDrawsWhite) {
    Map map;
    map.resize(50, 40);
    EXPECT_TRUE(map.fullExtent().isEmpty());
    map.Refresh();
    EXPECT_TRUE(map.lastDrawnLayers().empty());
    // The picture is measured in screen pixels, so the widget's size is multiplied by the pixel
    // ratio.
    ASSERT_EQ(map.picture().size(), QSize(50, 40) * map.pixelRatio());
    // A QPointF selects the overload that takes widget pixels, so no map point needs converting on
    // a map without layers.
    EXPECT_EQ(pictureColourAt(map, QPointF(10, 10)), QColor(Qt::white));
}
