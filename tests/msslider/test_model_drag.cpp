// Drag rules, additions, removals and merges of the range slider model, at the main window's
// design size (UnitWidth 36, thumbs 195 twips wide, scale 0..60).
#include <gtest/gtest.h>

#include "ModelHarness.h"

using namespace msslider;
using msslider::testing::Slider;
using Ranges = std::vector<std::pair<int32_t, int32_t>>;
using Log = std::vector<std::string>;

namespace {

enum class Part { Left, Right };

// One row of the thumb table: from the start ranges, one thumb of one slider (counted from 1) is
// pressed and moved once. Each row runs twice, with the jump bounded and unbounded.
struct ThumbCase {
    const char* name;
    Ranges start;
    int slider;
    Part part;
    // May lie off the scale: -5 and 75 stand for a pointer dragged past the ends of 0..60.
    int32_t pointerValue;     // the value under the pointer at the move
    Ranges expected;          // with the bounded jump (the default)
    Ranges expectedOriginal;  // with the original three-unit jump; empty = same as expected
    Log events;
};

// GoogleTest finds this overload through the argument's namespace and shows the row's name in its
// output in place of a dump of the struct.
void PrintTo(const ThumbCase& c, std::ostream* os) {
    *os << c.name;
}

class ThumbRuleTable : public ::testing::TestWithParam<ThumbCase> {};

// Plays one row on a fresh slider and compares ranges, events and the Touched flag. set() empties
// the event log after placing the sliders, so the log holds just what the drag caused.
void runThumbCase(const ThumbCase& c, bool keepOnScale) {
    Slider s;
    s.model.setKeepOnScale(keepOnScale);
    s.set(c.start);
    if (c.part == Part::Left)
        s.dragLeftTo(c.slider, c.pointerValue);
    else
        s.dragRightTo(c.slider, c.pointerValue);
    // An empty expectedOriginal can stand for "same as expected" because a slider list in these
    // tables has at least one range.
    const Ranges& expected =
        keepOnScale || c.expectedOriginal.empty() ? c.expected : c.expectedOriginal;
    EXPECT_EQ(s.ranges(), expected);
    EXPECT_EQ(s.view.take(), c.events);
    EXPECT_TRUE(s.model.Touched()) << "a thumb move sets Touched, even one that moves nothing";
    // What is stored is what the thumbs show.
    for (int i = 1; i <= s.model.sliderCount(); ++i) {
        // The model holds a range in three places that must agree after a move: the stored low and
        // high, the thumb positions they are read back from, and Value(), where side 1 is the low
        // end and side 2 the high end. After a merge the loop covers the sliders that remain.
        EXPECT_EQ(s.model.lowFromThumb(i), s.model.low(i));
        EXPECT_EQ(s.model.highFromThumb(i), s.model.high(i));
        EXPECT_EQ(s.model.Value().at(i, 1), s.model.low(i));
        EXPECT_EQ(s.model.Value().at(i, 2), s.model.high(i));
    }
}

// Here a jump stops at the scale end or at the neighbour. For 1..2 with the left thumb dragged to
// 10, the jump gives 2 - 3 = -1, which is held at 0.
TEST_P(ThumbRuleTable, BoundedJump) {
    runThumbCase(GetParam(), true);
}
// Here the jump is three units whatever lies there. For 11..12 next to 5..10, the left thumb goes
// to 12 - 3 = 9, which is inside the neighbour.
TEST_P(ThumbRuleTable, OriginalJump) {
    runThumbCase(GetParam(), false);
}

// A move raises scroll even when it is refused and the ranges stay as they were, so most rows
// expect this log.
const Log kScroll{"scroll"};
// A merge removes the element with the highest number, whichever two sliders joined, then raises
// Change twice and scroll last. With three sliders the first entry is therefore "destroy 3".
const Log kMerge{"destroy 2", "Change", "Change", "scroll"};

// The rows turn on the difference between reaching a limit and passing it. On its partner's value
// a thumb stays put, but beyond it the thumb jumps to three units from the partner: for 10..40 the
// left thumb at 40 leaves 10, and at 45 gives 40 - 3 = 37. For a neighbour it is the reverse:
// landing exactly on its end merges the two, while going past it changes nothing. A jump that ends
// on a neighbour touches it without merging, as in 5..8 beside 8..12.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThumbRuleTable,
    ::testing::Values(
        ThumbCase{"left_to_12", {{10, 40}}, 1, Part::Left, 12, {{12, 40}}, {}, kScroll},
        ThumbCase{"left_to_39", {{10, 40}}, 1, Part::Left, 39, {{39, 40}}, {}, kScroll},
        ThumbCase{
            "left_onto_partner_stays", {{10, 40}}, 1, Part::Left, 40, {{10, 40}}, {}, kScroll},
        ThumbCase{
            "left_past_partner_jumps_3", {{10, 40}}, 1, Part::Left, 45, {{37, 40}}, {}, kScroll},
        ThumbCase{
            "left_beyond_max_jumps_3", {{10, 40}}, 1, Part::Left, 70, {{37, 40}}, {}, kScroll},
        ThumbCase{"left_below_min_clamps", {{10, 40}}, 1, Part::Left, -5, {{0, 40}}, {}, kScroll},
        ThumbCase{"left_to_min", {{10, 40}}, 1, Part::Left, 0, {{0, 40}}, {}, kScroll},
        ThumbCase{"left_jump_near_min", {{2, 4}}, 1, Part::Left, 10, {{1, 4}}, {}, kScroll},
        // The original jump puts the thumb at -1 and stores it; the bounded one stops at Min.
        ThumbCase{"left_jump_off_scale", {{1, 2}}, 1, Part::Left, 10, {{0, 2}}, {{-1, 2}}, kScroll},
        ThumbCase{"left_jump_over_neighbour",
                  {{5, 10}, {11, 12}},
                  2,
                  Part::Left,
                  20,
                  {{5, 10}, {10, 12}},
                  {{5, 10}, {9, 12}},
                  kScroll},
        ThumbCase{"left_lands_on_neighbour_merges",
                  {{5, 10}, {20, 30}},
                  2,
                  Part::Left,
                  10,
                  {{5, 30}},
                  {},
                  kMerge},
        ThumbCase{"left_short_of_neighbour_stays",
                  {{5, 10}, {20, 30}},
                  2,
                  Part::Left,
                  9,
                  {{5, 10}, {20, 30}},
                  {},
                  kScroll},
        ThumbCase{"left_free_of_neighbour",
                  {{5, 10}, {20, 30}},
                  2,
                  Part::Left,
                  11,
                  {{5, 10}, {11, 30}},
                  {},
                  kScroll},
        ThumbCase{"left_first_of_two_ignores_others",
                  {{5, 10}, {20, 30}},
                  1,
                  Part::Left,
                  -3,
                  {{0, 10}, {20, 30}},
                  {},
                  kScroll},
        ThumbCase{
            "right_onto_partner_stays", {{10, 40}}, 1, Part::Right, 10, {{10, 40}}, {}, kScroll},
        ThumbCase{
            "right_past_partner_jumps_3", {{10, 40}}, 1, Part::Right, 5, {{10, 13}}, {}, kScroll},
        ThumbCase{
            "right_below_min_jumps_3", {{10, 40}}, 1, Part::Right, -4, {{10, 13}}, {}, kScroll},
        ThumbCase{
            "right_beyond_max_clamps", {{10, 40}}, 1, Part::Right, 75, {{10, 60}}, {}, kScroll},
        ThumbCase{"right_to_33", {{10, 40}}, 1, Part::Right, 33, {{10, 33}}, {}, kScroll},
        ThumbCase{"right_jump_off_scale",
                  {{58, 59}},
                  1,
                  Part::Right,
                  50,
                  {{58, 60}},
                  {{58, 61}},
                  kScroll},
        ThumbCase{"right_jump_over_neighbour",
                  {{5, 6}, {8, 12}},
                  1,
                  Part::Right,
                  2,
                  {{5, 8}, {8, 12}},
                  {{5, 8}, {8, 12}},
                  kScroll},
        ThumbCase{"right_jump_over_neighbour_2",
                  {{5, 6}, {7, 12}},
                  1,
                  Part::Right,
                  2,
                  {{5, 7}, {7, 12}},
                  {{5, 8}, {7, 12}},
                  kScroll},
        ThumbCase{"right_lands_on_neighbour_merges",
                  {{5, 10}, {20, 30}},
                  1,
                  Part::Right,
                  20,
                  {{5, 30}},
                  {},
                  kMerge},
        ThumbCase{"right_past_neighbour_stays",
                  {{5, 10}, {20, 30}},
                  1,
                  Part::Right,
                  21,
                  {{5, 10}, {20, 30}},
                  {},
                  kScroll},
        ThumbCase{"right_last_of_two_clamps_at_max",
                  {{5, 10}, {20, 30}},
                  2,
                  Part::Right,
                  90,
                  {{5, 10}, {20, 60}},
                  {},
                  kScroll}));

