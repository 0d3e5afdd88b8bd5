// The range slider as a widget, driven through the window the way a user's pointer and
// keyboard would drive it (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "MSSlider.h"
#include "SliderParts.h"

using namespace msslider;
using Log = std::vector<std::string>;
using Ranges = std::vector<std::pair<int32_t, int32_t>>;

namespace {

// Drives a real MSSlider in a shown window and checks three things against each other: the signals
// it raises, the ranges it reports and the pixel geometry of its child parts. Host builds the
// window, records scroll, Change and focusReceived in one log, and sends input to the native
// window, so Qt itself picks the part under the pointer and keeps the mouse grab during a drag.
// Tests usually set ranges, press, move and release, then compare the log through take(), which
// also empties it for the next step. Geometry is worked out in twips, 15 to the pixel, while the
// pointer and the widgets use pixels.
class Host {
public:
    // Owns the slider and the line edit as Qt children, so the raw pointers below need no delete
    // and are valid as long as the window is.
    QWidget window;
    QLineEdit* other = nullptr;  // somewhere else for the focus to be
    MSSlider* slider = nullptr;
    Log log;
    std::vector<std::pair<int, int>> scrollValues;  // Value(1, 1), Value(1, 2) at each scroll

    Host() {
        window.resize(320, 120);
        slider = new MSSlider(&window);
        slider->move(10, 10);
        other = new QLineEdit(&window);
        other->setGeometry(10, 60, 100, 20);
        QObject::connect(slider, &MSSlider::scroll, [this] {
            log.push_back("scroll");
            // Read inside the handler, so the tests see whether the new value is already in place
            // when scroll is raised, not just after the move has returned.
            scrollValues.push_back({slider->Value(1, 1), slider->Value(1, 2)});
        });
        QObject::connect(slider, &MSSlider::Change, [this] { log.push_back("Change"); });
        QObject::connect(slider, &MSSlider::focusReceived, [this] {
            // Dragging is sampled at the moment of the signal: if focus came after the drag had
            // begun, the different text would break every exact log comparison.
            log.push_back(slider->model().Dragging() ? "focus while dragging" : "focus");
        });
        window.show();
        // EXPECT and not ASSERT, because the ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        // Parks the focus outside the slider so that the first press on it counts as an arrival.
        // The log is cleared last, which drops whatever showing and activating the window raised.
        other->setFocus();
        QApplication::processEvents();
        log.clear();
    }

    // The native window exists once the window has been shown, which the constructor sees to;
    // before that windowHandle() would be null.
    QWindow* handle() { return window.windowHandle(); }
    template <typename W = QWidget>
    W* part(const char* name) {
        // Gives null when no child has that name or when the child is not a W, so it serves both
        // to fetch a part and to show that one is gone.
        return slider->findChild<W*>(QString::fromLatin1(name));
    }
    // A point given in the coordinates of a part (or of the control), in window coordinates.
    QPoint at(QWidget* w, QPoint local) { return w->mapTo(&window, local); }
    // The default height of 8 px is the middle of the 16 px track.
    QPoint onTrack(int xPx, int yPx = 8) { return at(part("picSliderBorder"), {xPx, yPx}); }

