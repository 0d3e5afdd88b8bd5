// Mouse events, rubber-band tracking and panning on a shown (offscreen) map.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <optional>

#include "map_fixtures.h"

using namespace maptest;

namespace {

// 200 x 100 pixels showing x 0..200, y 0..100: one map unit per pixel, y flipped.
struct ShownMap : ::testing::Test {
    TwoLayerMap m{twoSquares(), 200, 100};
    void SetUp() override {
        m.map.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m.map));
        m.map.setExtent({0, 100, 200, 0});
    }
};

// The point of the last mouse move the map was sent.
struct LastMove : QObject {
    std::optional<QPointF> at;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseMove)
            at = static_cast<QMouseEvent*>(event)->position();
        return false;
    }
};

void expectRectangle(const Rectangle& r, double left, double top, double right, double bottom) {
    EXPECT_NEAR(r.left, left, 1e-9);
    EXPECT_NEAR(r.top, top, 1e-9);
    EXPECT_NEAR(r.right, right, 1e-9);
    EXPECT_NEAR(r.bottom, bottom, 1e-9);
}

}  // namespace

TEST_F(ShownMap, ReportsButtonsAndModifiersOnPressAndMove) {
    QSignalSpy down(&m.map, &Map::mouseDown);
    QSignalSpy move(&m.map, &Map::mouseMove);
    struct Case {
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        int code;
        int shift;
    };
    const std::vector<Case> cases = {
        {Qt::LeftButton, Qt::NoModifier, 1, 0},
        {Qt::RightButton, Qt::ShiftModifier, 2, 1},
        {Qt::LeftButton, Qt::ControlModifier, 1, 2},
        {Qt::MiddleButton, Qt::AltModifier | Qt::ShiftModifier, 4, 5},
    };
    for (const Case& c : cases) {
        down.clear();
        QTest::mouseClick(&m.map, c.button, c.modifiers, QPoint(30, 40));
        ASSERT_EQ(down.count(), 1);
        EXPECT_EQ(down[0][0].toInt(), c.code);
        EXPECT_EQ(down[0][1].toInt(), c.shift);
        EXPECT_DOUBLE_EQ(down[0][2].toDouble(), 30);
        EXPECT_DOUBLE_EQ(down[0][3].toDouble(), 40);
    }
    // A move with no button held goes through the platform's cursor, which on a high-density
    // offscreen screen may round it to a neighbouring widget pixel: the map must report the
    // point it was given, and that is the one asked for but for the rounding.
    LastMove lastMove;
    m.map.installEventFilter(&lastMove);
    QTest::mouseMove(&m.map, QPoint(70, 20));
    ASSERT_GE(move.count(), 1);
    ASSERT_TRUE(lastMove.at.has_value());
    EXPECT_DOUBLE_EQ(move.last()[2].toDouble(), lastMove.at->x());
    EXPECT_DOUBLE_EQ(move.last()[3].toDouble(), lastMove.at->y());
    const double rounding = m.map.devicePixelRatioF() > 1 ? 1 : 0;
    EXPECT_NEAR(lastMove.at->x(), 70, rounding);
    EXPECT_NEAR(lastMove.at->y(), 20, rounding);
}

TEST_F(ShownMap, TrackRectangleFollowsTheDragAndAnswersOnRelease) {
    std::optional<Rectangle> tracked;
    QObject::connect(&m.map, &Map::mouseDown, [&](int, int, double, double) {
        m.map.TrackRectangle([&](const Rectangle& r) { tracked = r; });
    });

    QTest::mousePress(&m.map, Qt::LeftButton, {}, QPoint(110, 70));
    EXPECT_TRUE(m.map.isTracking());
    QTest::mouseMove(&m.map, QPoint(60, 50));
    QTest::mouseMove(&m.map, QPoint(10, 20));
    EXPECT_FALSE(tracked.has_value());
    // The rubber band is on screen while the button is held.
    const QImage during = m.map.grab().toImage();
    const double ratio = during.devicePixelRatio();
    int dark = 0;
    for (int x = 10; x <= 110; ++x)
        dark += during.pixelColor(int(x * ratio), int(20 * ratio)).lightness() < 100;
    EXPECT_GT(dark, 20);
    QTest::mouseRelease(&m.map, Qt::LeftButton, {}, QPoint(10, 20));
    ASSERT_TRUE(tracked.has_value());
    expectRectangle(*tracked, 10, 80, 110, 30);
    EXPECT_FALSE(m.map.isTracking());

    // A click answers a rectangle of no size at the point.
    tracked.reset();
    QTest::mouseClick(&m.map, Qt::RightButton, {}, QPoint(40, 25));
    ASSERT_TRUE(tracked.has_value());
    expectRectangle(*tracked, 40, 75, 40, 75);
}

TEST_F(ShownMap, OtherButtonsDoNotEndTrackingAndALostReleaseDoesNotStickTheMap) {
    int answers = 0;
    bool track = true;
    QObject::connect(&m.map, &Map::mouseDown, [&](int, int, double, double) {
        if (track)
            m.map.TrackRectangle([&](const Rectangle&) { ++answers; });
    });
    QTest::mousePress(&m.map, Qt::LeftButton, {}, QPoint(10, 10));
    track = false;
    QTest::mouseRelease(&m.map, Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_TRUE(m.map.isTracking());
    EXPECT_EQ(answers, 0);

    // The left release went elsewhere; the next press starts afresh.
    QSignalSpy down(&m.map, &Map::mouseDown);
    QTest::mouseClick(&m.map, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(down.count(), 1);
    EXPECT_FALSE(m.map.isTracking());
}

TEST_F(ShownMap, PanMovesTheViewWithThePointer) {
    bool finished = false;
    QObject::connect(&m.map, &Map::mouseDown,
                     [&](int, int, double, double) { m.map.Pan([&] { finished = true; }); });
    QSignalSpy drawn(&m.map, &Map::afterLayerDraw);
    QTest::mousePress(&m.map, Qt::RightButton, Qt::ShiftModifier, QPoint(50, 50));
    QTest::mouseMove(&m.map, QPoint(60, 45));
    QTest::mouseMove(&m.map, QPoint(70, 40));
    EXPECT_FALSE(finished);
    QTest::mouseRelease(&m.map, Qt::RightButton, Qt::ShiftModifier, QPoint(70, 40));
    EXPECT_TRUE(finished);
    // Dragged 20 right and 10 up: the map shows what lay 20 left and 10 below.
    expectRectangle(m.map.extent(), -20, 90, 180, -10);
    EXPECT_GE(drawn.count(), 1);  // redrawn at the new place
}

TEST(MapTracking, WithoutAPressedButtonAnswersAtOnce) {
    Map map;
    map.resize(100, 100);
    map.addLayer(layerOn(twoSquares(), "squares", kOrange));
    bool answered = false;
    map.TrackRectangle([&](const Rectangle& r) { answered = r.width() == 0 && r.height() == 0; });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(map.isTracking());
}
