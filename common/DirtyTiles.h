#pragma once
// Which squares of a picture changed since it was last shown. A drag step recolours a few
// scattered areas (or plot boxes); copying only their squares to the screen spares copying
// the whole picture, which on a slow memory bus costs more than the step itself.
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRect>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mapcomponent {

class DirtyTiles {
public:
    static constexpr int kTile = 16;  // device pixels

    // A picture of that many device pixels with nothing changed yet.
    void reset(int width, int height) {
        m_width = std::max(width, 0);
        m_height = std::max(height, 0);
        m_columns = (m_width + kTile - 1) / kTile;
        m_rows = (m_height + kTile - 1) / kTile;
        m_marks.assign(size_t(m_columns) * size_t(m_rows), 0);
        m_marked = 0;
        m_all = false;
        m_reciprocal = m_width > 0 ? 1.0 / double(m_width) : 0;
    }
    void markAll() { m_all = true; }

    // Pixel `at` of the picture's rows laid end to end.
    void markIndex(uint32_t at) {
        if (m_all || m_width <= 0)
            return;
        // A multiply and a correction instead of a division per pixel.
        int64_t y = int64_t(double(at) * m_reciprocal);
        if (y * m_width > int64_t(at))
            --y;
        else if ((y + 1) * m_width <= int64_t(at))
            ++y;
        markPixel(int(int64_t(at) - y * m_width), int(y));
    }
    void markPixel(int x, int y) {
        if (m_all || x < 0 || y < 0 || x >= m_width || y >= m_height)
            return;
        mark(size_t(y / kTile) * size_t(m_columns) + size_t(x / kTile));
    }
    // Device pixels; clipped to the picture.
    void markRect(const QRect& r) {
        if (m_all)
            return;
        const QRect c = r.intersected(QRect(0, 0, m_width, m_height));
        if (c.isEmpty())
            return;
        for (int ty = c.top() / kTile; ty <= c.bottom() / kTile; ++ty)
            for (int tx = c.left() / kTile; tx <= c.right() / kTile; ++tx)
                mark(size_t(ty) * size_t(m_columns) + size_t(tx));
    }

    // The changed squares in widget pixels, for a picture made at `ratio` device pixels per
    // widget pixel. `whole` comes back set (and the region empty) when the whole widget is to
    // be shown again instead: everything changed, more than a fifth of the squares did (a copy
    // of scattered rows costs several times one of the whole picture's rows in turn), or
    // squares do not fall on whole widget pixels at this ratio.
    QRegion region(double ratio, bool& whole) const {
        whole = true;
        if (m_all || ratio <= 0)
            return {};
        const double side = kTile / ratio;
        if (side != std::floor(side) || side < 1)
            return {};
        whole = false;
        const int step = int(side);
        const int widgetWidth = int(std::ceil(m_width / ratio));
        const int widgetHeight = int(std::ceil(m_height / ratio));
        std::vector<QRect> rects;
        for (int ty = 0; ty < m_rows; ++ty) {
            const uint8_t* row = m_marks.data() + size_t(ty) * size_t(m_columns);
            const int top = ty * step;
            const int height = std::min(step, widgetHeight - top);
            for (int tx = 0; tx < m_columns;) {
                if (!row[tx]) {
                    ++tx;
                    continue;
                }
                const int first = tx;
                while (tx < m_columns && row[tx])
                    ++tx;
                const int left = first * step;
                rects.emplace_back(left, top, std::min(tx * step, widgetWidth) - left, height);
            }
        }
        // The rectangles are banded as QRegion keeps them: rows of one height, sorted, apart.
        QRegion region;
        if (!rects.empty())
            region.setRects(rects.data(), int(rects.size()));
        return region;
    }

private:
    // Past a fifth of the squares the whole picture goes (see region()); marking stops there,
    // which spares a dense step the rest of its pixels.
    void mark(size_t tile) {
        if (!m_marks[tile]) {
            m_marks[tile] = 1;
            if (++m_marked * 5 > m_marks.size())
                m_all = true;
        }
    }

    int m_width = 0;
    int m_height = 0;
    int m_columns = 0;
    int m_rows = 0;
    double m_reciprocal = 0;
    std::vector<uint8_t> m_marks;
    size_t m_marked = 0;
    bool m_all = true;
};

// Copies the squares of `region` (widget pixels) from `picture` (made at `ratio` device pixels
// per widget pixel, the widget's whole area) straight into the image `painter` paints on, row
// by row; false (nothing done) unless that image takes the picture's pixels as they are. A
// QPainter draw through a clip of hundreds of rectangles costs more than a copy of the whole
// picture, while the rows of the squares alone cost a fraction of it.
inline bool copySquares(QPainter& painter, const QRegion& region, const QImage& picture,
                        double ratio) {
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image)
        return false;
    auto* target = static_cast<QImage*>(engine->paintDevice());
    const QImage::Format format = target->format();
    // Writing to a shared image would copy it first.
    if (!target->isDetached())
        return false;
    if (picture.format() != QImage::Format_RGB32 ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied))
        return false;
    // Widget pixels to the target's: the window offset and the pixel ratio, nothing else.
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() != ratio || t.m22() != ratio)
        return false;
    const QRect targetBounds = target->rect();
    const QRect pictureBounds = picture.rect();
    for (const QRect& r : region) {
        const QRect from =
            QRect(int(std::lround(r.x() * ratio)), int(std::lround(r.y() * ratio)),
                  int(std::lround(r.width() * ratio)), int(std::lround(r.height() * ratio)));
        const QPoint offset(int(std::lround(t.dx())), int(std::lround(t.dy())));
        const QRect clipped = from & pictureBounds & targetBounds.translated(-offset);
        if (clipped.isEmpty())
            continue;
        const size_t bytes = size_t(clipped.width()) * 4;
        for (int y = clipped.top(); y <= clipped.bottom(); ++y)
            std::memcpy(target->scanLine(y + offset.y()) + size_t(clipped.x() + offset.x()) * 4,
                        picture.constScanLine(y) + size_t(clipped.x()) * 4, bytes);
    }
    return true;
}

}  // namespace mapcomponent