    void press(QPoint p, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mousePress(handle(), b, {}, p);
    }
    void move(QPoint p) { QTest::mouseMove(handle(), p); }
    void release(QPoint p, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mouseRelease(handle(), b, {}, p);
    }
    Log take() {
        Log out;
        // Swapping empties the log, so each call returns only what was raised since the previous
        // one.
        out.swap(log);
        return out;
    }
    Ranges ranges() const {
        Ranges r;
        // Sliders count from 1, and side 1 is the start of a range, side 2 its end.
        for (int i = 1; i <= slider->NumSliders(); ++i)
            r.push_back({slider->Value(i, 1), slider->Value(i, 2)});
        return r;
    }
    void set(const Ranges& r) {
        // Copy_Slider asks for each bound by a slider number counted from 1, hence i - 1 into the
        // vector.
        slider->Copy_Slider(int(r.size()), [&](int i, int side) {
            return double(side == 1 ? r[i - 1].first : r[i - 1].second);
        });
    }
    static void flushDeletes() {
        // Runs pending deleteLater() calls now. Until then a removed part is still a child and
        // findChild can return it, so tests flush before expecting null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

TEST(SliderWidget, ChildrenCarryTheirNamesAndTheDesignGeometry) {
    Host h;
    MSSlider& s = *h.slider;
    EXPECT_EQ(s.size(), QSize(161, 17));
    // 161 px are 2415 twips; less 10 and 195 that leaves 2210, and 2210 / 60 cut down to a whole
    // number is 36 twips for one unit.
    EXPECT_EQ(s.model().UnitWidth(), 36);
    QWidget* track = h.part("picSliderBorder");
    ASSERT_TRUE(track);
    // 2462.5 x 245 twips, cut off by the control's edge.
    EXPECT_EQ(track->geometry(), QRect(0, 0, 164, 16));
    auto* left = h.part<ThumbButton>("btnLeftSide_1");
    auto* right = h.part<ThumbButton>("btnRightSide_1");
    auto* bar = h.part<SliderBar>("picSlider_1");
    ASSERT_TRUE(left && right && bar);
    EXPECT_EQ(left->parentWidget(), track);
    EXPECT_EQ(left->index(), 1);
    EXPECT_EQ(left->geometry(), QRect(0, 0, 13, 16));
    // The bar fills the gap between the thumbs: the right one stands at 60 * 36 / 15 = 144 px, the
    // left one ends at 13, so 131 px remain.
    EXPECT_EQ(bar->geometry(), QRect(13, 0, 131, 16));
    EXPECT_EQ(right->geometry(), QRect(144, 0, 13, 16));
    EXPECT_TRUE(left->isVisible() && right->isVisible() && bar->isVisible());
}

TEST(SliderWidget, ThumbPicturesAreTheTrianglesPointingAtTheBar) {
    for (bool leftThumb : {true, false}) {
        const QImage img = thumbPicture(leftThumb);
        ASSERT_EQ(img.size(), QSize(13, 18));
        for (int row = 1; row <= 18; ++row) {
            int expectedCount = 0;
            // Rows 3 to 9 widen from 1 to 7 black pixels and rows 10 to 16 narrow from 7 to 1; the
            // other rows are blank.
            if (row >= 3 && row <= 9)
                expectedCount = row - 2;
            if (row >= 10 && row <= 16)
                expectedCount = 17 - row;
            int count = 0;
            for (int col = 1; col <= 13; ++col) {
                const QRgb px = img.pixel(col - 1, row - 1);
                const bool black = qRed(px) == 0 && qGreen(px) == 0 && qBlue(px) == 0;
                const bool white = qRed(px) == 255 && qGreen(px) == 255 && qBlue(px) == 255;
                ASSERT_TRUE(black || white);
                if (!black)
                    continue;
                ++count;
                if (leftThumb) {
                    // The left picture has its flat side at column 3 and grows to the right, up to
                    // column 9. The right one mirrors it from column 11. Together with the count
                    // below, these bounds leave no room for gaps in a row.
                    EXPECT_GE(col, 3);
                    EXPECT_LT(col, 3 + expectedCount);
                } else {
                    EXPECT_LE(col, 11);
                    EXPECT_GT(col, 11 - expectedCount);
                }
            }
            EXPECT_EQ(count, expectedCount) << "row " << row;
        }
    }
}

TEST(SliderWidget, ThumbDragScrollsOnEveryMoveAndChangesOnceAtTheRelease) {
    Host h;
    auto* right = h.part<ThumbButton>("btnRightSide_1");
    h.press(h.at(right, {6, 8}));
    EXPECT_EQ(h.take(), Log{"focus"}) << "the press gives the control the focus first";
    EXPECT_TRUE(h.slider->model().Dragging());
    std::vector<int> expected;
    // The pointer goes from 141 px down to 96 px on the track, giving values 58 to 40. The 6 px
    // between the thumb's edge and the grab point are not subtracted: 141 * 15 / 36 is 58.75, so
    // 58.
    for (int step = 1; step <= 6; ++step) {
        const int trackX = 150 - 9 * step;
        // The value under the pointer, from the thumb's left edge in twips.
        expected.push_back(int(std::floor(trackX * 15.0 / 36)));
        h.move(h.onTrack(trackX));
    }
    // Off the thumb and below the control: the thumb keeps the pointer.
    h.move(h.at(h.slider, {40, 40}));
    // Control and track share their top left corner, so x = 40 is also 40 px on the track: 600 /
    // 36 gives 16.
    expected.push_back(40 * 15 / 36);
    EXPECT_EQ(h.take(), Log(7, "scroll"));
    ASSERT_EQ(h.scrollValues.size(), 7u);
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(h.scrollValues[k].first, 0);
        EXPECT_EQ(h.scrollValues[k].second, expected[k]) << "move " << k;
    }
    EXPECT_TRUE(h.slider->Touched());
    h.release(h.at(h.slider, {40, 40}));
    EXPECT_EQ(h.take(), Log{"Change"});
    EXPECT_EQ(h.slider->Value(1, 2), expected.back());
    // Value 16 lies at 576 twips, 38.4 px, rounded to 38. The thumb snaps to its value and does
    // not stay at the pointer's 40 px.
    EXPECT_FALSE(h.slider->model().Dragging());
    // The thumb is shown where its value is.
    EXPECT_EQ(right->x(), int(std::floor(expected.back() * 36 / 15.0 + 0.5)));
}

TEST(SliderWidget, MergeRaisesChangeTwiceAndTheReleaseNothing) {
    Host h;
    h.set({{5, 10}, {20, 30}});
    auto* left2 = h.part<ThumbButton>("btnLeftSide_2");
    ASSERT_TRUE(left2 && left2->isVisible());
    EXPECT_EQ(left2->x(), 48);  // 720 twips
    h.press(h.at(left2, {2, 8}));
    // Drops the focus entry of the press so that the following comparisons hold only what the
    // moves raise.
    h.take();
    h.move(h.onTrack(30));  // 450 twips: value 12, free of the neighbour
    EXPECT_EQ(h.take(), Log{"scroll"});
    EXPECT_EQ(h.slider->Value(2, 1), 12);
    h.move(h.onTrack(24));  // 360 twips: value 10, the first slider's end
    EXPECT_EQ(h.take(), (Log{"Change", "Change", "scroll"}));
    EXPECT_EQ(h.ranges(), (Ranges{{5, 30}}));
    EXPECT_EQ(h.slider->NumSliders(), 1);
    // The merge has ended the drag although the button is still down, so this move and the release
    // must neither log anything nor alter the merged range.
    h.move(h.onTrack(10));
    h.release(h.onTrack(10));
    EXPECT_TRUE(h.take().empty());
    Host::flushDeletes();
    EXPECT_EQ(h.part("btnLeftSide_2"), nullptr);
    EXPECT_EQ(h.part("picSlider_2"), nullptr);
    EXPECT_EQ(h.ranges(), (Ranges{{5, 30}}));
}

TEST(SliderWidget, BarDragFollowsThePointerInWholeUnits) {
    Host h;
    h.set({{10, 40}});
    auto* bar = h.part<SliderBar>("picSlider_1");
    h.press(h.at(bar, {20, 8}));
    // The anchor is measured from the bar's own left edge: 20 px are 300 twips.
    EXPECT_EQ(h.slider->model().DragAnchorX(), 300);
    h.take();
    // Worked out before the move, because the bar shifts with the drag and the same local point
    // would afterwards lie elsewhere. 105 / 36 is 2.9, cut to 2, so both ends move by 2.
    const QPoint to = h.at(bar, {27, 8});  // +105 twips: 2 units
    h.move(to);
    EXPECT_EQ(h.ranges(), (Ranges{{12, 42}}));
    h.release(to);
    EXPECT_EQ(h.take(), (Log{"scroll", "Change"}));
    EXPECT_FALSE(h.slider->Touched());
}

TEST(SliderWidget, RightClickOnBareTrackAddsASlider) {
    Host h;
    h.set({{0, 20}});
    h.press(h.onTrack(100), Qt::RightButton);  // 1500 twips: value 41
    h.release(h.onTrack(100), Qt::RightButton);
    EXPECT_EQ(h.take(), (Log{"focus", "Change"}));
    // 1500 / 36 is 41.7, cut to 41; the new slider starts there and is one unit long.
    EXPECT_EQ(h.ranges(), (Ranges{{0, 20}, {41, 42}}));
    auto* left2 = h.part<ThumbButton>("btnLeftSide_2");
    ASSERT_TRUE(left2);
    EXPECT_TRUE(left2->isVisible());
    EXPECT_EQ(left2->x(), 98);  // 1476 twips
    EXPECT_TRUE(h.part("btnRightSide_2")->isVisible());
    EXPECT_TRUE(h.part("picSlider_2")->isVisible());
    // A left click on the track adds nothing; a right click on a thumb neither.
    h.press(h.onTrack(120));
    h.release(h.onTrack(120));
    h.press(h.at(left2, {3, 3}), Qt::RightButton);
    h.release(h.at(left2, {3, 3}), Qt::RightButton);
    EXPECT_EQ(h.slider->NumSliders(), 2);
}

TEST(SliderWidget, DeleteOnAFocusedBarRemovesThatSlider) {
    Host h;
    h.set({{5, 10}, {20, 30}, {40, 50}});
    auto* bar2 = h.part<SliderBar>("picSlider_2");
    h.press(h.at(bar2, {5, 5}));
    h.release(h.at(bar2, {5, 5}));
    EXPECT_EQ(h.take(), (Log{"focus", "Change"}));  // a click is a drag that moved nothing
    EXPECT_TRUE(bar2->hasFocus());
    // Insert shows that the bar reacts to Delete and not to just any key.
    QTest::keyClick(h.handle(), Qt::Key_Insert);
    EXPECT_TRUE(h.take().empty());
    QTest::keyClick(h.handle(), Qt::Key_Delete);
    EXPECT_EQ(h.take(), Log{"Change"});
    EXPECT_EQ(h.ranges(), (Ranges{{5, 10}, {40, 50}}));
    Host::flushDeletes();
    // The remaining sliders are renumbered without a gap: {40, 50} was number 3 and is now number
    // 2, so it is the parts numbered 3 that go.
    EXPECT_EQ(h.part("picSlider_3"), nullptr);
    EXPECT_EQ(h.part<SliderBar>("picSlider_2")->x(), 40 * 36 / 15 + 13);

    // The only slider stays.
    h.slider->Init_Slider();
    Host::flushDeletes();
    auto* bar1 = h.part<SliderBar>("picSlider_1");
    bar1->setFocus();
    QTest::keyClick(h.handle(), Qt::Key_Delete);
    EXPECT_EQ(h.slider->NumSliders(), 1);
    EXPECT_TRUE(h.take().empty());
}

TEST(SliderWidget, FocusArrivesOnceBeforeTheFirstMove) {
    Host h;
    auto* left = h.part<ThumbButton>("btnLeftSide_1");
    // Starts at a value outside the scale, so a 0 later proves that the handler ran.
    int valueAtFocus = -1;
    QObject::connect(h.slider, &MSSlider::focusReceived,
                     [&] { valueAtFocus = h.slider->Value(1, 1); });
    h.press(h.at(left, {2, 8}));
    h.move(h.onTrack(30));
    h.move(h.onTrack(40));
    h.release(h.onTrack(40));
    EXPECT_EQ(h.take(), (Log{"focus", "scroll", "scroll", "Change"}));
    EXPECT_EQ(valueAtFocus, 0) << "the host's focus handling sees the range before the drag";
    // Moving between the parts of the control is not a new arrival.
    auto* bar = h.part<SliderBar>("picSlider_1");
    h.press(h.at(bar, {5, 5}));
    h.release(h.at(bar, {5, 5}));
    EXPECT_EQ(h.take(), Log{"Change"});
    // Leaving and coming back is.
    h.other->setFocus();
    QApplication::processEvents();
    h.press(h.at(bar, {5, 5}));
    h.release(h.at(bar, {5, 5}));
    EXPECT_EQ(h.take(), (Log{"focus", "Change"}));
}

TEST(SliderWidget, ShowingAgainPutsSliderOneBackOverTheWholeScale) {
    Host h;
    int shows = 0;
    // Connected after Host has shown the control, so only the show below is counted.
    QObject::connect(h.slider, &MSSlider::Show, [&] { ++shows; });
    h.set({{10, 20}, {30, 40}});
    h.slider->hide();
    h.slider->show();
    EXPECT_EQ(shows, 1);
    // Slider 2 keeps its range even though slider 1 now covers it; a show does not merge them.
    EXPECT_EQ(h.ranges(), (Ranges{{0, 60}, {30, 40}}));
}

// Showing an ancestor again is not the control's own show: the ranges stay.
TEST(SliderWidget, AnAncestorShownAgainKeepsTheRanges) {
    Host h;
    int shows = 0;
    QObject::connect(h.slider, &MSSlider::Show, [&] { ++shows; });
    h.set({{10, 20}, {30, 40}});
    // Qt also sends show events to the children of a window shown again, so the control has to
    // tell these from a show() of its own.
    h.window.hide();
    h.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window));
    EXPECT_EQ(shows, 0);
    EXPECT_EQ(h.ranges(), (Ranges{{10, 20}, {30, 40}}));
}

