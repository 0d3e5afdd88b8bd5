/*
 * Gives a picture label its click and its artwork, and two event filters their effect on events
 * sent to another object. Each resize of the label calls veltanPicture for a new image, so the
 * artwork follows the widget's size. A filter runs before its watched object sees an event, and
 * its return value decides whether that object still gets it.
 */
#include "Widgets.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace veltan {

LogoImage::LogoImage(QWidget* parent) : QLabel(parent) {
    setScaledContents(true);
    setCursor(Qt::PointingHandCursor);
}

void LogoImage::mouseReleaseEvent(QMouseEvent* event) {
    // A press dragged off the picture and let go outside it emits nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void LogoImage::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // An empty size would give a null image that cannot be painted on. The picture is drawn at
    // double size, so a 100 x 50 label scales down a 200 x 100 image.
    if (width() > 0 && height() > 0)
        setPixmap(QPixmap::fromImage(veltanPicture(size() * 2)));
}

bool PointerReset::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter) {
        // Override cursors form an application-wide stack and each restore pops one, so the loop
        // runs until none is left.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        if (auto* w = qobject_cast<QWidget*>(watched))
            w->window()->unsetCursor();
    }
    return false;
}

bool WheelForwarder::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::Wheel || !m_target || !m_target->isVisible())
        return false;
    QCoreApplication::sendEvent(m_target, event);
    // True stops the event here; otherwise the watched widget would handle the same turn as well.
    return true;
}

QImage veltanPicture(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(250, 248, 240));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = size.width(), h = size.height();
    // A block of areas, some passing the query (orange), the others not (dark grey).
    const int cols = 7, rows = 4;
    const double cw = w * 0.8 / cols, ch = h * 0.55 / rows;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // Steps of 5 modulo 7 reach each remainder once per row, so four of seven areas are
            // orange: in row 0, columns 0, 2, 3 and 6.
            const bool passes = ((r * 3 + c * 5) % 7) < 4;
            QPainterPath area;
            const double x = w * 0.1 + c * cw, y = h * 0.08 + r * ch;
            area.moveTo(x + cw * 0.1 * (r % 2), y);
            area.lineTo(x + cw, y + ch * 0.1 * (c % 3));
            area.lineTo(x + cw * (0.9 + 0.1 * (c % 2)), y + ch);
            area.lineTo(x, y + ch * (0.85 + 0.15 * (r % 2)));
            area.closeSubpath();
            p.setPen(QPen(QColor(30, 30, 30), std::max(1.0, w / 400)));
            p.setBrush(passes ? QColor(255, 128, 0) : QColor(64, 64, 64));
            p.drawPath(area);
        }
    }
    // A range slider under the map.
    const double trackY = h * 0.75, trackH = h * 0.07;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 60, 60));
    p.drawRect(QRectF(w * 0.1, trackY, w * 0.8, trackH));
    p.setBrush(QColor(255, 128, 0));
    p.drawRect(QRectF(w * 0.32, trackY, w * 0.36, trackH));
    p.setPen(QColor(40, 40, 40));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // Keeps the lettering at 8 pixels or more: a height of 50 would give 6.
    font.setPixelSize(std::max(8, int(h * 0.12)));
    p.setFont(font);
    p.drawText(QRectF(0, h * 0.84, w, h * 0.16), Qt::AlignCenter, QStringLiteral("Veltan"));
    return image;
}

}  // namespace veltan
