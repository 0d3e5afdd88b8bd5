// The range table, the Value copy and the methods that reset or take over the sliders.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "ModelHarness.h"

using namespace msslider;
using msslider::testing::RecordingView;
using msslider::testing::Slider;
using Ranges = std::vector<std::pair<int32_t, int32_t>>;
using Log = std::vector<std::string>;

// Before the first show the table already holds one full-scale row, yet Value is still empty and
// nothing is laid out. Row 0 and column 0 are fillers, so slider i is row i, with its low end in
// column 1 and its high end in column 2.
TEST(SliderTable, CreationState) {
    RecordingView view;
    MSSliderModel m(&view);
    EXPECT_EQ(m.Min(), 0);
    EXPECT_EQ(m.Max(), 60);
    EXPECT_EQ(m.LargeChange(), 0);
    EXPECT_EQ(m.SmallChange(), 0);
    EXPECT_EQ(m.NumSliders(), 1);
    EXPECT_EQ(m.rangeTable(), (RangeTable{{0, 0, 0}, {0, 0, 60}}));
    EXPECT_TRUE(m.Value().isEmpty());
    EXPECT_FALSE(m.Touched());
    EXPECT_FALSE(m.Dragging());
    EXPECT_EQ(m.UnitWidth(), 0);
    EXPECT_EQ(m.DragAnchorX(), 0);
    EXPECT_THROW(m.Value().at(1, 1), std::out_of_range);
}

// Value has the same shape as the table, fillers included, so at(0, 0) is readable. Access past
// the last row or past column 2 throws rather than returning a default.
TEST(SliderTable, ShowMakesValueTheTable) {
    Slider s;
    const SliderValue& v = s.model.Value();
    ASSERT_TRUE(v.isArray());
    EXPECT_EQ(v.upperBound(), 1);
    EXPECT_EQ(v.at(1, 1), 0);
    EXPECT_EQ(v.at(1, 2), 60);
    EXPECT_EQ(v.at(0, 0), 0);
    EXPECT_THROW(v.at(2, 1), std::out_of_range);
    EXPECT_THROW(v.at(1, 3), std::out_of_range);
}

// The caller's object is a snapshot: StoreRange changes the model's Value but not a copy taken
// earlier. The declaration of earlier must stay a value, since a reference would show the new
// numbers.
TEST(SliderTable, ACopyHandedOutDoesNotFollowLaterWrites) {
    Slider s;
    const SliderValue earlier = s.model.Value();
    s.model.StoreRange(1, 10, 20);
    EXPECT_EQ(earlier.at(1, 1), 0);
    EXPECT_EQ(s.model.Value().at(1, 1), 10);
    EXPECT_EQ(s.model.Value().at(1, 2), 20);
}

// Value is output only as far as the sliders go. Writing a cell or replacing the whole value
// changes neither the table nor the thumbs, and the written content lasts only until the next
// table write.
TEST(SliderTable, WritingValueMovesNothingAndIsReplacedByTheNextTableWrite) {
    Slider s;
    s.set({{10, 40}});
    const SliderElement before = s.model.element(1);
    s.model.setValueCell(1, 1, 33);
    EXPECT_EQ(s.model.Value().at(1, 1), 33);
    EXPECT_EQ(s.model.low(1), 10);
    EXPECT_EQ(s.model.element(1).leftThumb, before.leftThumb);
    s.model.setValue(SliderValue::integer(7));
    EXPECT_EQ(s.model.Value().kind(), SliderValue::Kind::Integer);
    // Value holds a plain integer at this point. The drag writes the table, which turns Value back
    // into an array with the low end 12.
    s.dragLeftTo(1, 12);
    EXPECT_EQ(s.model.Value().at(1, 1), 12);
    s.model.setValue(SliderValue{});
    s.model.Init_Slider();
    EXPECT_EQ(s.model.Value().at(1, 1), 0);
}

// Ranges in table order, the value to look up and the expected row; -1 stands for no free place.
struct SlotCase {
    Ranges ranges;
    int32_t v;
    int expected;
};

class FindInsertSlotTable : public ::testing::TestWithParam<SlotCase> {};