// A control hidden with the focus inside (its rows rebuilt, its window hidden) tells the host
// of the focus again before the next press is handled (when Qt gives the focus back, or at
// the press), even when the focus never left it.
TEST(SliderWidget, FocusIsNewAgainAfterAHide) {
    // Covers both ways of hiding: the control alone, then its whole window.
    for (const bool hideWindow : {false, true}) {
        Host h;
        auto* bar = h.part<SliderBar>("picSlider_1");
        h.press(h.at(bar, {5, 5}));
        h.release(h.at(bar, {5, 5}));
        ASSERT_EQ(h.take(), (Log{"focus", "Change"}));
        if (hideWindow) {
            h.window.hide();
            h.window.show();
            h.window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&h.window));
        } else {
            h.slider->hide();
            h.slider->show();
            bar->setFocus();  // as if Qt had put the focus back meanwhile
        }
        QApplication::processEvents();
        h.press(h.at(bar, {5, 5}));
        h.release(h.at(bar, {5, 5}));
        const Log log = h.take();
        // Counted rather than compared with a fixed log, since the focus may be reported before
        // the press or by it; exactly one report is required.
        EXPECT_EQ(std::count(log.begin(), log.end(), "focus"), 1) << hideWindow;
        EXPECT_EQ(log.back(), "Change");
    }
}

