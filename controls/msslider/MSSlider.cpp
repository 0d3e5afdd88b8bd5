/*
 * Ties the Qt widgets of the slider to its model, which works out every position and range in
 * twips. Pointer and key events of the thumbs, bars and track come in through the part handlers,
 * are turned into twips or values and go to the model; the model answers through the view methods,
 * which place, show and repaint widgets and emit the host's signals. The control's own bare
 * surface bypasses the model and only forwards its mouse and key events. Before the model lays
 * anything out it must know the current size, so syncSize runs ahead of such calls. Two pieces of
 * state cut across the handlers: whether the focus is inside the control, and whether settings are
 * being loaded, which silences change notifications.
 */
#include "MSSlider.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "SliderParts.h"
#include "SurfaceCodes.h"

namespace msslider {

namespace {

// Whole pixels for a rectangle in twips: both edges go to the nearest pixel, so that parts
// that touch in twips touch on screen.
QRect toPixels(const TwipRect& r) {
    // Halves go up on both sides of zero, which std::round would not do: at 15 twips to the pixel,
    // 22 twips give 1 and 23 give 2, while -7.5 twips give 0.
    auto px = [](double twips) { return int(std::floor(twips / kTwipsPerPixel + 0.5)); };
    const int x0 = px(r.left), x1 = px(r.left + r.width);
    const int y0 = px(r.top), y1 = px(r.top + r.height);
    // The width is the difference of the rounded edges, not the rounded width. A part from 7 to 23
    // twips runs from pixel 0 to 2 and is 2 wide, though its 16 twips alone would round to 1. A
    // negative width ends as an empty rectangle.
    return QRect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
}

}  // namespace

MSSlider::MSSlider(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MSSlider"));
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);  // the surface reports moves without a button too
    m_model.setView(this);

    // The track has to exist before createElement, which hands it to every thumb and bar.
    m_track = new SliderTrack(this, this);
    // Slot 0 stays empty so that a slider's number is also its index.
    m_elements.resize(1);
    createElement(1);  // element 1 exists from design
    trackChanged();
    elementChanged(1);

    applySurfaceLook();
    resize(kDefaultWidthPx, kDefaultHeightPx);
    // Qt holds back the resize event of a widget that is not yet shown, so the model is told the
    // size here directly.
    syncSize();
}

MSSlider::~MSSlider() {
    // The parts outlive this destructor's body (QWidget deletes them later): cut them loose
    // so that focus events sent during their destruction do not reach a half-destroyed owner.
    m_model.setView(nullptr);
    m_track->detach();
    for (ElementWidgets& e : m_elements) {
        // The null tests are needed in every control: slot 0 has no widgets.
        if (e.left)
            e.left->detach();
        if (e.right)
            e.right->detach();
        if (e.bar)
            e.bar->detach();
    }
}

// ---- scale and ranges -------------------------------------------------------------------

void MSSlider::setMin(int New_Min) {
    syncSize();
    m_model.setMin(New_Min);
    // Comes after the model has taken the value, so a listener that reads Min() back gets the new
    // one. The other setters keep the same order.
    notify("Min");
}

void MSSlider::setMax(int New_Max) {
    syncSize();
    m_model.setMax(New_Max);
    notify("Max");
}

void MSSlider::setLargeChange(int New_LargeChange) {
    m_model.setLargeChange(New_LargeChange);
    notify("LargeChange");
}

void MSSlider::setSmallChange(int New_SmallChange) {
    m_model.setSmallChange(New_SmallChange);
    notify("SmallChange");
}

void MSSlider::setNumSliders(int New_NumSliders) {
    // The count is cut to 16 bits, the width the stored settings use for it too; 32767 is the
    // largest that passes unchanged.
    m_model.setNumSliders(int16_t(New_NumSliders));
    notify("NumSliders");
}

void MSSlider::setValue(int slider, int side, int v) {
    m_model.setValueCell(slider, side, v);
    notify("Value");
}

void MSSlider::setValue(const SliderValue& New_Value) {
    m_model.setValue(New_Value);
    notify("Value");
}

void MSSlider::setTouched(bool New_Touched) {
    m_model.setTouched(New_Touched);
    notify("Touched");
}

