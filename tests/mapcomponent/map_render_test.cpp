// What the map draws: layer colours and filters, recolouring without repainting polygons,
// agreement with a plain painter render, renderers and overlays.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <map>
#include <random>
#include <tuple>

#include "MapRenderer.h"
#include "map_fixtures.h"

using namespace maptest;

namespace {

const QColor kOrangePixel(255, 128, 0);
const QColor kGreyPixel(64, 64, 64);
const QColor kBluePixel(0, 0, 255);
const QColor kWhitePixel(255, 255, 255);

struct Squares : ::testing::Test {
    TwoLayerMap m{twoSquares(), 300, 100};
    void SetUp() override { m.map.setExtent({0, 10, 30, 0}); }
};

}  // namespace

TEST_F(Squares, PassingFeaturesAreOrangeTheOthersDarkGreyAndAFilterChangeOnlyRecolours) {
    m.query->setFilterExpression("VALUE = 0");
    m.base->setFilterExpression("VALUE <> 0");
    m.map.Refresh();
    EXPECT_EQ(m.colourAt({5, 5}), kOrangePixel);
    EXPECT_EQ(m.colourAt({25, 5}), kGreyPixel);
    EXPECT_EQ(m.colourAt({15, 5}), kWhitePixel);
    const uint64_t rasterised = m.map.rasterisationCount();
    EXPECT_EQ(rasterised, 1u);  // one raster serves both layers of the dataset

    m.query->setFilterExpression("VALUE = 1");
    m.base->setFilterExpression("VALUE <> 1");
    m.map.redrawFromLayer(1);
    EXPECT_EQ(m.colourAt({5, 5}), kGreyPixel);
    EXPECT_EQ(m.colourAt({25, 5}), kOrangePixel);
    EXPECT_EQ(m.map.rasterisationCount(), rasterised);

    // Redrawing from the query layer alone still greys a feature that left it: the picture
    // never keeps a colour its layers no longer give.
    m.query->setFilterExpression("VALUE = 5");
    m.base->setFilterExpression("");
    m.map.redrawFromLayer(0);
    EXPECT_EQ(m.colourAt({25, 5}), kGreyPixel);

    // Symbol and visibility changes also show without rasterising again.
    m.query->setFilterExpression("VALUE = 1");
    m.query->symbol.colour = kBlue;
    m.base->Visible = false;
    m.map.redrawFromLayer(0);
    EXPECT_EQ(m.colourAt({5, 5}), kWhitePixel);
    EXPECT_EQ(m.colourAt({25, 5}), kBluePixel);
    EXPECT_EQ(m.map.rasterisationCount(), rasterised);

    // A new view does need a new raster.
    m.map.setExtent({0, 20, 60, 0});
    m.map.Refresh();
    EXPECT_EQ(m.map.rasterisationCount(), rasterised + 1);
}

TEST(MapRender, AFilterChangeRewritesOnlyThePixelsOfFeaturesThatChanged) {
    const auto ds = grid(20, 20);  // 10 x 10 pixels each
    const auto filter = [](TwoLayerMap& m, int bound) {
        m.query->setFilterExpression(QStringLiteral("VALUE < %1").arg(bound));
        m.base->setFilterExpression(QStringLiteral("VALUE >= %1").arg(bound));
    };
    TwoLayerMap m(ds, 200, 200);
    m.map.setExtent({0, 20, 20, 0});
    // Counted in picture pixels: ratio squared of them to a widget pixel.
    const double perPixel = m.map.pixelRatio() * m.map.pixelRatio();
    filter(m, 200);
    m.map.Refresh();
    EXPECT_EQ(m.map.lastPixelsRedrawn(), uint64_t(200 * 200 * perPixel));

    filter(m, 202);
    m.map.redrawFromLayer(1);
    EXPECT_EQ(m.map.lastPixelsRedrawn(), uint64_t(2 * 10 * 10 * perPixel));
    EXPECT_EQ(m.colourAt({1.5, 10.5}), kOrangePixel);
    EXPECT_EQ(m.colourAt({2.5, 10.5}), kGreyPixel);

    m.map.redrawFromLayer(0);
    EXPECT_EQ(m.map.lastPixelsRedrawn(), 0u);

    filter(m, 150);
    m.map.redrawFromLayer(1);
    TwoLayerMap fresh(ds, 200, 200);
    fresh.map.setExtent({0, 20, 20, 0});
    filter(fresh, 150);
    fresh.map.Refresh();
    EXPECT_EQ(m.map.picture(), fresh.map.picture());
}