TEST(SliderWidget, ValueIsNotAnArrayBeforeTheFirstShow) {
    MSSlider fresh;
    EXPECT_TRUE(fresh.ValueCopy().isEmpty());
    EXPECT_THROW(fresh.Value(1, 1), std::out_of_range);
    // InitProperties leaves a plain integer in place of the empty value; the array with one entry
    // per slider comes with the first show.
    fresh.InitProperties();
    EXPECT_EQ(fresh.ValueCopy().kind(), SliderValue::Kind::Integer);
    fresh.show();
    EXPECT_EQ(fresh.Value(1, 1), 0);
    EXPECT_EQ(fresh.Value(1, 2), 60);
    EXPECT_EQ(fresh.ValueCopy().upperBound(), 1);
}

TEST(SliderWidget, TheHostSizesInPixels) {
    Host h;
    int resizes = 0;
    QObject::connect(h.slider, &MSSlider::Resize, [&] { ++resizes; });
    h.slider->resize(161 + 4, 17);  // 60 twips wider
    QApplication::processEvents();
    EXPECT_EQ(resizes, 1);
    EXPECT_EQ(h.slider->model().UnitWidth(), 37);
    // 60 * 37 / 15 is 148 px: the wider unit pushes the thumb 4 px to the right.
    EXPECT_EQ(h.part("btnRightSide_1")->x(), int(std::floor(60 * 37 / 15.0 + 0.5)));
    h.slider->resize(400, 30);
    QApplication::processEvents();
    // Whole-number division: 5795 / 60 gives 96.
    EXPECT_EQ(h.slider->model().UnitWidth(), (400 * 15 - 10 - 195) / 60);
    EXPECT_EQ(h.part("picSliderBorder")->height(), 29);  // 440 twips
}