void MSSlider::setToolTipText(const QString& New_ToolTipText) {
    m_toolTipText = New_ToolTipText;
    notify("ToolTipText");
}

void MSSlider::setOLEDragMode(int New_OLEDragMode) {
    m_oleDragMode = New_OLEDragMode;
    notify("OLEDragMode");
}

// ---- surface properties -----------------------------------------------------------------

void MSSlider::applySurfaceLook() {
    QPalette pal = palette();
    // Colour codes are looked up against the application's palette. The widget's own palette
    // already carries the colours of an earlier call and would feed them back into the lookup.
    const QPalette base = QApplication::palette(this);
    pal.setColor(QPalette::Window, colorFromCode(m_backColor, base));
    pal.setColor(QPalette::WindowText, colorFromCode(m_foreColor, base));
    setPalette(pal);
    // Any style but 0 is opaque: Qt then fills the surface with the Window colour before
    // paintEvent runs. With 0 the parent shows through.
    setAutoFillBackground(m_backStyle != 0);
    QCursor cursor;
    // A pointer code without a cursor of its own drops the widget's cursor, so the parent's
    // applies again.
    if (cursorForPointer(m_mousePointer, &cursor))
        setCursor(cursor);
    else
        unsetCursor();
    update();
}

void MSSlider::setBackColor(uint32_t New_BackColor) {
    m_backColor = New_BackColor;
    applySurfaceLook();
    notify("BackColor");
}

void MSSlider::setForeColor(uint32_t New_ForeColor) {
    m_foreColor = New_ForeColor;
    applySurfaceLook();
    notify("ForeColor");
}

void MSSlider::setMousePointer(int New_MousePointer) {
    m_mousePointer = New_MousePointer;
    applySurfaceLook();
    notify("MousePointer");
}

void MSSlider::setFillColor(uint32_t New_FillColor) {
    m_fillColor = New_FillColor;
    notify("FillColor");
}

void MSSlider::setBackStyle(int New_BackStyle) {
    m_backStyle = New_BackStyle;
    applySurfaceLook();
    notify("BackStyle");
}

void MSSlider::setBorderStyle(int New_BorderStyle) {
    m_borderStyle = New_BorderStyle;
    update();
    notify("BorderStyle");
}

void MSSlider::setAppearance(int New_Appearance) {
    m_appearance = New_Appearance;
    notify("Appearance");
}

void MSSlider::setOLEDropMode(int New_OLEDropMode) {
    m_oleDropMode = New_OLEDropMode;
    notify("OLEDropMode");
}

void MSSlider::setScaleWidth(float New_ScaleWidth) {
    m_scaleWidth = New_ScaleWidth;
    notify("ScaleWidth");
}

void MSSlider::setScaleHeight(float New_ScaleHeight) {
    m_scaleHeight = New_ScaleHeight;
    notify("ScaleHeight");
}

void MSSlider::setScaleLeft(float New_ScaleLeft) {
    m_scaleLeft = New_ScaleLeft;
    notify("ScaleLeft");
}

void MSSlider::setScaleTop(float New_ScaleTop) {
    m_scaleTop = New_ScaleTop;
    notify("ScaleTop");
}

void MSSlider::setScaleMode(int New_ScaleMode) {
    m_scaleMode = New_ScaleMode;
    notify("ScaleMode");
}

void MSSlider::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // setFont and setEnabled deliver their change events at once, so loading stored settings would
    // otherwise be reported to the host as edits.
    if (m_loading)
        return;
    if (event->type() == QEvent::EnabledChange) {
        // Qt sends this event also when an ancestor is enabled or disabled. Enabled() reads only
        // the control's own setting, so comparing it with the last one known keeps quiet when,
        // say, the surrounding panel is disabled.
        if (Enabled() != m_ownEnabled) {
            m_ownEnabled = Enabled();
            notify("Enabled");
        }
    } else if (event->type() == QEvent::FontChange) {
        notify("Font");
    }
}

// ---- methods ----------------------------------------------------------------------------

void MSSlider::Init_Slider() {
    syncSize();
    m_model.Init_Slider();
}

