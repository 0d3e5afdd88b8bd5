#pragma once
// Features to pixels with QPainter: the view's transform, the pixel colours, and the painting
// of one feature (areas clipped first where they reach far outside the view).
#include <QColor>
#include <QPointF>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "GeoDataset.h"
#include "Types.h"

class QPainter;

namespace mapcomponent {

// Map coordinates to pixels for one view. Pixel (i, j) covers [i, i+1) x [j, j+1), and y grows
// downwards on the screen while it grows upwards on the map.
struct ViewTransform {
    double left = 0;
    double top = 0;
    double scale = 0;  // pixels per map unit, the same on both axes
    int width = 0;
    int height = 0;
    // Picture pixels per widget pixel. Marker sizes and line widths are given in widget
    // pixels, so on a high-density screen they are drawn with this many times the pixels and
    // keep the size they have on any other screen.
    double ratio = 1;

    bool isValid() const {
        return width > 0 && height > 0 && scale > 0 && std::isfinite(scale) &&
               std::isfinite(left) && std::isfinite(top);
    }
    QPointF toPixel(double x, double y) const { return {(x - left) * scale, (top - y) * scale}; }
    Point toMap(double px, double py) const { return {left + px / scale, top - py / scale}; }
    Rectangle mapRect() const { return {left, top, left + width / scale, top - height / scale}; }
    bool operator==(const ViewTransform&) const = default;
};

// 0x00BBGGRR to the 0xFFRRGGBB of a picture pixel.
constexpr uint32_t pixelOf(Colour c) {
    return 0xFF000000u | (uint32_t(redOf(c)) << 16) | (uint32_t(greenOf(c)) << 8) |
           uint32_t(blueOf(c));
}

// Outlines are the fill mixed half and half with the outline colour: a plain black line around
// every area turns a dense geography black, while this keeps its colours readable and still
// shows each boundary.
inline uint32_t edgePixel(uint32_t fill, uint32_t outline) {
    return 0xFF000000u | (((fill & 0xFEFEFEu) >> 1) + ((outline & 0xFEFEFEu) >> 1));
}

inline QColor qColourOf(Colour c) {
    return QColor(redOf(c), greenOf(c), blueOf(c));
}

// Reusable buffers for turning features into pixel polygons.
struct PolygonBuilder {
    std::vector<QPointF> points;
    std::vector<QPointF> ring;
    std::vector<QPointF> scratch;
    std::vector<QPointF> starts;

    // All rings of an area as one even-odd polygon. Each ring is closed and, after the last,
    // the path walks back through the rings' first points: every connecting edge is then
    // crossed twice and cancels out under the even-odd rule. False when nothing is left.
    bool build(const Geometry& g, size_t feature, const ViewTransform& view);

    // A line's or a point's coordinates in pixels, without those that are not numbers.
    void linePart(const Geometry& g, uint32_t part, const ViewTransform& view);
};

// Paints one feature with the builder's buffers; see paintFeature.
void paintWith(QPainter& painter, PolygonBuilder& builder, const ViewTransform& view,
               const Geometry& g, size_t feature, const QColor& fill, bool outline,
               const QColor& outlineColour, int size);

// Paints one feature with QPainter: areas filled (even-odd) and optionally outlined, lines as
// polylines, points as round markers. Coordinates far outside the view are clipped first so the
// painter's fixed-point rasteriser never overflows.
void paintFeature(QPainter& painter, const ViewTransform& view, const Geometry& geometry,
                  size_t feature, const QColor& fill, bool outline, const QColor& outlineColour,
                  int size);

// Markers and wide lines reach beyond their coordinates; features that close to the view count.
double markerSlack(int size, const ViewTransform& view);

}  // namespace mapcomponent