TEST(SliderWidget, SurfaceEventsAreForwardedAndPartsEventsAreNot) {
    Host h;
    Log surface;
    QObject::connect(h.slider, &MSSlider::MouseDown, [&](int& b, int& sh, float& x, float& y) {
        surface.push_back("MouseDown " + std::to_string(b) + " " + std::to_string(sh) + " " +
                          std::to_string(int(x)) + " " + std::to_string(int(y)));
    });
    QObject::connect(h.slider, &MSSlider::MouseUp, [&](int& b, int&, float&, float&) {
        surface.push_back("MouseUp " + std::to_string(b));
    });
    QObject::connect(h.slider, &MSSlider::Click, [&] { surface.push_back("Click"); });
    QObject::connect(h.slider, &MSSlider::KeyDown, [&](int& k, int& sh) {
        surface.push_back("KeyDown " + std::to_string(k) + " " + std::to_string(sh));
    });
    QObject::connect(h.slider, &MSSlider::KeyPress,
                     [&](int& a) { surface.push_back("KeyPress " + std::to_string(a)); });
    QObject::connect(h.slider, &MSSlider::KeyUp, [&](int& k, int& sh) {
        surface.push_back("KeyUp " + std::to_string(k) + " " + std::to_string(sh));
    });
    // The strip below the track (y = 16 px) belongs to the surface.
    const QPoint strip = h.at(h.slider, {50, 16});
    QTest::mousePress(h.handle(), Qt::LeftButton, Qt::ShiftModifier, strip);
    QTest::mouseRelease(h.handle(), Qt::LeftButton, Qt::ShiftModifier, strip);
    // Coordinates arrive in twips: 50 * 15 = 750 and 16 * 15 = 240.
    EXPECT_EQ(surface, (Log{"MouseDown 1 1 750 240", "MouseUp 1", "Click"}));
    surface.clear();
    // The track and its parts keep their events.
    h.press(h.onTrack(100));
    h.release(h.onTrack(100));
    h.press(h.at(h.part("btnLeftSide_1"), {3, 3}), Qt::RightButton);
    h.release(h.at(h.part("btnLeftSide_1"), {3, 3}), Qt::RightButton);
    // The key goes to whichever widget has the focus, here not the control itself, so the surface
    // must hear nothing.
    QTest::keyClick(h.handle(), Qt::Key_A);
    EXPECT_TRUE(surface.empty());
    // Keys reach the surface while the control itself has the focus.
    h.slider->setFocus();
    QApplication::processEvents();
    QTest::keyClick(h.handle(), Qt::Key_A);
    QTest::keyClick(h.handle(), Qt::Key_Delete, Qt::ControlModifier);
    // Must stop the test when it fails, since begin() + 3 below would run past the end of a
    // shorter log.
    ASSERT_GE(surface.size(), 3u);
    EXPECT_EQ(Log(surface.begin(), surface.begin() + 3),
              (Log{"KeyDown 65 0", "KeyPress 97", "KeyUp 65 0"}));
    // Searched for instead of compared in place, which leaves open whether other events come
    // between the two.
    EXPECT_NE(std::find(surface.begin(), surface.end(), "KeyDown 46 2"), surface.end());
    EXPECT_NE(std::find(surface.begin(), surface.end(), "KeyUp 46 2"), surface.end());
}