void MSSlider::Copy_Slider(int New_NumSliders, const SliderValue& New_Value) {
    syncSize();
    m_model.Copy_Slider(New_NumSliders, New_Value);
}

void MSSlider::Copy_Slider(int New_NumSliders, const std::function<double(int, int)>& New_Value) {
    syncSize();
    m_model.Copy_Slider(New_NumSliders, New_Value);
}

void MSSlider::Refresh() {
    repaint();
}

double MSSlider::twipsPerScaleUnit(int mode, bool horizontal) const {
    // Mode 0 is the user's scale: the control's size is spread over ScaleWidth or ScaleHeight
    // units. At 2415 twips wide and a ScaleWidth of 161, one unit is 15 twips. A negative
    // ScaleWidth gives a negative factor, so the axis runs backwards.
    if (mode == 0) {
        const double size = horizontal ? m_model.controlWidth() : m_model.controlHeight();
        const double units = horizontal ? m_scaleWidth : m_scaleHeight;
        return units != 0 && size > 0 ? size / units : 1.0;
    }
    const double t = twipsPerUnit(mode, horizontal);
    // The results are used as divisors, so a mode without a known size, like a scale of 0 units
    // above, falls back to one twip per unit.
    return t > 0 ? t : 1.0;
}

float MSSlider::ScaleX(float Width, int FromScale, int ToScale) const {
    if (ToScale < 0)
        ToScale = m_scaleMode;
    // Converts by way of twips: 2 inches are 2880 twips, and at 15 twips to the pixel that is 192
    // pixels. It handles lengths, so ScaleLeft plays no part here, unlike in toScaleX.
    return float(Width * twipsPerScaleUnit(FromScale, true) / twipsPerScaleUnit(ToScale, true));
}

float MSSlider::ScaleY(float Height, int FromScale, int ToScale) const {
    if (ToScale < 0)
        ToScale = m_scaleMode;
    return float(Height * twipsPerScaleUnit(FromScale, false) / twipsPerScaleUnit(ToScale, false));
}

float MSSlider::toScaleX(double twips) const {
    // Only the user's scale has an origin of its own. With ScaleLeft 100, ScaleWidth 161 and a
    // control of 2415 twips, a pointer at 30 twips is at 100 + 30 / 15 = 102.
    const double origin = m_scaleMode == 0 ? m_scaleLeft : 0.0;
    return float(origin + twips / twipsPerScaleUnit(m_scaleMode, true));
}

float MSSlider::toScaleY(double twips) const {
    const double origin = m_scaleMode == 0 ? m_scaleTop : 0.0;
    return float(origin + twips / twipsPerScaleUnit(m_scaleMode, false));
}

// ---- stored settings --------------------------------------------------------------------

QFont MSSlider::ambientFont() const {
    // Serves as the default font both when reading and when writing settings, so the meaning of a
    // missing font depends on the parent the control has at that moment.
    return parentWidget() ? parentWidget()->font() : QApplication::font();
}

void MSSlider::InitProperties() {
    // Only setFont needs the guard. The values below go straight to the fields and the model
    // instead of through this class's setters, so they emit no propertyChanged.
    m_loading = true;
    setFont(ambientFont());
    m_loading = false;
    m_toolTipText = kDescription;
    m_oleDragMode = 0;
    m_model.storeMin(0);
    m_model.storeMax(60);
    m_model.setLargeChange(1);
    m_model.setSmallChange(1);
    // A single number, not a table: Value(slider, side) has no cell to return until the model next
    // writes its ranges.
    m_model.setValue(SliderValue::integer(0));
    m_model.setTouched(false);
}