// The squares a step changed, as widget rectangles the screen is updated by.
TEST(DirtyTiles, ChangedSquaresBecomeWidgetRectanglesOrTheWholeWidget) {
    mapcomponent::DirtyTiles tiles;
    tiles.reset(152, 36);  // 10 x 3 squares of 16: the last column and row are cut short
    tiles.markPixel(0, 0);
    tiles.markIndex(152 * 33 + 151);      // (151, 33): the cut corner square
    tiles.markRect(QRect(-5, 20, 7, 2));  // clipped: the square at (0, 16)
    tiles.markPixel(152, 0);              // outside: nothing
    const std::vector<std::tuple<double, std::vector<QRect>>> cases = {
        {1.0, {QRect(0, 0, 16, 16), QRect(0, 16, 16, 16), QRect(144, 32, 8, 4)}},
        {2.0, {QRect(0, 0, 8, 8), QRect(0, 8, 8, 8), QRect(72, 16, 4, 2)}},
    };
    for (const auto& [ratio, expected] : cases) {
        bool whole = true;
        const QRegion region = tiles.region(ratio, whole);
        EXPECT_FALSE(whole) << ratio;
        EXPECT_EQ(std::vector<QRect>(region.begin(), region.end()), expected) << ratio;
    }
    // Squares that do not fall on whole widget pixels, over a fifth of them, or all: the whole
    // widget.
    bool whole = false;
    EXPECT_TRUE(tiles.region(1.5, whole).isEmpty());
    EXPECT_TRUE(whole);
    tiles.markRect(QRect(0, 0, 40, 20));  // 6 of 30
    tiles.region(1, whole);
    EXPECT_TRUE(whole);
    tiles.reset(152, 36);
    tiles.region(1, whole);
    EXPECT_FALSE(whole);
    tiles.markAll();
    tiles.region(1, whole);
    EXPECT_TRUE(whole);
}

TEST_F(Squares, OutlinesAreDarkerThanTheFillAndCanBeSwitchedOff) {
    m.map.Refresh();
    // The second square's left column of picture pixels borders the empty gap.
    const Point edge{20.02, 5};
    EXPECT_LT(m.colourAt(edge).red(), kOrangePixel.red());
    EXPECT_LT(m.colourAt(edge).green(), kOrangePixel.green());
    EXPECT_EQ(m.colourAt({20.15, 5}), kOrangePixel);

    m.query->symbol.outline = false;
    m.map.Refresh();
    EXPECT_EQ(m.colourAt(edge), kOrangePixel);
}

TEST(MapRender, HolesStayEmptyAndMultiPartFeaturesFillEveryPart) {
    // One feature: a square with a square hole, plus a separate island.
    const auto ds = areas({{box(0, 0, 10, 10), box(3, 3, 7, 7), box(20, 0, 30, 10)}});
    TwoLayerMap m(ds, 300, 100);
    m.map.setExtent({0, 10, 30, 0});
    m.map.Refresh();
    EXPECT_EQ(m.colourAt({1.5, 5}), kOrangePixel);
    EXPECT_EQ(m.colourAt({5, 5}), kWhitePixel);
    EXPECT_EQ(m.colourAt({25, 5}), kOrangePixel);
    EXPECT_EQ(m.colourAt({15, 5}), kWhitePixel);
}

// Irregular, overlapping polygons, some with holes, spread over x 0..100, y 0..60.
std::vector<Rings> irregular(int count, double minRadius, double maxRadius) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Rings> features;
    for (int f = 0; f < count; ++f) {
        const double cx = 5 + 90 * unit(rng), cy = 5 + 50 * unit(rng);
        const double r = minRadius + (maxRadius - minRadius) * unit(rng);
        Rings rings(1);
        const int corners = 3 + f % 9;
        for (int k = 0; k < corners; ++k) {
            const double a = 2 * M_PI * k / corners, rr = r * (0.4 + 0.6 * unit(rng));
            rings[0].push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
        }
        if (f % 4 == 0)
            rings.push_back(box(cx - r / 5, cy - r / 5, cx + r / 5, cy + r / 5));
        features.push_back(rings);
    }
    return features;
}

