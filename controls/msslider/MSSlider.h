#pragma once
// MSSlider: the reusable "Multiple two-sided sliderbar". One control holds one or more
// two-sided range sliders on a common integer scale Min..Max. The user drags a slider's left
// thumb (low), right thumb (high) or bar, adds a slider by right-clicking the bare track,
// removes one with the Delete key on its bar, and two sliders dragged together become one.
//
// Host interface (kept stable for the main window):
//   - Size and place the control in pixels (setGeometry/move/resize); it lays itself out in
//     twips, 15 twips to the pixel. Default size 161 x 17 px = 2415 x 255 twips.
//   - int Value(int slider, int side) const    slider from 1, side 1 = low, 2 = high; the
//     copy of the range table taken at the last table write. Before the first table write
//     (before the control is first shown) it is not an array and Value() throws
//     std::out_of_range, as does an index outside the array. ValueCopy() returns the whole
//     copy; setValue(...) writes the copy only: no thumb moves.
//   - Min(), Max(), setMin(), setMax() (a write lays the control out again and raises Resize),
//     NumSliders(), Touched()/setTouched(), LargeChange, SmallChange, ToolTipText.
//   - Init_Slider(): back to one slider over the whole scale, Touched false, no event.
//   - Copy_Slider(New_NumSliders, New_Value): takes over ranges (rounded half to even), no
//     event; throws std::invalid_argument for a count below 1 or a value that does not fit
//     32 bits, std::out_of_range when New_Value lacks a cell, leaving the control unchanged.
//   - setKeepOnScale(false) restores the original rule that lets a thumb jump three units
//     past its partner off the scale or over a neighbour (on by default: every stored value
//     stays on the scale; see MSSliderModel::setKeepOnScale).
//   - Refresh(): repaints at once.
//   - Signals, all raised synchronously (direct connections; arguments by reference):
//       scroll()  after every pointer movement of a drag, with Value already updated;
//       Change()  at the release that ends a drag, after a right-click added a slider, after
//                 Delete removed one, and twice after a merge (then not at the release);
//       focusReceived()  when the keyboard focus enters the control from outside; a press
//                 on a thumb or bar emits it before the press itself is handled, so the
//                 host's focus handling runs before the drag's first movement. Hiding the
//                 control (or an ancestor) forgets that the focus is inside, so the next
//                 press after a show emits it again;
//       Show()    at the control's own show (its first, or after it was hidden itself), not
//                 when an ancestor is shown again;
//       Resize(), Show(), Click(), DblClick(), KeyDown, KeyPress, KeyUp, MouseDown,
//       MouseMove, MouseUp  forwarded from the control's own surface (the strips the track
//                 does not cover; keys only while the control itself has the focus);
//       propertyChanged(name)  at the end of every property write.
//   - Keys on a focused thumb, bar or track: Left/Right move the slider's high thumb one
//     unit, Shift+Left/Right its low thumb, Home/End send the high thumb towards Min/Max;
//     each press is one movement (scroll raised, Touched set).
//   - Stored settings: InitProperties() for a control placed afresh, ReadProperties(bag)
//     for stored ones, WriteProperties(bag) to save. A host that does neither gets the
//     values of a freshly created control.
//
// Children carry the names of the control arrays: "picSliderBorder", and "btnLeftSide_i",
// "btnRightSide_i", "picSlider_i" for slider i.
#include <QFont>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "MSSliderModel.h"
#include "PropertyBag.h"

namespace msslider {

class ThumbButton;
class SliderBar;
class SliderTrack;

class MSSlider : public QWidget, private MSSliderView {
    Q_OBJECT
public:
    static constexpr int kDefaultWidthPx = 161;
    static constexpr int kDefaultHeightPx = 17;
    static inline const QString kDescription = QStringLiteral("Multiple two-sided sliderbar");

    explicit MSSlider(QWidget* parent = nullptr);
    ~MSSlider() override;

    // ---- scale and ranges ---------------------------------------------------------------
    int Min() const { return m_model.Min(); }
    void setMin(int New_Min);
    int Max() const { return m_model.Max(); }
    void setMax(int New_Max);
    int LargeChange() const { return m_model.LargeChange(); }
    void setLargeChange(int New_LargeChange);
    int SmallChange() const { return m_model.SmallChange(); }
    void setSmallChange(int New_SmallChange);
    // Stores the number only: no slider is created or removed (use Init_Slider or
    // Copy_Slider). The operations work on the sliders that exist, and the next one that
    // changes the number of sliders puts the count back in step.
    int NumSliders() const { return m_model.NumSliders(); }
    void setNumSliders(int New_NumSliders);

    int Value(int slider, int side) const { return m_model.Value().at(slider, side); }
    SliderValue ValueCopy() const { return m_model.Value(); }
    void setValue(int slider, int side, int v);
    void setValue(const SliderValue& New_Value);

    bool Touched() const { return m_model.Touched(); }
    void setTouched(bool New_Touched);
    QString ToolTipText() const { return m_toolTipText; }
    void setToolTipText(const QString& New_ToolTipText);
    int OLEDragMode() const { return m_oleDragMode; }
    void setOLEDragMode(int New_OLEDragMode);