struct BarCase {
    const char* name;
    Ranges start;
    int slider;
    // A unit is 36 twips and the new position rounds down, not to the nearest unit. So +35 stays,
    // +36 moves one unit right, and -1 already moves one unit left.
    double dx;  // pointer movement in twips from the press
    Ranges expected;
    Ranges expectedOriginal;  // empty = same as expected
    Log events;
};

void PrintTo(const BarCase& c, std::ostream* os) {
    *os << c.name;
}

class BarRuleTable : public ::testing::TestWithParam<BarCase> {};

// Same procedure as for the thumbs, but the bar is pressed at x 100 and moved to 100 + dx, and
// Touched has to stay false.
void runBarCase(const BarCase& c, bool keepOnScale) {
    Slider s;
    s.model.setKeepOnScale(keepOnScale);
    s.set(c.start);
    s.dragBarBy(c.slider, c.dx);
    const Ranges& expected =
        keepOnScale || c.expectedOriginal.empty() ? c.expected : c.expectedOriginal;
    EXPECT_EQ(s.ranges(), expected);
    EXPECT_EQ(s.view.take(), c.events);
    EXPECT_FALSE(s.model.Touched()) << "a bar drag does not set Touched";
}

TEST_P(BarRuleTable, Bounded) {
    runBarCase(GetParam(), true);
}
TEST_P(BarRuleTable, Original) {
    runBarCase(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BarRuleTable,
    ::testing::Values(
        BarCase{"right_100_twips", {{10, 40}}, 1, 100, {{12, 42}}, {}, kScroll},
        BarCase{"left_1_twip", {{10, 40}}, 1, -1, {{9, 39}}, {}, kScroll},
        BarCase{"right_35_twips_stays", {{10, 40}}, 1, 35, {{10, 40}}, {}, kScroll},
        BarCase{"right_36_twips", {{10, 40}}, 1, 36, {{11, 41}}, {}, kScroll},
        BarCase{"past_left_end", {{10, 40}}, 1, -5000, {{0, 30}}, {}, kScroll},
        BarCase{"past_right_end", {{10, 40}}, 1, 5000, {{30, 60}}, {}, kScroll},
        BarCase{
            "last_onto_neighbour_merges", {{5, 10}, {20, 30}}, 2, -10 * 36, {{5, 20}}, {}, kMerge},
        BarCase{"last_past_neighbour_stays",
                {{5, 10}, {20, 30}},
                2,
                -11 * 36,
                {{5, 10}, {20, 30}},
                {},
                kScroll},
        BarCase{
            "first_onto_neighbour_merges", {{5, 10}, {20, 30}}, 1, 10 * 36, {{15, 30}}, {}, kMerge},
        BarCase{"first_free", {{5, 10}, {20, 30}}, 1, 5 * 36, {{10, 15}, {20, 30}}, {}, kScroll},
        BarCase{"first_past_neighbour_stays",
                {{5, 10}, {20, 30}},
                1,
                12 * 36,
                {{5, 10}, {20, 30}},
                {},
                kScroll},
        BarCase{"middle_free",
                {{5, 10}, {20, 30}, {40, 50}},
                2,
                5 * 36,
                {{5, 10}, {25, 35}, {40, 50}},
                {},
                kScroll},
        BarCase{"middle_onto_right_neighbour",
                {{5, 10}, {20, 30}, {40, 50}},
                2,
                10 * 36,
                {{5, 10}, {30, 50}},
                {},
                Log{"destroy 3", "Change", "Change", "scroll"}},
        BarCase{"middle_onto_left_neighbour",
                {{5, 10}, {20, 30}, {40, 50}},
                2,
                -10 * 36,
                {{5, 20}, {40, 50}},
                {},
                Log{"destroy 3", "Change", "Change", "scroll"}},
        BarCase{"middle_blocked",
                {{5, 10}, {20, 30}, {40, 50}},
                2,
                12 * 36,
                {{5, 10}, {20, 30}, {40, 50}},
                {},
                kScroll},
        // Pushed past a scale end in one move: the original clamp lands on the neighbour.
        BarCase{"last_past_left_end",
                {{5, 10}, {20, 30}},
                2,
                -1000,
                {{5, 10}, {20, 30}},
                {{5, 10}, {0, 10}},
                kScroll},
        BarCase{"first_past_right_end",
                {{5, 10}, {20, 30}},
                1,
                2000,
                {{5, 10}, {20, 30}},
                {{55, 60}, {20, 30}},
                kScroll},
        BarCase{"first_of_two_past_left_end",
                {{5, 10}, {20, 30}},
                1,
                -1000,
                {{0, 5}, {20, 30}},
                {},
                kScroll}));

}  // namespace