void MSSlider::ReadProperties(const PropertyBag& bag) {
    auto u32 = [&](const char* name, uint32_t def) {
        // Colours travel as signed 32-bit numbers. The default 0x8000000F goes in as -2147483633,
        // and the cast back to unsigned restores the same bits.
        return uint32_t(bag.ReadProperty(QString::fromLatin1(name), qint32(def)).toLongLong());
    };
    auto i32 = [&](const char* name, int32_t def) {
        return int32_t(bag.ReadProperty(QString::fromLatin1(name), qint32(def)).toInt());
    };
    auto i16 = [&](const char* name, int16_t def) {
        return int16_t(bag.ReadProperty(QString::fromLatin1(name), qint16(def)).toInt());
    };
    auto f32 = [&](const char* name, float def) {
        return bag.ReadProperty(QString::fromLatin1(name), def).toFloat();
    };
    auto flag = [&](const char* name, bool def) {
        return bag.ReadProperty(QString::fromLatin1(name), def).toBool();
    };

    m_loading = true;
    m_backColor = u32("BackColor", kButtonFace);
    m_foreColor = u32("ForeColor", kButtonText);
    setEnabled(flag("Enabled", true));
    // changeEvent returns early during loading and does not record the new state. Without this
    // line the next change of an ancestor would be reported as a change of the control's own
    // Enabled.
    m_ownEnabled = Enabled();
    m_mousePointer = i16("MousePointer", 0);
    m_fillColor = u32("FillColor", 0);
    const QVariant fontValue = bag.ReadProperty(QStringLiteral("Font"));
    setFont(fontValue.canConvert<QFont>() && fontValue.isValid() ? fontValue.value<QFont>()
                                                                 : ambientFont());
    m_backStyle = i16("BackStyle", 1);
    m_borderStyle = i16("BorderStyle", 0);
    m_toolTipText = bag.ReadProperty(QStringLiteral("ToolTipText"), kDescription).toString();
    m_appearance = i16("Appearance", 1);
    m_oleDropMode = i16("OLEDropMode", 0);
    m_oleDragMode = i16("OLEDragMode", 0);
    m_scaleWidth = f32("ScaleWidth", 7245);
    m_scaleTop = f32("ScaleTop", 0);
    m_scaleMode = i16("ScaleMode", 1);
    m_scaleLeft = f32("ScaleLeft", 0);
    m_scaleHeight = f32("ScaleHeight", 495);
    m_model.storeMin(i32("Min", 0));
    m_model.storeMax(i32("Max", 60));
    m_model.setLargeChange(i32("LargeChange", 1));
    m_model.setSmallChange(i32("SmallChange", 1));
    // Stores the number alone and creates no widgets, so a loaded count may differ from the number
    // of sliders on screen.
    m_model.setNumSliders(i16("NumSliders", 1));
    const QVariant value = bag.ReadProperty(QStringLiteral("Value"));
    // The exact type is asked for as well, because canConvert also accepts types that merely
    // convert. A plain number has to reach the next branch, where it is cut to 16 bits.
    if (value.canConvert<SliderValue>() && value.metaType() == QMetaType::fromType<SliderValue>())
        m_model.setValue(value.value<SliderValue>());
    else if (value.isValid())
        m_model.setValue(SliderValue::integer(int16_t(value.toInt())));
    else
        m_model.setValue(SliderValue::integer(0));
    m_model.setTouched(flag("Touched", false));
    // The colours, pointer and styles were written to their fields without their setters, so the
    // look is brought up to date once here, which also repaints the border.
    applySurfaceLook();
    m_loading = false;
}

void MSSlider::WriteProperties(PropertyBag& bag) const {
    // Each default has to match the one in ReadProperties, since a name the bag lacks is read back
    // as that default. The casts give value and default the same variant type, so that the two can
    // be compared like with like.
    auto put = [&](const char* name, const QVariant& value, const QVariant& def) {
        bag.WriteProperty(QString::fromLatin1(name), value, def);
    };
    put("BackColor", qint32(m_backColor), qint32(kButtonFace));
    put("ForeColor", qint32(m_foreColor), qint32(kButtonText));
    put("Enabled", Enabled(), true);
    put("MousePointer", qint16(m_mousePointer), qint16(0));
    put("FillColor", qint32(m_fillColor), qint32(0));
    put("Font", font(), ambientFont());
    put("BackStyle", qint16(m_backStyle), qint16(1));
    put("BorderStyle", qint16(m_borderStyle), qint16(0));
    put("ToolTipText", m_toolTipText, kDescription);
    put("Appearance", qint16(m_appearance), qint16(1));
    put("OLEDropMode", qint16(m_oleDropMode), qint16(0));
    put("OLEDragMode", qint16(m_oleDragMode), qint16(0));
    put("ScaleWidth", m_scaleWidth, 7245.0f);
    put("ScaleTop", m_scaleTop, 0.0f);
    put("ScaleMode", qint16(m_scaleMode), qint16(1));
    put("ScaleLeft", m_scaleLeft, 0.0f);
    put("ScaleHeight", m_scaleHeight, 495.0f);
    put("Min", qint32(m_model.Min()), qint32(0));
    put("Max", qint32(m_model.Max()), qint32(60));
    put("LargeChange", qint32(m_model.LargeChange()), qint32(1));
    put("SmallChange", qint32(m_model.SmallChange()), qint32(1));
    put("NumSliders", qint16(m_model.NumSliders()), qint16(1));
    put("Touched", m_model.Touched(), false);
    // The ranges themselves are not stored: a loaded control shows one slider over the scale.
}