// What a plain painter makes of the features, each filled in its own colour, in order.
QImage paintedReference(const std::vector<Rings>& features, const ViewTransform& view,
                        const std::function<QColor(size_t)>& colourOf) {
    QImage reference(view.width, view.height, QImage::Format_RGB32);
    reference.fill(Qt::white);
    QPainter painter(&reference);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    for (size_t f = 0; f < features.size(); ++f) {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        for (const auto& ring : features[f]) {
            QPolygonF polygon;
            for (const Point& p : ring)
                polygon << view.toPixel(p.x, p.y);
            path.addPolygon(polygon);
            path.closeSubpath();
        }
        painter.fillPath(path, colourOf(f));
    }
    return reference;
}

const ViewTransform kIrregularView{0, 60, 3.17, 317, 190};

TEST(FeatureRaster, AgreesWithAPlainNonAntialiasedPainterRender) {
    // The large case is painted by several threads and merged.
    for (const auto& [count, minRadius, maxRadius] :
         {std::tuple{40, 2.0, 12.0}, std::tuple{30000, 0.2, 1.5}}) {
        SCOPED_TRACE(count);
        const auto features = irregular(count, minRadius, maxRadius);
        const auto raster = FeatureRaster::build(areas(features), kIrregularView);
        const QImage reference = paintedReference(
            features, kIrregularView, [](size_t f) { return QColor(QRgb(uint32_t(f + 1))); });
        int differing = 0;
        for (int y = 0; y < reference.height(); ++y)
            for (int x = 0; x < reference.width(); ++x) {
                const QRgb painted = reference.pixel(x, y);
                const int64_t expected =
                    painted == QRgb(0xFFFFFFFF)
                        ? -1
                        : qRed(painted) * 65536 + qGreen(painted) * 256 + qBlue(painted) - 1;
                differing += raster->featureAt(x, y) != expected;
            }
        EXPECT_EQ(differing, 0);

        // Every pixel of a feature is listed once, under that feature.
        size_t listed = 0;
        for (size_t f = 0; f < raster->featureCount(); ++f)
            for (const uint32_t* p = raster->pixelsBegin(f); p != raster->pixelsEnd(f);
                 ++p, ++listed) {
                const uint32_t at = *p & FeatureRaster::pixelMask;
                ASSERT_EQ(raster->featureAt(int(at % 317), int(at / 317)), int64_t(f));
            }
        size_t covered = 0;
        for (uint32_t cell : raster->cells())
            covered += cell != 0;
        EXPECT_EQ(listed, covered);
    }
}

