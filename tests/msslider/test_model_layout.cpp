// Layout of the range slider in twips: unit widths, positions, placing and reading back.
#include <gtest/gtest.h>

#include "ModelHarness.h"

using namespace msslider;
using msslider::testing::Slider;

// A default Slider is 2415 twips wide and 255 tall on a 0 to 60 scale. The unit width is
// floor((2415 - 195 - 10) / 60) = floor(36.83) = 36, where 195 is the thumb width and 10 a fixed
// margin. The positions below are multiples of that 36.
TEST(SliderLayout, WorkedExampleAtTheDesignSize) {
    Slider s;
    EXPECT_EQ(s.model.UnitWidth(), 36);
    EXPECT_EQ(s.model.PositionOfValue(30), 1080);
    EXPECT_EQ(s.model.PositionOfValue(60), 2160);
    // The track: 1.5 thumb widths + the scale + 10, so 47.5 twips past the control; 245 tall.
    EXPECT_DOUBLE_EQ(s.model.track().width, 2462.5);
    // With 2160 twips of scale the track comes to 292.5 + 2160 + 10 = 2462.5. A wider control does
    // not keep the 47.5 difference, because the unit width is rounded down.
    EXPECT_DOUBLE_EQ(s.model.track().width - 2415, 47.5);
    EXPECT_DOUBLE_EQ(s.model.track().height, 245);
    EXPECT_DOUBLE_EQ(s.model.track().left, 0);
    EXPECT_DOUBLE_EQ(s.model.track().top, 0);
    // Slider 0-60: left thumb 0-195, bar 195-2160, right thumb 2160-2355.
    const SliderElement& e = s.model.element(1);
    EXPECT_DOUBLE_EQ(e.leftThumb.left, 0);
    EXPECT_DOUBLE_EQ(e.leftThumb.width, 195);
    EXPECT_DOUBLE_EQ(e.bar.left, 195);
    EXPECT_DOUBLE_EQ(e.bar.left + e.bar.width, 2160);
    EXPECT_DOUBLE_EQ(e.rightThumb.left, 2160);
    EXPECT_DOUBLE_EQ(e.rightThumb.left + e.rightThumb.width, 2355);
    // Thumbs and bar take the track's full height from its top.
    for (const TwipRect& r : {e.leftThumb, e.rightThumb, e.bar}) {
        EXPECT_DOUBLE_EQ(r.top, 0);
        EXPECT_DOUBLE_EQ(r.height, 245);
    }
}

// One input and result for unitWidthFor. The thumb width is fixed at 195 in the test body, so only
// the control width and the two scale ends vary.
struct UnitWidthCase {
    double width;
    int32_t min, max;
    int32_t expected;
};

class UnitWidthTable : public ::testing::TestWithParam<UnitWidthCase> {};

// Calls the static formula directly, without a model, so its raw result shows, including 0 for "no
// usable width". With 2424 the sum is 2219 / 60, still 36, while 2425 gives exactly 2220 / 60 =
// 37.
TEST_P(UnitWidthTable, FollowsTheControlWidth) {
    const UnitWidthCase c = GetParam();
    EXPECT_EQ(MSSliderModel::unitWidthFor(c.width, 195, c.min, c.max), c.expected)
        << "width " << c.width << " scale " << c.min << ".." << c.max;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnitWidthTable,
                         ::testing::Values(
                             // Every 60 twips of extra width raise the unit width by one.
                             UnitWidthCase{2415, 0, 60, 36}, UnitWidthCase{2424, 0, 60, 36},
                             UnitWidthCase{2425, 0, 60, 37}, UnitWidthCase{2475, 0, 60, 37},
                             UnitWidthCase{2485, 0, 60, 38}, UnitWidthCase{2535, 0, 60, 38},
                             UnitWidthCase{2415 + 60 * 10, 0, 60, 46},
                             UnitWidthCase{2364, 0, 60, 35},
                             // Exactly w + 10 + (Max - Min) twips: 1; one twip narrower: 0.
                             UnitWidthCase{265, 0, 60, 1}, UnitWidthCase{264, 0, 60, 0},
                             UnitWidthCase{2415, 10, 70, 36}, UnitWidthCase{2415, -30, 30, 36},
                             // No unit width for an empty or reversed scale.
                             UnitWidthCase{2415, 60, 60, 0}, UnitWidthCase{2415, 60, 0, 0}));

TEST(SliderLayout, ExtraWidthRaisesTheUnitWidthThroughResize) {
    for (int extra = 0; extra <= 600; extra += 60) {
        Slider s(2415 + extra);
        EXPECT_EQ(s.model.UnitWidth(), 36 + extra / 60);
        // Value 60 is the right thumb's value on the initial slider, so its left edge is 60 unit
        // widths. With extra = 120 that is 60 * 38 = 2280, which shows that the thumbs are placed
        // again with the new width.
        EXPECT_EQ(s.model.element(1).rightThumb.left, 60.0 * (36 + extra / 60));
    }
}