// ---- the view of the model --------------------------------------------------------------

void MSSlider::syncSize() {
    // width() and height() are right even while the resize event of a hidden control is still
    // pending, but the model's copy is not. Whatever makes the model lay out the sliders calls
    // this first.
    m_model.setControlSize(width() * kTwipsPerPixel, height() * kTwipsPerPixel);
}

void MSSlider::createElement(int i) {
    // Growing the table moves its entries, so the reference below is taken only afterwards.
    if (int(m_elements.size()) <= i)
        m_elements.resize(size_t(i) + 1);
    ElementWidgets& e = m_elements[i];
    e.bar = new SliderBar(this, i, m_track);
    e.left = new ThumbButton(this, true, i, m_track);
    e.right = new ThumbButton(this, false, i, m_track);
    // Hidden explicitly, so that showing the control does not reveal a part the model has not
    // placed yet. The shown flag has to agree, or elementChanged would miss the first switch to
    // visible.
    e.bar->hide();
    e.left->hide();
    e.right->hide();
    e.shown = false;
}

void MSSlider::destroyElement(int i) {
    if (i < 1 || i >= int(m_elements.size()))
        return;
    // The pointers are copied because the next line drops the slot. Cutting the table at i drops
    // any slots above it too without touching their widgets, so this counts on sliders being
    // removed from the last one down.
    ElementWidgets e = m_elements[i];
    m_elements.resize(size_t(i));
    // The element may be the one whose event is running (a merge during its own drag):
    // detach it, hide it and let the event loop delete it.
    for (QWidget* w : {static_cast<QWidget*>(e.left), static_cast<QWidget*>(e.right),
                       static_cast<QWidget*>(e.bar)}) {
        if (!w)
            continue;
        // PartLink is a second base beside QWidget, so getting from one to the other takes a cast
        // at run time.
        dynamic_cast<PartLink*>(w)->detach();
        w->hide();
        w->deleteLater();
    }
}

void MSSlider::elementChanged(int i) {
    if (i < 1 || i >= int(m_elements.size()))
        return;
    ElementWidgets& w = m_elements[i];
    const SliderElement& e = m_model.element(i);
    // The geometry is set before visibility, so a part that appears is already in its place.
    w.left->setGeometry(toPixels(e.leftThumb));
    w.right->setGeometry(toPixels(e.rightThumb));
    w.bar->setGeometry(toPixels(e.bar));
    // Runs for each step of a drag, so the widgets are shown or hidden only when the model's
    // answer differs from the last one applied.
    if (w.shown != e.visible) {
        w.shown = e.visible;
        w.bar->setVisible(e.visible);
        w.left->setVisible(e.visible);
        w.right->setVisible(e.visible);
    }
}

void MSSlider::trackChanged() {
    m_track->setGeometry(toPixels(m_model.track()));
}

void MSSlider::repaintTrack() {
    m_track->update();
}

// Within this class the name hides QWidget::raise(), so changing the stacking order from here
// needs the qualified call.
void MSSlider::raise(SliderEvent event) {
    switch (event) {
        case SliderEvent::Resize:
            emit Resize();
            break;
        case SliderEvent::Show:
            emit Show();
            break;
        case SliderEvent::Change:
            emit Change();
            break;
        case SliderEvent::Scroll:
            emit scroll();
            break;
    }
}