// The pointer's x counts from the left edge of the thumb. That edge is at 360, so the pointer is
// at 457 on the track, and 457 / 36 = 12.7 rounds down to 12.
TEST(SliderDrag, PressAt97OnTheLeftThumbMovesItTo12) {
    Slider s;
    s.set({{10, 40}});
    EXPECT_EQ(s.model.element(1).leftThumb.left, 360);
    // -1 is off the scale, so it remains visible if no Scroll arrives. The handler reads Value()
    // during the event, which proves that the new value is stored before Scroll is raised.
    int32_t seen = -1;
    s.view.onEvent = [&](SliderEvent e) {
        if (e == SliderEvent::Scroll)
            seen = s.model.Value().at(1, 1);
    };
    s.model.thumbPressed();
    EXPECT_TRUE(s.model.Dragging());
    // The press alone starts the drag; Touched waits for the first thumb move.
    EXPECT_FALSE(s.model.Touched());
    s.model.leftThumbMoved(1, 97);
    EXPECT_EQ(seen, 12);
    EXPECT_TRUE(s.model.Touched());
    EXPECT_EQ(s.model.low(1), 12);
}

// The moves are large enough to change the range if they were accepted: 500 twips is more than 13
// units. Without a press they raise no event, and neither does the release.
TEST(SliderDrag, MovesWithoutAPressDoNothing) {
    Slider s;
    s.set({{10, 40}});
    s.model.leftThumbMoved(1, 500);
    s.model.rightThumbMoved(1, -500);
    s.model.barMoved(1, 500);
    s.model.released(1);
    EXPECT_EQ(s.ranges(), (Ranges{{10, 40}}));
    EXPECT_TRUE(s.view.take().empty());
    EXPECT_FALSE(s.model.Touched());
}

