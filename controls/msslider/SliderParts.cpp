/*
 * Paints the thumbs, bars and track, and turns their Qt events into calls on the owning MSSlider.
 * A thumb or bar adds its own x() to the pointer position, while the track passes its local one,
 * so the owner gets a single coordinate system as long as the parts are children of the track.
 * Handlers test owner() before each call because detach() sets it to null; a late event is then
 * accepted and dropped.
 */
#include "SliderParts.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include "MSSlider.h"
#include "SurfaceCodes.h"

namespace msslider {

QImage thumbPicture(bool leftThumb) {
    QImage image(13, 18, QImage::Format_RGB32);
    // A new QImage of this size holds uninitialised pixels, so the fill must come before the
    // triangle.
    image.fill(Qt::white);
    // Rows 3 to 16 (counted from 1) hold the triangle: one black pixel in the outer rows,
    // one more in each row towards the middle, seven in rows 9 and 10. Its vertical side is
    // column 3 for the left thumb and column 11 for the right one.
    for (int row = 3; row <= 16; ++row) {
        // Row 3 gives 1 pixel and row 9 gives 7; from row 10 the count falls again, 17 - 10 = 7,
        // down to 1 in row 16.
        const int count = row <= 9 ? row - 2 : 17 - row;
        for (int k = 0; k < count; ++k) {
            const int column = leftThumb ? 3 + k : 11 - k;
            // Rows and columns are counted from 1 here but setPixel counts from 0: row 9 of the
            // left thumb fills x 2 to 8 at y 8, that of the right thumb x 10 down to 4.
            image.setPixel(column - 1, row - 1, qRgb(0, 0, 0));
        }
    }
    return image;
}

// ---- ThumbButton ------------------------------------------------------------------------

ThumbButton::ThumbButton(MSSlider* owner, bool leftThumb, int index, QWidget* parent)
    : QAbstractButton(parent),
      PartLink(owner, index),
      m_left(leftThumb),
      m_picture(thumbPicture(leftThumb)) {
    setObjectName(
        QStringLiteral("%1_%2")
            .arg(leftThumb ? QStringLiteral("btnLeftSide") : QStringLiteral("btnRightSide"))
            .arg(index));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(leftThumb ? QStringLiteral("low thumb") : QStringLiteral("high thumb"));
}

void ThumbButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    // initFrom copies the widget's general state but knows nothing of a button being down, so that
    // flag is added here.
    option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    // The picture is centred and cut by the button's edges, as a picture button shows it.
    const QPoint at((width() - m_picture.width()) / 2 + (isDown() ? 1 : 0),
                    (height() - m_picture.height()) / 2 + (isDown() ? 1 : 0));
    // On a button of 13 x 16 the offset is (0, -1), which cuts off only the white first and last
    // rows; while the button is down it is (1, 0).
    painter.drawImage(at, m_picture);
}

// The base handler is not called, so a mouse press does not start QAbstractButton's own click
// handling. Any button is reported to the owner, but only the left one shows the thumb sunken.
void ThumbButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton)
        setDown(true);
    if (MSSlider* o = owner())
        o->thumbPressed();
}

void ThumbButton::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // The thumb may move under the pointer during a drag, so a local position would be no steady
    // measure. With the thumb at x 40 and the pointer 5 pixels into it, the owner gets 45.
    if (MSSlider* o = owner())
        o->thumbMoved(m_left, index(), x() + event->position().x());
}

void ThumbButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton)
        setDown(false);
    if (MSSlider* o = owner())
        o->partReleased(index());
}

void ThumbButton::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (MSSlider* o = owner())
        o->partKeyPressed(index(), event);
}
// Swallowed without the base handler, which would otherwise take the release of the space bar as a
// click.
void ThumbButton::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
}

void ThumbButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    if (MSSlider* o = owner())
        o->partFocusIn(event->reason());
}

void ThumbButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    if (MSSlider* o = owner())
        o->partFocusOut(event->reason());
}

// ---- SliderBar --------------------------------------------------------------------------

SliderBar::SliderBar(MSSlider* owner, int index, QWidget* parent)
    : QWidget(parent), PartLink(owner, index) {
    setObjectName(QStringLiteral("picSlider_%1").arg(index));
    setFocusPolicy(Qt::StrongFocus);
    // Promises Qt that paintEvent covers every pixel, so no background is erased first; the fill
    // of the whole rectangle must stay.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("range bar"));
}

void SliderBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colorFromCode(kBarColor, palette()));
    if (hasFocus()) {
        // A dotted outline shows which bar the Delete key would remove.
        QPen pen(Qt::black, 1, Qt::DotLine);
        painter.setPen(pen);
        // A one-pixel pen draws the right and bottom lines at x + width and y + height. For a bar
        // 50 pixels wide the reduced rectangle puts the right line at x 49, the last visible
        // column.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void SliderBar::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (MSSlider* o = owner())
        o->barPressed(index(), x() + event->position().x());
}

void SliderBar::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (MSSlider* o = owner())
        o->barMoved(index(), x() + event->position().x());
}

void SliderBar::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (MSSlider* o = owner())
        o->partReleased(index());
}

void SliderBar::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (MSSlider* o = owner())
        o->partKeyPressed(index(), event);
}

void SliderBar::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    // A held key produces repeated release events; skipping them means the owner hears of one
    // release, when the key really goes up.
    if (event->isAutoRepeat())
        return;
    if (MSSlider* o = owner())
        o->barKeyReleased(index(), keyCodeOf(event));
}

void SliderBar::focusInEvent(QFocusEvent* event) {
    // The dotted outline depends on hasFocus(), so each change of focus needs a repaint.
    update();
    if (MSSlider* o = owner())
        o->partFocusIn(event->reason());
}

void SliderBar::focusOutEvent(QFocusEvent* event) {
    update();
    if (MSSlider* o = owner())
        o->partFocusOut(event->reason());
}

// ---- SliderTrack ------------------------------------------------------------------------

SliderTrack::SliderTrack(MSSlider* owner, QWidget* parent) : QWidget(parent), PartLink(owner, 0) {
    setObjectName(QStringLiteral("picSliderBorder"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Nothing the track or its children get reaches the control's surface.
    setAttribute(Qt::WA_NoMousePropagation);
}

void SliderTrack::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colorFromCode(kTrackColor, palette()));
}

// Presses on a thumb or bar are accepted there and do not arrive here, so this is a press on the
// bare track. Unlike the other parts, the track also tells the owner which button it was.
void SliderTrack::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (MSSlider* o = owner())
        o->trackPressed(buttonCodeOf(event->button()), event->position().x());
}

void SliderTrack::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}
void SliderTrack::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void SliderTrack::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (MSSlider* o = owner())
        o->partKeyPressed(index(), event);
}
void SliderTrack::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
}

// No repaint is asked for, since the track looks the same with and without the focus.
void SliderTrack::focusInEvent(QFocusEvent* event) {
    if (MSSlider* o = owner())
        o->partFocusIn(event->reason());
}

void SliderTrack::focusOutEvent(QFocusEvent* event) {
    if (MSSlider* o = owner())
        o->partFocusOut(event->reason());
}

}  // namespace msslider