// ---- events of the parts ----------------------------------------------------------------

void MSSlider::thumbPressed() {
    claimFocusWithin();
    m_model.thumbPressed();
}

void MSSlider::thumbMoved(bool leftThumb, int index, double trackX) {
    if (index < 1 || index > m_model.elementCount())
        return;
    const SliderElement& e = m_model.element(index);
    // The offset is taken from where the model has the thumb now, which changes from one move to
    // the next. With the pointer at track pixel 40, or 600 twips, and the thumb's left edge at
    // 570, the model gets 30.
    if (leftThumb)
        m_model.leftThumbMoved(index, trackX * kTwipsPerPixel - e.leftThumb.left);
    else
        m_model.rightThumbMoved(index, trackX * kTwipsPerPixel - e.rightThumb.left);
}

void MSSlider::barPressed(int index, double trackX) {
    claimFocusWithin();
    // Tested after the focus claim, because the host's handler runs inside that call and may have
    // changed the number of sliders.
    if (index < 1 || index > m_model.elementCount())
        return;
    m_model.barPressed(trackX * kTwipsPerPixel - m_model.element(index).bar.left);
}

void MSSlider::barMoved(int index, double trackX) {
    if (index < 1 || index > m_model.elementCount())
        return;
    m_model.barMoved(index, trackX * kTwipsPerPixel - m_model.element(index).bar.left);
}

void MSSlider::partReleased(int index) {
    m_model.released(index);
}

void MSSlider::barKeyReleased(int index, int keyCode) {
    m_model.barKeyReleased(index, keyCode);
}

void MSSlider::partKeyPressed(int index, QKeyEvent* event) {
    // The track has no slider of its own and passes an index below 1, which stands for slider 1
    // here.
    const int slider = index < 1 ? 1 : index;
    if (slider > m_model.sliderCount())
        return;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // Read from the thumbs and not from the value table, since a host can write the table without
    // any thumb moving.
    const int32_t low = m_model.lowFromThumb(slider);
    const int32_t high = m_model.highFromThumb(slider);
    switch (event->key()) {
        case Qt::Key_Left:
            // The flag picks the thumb, true for the low one. On a range of 10 to 20, Left asks
            // for a high of 19 and Shift+Left for a low of 9; whether the step is allowed is left
            // to the model.
            m_model.thumbKeyMoved(slider, shift, (shift ? low : high) - 1);
            return;
        case Qt::Key_Right:
            m_model.thumbKeyMoved(slider, shift, (shift ? low : high) + 1);
            return;
        case Qt::Key_Home:
            // Shift has no effect on Home and End: both ask for the high thumb.
            m_model.thumbKeyMoved(slider, false, m_model.Min());
            return;
        case Qt::Key_End:
            m_model.thumbKeyMoved(slider, false, m_model.Max());
            return;
        default:
            return;
    }
}

void MSSlider::trackPressed(int button, double xPixels) {
    claimFocusWithin();
    m_model.trackPressed(button, xPixels * kTwipsPerPixel);
}

void MSSlider::partFocusIn(Qt::FocusReason) {
    claimFocusWithin();
}

// The host hears of the focus once each time it enters the control. A press on a part that
// still holds the focus from before the control was hidden counts as entering it again, so
// the host's focus handling always runs before a drag that follows a hide and show.
void MSSlider::claimFocusWithin() {
    if (m_focusWithin)
        return;
    // Set before the signal goes out, so that a handler which moves the focus about inside the
    // control does not set it off again.
    m_focusWithin = true;
    emit focusReceived();
}

void MSSlider::partFocusOut(Qt::FocusReason reason) {
    // Another window taking the focus for a while (a message box, a menu) does not take it
    // from the control: when it comes back, the host is not told again.
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
        return;
    // Qt has already recorded the new holder when it sends the focus-out event. A move from a
    // thumb to the bar or track therefore still counts as inside; no holder at all counts as
    // having left.
    QWidget* now = QApplication::focusWidget();
    if (!now || !(now == this || isAncestorOf(now)))
        m_focusWithin = false;
}