TEST(MapRender, ColoursByClassLikeAPlainPainterRender) {
    const auto features = irregular(40, 2, 12);
    const int breaks = int(features.size()) - 1;
    // Evenly spaced breaks (as colour-by makes them), uneven ones with values on breaks, and
    // one far outlier that throws off any guess from the spacing.
    const std::vector<std::function<double(int)>> breakSets = {
        [](int i) { return i + 0.5; },
        [](int i) { return i * i / 40.0; },
        [breaks](int i) { return i + 1 == breaks ? 1e9 : i + 0.5; },
    };
    for (size_t set = 0; set < breakSets.size(); ++set) {
        SCOPED_TRACE(set);
        Map map;
        map.resize(kIrregularView.width, kIrregularView.height);
        auto layer = layerOn(areas(features), "irregular", kOrange);
        layer->symbol.outline = false;
        auto renderer = std::make_shared<ClassBreaksRenderer>();
        renderer->Field = "VALUE";
        renderer->setBreakCount(breaks);
        for (int i = 0; i < breaks; ++i)
            renderer->setBreak(i, breakSets[set](i));
        renderer->RampColors(rgbColour(10, 200, 30), rgbColour(250, 20, 180));
        layer->Renderer = renderer;
        map.addLayer(layer);
        map.setExtent(kIrregularView.mapRect());
        map.Refresh();

        // The reference at the picture's pixels, so it is compared pixel for pixel.
        const double ratio = map.pixelRatio();
        ViewTransform pictureView = kIrregularView;
        pictureView.scale *= ratio;
        pictureView.width = int(std::lround(pictureView.width * ratio));
        pictureView.height = int(std::lround(pictureView.height * ratio));
        const QImage reference = paintedReference(features, pictureView, [&](size_t f) {
            const Colour c = renderer->classColour(renderer->classOf(double(f)));
            return QColor(redOf(c), greenOf(c), blueOf(c));
        });
        int differing = 0;
        for (int y = 0; y < reference.height(); ++y)
            for (int x = 0; x < reference.width(); ++x)
                differing += map.picture().pixel(x, y) != reference.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

TEST(MapRender, DeepZoomIntoOneAreaFillsTheWholeView) {
    // Far in, the square's corners lie millions of pixels away: they are clipped before painting.
    TwoLayerMap m(twoSquares(), 120, 80);
    m.map.setExtent({4.9999, 5.0001, 5.0001, 4.9999});
    m.map.Refresh();
    const QImage& p = m.map.picture();
    for (const QPoint at : {QPoint(0, 0), QPoint(119, 79), QPoint(60, 40), QPoint(0, 79)})
        EXPECT_EQ(p.pixelColor(at), kOrangePixel) << at.x() << "," << at.y();
}

TEST(MapRender, BrokenCoordinatesAreLeftOutAndFarLinesStillShow) {
    const double nan = std::nan("");
    auto broken = areas({{{{0, 0}, {nan, 10}, {10, 10}, {10, 0}}}, {box(2, 2, 3, 3)}}, "broken");
    broken->geometry.bounds[0] = {0, 10, 10, 0};
    auto road = std::make_shared<GeoDataset>(*areas({{box(0, 0, 1, 1)}}, "road"));
    road->geometry.kind = GeometryKind::Line;
    road->geometry.xy = {-1e7, 5, 1e7, 5};
    road->geometry.partStart = {0, 2};
    road->geometry.bounds = {{-1e7, 5, 1e7, 5}};
    road->geometry.extent = road->geometry.bounds[0];

    Map map;
    map.resize(100, 100);
    map.addLayer(layerOn(broken, "broken", kOrange));
    auto roadLayer = layerOn(road, "road", kBlue);
    roadLayer->symbol.size = 3;
    map.addLayer(roadLayer);
    map.setExtent({2, 5.5, 3, 4.5});
    map.Refresh();
    // The road, from ten million units away.
    EXPECT_EQ(pictureColourAt(map, QPointF(50, 50)), kBluePixel);
    EXPECT_EQ(pictureColourAt(map, QPointF(1, 50)), kBluePixel);
    EXPECT_EQ(pictureColourAt(map, QPointF(50, 10)), kWhitePixel);  // the broken area is not drawn
}

TEST(MapRender, ClassBreaksColourThePassingFeaturesByValue) {
    TwoLayerMap m(twoSquares(), 300, 100);
    m.map.setExtent({0, 10, 30, 0});
    auto renderer = std::make_shared<ClassBreaksRenderer>();
    renderer->Field = "value";  // any case
    renderer->setBreakCount(1);
    renderer->setBreak(0, 0.5);
    renderer->RampColors(rgbColour(64, 128, 128), rgbColour(255, 255, 208));
    m.query->Renderer = renderer;
    m.map.Refresh();
    EXPECT_EQ(m.colourAt({5, 5}), QColor(64, 128, 128));
    EXPECT_EQ(m.colourAt({25, 5}), QColor(255, 255, 208));

    // Failing features fall through to the base layer's own colour.
    m.query->setFilterExpression("VALUE > 0.5");
    m.base->setFilterExpression("VALUE <= 0.5");
    m.map.redrawFromLayer(1);
    EXPECT_EQ(m.colourAt({5, 5}), kGreyPixel);

    // A renderer on a missing field leaves the layer's own colour.
    renderer->Field = "NOSUCHFIELD";
    m.query->setFilterExpression("");
    m.map.Refresh();
    EXPECT_EQ(m.colourAt({5, 5}), kOrangePixel);
}

TEST(MapRender, BackgroundLayersShowBelowTheGeography) {
    TwoLayerMap m(twoSquares(), 300, 100);
    m.map.setExtent({0, 10, 30, 0});
    const auto wide = areas({{box(0, 0, 30, 10)}}, "background");
    ASSERT_TRUE(m.map.addLayer(layerOn(wide, "background", rgbColour(0, 200, 0))));
    m.map.moveLayer(0, 2);
    m.query->setFilterExpression("VALUE = 0");
    m.base->setFilterExpression("VALUE = 5");
    m.map.Refresh();
    EXPECT_EQ(m.colourAt({5, 5}), kOrangePixel);
    EXPECT_EQ(m.colourAt({25, 5}), QColor(0, 200, 0));  // neither layer draws it
    EXPECT_EQ(m.colourAt({15, 5}), QColor(0, 200, 0));

    // Points over everything, only the passing ones.
    auto cities = std::make_shared<GeoDataset>(*areas({{box(0, 0, 1, 1)}}, "cities"));
    cities->geometry.kind = GeometryKind::Point;
    cities->geometry.xy = {15, 5};
    cities->geometry.partStart = {0, 1};
    cities->geometry.bounds = {{15, 5, 15, 5}};
    auto cityLayer = layerOn(cities, "cities", rgbColour(200, 0, 200));
    ASSERT_TRUE(m.map.addLayer(cityLayer));
    m.map.Refresh();
    EXPECT_EQ(m.colourAt({15, 5}), QColor(200, 0, 200));
    cityLayer->setFilterExpression("VALUE = 3");
    m.map.Refresh();
    EXPECT_EQ(m.colourAt({15, 5}), QColor(0, 200, 0));
}

TEST(MapOverlay, SelectionsAreDrawnInBlueAfterLayerZeroUntilTheNextRedraw) {
    for (const int side : {3, 30}) {  // a few features are painted, many are recoloured
        SCOPED_TRACE(side);
        TwoLayerMap m(grid(side, side), 200, 200);
        m.map.setExtent({0, double(side), double(side), 0});
        Symbol highlight;
        highlight.colour = kBlue;
        highlight.outline = false;
        highlight.kind = 2;
        highlight.style = 10;
        bool draw = true;
        QObject::connect(&m.map, &Map::afterLayerDraw, [&](int index) {
            if (draw && index == 0)
                m.map.drawRecordset(m.query->SearchExpression("VALUE >= 1"), highlight);
        });
        m.map.Refresh();
        EXPECT_EQ(m.colourAt({0.5, 0.5}), kOrangePixel);
        EXPECT_EQ(m.colourAt({1.5, 0.5}), kBluePixel);
        EXPECT_EQ(m.colourAt({side - 0.5, side - 0.5}), kBluePixel);

        draw = false;
        m.map.redrawFromLayer(0);
        EXPECT_EQ(m.colourAt({1.5, 0.5}), kOrangePixel);

        m.map.drawShape(Shape(m.query->GeoDataset(), 0), highlight);
        EXPECT_EQ(m.colourAt({0.5, 0.5}), kBluePixel);
    }
}

TEST(MapOverlay, BadShapesAndEmptyRecordsetsDrawNothing) {
    TwoLayerMap m(twoSquares(), 300, 100);
    m.map.setExtent({0, 10, 30, 0});
    m.map.Refresh();
    const QImage before = m.map.picture();
    m.map.drawShape(Shape(), Symbol{});
    m.map.drawShape(Shape(m.query->GeoDataset(), 99), Symbol{});
    m.map.drawRecordset(Recordset(), Symbol{});
    EXPECT_EQ(m.map.picture(), before);
}

// At full view a dense geography has areas far smaller than a pixel: each passing one still
// shows orange somewhere among its own pixels (or the one it is a guest of), whether the
// picture was drawn afresh or patched after a filter change, and small areas have no
// outline shade.
TEST(MapRender, DenseGeographyShowsEveryPassingAreaAndNoOutlineShade) {
    for (const int side : {300, 60}) {  // a third of a pixel each; two and a half pixels each
        SCOPED_TRACE(side);
        auto ds = grid(side, side);
        auto table = std::make_shared<AttributeTable>(*ds->attributes);
        Column pick(QStringLiteral("PICK"), TypeDouble);
        for (int f = 0; f < side * side; ++f)
            pick.appendNumber(f % 97 == 5 ? 1 : 0);
        table->columns.push_back(std::move(pick));
        ds->attributes = table;
        const auto query = layerOn(ds, "grid", kOrange);
        const auto base = layerOn(ds, "grid1", kDarkGrey);
        const ViewTransform view{0, double(side), 100.0 / side, 100, 100};
        const auto drawn = [&](const char* passing, MapRenderer& renderer) {
            query->setFilterExpression(QStringLiteral("PICK = %1").arg(passing));
            base->setFilterExpression(QStringLiteral("PICK <> %1").arg(passing));
            return renderer.compose({query, base}, view).copy();
        };
        MapRenderer patched;
        drawn("2", patched);  // nothing passes
        const QImage afterChange = drawn("1", patched);
        MapRenderer fresh;
        const QImage afresh = drawn("1", fresh);
        EXPECT_EQ(afterChange, afresh);

        const auto raster = fresh.rasterFor(ds.get(), view);
        ASSERT_NE(raster, nullptr);
        const uint32_t orange = pixelOf(kOrange);
        int shown = 0, passing = 0;
        for (size_t f = 0; f < size_t(side * side); ++f) {
            if (f % 97 != 5)
                continue;
            ++passing;
            std::vector<uint32_t> pixels;
            for (const uint32_t* p = raster->pixelsBegin(f); p != raster->pixelsEnd(f); ++p)
                pixels.push_back(*p & FeatureRaster::pixelMask);
            uint32_t guest = 0;
            if (pixels.empty() && raster->guestPixelOf(f, guest))
                pixels.push_back(guest);
            const auto* bits = reinterpret_cast<const uint32_t*>(afresh.constBits());
            shown += std::any_of(pixels.begin(), pixels.end(),
                                 [&](uint32_t at) { return bits[at] == orange; });
        }
        EXPECT_EQ(shown, passing);
        for (int y = 0; y < afresh.height(); ++y)
            for (int x = 0; x < afresh.width(); ++x) {
                const QColor c = afresh.pixelColor(x, y);
                ASSERT_TRUE(c == kOrangePixel || c == kGreyPixel) << x << "," << y;
            }
    }
}

// A drag over a dense geography, as the program makes it: after every movement the picture
// brought up to date by the rows that changed (small steps, a jump, missing values) equals
// one drawn afresh, and every pixel with guests shows what the rule says: the owner's colour
// when the topmost layer passing any of them passes the owner, else that of the first guest
// it passes. With one colour per layer and with colours by class.
TEST(MapRender, DenseGeographyFollowsADragAsAFreshDrawingShowsIt) {
    const int side = 300;  // a third of a pixel each: every pixel has an owner and guests
    auto ds = grid(side, side);
    auto table = std::make_shared<AttributeTable>(*ds->attributes);
    Column values(QStringLiteral("V"), TypeDouble);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> value(-60, 60);
    for (int f = 0; f < side * side; ++f) {
        const int v = value(random);
        values.appendNumber(v, v % 17 == 0);
    }
    table->columns.push_back(std::move(values));
    ds->attributes = table;
    const Column& v = table->columns.back();
    const ViewTransform view{0, double(side), 100.0 / side, 100, 100};
    std::vector<std::pair<int, int>> steps;
    for (int hi = 50; hi >= 40; --hi)
        steps.emplace_back(-50, hi);
    steps.emplace_back(-5, 5);  // a jump
    for (int lo = -5; lo >= -12; --lo)
        steps.emplace_back(lo, 5 - lo);
    for (const bool byClass : {false, true}) {
        SCOPED_TRACE(byClass ? "colours by class" : "one colour per layer");
        const auto query = layerOn(ds, "grid", kOrange);
        const auto base = layerOn(ds, "grid1", kDarkGrey);
        if (byClass) {
            auto renderer = std::make_shared<ClassBreaksRenderer>();
            renderer->Field = QStringLiteral("V");
            renderer->setBreakCount(3);
            for (int i = 0; i < 3; ++i)
                renderer->setBreak(i, -30 + 30 * i);
            renderer->RampColors(rgbColour(64, 128, 128), rgbColour(255, 255, 208));
            query->Renderer = renderer;
        }
        const auto colourIn = [&](const MapLayerPtr& layer, size_t f) {
            if (layer->Renderer && !v.isNull(f))
                return pixelOf(layer->Renderer->classColour(layer->Renderer->classOf(v.number(f))));
            return pixelOf(layer->symbol.colour);
        };
        query->data()->engine->sortedRows(table->fieldIndex(QStringLiteral("V")));
        MapRenderer patched;
        for (const auto& [lo, hi] : steps) {
            query->setFilterExpression(QStringLiteral("( %1 >= V and V >= %2 )").arg(hi).arg(lo));
            base->setFilterComplementOf(QStringLiteral("( %1 < V or V < %2 )").arg(hi).arg(lo),
                                        *query);
            const QImage now = patched.compose({query, base}, view).copy();
            MapRenderer fresh;
            ASSERT_EQ(now, fresh.compose({query, base}, view)) << lo << ".." << hi;

            const auto raster = fresh.rasterFor(ds.get(), view);
            ASSERT_NE(raster, nullptr);
            ASSERT_GT(raster->guestGroups(), 0u);
            const auto* bits = reinterpret_cast<const uint32_t*>(now.constBits());
            for (size_t group = 0; group < raster->guestGroups(); ++group) {
                const uint32_t at = raster->guestPixel(group);
                const int64_t owner = raster->featureAt(int(at % 100), int(at / 100));
                uint32_t expected = 0;
                for (const MapLayerPtr& layer : {query, base}) {
                    const RowMask& passing = layer->passing();
                    if (owner >= 0 && passing[size_t(owner)]) {
                        expected = colourIn(layer, size_t(owner));
                    } else {
                        const auto first =
                            std::find_if(raster->guestsBegin(group), raster->guestsEnd(group),
                                         [&](uint32_t g) { return passing[g] != 0; });
                        if (first != raster->guestsEnd(group))
                            expected = colourIn(layer, *first);
                    }
                    if (expected)
                        break;
                }
                ASSERT_EQ(bits[at], expected) << lo << ".." << hi << " pixel " << at;
            }
        }
    }
}

// On a high-density screen the picture has the screen's pixels: twice as many each way at a
// ratio of 2, with the same colours wherever the shapes are large. A marker's size and a line's
// width are the same on every screen, so they too take twice the pixels each way.
TEST_F(Squares, APictureAtPixelRatioTwoHasTwiceThePixelsAndTheSameColours) {
    m.query->setFilterExpression("VALUE = 0");
    m.base->setFilterExpression("VALUE <> 0");
    // In the gap between the squares.
    auto city = areas({{{{15, 7}}}}, "city");
    city->geometry.kind = GeometryKind::Point;
    auto road = areas({{{{11, 3}, {19, 3}}}}, "road");
    road->geometry.kind = GeometryKind::Line;
    const Colour magenta = rgbColour(200, 0, 200);
    ASSERT_TRUE(m.map.addLayer(layerOn(city, "city", magenta)));
    const MapLayerPtr roadLayer = layerOn(road, "road", kBlue);
    roadLayer->symbol.size = 5;
    ASSERT_TRUE(m.map.addLayer(roadLayer));
    m.map.setPixelRatio(1);  // whatever the screen's
    m.map.Refresh();
    const QImage single = m.map.picture().copy();
    m.map.setPixelRatio(2);
    m.map.Refresh();
    const QImage twice = m.map.picture();
    ASSERT_EQ(twice.size(), single.size() * 2);
    int compared = 0;
    std::map<QRgb, int> comparedOf;
    for (int y = 1; y + 1 < single.height(); ++y)
        for (int x = 1; x + 1 < single.width(); ++x) {
            const QRgb c = single.pixel(x, y);
            // Inside a shape or the ground: the pixel and its neighbours agree.
            if (single.pixel(x - 1, y) != c || single.pixel(x + 1, y) != c ||
                single.pixel(x, y - 1) != c || single.pixel(x, y + 1) != c)
                continue;
            ++compared;
            ++comparedOf[c];
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    ASSERT_EQ(twice.pixel(2 * x + dx, 2 * y + dy), c) << x << "," << y;
        }
    EXPECT_GT(compared, 20000);
    EXPECT_GT(comparedOf[pixelOf(magenta)], 5);  // the marker's inside
    EXPECT_GT(comparedOf[pixelOf(kBlue)], 50);   // the road's middle rows
    EXPECT_EQ(QColor(single.pixel(50, 50)), kOrangePixel);
    EXPECT_EQ(QColor(single.pixel(250, 50)), kGreyPixel);
}
