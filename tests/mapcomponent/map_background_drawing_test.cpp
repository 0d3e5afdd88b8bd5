// New views drawn on another thread: whatever the user does while a picture is being made,
// the picture that ends up on screen is the one a fresh map draws at once for the same view,
// layers and filters, with its afterLayerDraw events (and what their handlers draw) once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QResizeEvent>
#include <functional>
#include <random>

#include "map_fixtures.h"

using namespace maptest;

namespace {

// 100k jittered quadrilaterals sharing their corners (a dense geography).
GeoDatasetPtr tiling100k() {
    static const GeoDatasetPtr ds = [] {
        const int columns = 400, rows = 250;
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> shift(-0.3, 0.3);
        std::vector<Point> corners;
        for (int r = 0; r <= rows; ++r)
            for (int c = 0; c <= columns; ++c) {
                const bool inner = r > 0 && c > 0 && r < rows && c < columns;
                corners.push_back({c + (inner ? shift(rng) : 0), r + (inner ? shift(rng) : 0)});
            }
        const auto at = [&](int r, int c) { return corners[size_t(r * (columns + 1) + c)]; };
        std::vector<Rings> features;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                features.push_back(
                    {{at(r, c), at(r + 1, c), at(r + 1, c + 1), at(r, c + 1), at(r, c)}});
        return GeoDatasetPtr(areas(features, QStringLiteral("tiling")));
    }();
    return ds;
}

void filterBelow(TwoLayerMap& m, int bound) {
    m.query->setFilterExpression(QStringLiteral("VALUE < %1").arg(bound));
    m.base->setFilterExpression(QStringLiteral("VALUE >= %1").arg(bound));
}

constexpr uint32_t kHighlighted = 1234;

// What a map drawing at once shows for the same layers, size and extent, with the highlight.
QImage freshPicture(const TwoLayerMap& m) {
    Map fresh;
    fresh.setPixelRatio(1);
    fresh.setBackgroundDrawingFrom(SIZE_MAX);
    fresh.resize(m.map.size());
    fresh.addLayer(m.map.layer(1));
    fresh.addLayer(m.map.layer(0));
    fresh.setExtent(m.map.extent());
    fresh.Refresh();
    fresh.drawShape(Shape(m.map.layer(0)->GeoDataset(), kHighlighted), Symbol{kBlue});
    return fresh.picture();
}

size_t differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return size_t(-1);
    size_t n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

Rectangle scaled(Rectangle r, double factor) {
    r.ScaleRectangle(factor);
    return r;
}

Rectangle shifted(Rectangle r, double dx, double dy) {
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// Makes every picture of `m` in the background, records the after-layer events in `events`
// and draws the selection's highlight from them as the program does; starts the first picture.
void drawInTheBackground(TwoLayerMap& m, std::vector<int>& events) {
    m.map.setPixelRatio(1);
    m.map.setBackgroundDrawingFrom(0);
    QObject::connect(&m.map, &Map::afterLayerDraw, [&m, &events](int index) {
        events.push_back(index);
        if (index == 0)
            m.map.drawShape(Shape(m.map.layer(0)->GeoDataset(), kHighlighted), Symbol{kBlue});
    });
    filterBelow(m, 20000);
    m.map.Refresh();
}

}  // namespace

TEST(BackgroundDrawing, WhatEndsOnScreenIsAFreshDrawingOfTheLatestViewAndQuery) {
    struct Case {
        const char* name;
        // Acts on the map while its first picture is being made.
        std::function<void(TwoLayerMap&)> act;
    };
    const Case cases[] = {
        {"zoomed in", [](TwoLayerMap&) {}},
        {"two quick zooms",
         [](TwoLayerMap& m) {
             m.map.setExtent(scaled(m.map.extent(), 0.5));
             m.map.Refresh();
         }},
        {"a drag during a zoom",
         [](TwoLayerMap& m) {
             for (int bound = 30000; bound <= 60000; bound += 10000) {
                 filterBelow(m, bound);
                 m.map.redrawFromLayer(0);
                 m.map.redrawFromLayer(1);
             }
         }},
        {"a pan during a zoom",
         [](TwoLayerMap& m) {
             m.map.setExtent(shifted(m.map.extent(), 13.7, -4.2));
             m.map.Refresh();
         }},
        {"a resize during a draw",
         [](TwoLayerMap& m) {
             const QSize was = m.map.size();
             m.map.resize(was.width() - 37, was.height() + 21);
             // A hidden widget gets its resize event when shown; sent here as a shown one
             // gets it.
             QResizeEvent resized(m.map.size(), was);
             QApplication::sendEvent(&m.map, &resized);
             m.map.Refresh();
         }},
        {"back to the view drawn before",
         [](TwoLayerMap& m) {
             m.map.setExtent(m.map.fullExtent());
             m.map.Refresh();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoLayerMap m(tiling100k(), 420, 300);
        std::vector<int> events;
        drawInTheBackground(m, events);
        ASSERT_TRUE(m.map.waitForPicture());
        events.clear();

        // A zoom in about a point off the centre, then whatever the case does before the
        // picture is made.
        m.map.setExtent(shifted(scaled(m.map.extent(), 0.3), 40, -20));
        m.map.Refresh();
        EXPECT_TRUE(m.map.isDrawing());
        EXPECT_TRUE(events.empty());  // no picture is complete yet
        c.act(m);
        ASSERT_TRUE(m.map.waitForPicture());
        QApplication::processEvents();

        EXPECT_EQ(events, (std::vector<int>{1, 0}));
        EXPECT_EQ(differing(m.map.picture(), freshPicture(m)), 0u);
    }
}

// Colour-by: one class per area, as the program makes it, the colours worked out on another
// thread while the last picture stays on screen.
std::shared_ptr<ClassBreaksRenderer> colourBy(size_t areas, Colour from, Colour to) {
    auto renderer = std::make_shared<ClassBreaksRenderer>();
    renderer->Field = QStringLiteral("VALUE");
    renderer->setBreakCount(int(areas) - 1);
    double value = 0;
    for (int i = 0; i < renderer->BreakCount(); ++i)
        renderer->setBreak(i, value += 1);
    renderer->RampColors(from, to);
    return renderer;
}

TEST(BackgroundDrawing, AColourByChangeEndsAsAFreshDrawingOfTheLatestColoursAndView) {
    struct Case {
        const char* name;
        std::function<void(TwoLayerMap&)> act;  // while the colours are being worked out
    };
    const size_t areas = tiling100k()->featureCount();
    const Case cases[] = {
        {"left alone", [](TwoLayerMap&) {}},
        {"another colour-by",
         [&](TwoLayerMap& m) {
             m.query->Renderer = colourBy(areas, 0x00FF0000, 0x000000FF);
             m.map.redrawFromLayer(0);
         }},
        {"colour-by taken off",
         [](TwoLayerMap& m) {
             m.query->Renderer.reset();
             m.map.redrawFromLayer(0);
         }},
        {"a drag",
         [](TwoLayerMap& m) {
             filterBelow(m, 50000);
             m.map.redrawFromLayer(0);
             m.map.redrawFromLayer(1);
         }},
        {"a zoom",
         [](TwoLayerMap& m) {
             m.map.setExtent(scaled(m.map.extent(), 0.4));
             m.map.Refresh();
         }},
        {"the renderer changed in place",
         [](TwoLayerMap& m) {
             m.query->Renderer->RampColors(0x0000FF00, 0x00FF00FF);
             m.map.redrawFromLayer(0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoLayerMap m(tiling100k(), 420, 300);
        std::vector<int> events;
        drawInTheBackground(m, events);
        ASSERT_TRUE(m.map.waitForPicture());
        const QImage before = m.map.picture();
        events.clear();

        m.query->Renderer = colourBy(areas, 0x00808040, 0x00D0FFFF);
        m.map.redrawFromLayer(0);
        m.map.redrawFromLayer(1);
        EXPECT_TRUE(m.map.isDrawing());
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(differing(m.map.picture(), before), 0u);  // the last picture meanwhile
        c.act(m);
        ASSERT_TRUE(m.map.waitForPicture());
        QApplication::processEvents();

        EXPECT_EQ(events, (std::vector<int>{1, 0}));
        EXPECT_EQ(differing(m.map.picture(), freshPicture(m)), 0u);
        if (m.query->Renderer) {
            EXPECT_NE(differing(m.map.picture(), before), 0u);
        }
    }
}

TEST(BackgroundDrawing, SmallGeographiesAreStillDrawnAtOnce) {
    TwoLayerMap m(grid(30, 20), 300, 200);
    m.map.setExtent({0, 20, 30, 0});
    int events = 0;
    QObject::connect(&m.map, &Map::afterLayerDraw, [&](int) { ++events; });
    m.map.Refresh();
    EXPECT_FALSE(m.map.isDrawing());
    EXPECT_EQ(events, 2);
}

TEST(BackgroundDrawing, AMapGoneWhileDrawingLeavesNothingBehind) {
    auto m = std::make_unique<TwoLayerMap>(tiling100k(), 400, 300);
    m->map.setBackgroundDrawingFrom(0);
    m->map.setExtent(m->map.fullExtent());
    m->map.Refresh();
    EXPECT_TRUE(m->map.isDrawing());
    m.reset();  // joins the drawing thread; its post goes nowhere
    QApplication::processEvents();
}