TEST(SliderWidget, MinWriteLaysOutAgainRaisesResizeAndNotifies) {
    Host h;
    Log seen;
    QObject::connect(h.slider, &MSSlider::Resize, [&] { seen.push_back("Resize"); });
    QObject::connect(h.slider, &MSSlider::propertyChanged,
                     [&](const QString& n) { seen.push_back("changed " + n.toStdString()); });
    h.slider->setMin(10);
    // The order matters: the layout is done and Resize raised before the host hears that Min
    // changed.
    EXPECT_EQ(seen, (Log{"Resize", "changed Min"}));
    EXPECT_EQ(h.slider->model().UnitWidth(), 44);  // floor(2210 / 50)
    seen.clear();
    h.slider->setTouched(true);
    h.slider->setLargeChange(5);
    h.slider->setToolTipText("x");
    h.slider->setEnabled(false);
    h.slider->setEnabled(true);
    // The whole log is compared, so none of these setters may raise Resize; Enabled is reported
    // for each of the two writes.
    EXPECT_EQ(seen, (Log{"changed Touched", "changed LargeChange", "changed ToolTipText",
                         "changed Enabled", "changed Enabled"}));
    EXPECT_TRUE(h.slider->toolTip().isEmpty()) << "the control shows its tool tip text nowhere";
}

