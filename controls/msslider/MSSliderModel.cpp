/*
 * Keeps a set of ranges on one scale in step with the twip positions of the thumbs and bars that
 * show them. Values live in the range table and positions in the element list, and row i and
 * element i belong to the same slider. Placing turns table values into positions; after a move the
 * handlers read the thumbs back into the table, which also refreshes the public value copy. Both
 * directions depend on the unit width, so resizeHandling has to succeed before positions carry
 * information. View calls run synchronously and may re-enter the model, which is why handlers
 * settle their state before raising events.
 */
#include "MSSliderModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "NumberFormat.h"

namespace msslider {

namespace {

// Saturates instead of wrapping: callers compute in 64 bits, so 2147483647 + 3 comes back as
// 2147483647 rather than a negative value.
int32_t clampToInt32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

// Positions read from the thumbs are rounded to a whole twip, halves to the even twip. Most
// positions already are whole twips; they skip the general rounding, which goes through text.
double roundTwip(double x) {
    if (std::floor(x) == x)
        return x;
    // Reached by fractional positions, for example 100.5, which gives 100, and 101.5, which gives
    // 102.
    return numfmt::roundHalfEven(x);
}

}  // namespace

// ---- SliderValue ------------------------------------------------------------------------

SliderValue SliderValue::integer(int16_t value) {
    SliderValue v;
    v.m_kind = Kind::Integer;
    v.m_integer = value;
    return v;
}

SliderValue SliderValue::array(RangeTable rows) {
    SliderValue v;
    v.m_kind = Kind::Array;
    v.m_rows = std::move(rows);
    return v;
}

int32_t SliderValue::at(int slider, int side) const {
    if (!isArray())
        throw std::out_of_range("Value is not an array");
    // Row 0 and column 0 are legal indexes although they carry no range. A value with two sliders
    // has three rows, so slider may be 0 to 2.
    if (slider < 0 || slider >= int(m_rows.size()) || side < 0 || side > 2)
        throw std::out_of_range("Value(" + std::to_string(slider) + ", " + std::to_string(side) +
                                ") is outside the array");
    return m_rows[slider][side];
}

void SliderValue::set(int slider, int side, int32_t value) {
    if (!isArray())
        throw std::out_of_range("Value is not an array");
    // Checked before the write, so a rejected index leaves the value unchanged.
    if (slider < 0 || slider >= int(m_rows.size()) || side < 0 || side > 2)
        throw std::out_of_range("Value(" + std::to_string(slider) + ", " + std::to_string(side) +
                                ") is outside the array");
    m_rows[slider][side] = value;
}

void SliderValue::assignTable(const RangeTable& table) {
    m_kind = Kind::Array;
    // The defaulted comparison looks at this field too, so a leftover integer would make two equal
    // tables compare unequal.
    m_integer = 0;
    m_rows = table;  // reuses the storage when the size is unchanged
}

// ---- construction -----------------------------------------------------------------------

MSSliderModel::MSSliderModel(MSSliderView* view) : m_view(view) {
    // Matches the default scale of 0 to 60. The value copy is not refreshed here, so it stays
    // Empty until the first table write.
    m_table = {RangeRow{0, 0, 0}, RangeRow{0, 0, 60}};
    SliderElement first;
    first.leftThumb = kDesignLeftThumb;
    first.rightThumb = kDesignRightThumb;
    first.bar = kDesignBar;
    first.visible = true;
    // Creates the unused slot 0, so that the push below lands at index 1. Element 1 is later the
    // template for each added element.
    m_elements.resize(1);
    m_elements.push_back(first);
}

void MSSliderModel::raise(SliderEvent event) {
    if (m_view)
        m_view->raise(event);
}

void MSSliderModel::changed(int i) {
    if (m_view)
        m_view->elementChanged(i);
}

// ---- public state -----------------------------------------------------------------------

void MSSliderModel::setMin(int32_t New_Min) {
    m_min = New_Min;
    resizeHandling();
}

void MSSliderModel::setMax(int32_t New_Max) {
    m_max = New_Max;
    resizeHandling();
}

// ---- methods ----------------------------------------------------------------------------

void MSSliderModel::Init_Slider() {
    // Stops at element 1, which has to survive because addElement copies it and the layout takes
    // its thumb widths from it.
    while (elementCount() > 1)
        removeLastElement();
    m_numSliders = 1;
    recreateTable(1);
    m_table[1] = {0, m_min, m_max};
    refreshValue();
    m_touched = false;
    PlaceAllSliders();
}

void MSSliderModel::Copy_Slider(int New_NumSliders,
                                const std::function<double(int, int)>& New_Value) {
    // The upper limit comes from m_numSliders, which is a 16-bit integer.
    if (New_NumSliders < 1 || New_NumSliders > std::numeric_limits<int16_t>::max())
        throw std::invalid_argument("Copy_Slider needs a number of sliders from 1 to 32767");
    // Convert everything first, so that bad input leaves the control as it was.
    RangeTable rows(size_t(New_NumSliders) + 1, RangeRow{0, 0, 0});
    for (int i = 1; i <= New_NumSliders; ++i) {
        for (int side = 1; side <= 2; ++side) {
            const double r = numfmt::roundHalfEven(New_Value(i, side));
            // Written as a negated "inside the range" test so that NaN, for which both comparisons
            // are false, is rejected as well. The test follows the rounding, so 2147483647.4 still
            // fits.
            if (!(r >= double(std::numeric_limits<int32_t>::min()) &&
                  r <= double(std::numeric_limits<int32_t>::max())))
                throw std::invalid_argument("Copy_Slider: value (" + std::to_string(i) + ", " +
                                            std::to_string(side) +
                                            ") does not fit a 32-bit integer");
            rows[i][side] = int32_t(r);
        }
    }
    // Drops the extra elements first, so that those added below are fresh copies of element 1 and
    // not leftovers with old positions.
    while (elementCount() > 1)
        removeLastElement();
    while (elementCount() < New_NumSliders) {
        addElement();
        m_elements.back().visible = true;
        changed(elementCount());
    }
    m_numSliders = int16_t(New_NumSliders);
    // The rows are replaced after the elements exist, so view calls made in the loops above still
    // see the previous table.
    m_table = std::move(rows);
    refreshValue();
    // Stored ranges that PlaceSlider refuses stay in the table, while their elements keep the
    // geometry they had.
    PlaceAllSliders();
}

void MSSliderModel::Copy_Slider(int New_NumSliders, const SliderValue& New_Value) {
    // Reads go through at(), so a value with too few rows throws before anything changes. The
    // model's own Value() can be passed, because its cells are read before refreshValue overwrites
    // it.
    Copy_Slider(New_NumSliders, [&](int i, int side) { return double(New_Value.at(i, side)); });
}

// ---- size and lifecycle -----------------------------------------------------------------

void MSSliderModel::setControlSize(double widthTwips, double heightTwips) {
    // Stores the size without any layout; resizeHandling has to follow for the track and sliders
    // to adapt.
    m_controlWidth = widthTwips;
    m_controlHeight = heightTwips;
}

void MSSliderModel::resizeHandling() {
    if (ComputeUnitWidth()) {
        // The right thumb's left edge at Max lies at units times unit width, so the track needs
        // extra room beyond the scale for the thumb itself. The 64-bit subtraction keeps a scale
        // wider than the int32_t range from overflowing.
        const double width = double(float(m_elements[1].rightThumb.width) * 1.5f) +
                             double(int64_t(m_max) - m_min) * m_unitWidth + 10;
        const double height = m_controlHeight - 10;
        // Has to be compared before m_track is overwritten on the next statement.
        const bool sizeChanged = width != m_track.width || height != m_track.height;
        m_track = {0, 0, width, height};
        if (m_view)
            m_view->trackChanged();
        if (sizeChanged) {
            // The track's own resize handling: every slider spans its full height.
            for (int i = 1; i <= elementCount(); ++i) {
                SliderElement& e = m_elements[i];
                for (TwipRect* r : {&e.leftThumb, &e.rightThumb, &e.bar}) {
                    r->top = 0;
                    r->height = height;
                }
                changed(i);
            }
        }
        if (m_view)
            m_view->repaintTrack();
        // Runs after the unit width and track are settled, since the positions of unchanged values
        // move when the unit width changes.
        PlaceAllSliders();
    }
    // Raised even when no unit width could be computed and the old layout was kept.
    raise(SliderEvent::Resize);
}

void MSSliderModel::showHandling() {
    // Slider 1 is stretched over the whole scale first, because the next call rebuilds the table
    // from the thumbs and would otherwise pick up its earlier position.
    PlaceSlider(1, m_min, m_max);
    ReadRangesFromThumbs();
    raise(SliderEvent::Show);
}

// ---- range table ------------------------------------------------------------------------

void MSSliderModel::recreateTable(int sliders) {
    // Wipes the existing rows and leaves the value copy alone. Callers that need old rows copy
    // them beforehand, and call refreshValue once the new rows are filled.
    m_table.assign(size_t(std::max(sliders, 0)) + 1, RangeRow{0, 0, 0});
}

void MSSliderModel::StoreRange(int i, int32_t low, int32_t high) {
    RangeRow& row = m_table.at(i);
    row[1] = low;
    row[2] = high;
    refreshValue();
}

// Returns the row a new range starting at v would take, or -1 when v lies strictly inside an
// existing range. It relies on rows in ascending order. With ranges 10..20 and 30..40, 5 gives 1,
// 20 and 25 give 2, 40 gives 3 and 15 gives -1.
int MSSliderModel::FindInsertSlot(int32_t v) const {
    const int n = sliderCount();
    if (low(1) >= v)
        return 1;
    if (v >= high(n))
        return n + 1;
    for (int i = 2; i <= n; ++i)
        if (high(i - 1) <= v && v <= low(i))
            return i;
    return -1;
}

void MSSliderModel::InsertSlider(int p, int32_t low, int32_t high) {
    const int n = sliderCount();
    if (p < 1 || p > n + 1)
        return;
    // recreateTable zeroes the rows, so the old ones are kept here to be shifted around the gap at
    // p.
    const RangeTable copy = m_table;
    m_numSliders = int16_t(n + 1);
    // The new element goes to the end of the list while its range goes to row p, so elements and
    // rows disagree until the caller runs PlaceAllSliders.
    addElement();
    const int created = elementCount();
    // Positioned while still hidden, so that it does not show up first at the place copied from
    // element 1.
    PlaceSlider(created, low, high);
    m_elements[created].visible = true;
    changed(created);
    recreateTable(n + 1);
    for (int r = 1; r < p; ++r)
        m_table[r] = copy[r];
    m_table[p] = {0, low, high};
    for (int r = p + 1; r <= n + 1; ++r)
        m_table[r] = copy[r - 1];
    refreshValue();
}

void MSSliderModel::RemoveSlider(int p) {
    const int n = sliderCount();
    // The last remaining slider cannot be removed; the rest of the class reads row 1 and element 1
    // without checking.
    if (n <= 1 || p < 1 || p > n)
        return;
    RangeTable copy = m_table;
    copy.erase(copy.begin() + p);
    // The last element goes, whichever p is removed. The later ranges move down one row, and
    // PlaceAllSliders then gives the remaining elements their new positions.
    if (elementCount() > 1)
        removeLastElement();
    m_numSliders = int16_t(n - 1);
    recreateTable(n - 1);
    for (int r = 1; r <= n - 1; ++r)
        m_table[r] = copy[r];
    refreshValue();
    PlaceAllSliders();
    raise(SliderEvent::Change);
}

void MSSliderModel::MergeSliders(int p, int q) {
    // Row p takes the far end of q before q is erased, since removal shifts the rows. Neighbours
    // 10..20 and 20..30 become 10..30.
    StoreRange(p, low(p), high(q));
    RemoveSlider(q);
    // RemoveSlider has raised Change already, so a host sees the event twice for one merge.
    raise(SliderEvent::Change);
}

// ---- layout -----------------------------------------------------------------------------

int32_t MSSliderModel::unitWidthFor(double controlWidth, double thumbWidth, int32_t min,
                                    int32_t max) {
    if (max <= min)
        return 0;
    // The free width is computed on the single-precision sizes, the division in double.
    const float free = float(controlWidth) - 10.0f - float(thumbWidth);
    const double units = double(int64_t(max) - min);
    // With a control of 6495 twips, a thumb of 195 and a scale of 0 to 60, 6290 free twips over 60
    // units is 104.83, which gives 104. A control narrower than the thumb plus margin gives a
    // negative result.
    return clampToInt32(int64_t(std::floor(double(free) / units)));
}

bool MSSliderModel::ComputeUnitWidth() {
    if (m_max <= m_min)
        return false;
    const int32_t u = unitWidthFor(m_controlWidth, m_elements[1].leftThumb.width, m_min, m_max);
    // Tested on the local result, so m_unitWidth keeps its last usable value.
    if (u < 1)
        return false;
    m_unitWidth = u;
    return true;
}

// With Min 10 and a unit width of 104, value 12 lies at 208. ValueAtPosition turns that back into
// exactly 12, so placing a value and reading it back does not drift.
int64_t MSSliderModel::PositionOfValue(int32_t v) const {
    return int64_t(m_unitWidth) * (int64_t(v) - m_min);
}

int32_t MSSliderModel::ValueAtPosition(double x) const {
    if (m_unitWidth <= 0)
        return m_min;
    // Floor, not truncation, so positions left of the track read below Min and the drag handlers
    // can detect them. With Min 0 and 104 twips per unit, 207 reads as 1, 208 as 2 and -1 as -1.
    return clampToInt32(int64_t(m_min) + int64_t(std::floor(x / double(m_unitWidth))));
}

int32_t MSSliderModel::UnitsOfDistance(double dx) const {
    if (m_unitWidth <= 0)
        return 0;
    // Floor makes the two directions differ: at 104 twips per unit, a distance of -1 is already -1
    // unit, while +103 is still 0.
    return clampToInt32(int64_t(std::floor(dx / double(m_unitWidth))));
}

void MSSliderModel::updateBarWidth(SliderElement& e) {
    const double gap = roundTwip(e.rightThumb.left - e.leftThumb.left - e.leftThumb.width);
    // Close thumbs overlap and leave no bar: one unit of 104 twips with a thumb of 195 gives -91,
    // stored as 0.
    e.bar.width = gap < 0 ? 0 : gap;
}

void MSSliderModel::PlaceSlider(int i, int32_t low, int32_t high) {
    if (i < 1 || i > elementCount())
        return;
    // A range off the scale, empty or reversed is ignored silently, and the element stays where it
    // was. The table is not touched, so callers that reread the thumbs afterwards get the old
    // range back.
    if (high > m_max || low < m_min || low >= high)
        return;
    SliderElement& e = m_elements[i];
    e.leftThumb.left = double(PositionOfValue(low));
    e.rightThumb.left = double(PositionOfValue(high));
    e.bar.left = e.leftThumb.left + e.leftThumb.width;
    updateBarWidth(e);
    changed(i);
}

void MSSliderModel::PlaceAllSliders() {
    // Rows and elements can differ in number while sliders are being added or removed, so the
    // smaller count bounds both lookups.
    const int n = std::min(sliderCount(), elementCount());
    for (int i = 1; i <= n; ++i)
        PlaceSlider(i, m_table[i][1], m_table[i][2]);
}

int32_t MSSliderModel::lowFromThumb(int i) const {
    return ValueAtPosition(roundTwip(m_elements.at(i).leftThumb.left));
}

int32_t MSSliderModel::highFromThumb(int i) const {
    return ValueAtPosition(roundTwip(m_elements.at(i).rightThumb.left));
}

void MSSliderModel::ReadRangesFromThumbs() {
    const int n = elementCount();
    // The number of rows now follows the elements, whatever the table held before.
    recreateTable(n);
    for (int i = 1; i <= n; ++i)
        m_table[i] = {0, lowFromThumb(i), highFromThumb(i)};
    refreshValue();
}

void MSSliderModel::addElement() {
    SliderElement e = m_elements[1];
    // The copy shares element 1's geometry, so the caller has to place it before making it
    // visible.
    e.visible = false;
    m_elements.push_back(e);
    if (m_view)
        m_view->createElement(elementCount());
}

void MSSliderModel::removeLastElement() {
    const int last = elementCount();
    // The element is gone before the view hears of it, so elementCount() is already one lower
    // inside destroyElement.
    m_elements.pop_back();
    if (m_view)
        m_view->destroyElement(last);
}

// ---- interaction ------------------------------------------------------------------------

void MSSliderModel::moveLeftThumb(int i, int32_t v) {
    // Unlike PlaceSlider, this does not check v; the callers choose a suitable value. The bar
    // starts at the left thumb's right edge, so both its left and its width change, while a right
    // thumb move alters the width alone.
    SliderElement& e = m_elements[i];
    e.leftThumb.left = double(PositionOfValue(v));
    e.bar.left = e.leftThumb.left + e.leftThumb.width;
    updateBarWidth(e);
    changed(i);
}

void MSSliderModel::moveRightThumb(int i, int32_t v) {
    SliderElement& e = m_elements[i];
    e.rightThumb.left = double(PositionOfValue(v));
    updateBarWidth(e);
    changed(i);
}

int32_t MSSliderModel::leftJumpTarget(int i, int32_t partner) const {
    const int32_t jump = clampToInt32(int64_t(partner) - 3);
    if (!m_keepOnScale)
        return jump;
    int32_t floorValue = m_min;
    if (i > 1)
        floorValue = std::max(floorValue, high(i - 1));
    // With the partner at 20 the jump goes to 17, but a previous slider ending at 18 stops it at
    // 18.
    return std::max(jump, floorValue);
}

int32_t MSSliderModel::rightJumpTarget(int i, int32_t partner) const {
    const int32_t jump = clampToInt32(int64_t(partner) + 3);
    if (!m_keepOnScale)
        return jump;
    int32_t ceilingValue = m_max;
    if (i < sliderCount())
        ceilingValue = std::min(ceilingValue, low(i + 1));
    // With the partner at 58 and Max at 60 the jump to 61 stops at 60.
    return std::min(jump, ceilingValue);
}

void MSSliderModel::thumbPressed() {
    if (!m_dragging)
        m_dragging = true;
}

void MSSliderModel::barPressed(double x) {
    if (m_dragging)
        return;
    m_dragging = true;
    // The grip point inside the bar. barMoved subtracts it, so the slider follows the pointer
    // without first jumping to it.
    m_dragAnchorX = clampToInt32(int64_t(roundTwip(x)));
}

void MSSliderModel::leftThumbMoved(int i, double x) {
    if (!m_dragging || !validSlider(i) || i > elementCount())
        return;
    const int32_t r = highFromThumb(i);
    // x counts from the thumb's own left edge, so adding that edge gives the pointer's position on
    // the track.
    const int32_t v = ValueAtPosition(roundTwip(m_elements[i].leftThumb.left + x));
    bool merged = false;
    if (v < m_min) {
        moveLeftThumb(i, m_min);
    } else if (v > m_max || v >= r) {
        // Landing exactly on the partner leaves the thumb still; crossing it throws the thumb
        // back, so a pointer at 22 with the partner at 20 puts it at 17.
        if (v > r)
            moveLeftThumb(i, leftJumpTarget(i, r));
    } else if (sliderCount() == 1 || i == 1) {
        moveLeftThumb(i, v);
    } else {
        const int32_t p = high(i - 1);
        // With the previous slider ending at 20, 21 moves the thumb, 20 merges the two sliders,
        // and 19 leaves the thumb in place.
        if (v > p) {
            moveLeftThumb(i, v);
        } else if (v == p) {
            // Clear the drag before the merge raises its events: a nested event must not
            // continue a drag whose slider is gone.
            m_dragging = false;
            MergeSliders(i - 1, i);
            merged = true;
        }
    }
    m_touched = true;
    // After a merge, row i belongs to the following slider or no longer exists, so the thumbs must
    // not be written back to it.
    if (!merged && validSlider(i) && i <= elementCount())
        StoreRange(i, lowFromThumb(i), highFromThumb(i));
    raise(SliderEvent::Scroll);
}

void MSSliderModel::rightThumbMoved(int i, double x) {
    if (!m_dragging || !validSlider(i) || i > elementCount())
        return;
    const int32_t l = lowFromThumb(i);
    const int32_t v = ValueAtPosition(roundTwip(m_elements[i].rightThumb.left + x));
    bool merged = false;
    if (v > m_max) {
        moveRightThumb(i, m_max);
    } else if (v < m_min || v <= l) {
        // The mirror of the left thumb: with the partner at 20, a pointer at 18 puts the right
        // thumb at 23.
        if (v < l)
            moveRightThumb(i, rightJumpTarget(i, l));
    } else if (sliderCount() == 1 || i == sliderCount()) {
        moveRightThumb(i, v);
    } else {
        const int32_t q = low(i + 1);
        if (v < q) {
            moveRightThumb(i, v);
        } else if (v == q) {
            // Ended before the merge for the same reason as in leftThumbMoved.
            m_dragging = false;
            MergeSliders(i, i + 1);
            merged = true;
        }
    }
    m_touched = true;
    if (!merged && validSlider(i) && i <= elementCount())
        StoreRange(i, lowFromThumb(i), highFromThumb(i));
    raise(SliderEvent::Scroll);
}

void MSSliderModel::thumbKeyMoved(int i, bool lowThumb, int32_t target) {
    if (m_dragging || !validSlider(i) || i > elementCount())
        return;
    const int32_t l = lowFromThumb(i);
    const int32_t h = highFromThumb(i);
    bool merged = false;
    if (lowThumb) {
        const int32_t top = clampToInt32(int64_t(h) - 1);
        // Raising to Min comes last, so when the partner leaves no room v ends up above top, which
        // the first branch below detects.
        const int32_t v = std::max(m_min, std::min(target, top));
        const int32_t p = i > 1 ? high(i - 1) : std::numeric_limits<int32_t>::min();
        if (v > top) {
            // The partner sits at the scale's low end: nowhere to go.
        } else if (v <= p) {
            // Reaching or passing the neighbour's end merges here, whereas a drag merges on an
            // exact hit. No drag flag needs clearing, as the method returns early during a drag.
            MergeSliders(i - 1, i);
            merged = true;
        } else {
            moveLeftThumb(i, v);
        }
    } else {
        const int32_t bottom = clampToInt32(int64_t(l) + 1);
        const int32_t v = std::min(m_max, std::max(target, bottom));
        const int32_t q = i < sliderCount() ? low(i + 1) : std::numeric_limits<int32_t>::max();
        if (v < bottom) {
            // The partner sits at the scale's high end.
        } else if (v >= q) {
            MergeSliders(i, i + 1);
            merged = true;
        } else {
            moveRightThumb(i, v);
        }
    }
    m_touched = true;
    if (!merged && validSlider(i) && i <= elementCount())
        StoreRange(i, lowFromThumb(i), highFromThumb(i));
    raise(SliderEvent::Scroll);
}

bool MSSliderModel::moveBarTo(int i, int32_t a, int32_t b) {
    const int n = sliderCount();
    if (n == 1) {
        PlaceSlider(i, a, b);
        return false;
    }
    auto mergeWith = [&](int p, int q) {
        m_dragging = false;
        // The moved range is stored first because MergeSliders reads its outer ends from the
        // table. Slider 30..40 moved to 20..30 beside 10..20 thus yields 10..30.
        StoreRange(i, a, b);
        MergeSliders(p, q);
        return true;
    };
    if (i == 1) {
        const int32_t q = low(2);
        if (b < q)
            PlaceSlider(1, a, b);
        else if (b == q)
            return mergeWith(1, 2);
        return false;
    }
    const int32_t p = high(i - 1);
    if (i == n) {
        if (a > p)
            PlaceSlider(i, a, b);
        else if (a == p)
            return mergeWith(i - 1, i);
        return false;
    }
    const int32_t q = low(i + 1);
    // The left neighbour is tested before the right, so a slider that exactly fills the gap
    // between two others merges with the left one.
    if (b < q && a > p)
        PlaceSlider(i, a, b);
    else if (a == p)
        return mergeWith(i - 1, i);
    else if (b == q)
        return mergeWith(i, i + 1);
    return false;
}

void MSSliderModel::barMoved(int i, double x) {
    if (!validSlider(i) || i > elementCount())
        return;
    const int32_t r = highFromThumb(i);
    const int32_t l = lowFromThumb(i);
    // With 104 twips per unit, an anchor of 50 and x at 260, the distance of 210 is 2 units, so
    // 5..15 becomes 7..17.
    const int32_t d = UnitsOfDistance(roundTwip(x - m_dragAnchorX));
    if (!m_dragging)
        return;
    // Kept in 64 bits, like a and b, because a wide range plus a large distance can exceed int32_t
    // before it is clamped.
    const int64_t width = int64_t(r) - l;
    int64_t a = int64_t(l) + d;
    int64_t b = int64_t(r) + d;
    bool merged = false;
    if (m_keepOnScale) {
        // Clamp to the scale first, then meet the neighbours like any other move.
        if (a < m_min) {
            // Both ends are set so that the width survives: on a scale from 0, 5..15 moved by -8
            // becomes 0..10, not 0..7.
            a = m_min;
            b = m_min + width;
        } else if (b > m_max) {
            b = m_max;
            a = m_max - width;
        }
        merged = moveBarTo(i, clampToInt32(a), clampToInt32(b));
    } else if (a >= m_min && b <= m_max) {
        merged = moveBarTo(i, int32_t(a), int32_t(b));
    } else if (a < m_min) {
        PlaceSlider(i, m_min, clampToInt32(m_min + width));
    } else {
        PlaceSlider(i, clampToInt32(m_max - width), m_max);
    }
    if (!merged && validSlider(i) && i <= elementCount())
        StoreRange(i, lowFromThumb(i), highFromThumb(i));
    raise(SliderEvent::Scroll);
}

void MSSliderModel::released(int i) {
    // A merge during the drag has already cleared the flag and raised Change, so the button
    // release that follows does nothing.
    if (!m_dragging)
        return;
    // Cleared before Change is raised, so a handler that calls back into the model finds the drag
    // finished.
    m_dragging = false;
    if (validSlider(i) && i <= elementCount())
        StoreRange(i, lowFromThumb(i), highFromThumb(i));
    raise(SliderEvent::Change);
}

void MSSliderModel::barKeyReleased(int i, int keyCode) {
    if (keyCode == kKeyDelete && sliderCount() != 1)
        RemoveSlider(i);
}

void MSSliderModel::trackPressed(int button, double x) {
    if (button == kRightButton)
        AddSliderAt(x);
}

void MSSliderModel::AddSliderAt(double x) {
    // A new slider covers v to v + 1, so v is held below Max: on a scale of 0 to 60, a press at or
    // beyond 60 creates 59..60.
    int32_t v = ValueAtPosition(roundTwip(x));
    if (v < m_min)
        v = m_min;
    else if (v >= m_max)
        v = m_max - 1;
    const int p = FindInsertSlot(v);
    if (p == -1)
        return;
    InsertSlider(p, v, v + 1);
    // Brings the elements back in line with the rows, since InsertSlider appended the new element
    // whatever its row.
    PlaceAllSliders();
    raise(SliderEvent::Change);
}

}  // namespace msslider
