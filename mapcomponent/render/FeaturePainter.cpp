/*
 * Turns one feature of a Geometry into pixel coordinates and draws it with QPainter. paintWith
 * picks the route by geometry kind: areas go through PolygonBuilder::build, which projects, clips
 * if needed and joins the rings into one path, while lines and points go through linePart one part
 * at a time. Both leave their result in the builder's points, which the next call overwrites, so
 * it must be drawn before that. Reusing one builder over many features keeps its buffers'
 * capacity; paintFeature creates a fresh one for each call.
 */
#include "FeaturePainter.h"

#include <QPainter>
#include <QRectF>
#include <algorithm>

namespace mapcomponent {

namespace {

// Beyond this many pixels outside the view a polygon is clipped before painting: the painter
// works in fixed point and wraps around far out.
constexpr double kClipLimit = 8000;
// Clipping adds edges along the box sides; this margin keeps them out of the picture, so that no
// outline shows at the view's border.
constexpr double kClipMargin = 4;

// One pass of Sutherland-Hodgman against a side of the clip box.
template <class Inside, class Cross>
void clipPass(std::vector<QPointF>& ring, std::vector<QPointF>& scratch, Inside inside,
              Cross cross) {
    scratch.clear();
    if (ring.empty())
        return;
    // Starting from the last vertex covers the closing edge, so the ring may come in open or
    // closed.
    QPointF prev = ring.back();
    bool prevIn = inside(prev);
    for (const QPointF& cur : ring) {
        const bool curIn = inside(cur);
        // The crossing is computed only when the two ends lie on different sides, so the divisor
        // in atX and atY is never zero.
        if (curIn != prevIn)
            scratch.push_back(cross(prev, cur));
        if (curIn)
            scratch.push_back(cur);
        prev = cur;
        prevIn = curIn;
    }
    ring.swap(scratch);
}

void clipRing(std::vector<QPointF>& ring, const QRectF& box, std::vector<QPointF>& scratch) {
    const double x0 = box.left(), x1 = box.right(), y0 = box.top(), y1 = box.bottom();
    const auto atX = [](double x) {
        return [x](const QPointF& a, const QPointF& b) {
            const double t = (x - a.x()) / (b.x() - a.x());
            return QPointF(x, a.y() + t * (b.y() - a.y()));
        };
    };
    const auto atY = [](double y) {
        return [y](const QPointF& a, const QPointF& b) {
            const double t = (y - a.y()) / (b.y() - a.y());
            return QPointF(a.x() + t * (b.x() - a.x()), y);
        };
    };
    clipPass(
        ring, scratch, [x0](const QPointF& p) { return p.x() >= x0; }, atX(x0));
    clipPass(
        ring, scratch, [x1](const QPointF& p) { return p.x() <= x1; }, atX(x1));
    clipPass(
        ring, scratch, [y0](const QPointF& p) { return p.y() >= y0; }, atY(y0));
    clipPass(
        ring, scratch, [y1](const QPointF& p) { return p.y() <= y1; }, atY(y1));
}

// Map y grows upwards, so left/top and right/bottom become the smallest and largest pixel corners.
bool needsClipping(const ViewTransform& view, const Rectangle& bounds) {
    const QPointF a = view.toPixel(bounds.left, bounds.top);
    const QPointF b = view.toPixel(bounds.right, bounds.bottom);
    return a.x() < -kClipLimit || a.y() < -kClipLimit || b.x() > view.width + kClipLimit ||
           b.y() > view.height + kClipLimit;
}

// Sizes below 3 fall back to 7: 2 gives 7, 3 stays 3.
int markerDiameter(int size) {
    return size >= 3 ? size : 7;
}

}  // namespace

bool PolygonBuilder::build(const Geometry& g, size_t feature, const ViewTransform& view) {
    points.clear();
    starts.clear();
    const bool clip = needsClipping(view, g.bounds[feature]);
    // QRectF takes a width and a height, so twice the margin is added to reach 4 pixels past the
    // far sides.
    const QRectF box(-kClipMargin, -kClipMargin, view.width + 2 * kClipMargin,
                     view.height + 2 * kClipMargin);
    for (uint32_t part = g.firstPart(feature); part < g.endPart(feature); ++part) {
        const uint32_t begin = g.partStart[part], end = g.partStart[part + 1];
        if (end < begin + 3)
            continue;
        ring.clear();
        bool finite = true;
        for (uint32_t v = begin; v < end; ++v) {
            ring.push_back(view.toPixel(g.xy[2 * v], g.xy[2 * v + 1]));
            finite = finite && std::isfinite(ring.back().x()) && std::isfinite(ring.back().y());
        }
        if (!finite)
            continue;  // a broken ring is left out rather than handed to the painter
        if (clip)
            clipRing(ring, box, scratch);
        // Clipping can leave nothing of a ring that lies wholly to one side of the box.
        if (ring.size() < 3)
            continue;
        if (ring.front() != ring.back())
            ring.push_back(ring.front());
        starts.push_back(ring.front());
        points.insert(points.end(), ring.begin(), ring.end());
    }
    if (starts.empty())
        return false;
    // The path already ends at the last ring's start, so the walk back begins one before it:
    // starts A, B, C append B, then A, and a single ring appends nothing. With no starts, size() -
    // 1 would wrap, hence the return above.
    for (size_t i = starts.size() - 1; i-- > 0;)
        points.push_back(starts[i]);
    return true;
}

// A dropped vertex leaves no gap: its neighbours become adjacent and a polyline joins them
// directly.
void PolygonBuilder::linePart(const Geometry& g, uint32_t part, const ViewTransform& view) {
    points.clear();
    for (uint32_t v = g.partStart[part]; v < g.partStart[part + 1]; ++v) {
        const QPointF p = view.toPixel(g.xy[2 * v], g.xy[2 * v + 1]);
        if (std::isfinite(p.x()) && std::isfinite(p.y()))
            points.push_back(p);
    }
}

void paintWith(QPainter& painter, PolygonBuilder& builder, const ViewTransform& view,
               const Geometry& g, size_t feature, const QColor& fill, bool outline,
               const QColor& outlineColour, int size) {
    if (feature >= g.featureCount() || g.isNull(feature))
        return;
    switch (g.kind) {
        case GeometryKind::Polygon:
            if (!builder.build(g, feature, view))
                return;
            // Width 0 is Qt's cosmetic pen, one pixel wide whatever the painter's transform.
            painter.setPen(outline ? QPen(outlineColour, 0) : QPen(Qt::NoPen));
            painter.setBrush(fill);
            painter.drawPolygon(builder.points.data(), int(builder.points.size()), Qt::OddEvenFill);
            break;
        case GeometryKind::Line:
            painter.setPen(QPen(fill, std::max(1, size) * view.ratio, Qt::SolidLine, Qt::RoundCap,
                                Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            for (uint32_t part = g.firstPart(feature); part < g.endPart(feature); ++part) {
                builder.linePart(g, part, view);
                if (builder.points.size() >= 2)
                    painter.drawPolyline(builder.points.data(), int(builder.points.size()));
            }
            break;
        case GeometryKind::Point: {
            const double d = markerDiameter(size) * view.ratio;
            painter.setPen(outline ? QPen(outlineColour, 0) : QPen(Qt::NoPen));
            painter.setBrush(fill);
            for (uint32_t part = g.firstPart(feature); part < g.endPart(feature); ++part) {
                builder.linePart(g, part, view);
                for (const QPointF& p : builder.points)
                    painter.drawEllipse(QRectF(p.x() - d / 2, p.y() - d / 2, d, d));
            }
            break;
        }
    }
}

// The result is in map units: size 5 at ratio 2 and scale 10 gives (5 + 5) * 2 / 10 = 2. The scale
// must not be zero.
double markerSlack(int size, const ViewTransform& view) {
    return (markerDiameter(size) + std::max(1, size)) * view.ratio / view.scale;
}

void paintFeature(QPainter& painter, const ViewTransform& view, const Geometry& geometry,
                  size_t feature, const QColor& fill, bool outline, const QColor& outlineColour,
                  int size) {
    PolygonBuilder builder;
    paintWith(painter, builder, view, geometry, feature, fill, outline, outlineColour, size);
}

}  // namespace mapcomponent
