#pragma once
// The arithmetic and the rules of the range slider control, free of widgets.
//
// Everything here is in twips (1/1440 inch). The model owns the range table, the public
// `Value` copy, the positions of the track and of every slider's two thumbs and bar, and the
// drag rules that turn pointer positions into ranges. A view (the Qt widget, or a recording
// stub in tests) is told which element moved and which event to raise; it never decides
// anything itself.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace msslider {

// Twips per screen pixel: the control is laid out in twips and shown in pixels.
inline constexpr double kTwipsPerPixel = 15.0;

struct TwipRect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    bool operator==(const TwipRect&) const = default;
};

// One row of the range table: column 1 is the low value, column 2 the high value; column 0
// carries no meaning and holds 0.
using RangeRow = std::array<int32_t, 3>;
// Rows 0 to the number of sliders; row 0 holds zeros.
using RangeTable = std::vector<RangeRow>;

// The `Value` property: empty after creation, the integer 0 after first placement or loading,
// and after every table write a full copy of the range table indexed (slider, side).
class SliderValue {
public:
    enum class Kind { Empty, Integer, Array };

    SliderValue() = default;
    static SliderValue integer(int16_t value);
    static SliderValue array(RangeTable rows);

    Kind kind() const { return m_kind; }
    bool isEmpty() const { return m_kind == Kind::Empty; }
    bool isArray() const { return m_kind == Kind::Array; }
    int16_t toInteger() const { return m_integer; }
    const RangeTable& rows() const { return m_rows; }
    // Highest slider index of the array (the number of sliders); -1 when not an array.
    int upperBound() const { return isArray() ? int(m_rows.size()) - 1 : -1; }

    // Cell (slider, side). Throws std::out_of_range when the value is not an array or the
    // index lies outside it, as indexing a non-array would fail for the caller.
    int32_t at(int slider, int side) const;
    void set(int slider, int side, int32_t value);

    // Refreshes this copy from the table, reusing its storage.
    void assignTable(const RangeTable& table);

    bool operator==(const SliderValue&) const = default;

private:
    Kind m_kind = Kind::Empty;
    int16_t m_integer = 0;
    RangeTable m_rows;
};

// The geometry of one slider: its left thumb, right thumb and bar, relative to the track.
struct SliderElement {
    TwipRect leftThumb;
    TwipRect rightThumb;
    TwipRect bar;
    bool visible = false;
};

enum class SliderEvent { Resize, Show, Change, Scroll };

// What the model asks of whoever shows it. Every call is synchronous: raise() returns only
// after the host has handled the event.
class MSSliderView {
public:
    virtual ~MSSliderView() = default;
    // Element i of the three control arrays is created (hidden, a copy of element 1) or
    // destroyed. Destruction must tolerate the element being the one whose event is running.
    virtual void createElement(int i) = 0;
    virtual void destroyElement(int i) = 0;
    // The geometry or visibility of slider i's thumbs and bar changed.
    virtual void elementChanged(int i) = 0;
    // The track's geometry changed.
    virtual void trackChanged() = 0;
    virtual void repaintTrack() = 0;
    virtual void raise(SliderEvent event) = 0;
};

class MSSliderModel {
public:
    // Design geometry of element 1 and of the track.
    static constexpr double kThumbWidth = 195;
    static constexpr TwipRect kDesignLeftThumb{960, 120, 195, 315};
    static constexpr TwipRect kDesignRightThumb{2280, 120, 195, 315};
    static constexpr TwipRect kDesignBar{1200, 240, 975, 135};
    static constexpr TwipRect kDesignTrack{0, 0, 6495, 855};
    // Key code of the Delete key.
    static constexpr int kKeyDelete = 46;
    // Button code of the right mouse button.
    static constexpr int kRightButton = 2;

    explicit MSSliderModel(MSSliderView* view = nullptr);
    void setView(MSSliderView* view) { m_view = view; }

    // ---- public state -------------------------------------------------------------------
    int32_t Min() const { return m_min; }
    int32_t Max() const { return m_max; }
    // Store the bound, lay the control out again and raise Resize.
    void setMin(int32_t New_Min);
    void setMax(int32_t New_Max);
    // Plain stores, used when loading stored settings: no layout.
    void storeMin(int32_t value) { m_min = value; }
    void storeMax(int32_t value) { m_max = value; }

    int32_t LargeChange() const { return m_largeChange; }
    void setLargeChange(int32_t value) { m_largeChange = value; }
    int32_t SmallChange() const { return m_smallChange; }
    void setSmallChange(int32_t value) { m_smallChange = value; }

    // The stored count. A direct write stores the number only; the sliders that exist are
    // counted by sliderCount(), which every operation works on.
    int16_t NumSliders() const { return m_numSliders; }
    void setNumSliders(int16_t value) { m_numSliders = value; }
    int sliderCount() const { return int(m_table.size()) - 1; }

    const SliderValue& Value() const { return m_value; }
    // Stores into the copy only: no thumb moves and the table is unchanged.
    void setValue(const SliderValue& value) { m_value = value; }
    void setValueCell(int slider, int side, int32_t value) { m_value.set(slider, side, value); }

    bool Touched() const { return m_touched; }
    void setTouched(bool value) { m_touched = value; }