// The result is the row a new slider starting at v would take. Ends count as free: with 20 to 40,
// the value 20 gives row 1 and 40 gives row 2, but 21 lies strictly inside and gives -1. Past the
// last range the result is one more than the number of rows.
TEST_P(FindInsertSlotTable, FindsTheRow) {
    Slider s;
    s.set(GetParam().ranges);
    EXPECT_EQ(s.model.FindInsertSlot(GetParam().v), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindInsertSlotTable,
    ::testing::Values(SlotCase{{{20, 40}}, 2, 1}, SlotCase{{{20, 40}}, 20, 1},
                      SlotCase{{{20, 40}}, 21, -1}, SlotCase{{{20, 40}}, 40, 2},
                      SlotCase{{{20, 40}}, 59, 2}, SlotCase{{{0, 60}}, 59, -1},
                      SlotCase{{{0, 60}}, 0, 1}, SlotCase{{{5, 10}, {20, 30}}, 10, 2},
                      SlotCase{{{5, 10}, {20, 30}}, 15, 2}, SlotCase{{{5, 10}, {20, 30}}, 20, 2},
                      SlotCase{{{5, 10}, {20, 30}}, 25, -1}, SlotCase{{{5, 10}, {20, 30}}, 7, -1},
                      SlotCase{{{5, 10}, {20, 30}}, 30, 3}, SlotCase{{{5, 10}, {20, 30}}, 4, 1},
                      SlotCase{{{5, 10}, {20, 30}, {40, 50}}, 35, 3},
                      SlotCase{{{5, 10}, {20, 30}, {40, 50}}, 45, -1}));

// Only rows shift on an insert. The new element is created at the end whatever p is, because
// element i shows row i. Valid positions run from 1 to the number of sliders plus one, which
// appends.
TEST(SliderTable, InsertSliderShiftsRowsAndCreatesTheLastElement) {
    struct {
        int p;
        Ranges expected;
    } cases[] = {
        {1, {{1, 2}, {5, 10}, {20, 30}}},
        {2, {{5, 10}, {1, 2}, {20, 30}}},
        {3, {{5, 10}, {20, 30}, {1, 2}}},
    };
    for (const auto& c : cases) {
        Slider s;
        s.set({{5, 10}, {20, 30}});
        // The range 1 to 2 is out of order for p = 2 and 3 and is stored all the same, so keeping
        // the rows sorted is up to the caller, for example through FindInsertSlot.
        s.model.InsertSlider(c.p, 1, 2);
        EXPECT_EQ(s.ranges(), c.expected) << "p " << c.p;
        EXPECT_EQ(s.model.NumSliders(), 3);
        EXPECT_EQ(s.model.elementCount(), 3);
        EXPECT_TRUE(s.model.element(3).visible);
        EXPECT_EQ(s.model.Value().upperBound(), 3);
        EXPECT_EQ(s.model.Value().at(c.p, 1), 1);
        EXPECT_EQ(s.view.take(), Log{"create 3"}) << "no event";
    }
}

TEST(SliderTable, RemoveSliderShiftsRowsDestroysTheLastElementAndRaisesChange) {
    for (int p = 1; p <= 3; ++p) {
        Slider s;
        s.set({{5, 10}, {20, 30}, {40, 50}});
        Ranges expected = {{5, 10}, {20, 30}, {40, 50}};
        expected.erase(expected.begin() + (p - 1));
        s.model.RemoveSlider(p);
        EXPECT_EQ(s.ranges(), expected);
        EXPECT_EQ(s.model.NumSliders(), 2);
        EXPECT_EQ(s.model.elementCount(), 2);
        // The last element goes even when row 1 is removed, since the rows above p move down by
        // one. The element is destroyed before Change is raised, so a listener already sees the
        // smaller set.
        EXPECT_EQ(s.view.take(), (Log{"destroy 3", "Change"}));
        // Element i shows row i again.
        EXPECT_EQ(s.model.lowFromThumb(2), expected[1].first);
        EXPECT_EQ(s.model.highFromThumb(2), expected[1].second);
    }
}

// Merging 5 to 10 with 10 to 30 gives 5 to 30, and the row behind them moves up. The log begins
// with the same pair that a single RemoveSlider produces, and one more Change follows it.
TEST(SliderTable, MergeKeepsLowOfTheFirstAndHighOfTheSecondAndRaisesChangeTwice) {
    Slider s;
    s.set({{5, 10}, {10, 30}, {40, 50}});
    s.model.MergeSliders(1, 2);
    EXPECT_EQ(s.ranges(), (Ranges{{5, 30}, {40, 50}}));
    EXPECT_EQ(s.view.take(), (Log{"destroy 3", "Change", "Change"}));
}

TEST(SliderTable, InitSliderGoesBackToOneFullSliderWithoutEvents) {
    Slider s;
    s.set({{5, 10}, {20, 30}, {40, 50}});
    s.model.setTouched(true);
    s.model.Init_Slider();
    EXPECT_EQ(s.ranges(), (Ranges{{0, 60}}));
    EXPECT_EQ(s.model.NumSliders(), 1);
    EXPECT_FALSE(s.model.Touched());
    EXPECT_EQ(s.model.Value().upperBound(), 1);
    EXPECT_EQ(s.model.element(1).rightThumb.left, 2160);
    // Elements are destroyed from the highest index down, and element 1 is kept and placed again.
    // No Change is raised although the ranges are new, so code that needs to know must act after
    // its own call.
    EXPECT_EQ(s.view.take(), (Log{"destroy 3", "destroy 2"}));
}

// Copy_Slider replaces the rows and creates or destroys elements to match the count. Unlike
// Init_Slider it leaves Touched as it was.
TEST(SliderTable, CopySliderTakesOverRangesWithoutEvents) {
    Slider s;
    s.model.setTouched(true);
    SliderValue v = SliderValue::array({{0, 0, 0}, {0, 5, 10}, {0, 20, 30}});
    s.model.Copy_Slider(2, v);
    EXPECT_EQ(s.ranges(), (Ranges{{5, 10}, {20, 30}}));
    EXPECT_EQ(s.model.NumSliders(), 2);
    EXPECT_TRUE(s.model.Touched());
    EXPECT_EQ(s.model.element(2).leftThumb.left, 20 * 36);
    EXPECT_TRUE(s.model.element(2).visible);
    EXPECT_EQ(s.view.take(), Log{"create 2"});
    // Taking over fewer sliders destroys the rest.
    s.model.Copy_Slider(1, v);
    EXPECT_EQ(s.ranges(), (Ranges{{5, 10}}));
    EXPECT_EQ(s.view.take(), Log{"destroy 2"});
}

// Halves go to the even neighbour, so 2.5 becomes 2 and 3.5 becomes 4; rounding halves upward
// would fail on 2.5 and 0.5.
TEST(SliderTable, CopySliderRoundsHalvesToEven) {
    struct {
        double in;
        int32_t out;
    } cases[] = {{2.5, 2},   {3.5, 4},   {10.4, 10}, {10.6, 11},
                 {-2.5, -2}, {-3.5, -4}, {0.5, 0},   {59.5, 60}};
    for (auto c : cases) {
        Slider s;
        // The callback gets the row and the side, 1 for low and 2 for high. The high end of 100 is
        // above Max 60 and the negative lows are below Min, yet the low end is still stored:
        // Copy_Slider does not hold the table to the scale.
        s.model.Copy_Slider(1, [&](int, int side) { return side == 1 ? c.in : 100.0; });
        EXPECT_EQ(s.model.low(1), c.out) << c.in;
    }
}

// Input must be read and converted in full before anything is written. With count 3 and an array
// ending at row 1, the first row is good and the failure comes at row 2, but the old table must
// survive.
TEST(SliderTable, CopySliderRejectsBadInputAndChangesNothing) {
    Slider s;
    s.set({{5, 10}, {20, 30}});
    const RangeTable before = s.model.rangeTable();
    EXPECT_THROW(s.model.Copy_Slider(0, [](int, int) { return 1.0; }), std::invalid_argument);
    // 3e9 is above the int32 limit of 2147483647, and NaN has no integer value, so both are
    // refused before the conversion.
    EXPECT_THROW(s.model.Copy_Slider(1, [](int, int) { return 3e9; }), std::invalid_argument);
    EXPECT_THROW(s.model.Copy_Slider(1, [](int, int) { return std::nan(""); }),
                 std::invalid_argument);
    EXPECT_THROW(s.model.Copy_Slider(3, SliderValue::array({{0, 0, 0}, {0, 1, 2}})),
                 std::out_of_range);
    EXPECT_THROW(s.model.Copy_Slider(1, SliderValue::integer(0)), std::out_of_range);
    EXPECT_EQ(s.model.rangeTable(), before);
    EXPECT_EQ(s.model.elementCount(), 2);
    EXPECT_TRUE(s.view.take().empty());
}

// NumSliders is a stored number that can differ from the real count in sliderCount. Code that
// walks the sliders has to use the real count, or it would reach for rows 3 to 5, which do not
// exist.
TEST(SliderTable, NumSlidersWriteStoresTheNumberOnly) {
    Slider s;
    s.set({{5, 10}, {20, 30}});
    s.model.setNumSliders(5);
    EXPECT_EQ(s.model.NumSliders(), 5);
    EXPECT_EQ(s.model.sliderCount(), 2);
    EXPECT_EQ(s.model.elementCount(), 2);
    s.model.PlaceAllSliders();  // works on the sliders that exist
    // Position 540 is value 15, in the gap between 10 and 20, so the new one-unit range becomes
    // row 2. Adding also sets NumSliders from the real count, giving 3 and not 5 + 1.
    s.model.AddSliderAt(15 * 36);
    EXPECT_EQ(s.model.NumSliders(), 3);
    EXPECT_EQ(s.ranges(), (Ranges{{5, 10}, {15, 16}, {20, 30}}));
}

TEST(SliderTable, LargeAndSmallChangeAreStoredOnly) {
    Slider s;
    s.set({{5, 10}});
    s.model.setLargeChange(7);
    s.model.setSmallChange(3);
    EXPECT_EQ(s.model.LargeChange(), 7);
    EXPECT_EQ(s.model.SmallChange(), 3);
    EXPECT_EQ(s.ranges(), (Ranges{{5, 10}}));
    EXPECT_TRUE(s.view.take().empty());
}
