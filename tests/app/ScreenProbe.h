#pragma once
// What reached the screen. The map and the plot send only the squares a drag step changed to
// the screen; a square left out shows an old colour there while their pictures are right, so
// the screen itself is compared with the pictures.
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace screenprobe {

// The window as it is on the (offscreen) screen, or a null image when it has none.
inline QImage grab(QWidget* window) {
    QApplication::processEvents();
    if (!window->isVisible() || !window->screen())
        return {};
    return window->screen()
        ->grabWindow(window->winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The pixels where `w` on the grabbed window differs from `picture` (made for `w` at the
// screen's pixel ratio), leaving out `skip` (in `w`'s pixels: a child drawn over it) and what
// lies outside the window.
inline int differences(const QImage& screen, QWidget* window, const QWidget* w,
                       const QImage& picture, const QRect& skip = {}) {
    const double ratio = w->devicePixelRatioF();
    // Between whole ratios widgets start between device pixels; nothing is compared there.
    if (ratio != std::floor(ratio))
        return 0;
    const QPoint at = w->mapTo(window, QPoint(0, 0)) * ratio;
    const QRect covered =
        skip.isEmpty() ? QRect() : QRect(skip.topLeft() * ratio, skip.size() * ratio);
    int wrong = 0;
    // Only what the widget shows: a widget squeezed to nothing paints nothing, and keeps its
    // last picture.
    const int width = std::min(picture.width(), int(w->width() * ratio));
    const int height = std::min(picture.height(), int(w->height() * ratio));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QPoint p = at + QPoint(x, y);
            if (covered.contains(x, y) || !screen.rect().contains(p))
                continue;
            if (screen.pixel(p) != picture.pixel(x, y))
                ++wrong;
        }
    }
    return wrong;
}

}  // namespace screenprobe