    bool Dragging() const { return m_dragging; }
    int32_t DragAnchorX() const { return m_dragAnchorX; }
    int32_t UnitWidth() const { return m_unitWidth; }

    // The original rule that makes a thumb jump three units past its partner, and the bar
    // clamp at the scale's ends, can put a slider off the scale or over a neighbour. With
    // keepOnScale (the default) the jump stops at the scale's end or at the neighbour, and a
    // bar pushed past an end is clamped first and then meets its neighbours like any move.
    bool keepOnScale() const { return m_keepOnScale; }
    void setKeepOnScale(bool on) { m_keepOnScale = on; }

    // ---- methods ------------------------------------------------------------------------
    void Init_Slider();
    // Takes over New_NumSliders ranges; each cell is rounded to the nearest integer, halves
    // to even. Throws std::invalid_argument for a count below 1 or a cell that does not fit
    // a 32-bit integer, before anything changes; whatever the getter throws passes through.
    void Copy_Slider(int New_NumSliders,
                     const std::function<double(int slider, int side)>& New_Value);
    void Copy_Slider(int New_NumSliders, const SliderValue& New_Value);

    // ---- the control's size and lifecycle -----------------------------------------------
    void setControlSize(double widthTwips, double heightTwips);
    double controlWidth() const { return m_controlWidth; }
    double controlHeight() const { return m_controlHeight; }
    // The host sized the control (also after a Min or Max write); raises Resize.
    void resizeHandling();
    // The control became visible; raises Show.
    void showHandling();

    // ---- range table --------------------------------------------------------------------
    const RangeTable& rangeTable() const { return m_table; }
    int32_t low(int i) const { return m_table.at(i)[1]; }
    int32_t high(int i) const { return m_table.at(i)[2]; }
    void StoreRange(int i, int32_t low, int32_t high);
    int FindInsertSlot(int32_t v) const;
    void InsertSlider(int p, int32_t low, int32_t high);
    void RemoveSlider(int p);
    void MergeSliders(int p, int q);

    // ---- layout -------------------------------------------------------------------------
    // floor((W - 10 - w) / (max - min)) as the control computes it; 0 or less when the
    // control is too narrow. Max <= Min has no unit width: returns 0.
    static int32_t unitWidthFor(double controlWidth, double thumbWidth, int32_t min, int32_t max);
    // Sets UnitWidth; returns false and keeps the previous one when Max <= Min or the control
    // is too narrow for one twip per unit.
    bool ComputeUnitWidth();
    int64_t PositionOfValue(int32_t v) const;
    // x already rounded to a whole twip. Without a unit width every position reads as Min.
    int32_t ValueAtPosition(double x) const;
    // floor(dx / UnitWidth) for a drag distance; 0 without a unit width.
    int32_t UnitsOfDistance(double dx) const;
    void PlaceSlider(int i, int32_t low, int32_t high);
    void PlaceAllSliders();
    void ReadRangesFromThumbs();

    const TwipRect& track() const { return m_track; }
    const SliderElement& element(int i) const { return m_elements.at(i); }
    int elementCount() const { return int(m_elements.size()) - 1; }
    // Low and high of slider i as read back from its thumbs.
    int32_t lowFromThumb(int i) const;
    int32_t highFromThumb(int i) const;

    // ---- interaction (x in twips from the pressed element's left edge) -----------------
    void thumbPressed();
    void barPressed(double x);
    void leftThumbMoved(int i, double x);
    void rightThumbMoved(int i, double x);
    void barMoved(int i, double x);
    void released(int i);
    void barKeyReleased(int i, int keyCode);
    // A key press that moves one thumb of slider i towards `target`, as far as its partner
    // (one unit apart) and the scale let it; landing on a neighbour's end merges the two as
    // a drag does. Counts as one movement of a drag: Touched, the stored range, scroll.
    // Ignored while a pointer drag runs.
    void thumbKeyMoved(int i, bool lowThumb, int32_t target);
    void trackPressed(int button, double x);
    void AddSliderAt(double x);

private:
    bool validSlider(int i) const { return i >= 1 && i <= sliderCount(); }
    void refreshValue() { m_value.assignTable(m_table); }
    void recreateTable(int sliders);
    void moveLeftThumb(int i, int32_t v);
    void moveRightThumb(int i, int32_t v);
    void updateBarWidth(SliderElement& e);
    int32_t leftJumpTarget(int i, int32_t partner) const;
    int32_t rightJumpTarget(int i, int32_t partner) const;
    // Applies a bar move to (a, b) against the neighbours; true when it merged.
    bool moveBarTo(int i, int32_t a, int32_t b);
    void addElement();
    void removeLastElement();
    void raise(SliderEvent event);
    void changed(int i);

    MSSliderView* m_view = nullptr;

    int32_t m_min = 0;
    int32_t m_max = 60;
    int32_t m_largeChange = 0;
    int32_t m_smallChange = 0;
    int16_t m_numSliders = 1;
    RangeTable m_table;
    SliderValue m_value;
    bool m_touched = false;
    bool m_dragging = false;
    int32_t m_unitWidth = 0;
    int32_t m_dragAnchorX = 0;
    bool m_keepOnScale = true;

    double m_controlWidth = 0;
    double m_controlHeight = 0;
    TwipRect m_track = kDesignTrack;
    std::vector<SliderElement> m_elements;  // index 0 unused
};

}  // namespace msslider