TEST(SliderDrag, ValueFollowsEveryScrollOfABarDrag) {
    Slider s;
    s.set({{10, 40}});
    std::vector<std::pair<int32_t, int32_t>> seen;
    s.view.onEvent = [&](SliderEvent e) {
        if (e == SliderEvent::Scroll)
            seen.push_back({s.model.Value().at(1, 1), s.model.Value().at(1, 2)});
    };
    // The anchor stays at 50 for the whole drag, and each move adds its distance from the anchor
    // to where the bar is now. So 10..40 goes to 12..42, then 11..41, and the two long moves stop
    // at the ends with the width of 30 kept.
    s.model.barPressed(50);
    EXPECT_EQ(s.model.DragAnchorX(), 50);
    // The bar moves under the pointer: x is measured from the bar, which has moved.
    s.model.barMoved(1, 50 + 100);   // +2 units
    s.model.barMoved(1, 50 - 1);     // -1 unit
    s.model.barMoved(1, 50 - 5000);  // to the left end
    s.model.barMoved(1, 50 + 5000);  // to the right end
    EXPECT_EQ(seen, (Ranges{{12, 42}, {11, 41}, {0, 30}, {30, 60}}));
}

TEST(SliderDrag, ReleaseRaisesOneChangeAndStoresTheRangeShown) {
    Slider s;
    s.set({{10, 40}});
    s.dragRightTo(1, 33);
    // Overwriting Value() here means that the 33 found after the release can come from the release
    // alone, not from the move before it.
    s.model.setValue(SliderValue::integer(0));  // the release stores again
    s.model.released(1);
    EXPECT_EQ(s.view.take(), (Log{"scroll", "Change"}));
    EXPECT_FALSE(s.model.Dragging());
    EXPECT_EQ(s.model.Value().at(1, 2), 33);
    // The first release ended the drag, so a second one has nothing to report.
    s.model.released(1);
    EXPECT_TRUE(s.view.take().empty());
}