// Position 0 belongs to Min, not to value 0. Both conversions must shift by Min: 70 maps to (70 -
// 10) * 36 = 2160, and 2160 maps back to 10 + 60 = 70.
TEST(SliderLayout, ShiftedScaleStartsAtZero) {
    Slider s(2415, 255, 10, 70);
    EXPECT_EQ(s.model.UnitWidth(), 36);
    EXPECT_EQ(s.model.PositionOfValue(10), 0);
    EXPECT_EQ(s.model.PositionOfValue(70), 2160);
    EXPECT_EQ(s.model.ValueAtPosition(0), 10);
    EXPECT_EQ(s.model.ValueAtPosition(2160), 70);
    EXPECT_EQ(s.model.low(1), 10);
    EXPECT_EQ(s.model.high(1), 70);
}

// Rounding goes toward minus infinity, not toward zero, so the steps stay even on both sides of 0:
// -1 gives -1 and -37 gives -2. A plain integer cast would turn -1 into 0. The result is not
// limited to the scale either: 2400 / 36 = 66.67 reads as 66, above Max 60.
TEST(SliderLayout, ValueAtPositionRoundsDown) {
    Slider s;
    struct {
        double x;
        int32_t v;
    } cases[] = {{0, 0}, {35, 0}, {36, 1}, {457, 12}, {-1, -1}, {-36, -1}, {-37, -2}, {2400, 66}};
    for (auto c : cases)
        EXPECT_EQ(s.model.ValueAtPosition(c.x), c.v) << c.x;
    EXPECT_EQ(s.model.UnitsOfDistance(100), 2);
    // Distances round down as well, so a one-twip move to the left already counts as a whole unit,
    // while 35 twips to the right count as none.
    EXPECT_EQ(s.model.UnitsOfDistance(-1), -1);
    EXPECT_EQ(s.model.UnitsOfDistance(35), 0);
}

// A range is placed only if Min <= low < high <= Max. The four pairs break this in turn: equal
// ends, low under Min, high over Max, and reversed ends. A refused call must leave both thumbs and
// the bar where they were, not move part of the slider.
TEST(SliderLayout, PlaceSliderRefusesBadRanges) {
    Slider s;
    s.set({{10, 40}});
    const SliderElement before = s.model.element(1);
    for (auto [lo, hi] : {std::pair{5, 5}, {-1, 10}, {10, 61}, {40, 10}}) {
        s.model.PlaceSlider(1, lo, hi);
        EXPECT_EQ(s.model.element(1).leftThumb, before.leftThumb) << lo << "-" << hi;
        EXPECT_EQ(s.model.element(1).rightThumb, before.rightThumb) << lo << "-" << hi;
        EXPECT_EQ(s.model.element(1).bar, before.bar) << lo << "-" << hi;
    }
}

// Thumbs are 195 twips wide but a unit is only 36, so close values make the thumbs overlap. The
// positions must still follow the values, here 1044 and 1080, because they are read back into
// values later.
TEST(SliderLayout, OverlappingThumbsHideTheBar) {
    Slider s;
    s.set({{29, 30}});
    const SliderElement& e = s.model.element(1);
    EXPECT_DOUBLE_EQ(e.rightThumb.left - e.leftThumb.left, 36);
    // The gap is 36 - 195 = -159: the bar's width is 0, never negative.
    EXPECT_DOUBLE_EQ(e.bar.width, 0);
    // The bar keeps its usual left edge even at zero width, so it lies to the right of the right
    // thumb's left edge.
    EXPECT_DOUBLE_EQ(e.bar.left, e.leftThumb.left + 195);
}

TEST(SliderLayout, LoweringMaxLeavesThumbsUntilPlacedAgain) {
    Slider s;
    const SliderElement before = s.model.element(1);
    // Changing Max recomputes the unit width and raises Resize but does not place the thumbs.
    // Until they are placed again, their positions belong to the old width of 36, and reading them
    // with the new 44 would give other values: 2160 / 44 rounds down to 49.
    s.model.setMax(50);
    EXPECT_EQ(s.view.take(), std::vector<std::string>{"Resize"});
    EXPECT_EQ(s.model.UnitWidth(), 44);  // floor(2210 / 50)
    EXPECT_EQ(s.model.element(1).leftThumb.left, before.leftThumb.left);
    EXPECT_EQ(s.model.element(1).rightThumb.left, before.rightThumb.left);
    EXPECT_EQ(s.model.high(1), 60);  // the row keeps the old values
    // Init_Slider rebuilds the single row from the current scale and places it, which brings
    // table, thumbs and unit width back into step.
    s.model.Init_Slider();
    EXPECT_EQ(s.model.element(1).rightThumb.left, 50 * 44);
    EXPECT_EQ(s.model.high(1), 50);

    Slider t;
    t.model.setMax(50);
    // Showing the control has the same effect as Init_Slider here, so a Max set beforehand is
    // taken up at that point.
    t.model.showHandling();
    EXPECT_EQ(t.model.element(1).rightThumb.left, 50 * 44);
    EXPECT_EQ(t.model.high(1), 50);
}