TEST(SliderWidget, ScaleConversions) {
    MSSlider s;
    EXPECT_FLOAT_EQ(s.ScaleX(1, 5, 1), 1440);
    EXPECT_FLOAT_EQ(s.ScaleX(15, 1, 3), 1);
    EXPECT_FLOAT_EQ(s.ScaleY(2, 4, 1), 480);
    EXPECT_FLOAT_EQ(s.ScaleX(2540, 8), 1440);  // himetric to the control's twips
    s.setScaleMode(0);
    // 2415 is the control's width in twips, 161 * 15, so one custom unit equals one twip and 100
    // stays 100.
    s.setScaleWidth(2415);
    EXPECT_FLOAT_EQ(s.ScaleX(100, 0, 1), 100);
}

TEST(SliderWidget, AHostThatResetsTheControlOnFocusLosesThePressedElementSafely) {
    Host h;
    h.set({{5, 10}, {20, 30}});
    // The handler runs during the press and removes slider 2, whose thumb is the one being
    // pressed.
    QObject::connect(h.slider, &MSSlider::focusReceived, [&] { h.slider->Init_Slider(); });
    auto* left2 = h.part<ThumbButton>("btnLeftSide_2");
    // Taken before the press, as the thumb may not be used for mapping once the handler has
    // removed it.
    const QPoint p = h.at(left2, {3, 8});
    h.press(p);
    h.move(p + QPoint(5, 0));
    h.release(p + QPoint(5, 0));
    Host::flushDeletes();
    EXPECT_EQ(h.ranges(), (Ranges{{0, 60}}));
    EXPECT_EQ(h.part("btnLeftSide_2"), nullptr);
    // The rest of the gesture must not leave a drag running on the removed slider, nor change the
    // range that the reset gave.
    EXPECT_FALSE(h.slider->model().Dragging());
}

TEST(SliderWidget, HiddenControlsResetBeforeTheirFirstShowAreLaidOutWhenShown) {
    // Host is not used here because it shows the slider together with its window, and this case
    // needs it hidden until after the reset.
    QWidget window;
    window.resize(300, 100);
    auto* s = new MSSlider(&window);
    s->hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    s->setGeometry(40, 32, 161, 17);
    s->Init_Slider();
    // The values are there right after the reset, while the control is still hidden; unit width
    // and thumb position are checked only after show().
    EXPECT_EQ(s->Value(1, 2), 60);
    s->show();
    EXPECT_EQ(s->model().UnitWidth(), 36);
    EXPECT_EQ(s->findChild<QWidget*>(QStringLiteral("btnRightSide_1"))->x(), 144);
    EXPECT_EQ(s->Value(1, 1), 0);
    EXPECT_EQ(s->Value(1, 2), 60);
}