    // ---- properties of the control's surface --------------------------------------------
    uint32_t BackColor() const { return m_backColor; }
    void setBackColor(uint32_t New_BackColor);
    uint32_t ForeColor() const { return m_foreColor; }
    void setForeColor(uint32_t New_ForeColor);
    // Enabled and Font are the widget's own (setEnabled, setFont); a change notifies too.
    bool Enabled() const { return !testAttribute(Qt::WA_ForceDisabled); }
    QFont Font() const { return font(); }
    int MousePointer() const { return m_mousePointer; }
    void setMousePointer(int New_MousePointer);
    uint32_t FillColor() const { return m_fillColor; }
    void setFillColor(uint32_t New_FillColor);
    int BackStyle() const { return m_backStyle; }
    void setBackStyle(int New_BackStyle);
    int BorderStyle() const { return m_borderStyle; }
    void setBorderStyle(int New_BorderStyle);
    int Appearance() const { return m_appearance; }
    void setAppearance(int New_Appearance);
    int OLEDropMode() const { return m_oleDropMode; }
    void setOLEDropMode(int New_OLEDropMode);
    float ScaleWidth() const { return m_scaleWidth; }
    void setScaleWidth(float New_ScaleWidth);
    float ScaleHeight() const { return m_scaleHeight; }
    void setScaleHeight(float New_ScaleHeight);
    float ScaleLeft() const { return m_scaleLeft; }
    void setScaleLeft(float New_ScaleLeft);
    float ScaleTop() const { return m_scaleTop; }
    void setScaleTop(float New_ScaleTop);
    int ScaleMode() const { return m_scaleMode; }
    void setScaleMode(int New_ScaleMode);

    // ---- methods ------------------------------------------------------------------------
    void Init_Slider();
    void Copy_Slider(int New_NumSliders, const SliderValue& New_Value);
    void Copy_Slider(int New_NumSliders, const std::function<double(int, int)>& New_Value);
    void Refresh();
    // No drag-and-drop source is offered; kept so that hosts can call it.
    void OLEDrag() {}
    // Converts a width or height between scale units (0 user, 1 twips, 2 points, 3 pixels,
    // 4 characters, 5 inches, 6 mm, 7 cm, 8 himetric; -1 = the control's ScaleMode).
    float ScaleX(float Width, int FromScale = 8, int ToScale = -1) const;
    float ScaleY(float Height, int FromScale = 8, int ToScale = -1) const;

    // ---- stored settings ----------------------------------------------------------------
    void InitProperties();
    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag) const;

    // The model behind the control (read-only; for tests and tools).
    const MSSliderModel& model() const { return m_model; }
    // See MSSliderModel::setKeepOnScale.
    void setKeepOnScale(bool on) { m_model.setKeepOnScale(on); }

    QSize sizeHint() const override { return {kDefaultWidthPx, kDefaultHeightPx}; }
    void setVisible(bool visible) override;

signals:
    void scroll();
    void Change();
    void focusReceived();
    void Resize();
    void Show();
    void Click();
    void DblClick();
    void KeyDown(int& KeyCode, int& Shift);
    void KeyPress(int& KeyAscii);
    void KeyUp(int& KeyCode, int& Shift);
    void MouseDown(int& Button, int& Shift, float& X, float& Y);
    void MouseMove(int& Button, int& Shift, float& X, float& Y);
    void MouseUp(int& Button, int& Shift, float& X, float& Y);
    void propertyChanged(const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class ThumbButton;
    friend class SliderBar;
    friend class SliderTrack;

    struct ElementWidgets {
        ThumbButton* left = nullptr;
        ThumbButton* right = nullptr;
        SliderBar* bar = nullptr;
        bool shown = false;
    };

    // MSSliderView
    void createElement(int i) override;
    void destroyElement(int i) override;
    void elementChanged(int i) override;
    void trackChanged() override;
    void repaintTrack() override;
    void raise(SliderEvent event) override;

    // From the parts; trackX is the pointer's x in pixels on the track. The model measures x
    // from the part's left edge in twips; taking it from the pointer's place on the track
    // makes every screen pixel stand for one value, whatever rounding put the part on screen.
    void thumbPressed();
    void thumbMoved(bool leftThumb, int index, double trackX);
    void barPressed(int index, double trackX);
    void barMoved(int index, double trackX);
    void partReleased(int index);
    void barKeyReleased(int index, int keyCode);
    // Arrow keys, Home and End on a focused part move a thumb of its slider (the track's
    // keys act on slider 1).
    void partKeyPressed(int index, QKeyEvent* event);
    void trackPressed(int button, double xPixels);
    void partFocusIn(Qt::FocusReason reason);
    void partFocusOut(Qt::FocusReason reason);
    void claimFocusWithin();

    void syncSize();
    void applySurfaceLook();
    void notify(const char* name) { emit propertyChanged(QString::fromLatin1(name)); }
    void forwardMouse(QMouseEvent* event, int which);
    float toScaleX(double twips) const;
    float toScaleY(double twips) const;
    double twipsPerScaleUnit(int mode, bool horizontal) const;
    QFont ambientFont() const;

    MSSliderModel m_model;
    SliderTrack* m_track = nullptr;
    std::vector<ElementWidgets> m_elements;  // index 0 unused

    QString m_toolTipText;
    int m_oleDragMode = 0;
    uint32_t m_backColor = 0x8000000F;
    uint32_t m_foreColor = 0x80000012;
    int m_mousePointer = 0;
    uint32_t m_fillColor = 0;
    int m_backStyle = 1;
    int m_borderStyle = 0;
    int m_appearance = 1;
    int m_oleDropMode = 0;
    float m_scaleWidth = 7245;
    float m_scaleHeight = 495;
    float m_scaleLeft = 0;
    float m_scaleTop = 0;
    int m_scaleMode = 1;

    bool m_focusWithin = false;
    bool m_everShown = false;
    bool m_ownShowPending = false;
    bool m_ownEnabled = true;
    bool m_afterDoubleClick = false;
    bool m_loading = false;
};

}  // namespace msslider

Q_DECLARE_METATYPE(msslider::SliderValue)