// Width 3000 gives floor(2795 / 60) = 46 twips per unit. Thumbs sit on exact multiples of it, so
// rounding down on the way back loses nothing. The ranges include two that share the value 7 and
// one only a single unit long.
TEST(SliderLayout, ReadingBackAfterPlacingGivesTheSameTable) {
    Slider s(3000);
    s.set({{1, 7}, {7, 19}, {25, 26}, {40, 60}});
    const RangeTable placed = s.model.rangeTable();
    s.model.PlaceAllSliders();
    s.model.ReadRangesFromThumbs();
    EXPECT_EQ(s.model.rangeTable(), placed);
}

TEST(SliderLayout, ResizeSetsTrackAndPlacesAllAndRaisesResize) {
    Slider s;
    s.set({{5, 10}, {20, 30}});
    // Setting the size only stores it; resizeHandling does the layout. The new width gives
    // floor((2535 - 205) / 60) = 38, and the track height is the control height less 10.
    s.model.setControlSize(2415 + 120, 300);
    s.model.resizeHandling();
    EXPECT_EQ(s.view.take(), std::vector<std::string>{"Resize"});
    EXPECT_EQ(s.model.UnitWidth(), 38);
    EXPECT_DOUBLE_EQ(s.model.track().height, 290);
    EXPECT_DOUBLE_EQ(s.model.element(2).leftThumb.left, 20 * 38);
    EXPECT_DOUBLE_EQ(s.model.element(2).bar.height, 290);
}

TEST(SliderLayout, NoUnitWidthKeepsThePreviousLayout) {
    Slider s;
    s.set({{10, 40}});
    const SliderElement before = s.model.element(1);
    const TwipRect track = s.model.track();
    // Too narrow for one twip per unit.
    s.model.setControlSize(264, 255);
    s.model.resizeHandling();
    // Resize is raised even though the layout could not change, so a listener cannot take the
    // event as proof of a new unit width.
    EXPECT_EQ(s.view.take(), std::vector<std::string>{"Resize"});
    EXPECT_EQ(s.model.UnitWidth(), 36);
    EXPECT_EQ(s.model.track(), track);
    EXPECT_EQ(s.model.element(1).leftThumb, before.leftThumb);
    // Max <= Min: no division, the layout stays; positions still read back.
    s.model.setControlSize(2415, 255);
    s.model.setMax(0);
    EXPECT_EQ(s.model.UnitWidth(), 36);
    s.model.setMax(-5);
    EXPECT_EQ(s.model.UnitWidth(), 36);
    // Reading a position needs only Min and the kept unit width: 0 + 360 / 36 = 10. Max has no
    // part in it, so a Max below Min does no harm here.
    EXPECT_EQ(s.model.ValueAtPosition(360), 10);
    s.model.setMax(60);
    EXPECT_EQ(s.model.UnitWidth(), 36);
}

// With no earlier layout to fall back on, the unit width stays 0. The conversions must test for
// that before dividing, and the mouse handlers and AddSliderAt have to get through the same state.
TEST(SliderLayout, NeverLaidOutControlDividesByNothing) {
    msslider::testing::RecordingView view;
    MSSliderModel model(&view);
    EXPECT_EQ(model.UnitWidth(), 0);
    model.setControlSize(100, 255);  // too narrow from the start
    model.resizeHandling();
    EXPECT_EQ(model.UnitWidth(), 0);
    EXPECT_EQ(model.ValueAtPosition(1234), 0);  // every position reads as Min
    EXPECT_EQ(model.UnitsOfDistance(500), 0);
    model.showHandling();
    model.thumbPressed();
    model.leftThumbMoved(1, 50);
    model.barMoved(1, 50);
    model.released(1);
    model.AddSliderAt(77);
    SUCCEED();
}

// Checks that sizes are carried over to elements created after the first. The thumb width stays at
// 195 and the height matches the track's 245, whichever row the element shows.
TEST(SliderLayout, NewElementsCopyElementOneAndFollowTheTrack) {
    Slider s;
    s.set({{5, 10}, {20, 30}, {40, 50}});
    for (int i = 1; i <= 3; ++i) {
        EXPECT_DOUBLE_EQ(s.model.element(i).leftThumb.width, 195);
        EXPECT_DOUBLE_EQ(s.model.element(i).rightThumb.height, 245);
        EXPECT_TRUE(s.model.element(i).visible);
    }
}