// ---- the control's own surface ----------------------------------------------------------

void MSSlider::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    syncSize();
    m_model.resizeHandling();
}

void MSSlider::setVisible(bool visible) {
    // Only the control's own show (its first, or one after it was hidden itself) puts slider 1
    // back; a show that comes because an ancestor is shown again leaves the ranges alone.
    if (visible && isHidden())
        m_ownShowPending = true;
    QWidget::setVisible(visible);
}

void MSSlider::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;  // a window restored from an icon: nothing became visible
    // The first show counts even if nobody called setVisible on the control itself. Hiding and
    // showing the panel around it later leaves both conditions false, so the ranges stay as they
    // are.
    const bool ownShow = !m_everShown || m_ownShowPending;
    m_everShown = true;
    m_ownShowPending = false;
    syncSize();
    if (ownShow)
        m_model.showHandling();
}

void MSSlider::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hidden with the focus inside (the rows rebuilt, the panel or the window hidden): the
    // next press is a new entry of the focus, whatever Qt restores meanwhile.
    if (!event->spontaneous())
        m_focusWithin = false;
}

void MSSlider::paintEvent(QPaintEvent*) {
    if (m_borderStyle != 1)
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height. For 161 x 17
    // pixels the rectangle is 160 x 16, which puts the right and bottom lines on the last visible
    // column and row.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MSSlider::forwardMouse(QMouseEvent* event, int which) {
    // The number says which event it is: 0 press, 1 move, anything else release. A move has no
    // button of its own in Qt, so the buttons held down are reported; a press or release names the
    // one that changed.
    int button = which == 1 ? buttonCodeOf(event->buttons()) : buttonCodeOf(event->button());
    int shift = shiftMaskOf(event->modifiers());
    // The signals take their arguments by reference and so need variables. What a handler writes
    // into them is not used afterwards.
    float x = toScaleX(event->position().x() * kTwipsPerPixel);
    float y = toScaleY(event->position().y() * kTwipsPerPixel);
    switch (which) {
        case 0:
            emit MouseDown(button, shift, x, y);
            break;
        case 1:
            emit MouseMove(button, shift, x, y);
            break;
        default:
            emit MouseUp(button, shift, x, y);
            break;
    }
}

void MSSlider::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // Clears a mark left by a double click whose release never arrived, which would otherwise
    // swallow this click.
    m_afterDoubleClick = false;
    forwardMouse(event, 0);
}

void MSSlider::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    forwardMouse(event, 1);
}

void MSSlider::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    forwardMouse(event, 2);
    // Click follows the release of a single click; after a double click only MouseUp comes.
    if (!m_afterDoubleClick && rect().contains(event->position().toPoint()))
        emit Click();
    m_afterDoubleClick = false;
}

void MSSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    // Qt sends the double click in place of the second press, so the host sees MouseDown, MouseUp,
    // Click, DblClick, MouseUp. The mark keeps the last release from adding a second Click.
    m_afterDoubleClick = true;
    emit DblClick();
}

void MSSlider::keyPressEvent(QKeyEvent* event) {
    event->accept();
    int keyCode = keyCodeOf(event);
    int shift = shiftMaskOf(event->modifiers());
    emit KeyDown(keyCode, shift);
    // Worked out from the event again, so a KeyDown handler that changes its key code does not
    // alter the character. Zero means the key has none, and KeyPress is left out.
    int ascii = keyAsciiOf(event);
    if (ascii != 0)
        emit KeyPress(ascii);
}

void MSSlider::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    // A held key makes Qt send a release before every repeat. Those are dropped, so the host gets
    // repeated KeyDown signals but one KeyUp, at the real release.
    if (event->isAutoRepeat())
        return;
    int keyCode = keyCodeOf(event);
    int shift = shiftMaskOf(event->modifiers());
    emit KeyUp(keyCode, shift);
}

void MSSlider::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The surface shares the focus flag with the parts, so moving between it and a thumb does not
    // tell the host again.
    partFocusIn(event->reason());
}

void MSSlider::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    partFocusOut(event->reason());
}

}  // namespace msslider