TEST(SliderDrag, AMergeEndsTheDragAndTheReleaseRaisesNothing) {
    Slider s;
    s.set({{5, 10}, {20, 30}});
    // The left thumb of 20..30 lands on 10, the high end of its neighbour, and the two become
    // 5..30.
    s.dragLeftTo(2, 10);
    EXPECT_EQ(s.ranges(), (Ranges{{5, 30}}));
    // The merge renumbers the sliders, so a drag that went on could move the wrong one. The model
    // ends it at once, and a new press is needed for the next move.
    EXPECT_FALSE(s.model.Dragging());
    EXPECT_EQ(s.view.take(), kMerge);
    // Further moves of the same drag (its element is gone) and the release do nothing.
    s.model.leftThumbMoved(1, 200);
    s.model.leftThumbMoved(2, 200);
    s.model.released(2);
    s.model.released(1);
    EXPECT_TRUE(s.view.take().empty());
    EXPECT_EQ(s.ranges(), (Ranges{{5, 30}}));
}

TEST(SliderDrag, ASecondPressDoesNotReplaceTheAnchor) {
    Slider s;
    s.set({{10, 40}});
    s.model.barPressed(100);
    // Neither another bar press nor a thumb press may move the anchor during a drag. With an
    // anchor of 300, the move to 136 would count as 164 twips to the left and take the bar to
    // 5..35 instead of 11..41.
    s.model.barPressed(300);
    s.model.thumbPressed();
    EXPECT_EQ(s.model.DragAnchorX(), 100);
    s.model.barMoved(1, 100 + 36);
    EXPECT_EQ(s.ranges(), (Ranges{{11, 41}}));
}

// Halves go to the even neighbour: 100.5 gives 100 and 101.5 gives 102. Rounding halves up would
// give 101 for the first.
TEST(SliderDrag, AnchorIsRoundedHalfToEven) {
    Slider s;
    s.model.barPressed(100.5);
    EXPECT_EQ(s.model.DragAnchorX(), 100);
    // The release is needed because a press during a drag leaves the anchor as it is.
    s.model.released(1);
    s.model.barPressed(101.5);
    EXPECT_EQ(s.model.DragAnchorX(), 102);
}

TEST(SliderDrag, BoundedJumpKeepsEveryStoredValueOnTheScale) {
    // Every start range and pointer position of a small scale: no stored value leaves it.
    for (int lo = 0; lo < 8; ++lo) {
        for (int hi = lo + 1; hi <= 8; ++hi) {
            // The pointer runs three units past both ends of the 0..8 scale, so clamping, the
            // partner jump and plain moves are all met.
            for (int v = -3; v <= 11; ++v) {
                for (Part part : {Part::Left, Part::Right}) {
                    // A new slider for each case keeps one drag from affecting the next. The
                    // bounded jump is the default, so it isn't switched on here.
                    Slider s(2415, 255, 0, 8);
                    s.set({{lo, hi}});
                    if (part == Part::Left)
                        s.dragLeftTo(1, v);
                    else
                        s.dragRightTo(1, v);
                    const auto r = s.ranges()[0];
                    EXPECT_LE(0, r.first);
                    // The low end must stay strictly below the high end: no drag may shrink a
                    // range to nothing.
                    EXPECT_LT(r.first, r.second);
                    EXPECT_LE(r.second, 8) << lo << "-" << hi << " v " << v;
                }
            }
        }
    }
}

TEST(SliderAdd, RightClickOnBareTrackAddsAOneUnitSlider) {
    struct {
        const char* name;
        Ranges start;
        double x;
        int button;
        Ranges expected;
        Log events;
    } cases[] = {
        {"after", {{0, 20}}, 1000, 2, {{0, 20}, {27, 28}}, {"create 2", "Change"}},
        {"strip_right_of_full_slider", {{0, 60}}, 2400, 2, {{0, 60}}, {}},
        {"before_first", {{20, 40}}, 100, 2, {{2, 3}, {20, 40}}, {"create 2", "Change"}},
        {"left_button", {{0, 20}}, 1000, 1, {{0, 20}}, {}},
        {"middle_button", {{0, 20}}, 1000, 4, {{0, 20}}, {}},
        {"touching_not_merged",
         {{0, 20}},
         20 * 36 + 5,
         2,
         {{0, 20}, {20, 21}},
         {"create 2", "Change"}},
        {"clamped_below_min", {{20, 40}}, -50, 2, {{0, 1}, {20, 40}}, {"create 2", "Change"}},
        {"clamped_at_max", {{0, 20}}, 60 * 36 + 10, 2, {{0, 20}, {59, 60}}, {"create 2", "Change"}},
        {"between",
         {{5, 10}, {20, 30}},
         15 * 36,
         2,
         {{5, 10}, {15, 16}, {20, 30}},
         {"create 3", "Change"}},
        {"inside", {{5, 10}, {20, 30}}, 25 * 36, 2, {{5, 10}, {20, 30}}, {}},
    };
    for (const auto& c : cases) {
        Slider s;
        s.set(c.start);
        s.model.trackPressed(c.button, c.x);
        EXPECT_EQ(s.ranges(), c.expected) << c.name;
        EXPECT_EQ(s.view.take(), c.events) << c.name;
        // Adding raises Change without scroll and, like a bar drag, leaves Touched alone.
        EXPECT_FALSE(s.model.Touched()) << c.name;
        for (int i = 1; i <= s.model.sliderCount(); ++i) {
            // A range inserted in front shifts the later ones up by one element, so every thumb is
            // checked, not just those of the new slider.
            EXPECT_EQ(s.model.lowFromThumb(i), s.model.low(i)) << c.name << " element " << i;
            EXPECT_TRUE(s.model.element(i).visible);
        }
    }
}

TEST(SliderAdd, ValueReportsTheNewFirstSlider) {
    Slider s;
    s.set({{20, 40}});
    // 100 twips falls in unit 2, left of 20..40, so the new range becomes slider 1 and the old one
    // slider 2. Value() has to follow that renumbering.
    s.model.trackPressed(2, 100);
    EXPECT_EQ(s.model.Value().at(1, 1), 2);
    EXPECT_EQ(s.model.Value().at(1, 2), 3);
    EXPECT_EQ(s.model.Value().at(2, 1), 20);
}

TEST(SliderRemove, DeleteKeyOnABar) {
    Slider s;
    s.set({{5, 10}, {20, 30}, {40, 50}});
    s.model.barKeyReleased(2, 45);  // Insert: nothing
    EXPECT_TRUE(s.view.take().empty());
    s.model.barKeyReleased(2, MSSliderModel::kKeyDelete);
    EXPECT_EQ(s.ranges(), (Ranges{{5, 10}, {40, 50}}));
    // The element destroyed is the last one, not the one the key was pressed on. The ranges after
    // the removed one move down, so element 2 now has to show 40..50.
    EXPECT_EQ(s.view.take(), (Log{"destroy 3", "Change"}));
    EXPECT_EQ(s.model.lowFromThumb(2), 40);
    s.model.barKeyReleased(1, MSSliderModel::kKeyDelete);
    // Clears the events of the second removal, so that the final check sees just the refused one.
    s.view.take();
    s.model.barKeyReleased(1, MSSliderModel::kKeyDelete);  // the only slider stays
    EXPECT_EQ(s.ranges(), (Ranges{{40, 50}}));
    EXPECT_TRUE(s.view.take().empty());
}

TEST(SliderDrag, AMoveTouchesOnlyItsOwnSlider) {
    Slider s;
    s.set({{5, 10}, {20, 30}, {40, 50}});
    // Placing the sliders may count as moves too, and set() clears the log but not this counter.
    s.view.elementMoves = 0;
    s.dragLeftTo(2, 22);
    EXPECT_EQ(s.view.elementMoves, 1);
    // The thumb press above is still in effect, since nothing released it, so the bar accepts the
    // move without a press of its own.
    s.model.barMoved(2, 36);  // one unit right of the default anchor 0
    EXPECT_EQ(s.view.elementMoves, 2);
    // The left thumb made 20..30 into 22..30, and the bar then moved both ends by one unit; the
    // neighbours are as they were.
    EXPECT_EQ(s.ranges(), (Ranges{{5, 10}, {23, 31}, {40, 50}}));
}
