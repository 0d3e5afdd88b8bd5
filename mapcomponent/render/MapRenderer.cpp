#include "MapRenderer.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <thread>

#include "InParts.h"
#include "Prefetch.h"

namespace mapcomponent {

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;
// Beyond this many pixels outside the view a polygon is clipped before painting: the painter
// works in fixed point and wraps around far out.
constexpr double kClipLimit = 8000;
constexpr double kClipMargin = 4;
// Selections up to this size are painted; larger ones are recoloured through the raster.
constexpr size_t kRasterOverlayMin = 512;
// Rasterising uses a few threads from this many features on.
constexpr size_t kParallelFeatures = 20000;
constexpr size_t kMaxRasterThreads = 4;
// Ids a painted colour can hold, less the empty one.
constexpr size_t kIdsPerPart = 0xFFFFFE;
// Areas narrower and lower than this many pixels are drawn without an outline.
constexpr double kSmallArea = 4;

// Outlines are the fill mixed half and half with the outline colour: a plain black line around
// every area turns a dense geography black, while this keeps its colours readable and still
// shows each boundary.
uint32_t edgePixel(uint32_t fill, uint32_t outline) {
    return 0xFF000000u | (((fill & 0xFEFEFEu) >> 1) + ((outline & 0xFEFEFEu) >> 1));
}

QColor qColourOf(Colour c) {
    return QColor(redOf(c), greenOf(c), blueOf(c));
}

// One pass of Sutherland-Hodgman against a side of the clip box.
template <class Inside, class Cross>
void clipPass(std::vector<QPointF>& ring, std::vector<QPointF>& scratch, Inside inside,
              Cross cross) {
    scratch.clear();
    if (ring.empty())
        return;
    QPointF prev = ring.back();
    bool prevIn = inside(prev);
    for (const QPointF& cur : ring) {
        const bool curIn = inside(cur);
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

bool needsClipping(const ViewTransform& view, const Rectangle& bounds) {
    const QPointF a = view.toPixel(bounds.left, bounds.top);
    const QPointF b = view.toPixel(bounds.right, bounds.bottom);
    return a.x() < -kClipLimit || a.y() < -kClipLimit || b.x() > view.width + kClipLimit ||
           b.y() > view.height + kClipLimit;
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
    bool build(const Geometry& g, size_t feature, const ViewTransform& view) {
        points.clear();
        starts.clear();
        const bool clip = needsClipping(view, g.bounds[feature]);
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
            if (ring.size() < 3)
                continue;
            if (ring.front() != ring.back())
                ring.push_back(ring.front());
            starts.push_back(ring.front());
            points.insert(points.end(), ring.begin(), ring.end());
        }
        if (starts.empty())
            return false;
        for (size_t i = starts.size() - 1; i-- > 0;)
            points.push_back(starts[i]);
        return true;
    }

    // A line's or a point's coordinates in pixels, without those that are not numbers.
    void linePart(const Geometry& g, uint32_t part, const ViewTransform& view) {
        points.clear();
        for (uint32_t v = g.partStart[part]; v < g.partStart[part + 1]; ++v) {
            const QPointF p = view.toPixel(g.xy[2 * v], g.xy[2 * v + 1]);
            if (std::isfinite(p.x()) && std::isfinite(p.y()))
                points.push_back(p);
        }
    }
};

int markerDiameter(int size) {
    return size >= 3 ? size : 7;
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

// Breaks copied once so that classifying a million features is cheap. The colour-by breaks
// are evenly spaced and as many as the features: a plain binary search over them misses the
// cache at every step, so each search starts where even spacing puts the value and gallops
// from there, which costs a step or two.
class Classifier {
public:
    explicit Classifier(const ClassBreaksRenderer& renderer) : m_renderer(renderer) {
        m_breaks.reserve(size_t(renderer.BreakCount()));
        for (int i = 0; i < renderer.BreakCount(); ++i)
            m_breaks.push_back(renderer.Break(i));
        m_sorted = std::is_sorted(m_breaks.begin(), m_breaks.end());
        if (m_breaks.size() > 1)
            m_span = m_breaks.back() - m_breaks.front();
    }
    int classOf(double value) const {
        if (std::isnan(value))
            return -1;
        if (!m_sorted)
            return m_renderer.classOf(value);
        const size_t n = m_breaks.size();
        const auto begin = m_breaks.begin();
        if (n < 2 || !(m_span > 0) || !std::isfinite(m_span))
            return int(std::upper_bound(begin, m_breaks.end(), value) - begin);
        const double position = (value - m_breaks.front()) / m_span * double(n - 1);
        const size_t guess = position <= 0               ? 0
                             : position >= double(n - 1) ? n - 1
                                                         : size_t(position);
        size_t step = 1;
        if (m_breaks[guess] <= value) {
            // The class lies above the guess: widen until a break is greater than the value.
            size_t low = guess, high = guess + 1;
            while (high < n && m_breaks[high] <= value) {
                low = high;
                step *= 2;
                high = low + step;
            }
            high = std::min(high, n);
            return int(
                std::upper_bound(begin + ptrdiff_t(low) + 1, begin + ptrdiff_t(high), value) -
                begin);
        }
        // The class lies at or below the guess: widen downwards until a break is not greater.
        size_t high = guess;
        ptrdiff_t low = ptrdiff_t(guess) - 1;
        while (low >= 0 && m_breaks[size_t(low)] > value) {
            high = size_t(low);
            step *= 2;
            low = ptrdiff_t(high) - ptrdiff_t(step);
        }
        const ptrdiff_t from = low < 0 ? 0 : low + 1;
        return int(std::upper_bound(begin + from, begin + ptrdiff_t(high), value) - begin);
    }

private:
    const ClassBreaksRenderer& m_renderer;
    std::vector<double> m_breaks;
    bool m_sorted = true;
    double m_span = 0;
};

// How one layer looks right now. The layer's revision grows with its filter and with every
// change of its symbol, visibility or renderer; what grows apart from the filter tells a change
// of looks from a change of passing features, which only needs the changed features redrawn.
struct LayerState {
    MapLayerPtr layer;
    uint64_t looksRevision = 0;
    uint64_t filterRevision = 0;
    const RowMask* mask = nullptr;
    size_t maskSize = 0;
    uint64_t maskSerial = 0;
    std::shared_ptr<const PassingHistory> history;
    Colour colour = 0;
    bool outline = true;
    Colour outlineColour = 0;
    int size = 1;
    std::shared_ptr<ClassBreaksRenderer> renderer;
    std::shared_ptr<const AttributeTable> attributes;
    GeoDatasetPtr dataset;

    static LayerState of(const MapLayerPtr& layer) {
        LayerState s;
        s.layer = layer;
        s.filterRevision = layer->filterRevision();
        s.looksRevision = layer->revision() - s.filterRevision;
        s.mask = &layer->passing();
        s.maskSize = layer->passing().size();
        s.maskSerial = layer->passingSerial();
        s.history = layer->passingHistory();
        s.colour = layer->symbol.colour;
        s.outline = layer->symbol.outline;
        s.outlineColour = layer->symbol.outlineColour;
        s.size = layer->symbol.size;
        s.renderer = layer->Renderer;
        s.attributes = layer->data() ? layer->data()->attributes : nullptr;
        s.dataset = layer->GeoDataset();
        return s;
    }
    bool sameLayer(const LayerState& o) const { return layer == o.layer && dataset == o.dataset; }
    bool sameLooks(const LayerState& o) const {
        return sameLayer(o) && looksRevision == o.looksRevision && colour == o.colour &&
               outline == o.outline && outlineColour == o.outlineColour && size == o.size &&
               renderer == o.renderer && attributes == o.attributes;
    }
    bool samePassing(const LayerState& o) const {
        return filterRevision == o.filterRevision && mask == o.mask && maskSize == o.maskSize &&
               maskSerial == o.maskSerial;
    }
    bool operator==(const LayerState& o) const { return sameLooks(o) && samePassing(o); }
};

// The colour of every feature of a layer with a class-breaks renderer. Features without a
// usable value keep the layer's own colour.
std::vector<uint32_t> classColours(const LayerState& state, size_t features) {
    const uint32_t own = pixelOf(state.colour);
    std::vector<uint32_t> colours(features, own);
    const ClassBreaksRenderer& renderer = *state.renderer;
    const int column = state.attributes ? state.attributes->fieldIndex(renderer.Field) : -1;
    if (column < 0)
        return colours;
    const Column& values = state.attributes->columns[size_t(column)];
    if (values.isText())
        return colours;
    const Classifier classifier(renderer);
    std::vector<uint32_t> palette(size_t(renderer.BreakCount()) + 1);
    for (size_t i = 0; i < palette.size(); ++i)
        palette[i] = pixelOf(renderer.classColour(int(i)));
    const size_t n = std::min(features, values.size());
    for (size_t f = 0; f < n; ++f) {
        if (values.isNull(f))
            continue;
        const int cls = classifier.classOf(values.number(f));
        if (cls >= 0 && size_t(cls) < palette.size())
            colours[f] = palette[size_t(cls)];
    }
    return colours;
}

// Markers and wide lines reach beyond their coordinates; features that close to the view count.
double markerSlack(int size, const ViewTransform& view) {
    return (markerDiameter(size) + std::max(1, size)) * view.ratio / view.scale;
}

Rectangle grown(const Rectangle& r, double by) {
    return {r.left - by, r.top + by, r.right + by, r.bottom - by};
}

bool isArea(const LayerState& state) {
    return state.dataset->geometry.kind == GeometryKind::Polygon;
}

void fillFrom(QImage& target, const QImage* under) {
    if (under && under->size() == target.size())
        std::memcpy(target.bits(), under->constBits(), size_t(target.sizeInBytes()));
    else
        target.fill(kWhite);
}

// Paints features [begin, end) in their id colours.
void paintIds(QImage& image, const Geometry& g, const ViewTransform& view, size_t begin,
              size_t end) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    const Rectangle visible = view.mapRect();
    PolygonBuilder builder;
    for (size_t f = begin; f < end; ++f) {
        if (g.isNull(f) || !g.bounds[f].intersects(visible))
            continue;
        if (!builder.build(g, f, view))
            continue;
        painter.setBrush(QColor(QRgb(0xFF000000u | uint32_t(f - begin + 1))));
        painter.drawPolygon(builder.points.data(), int(builder.points.size()), Qt::OddEvenFill);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int64_t FeatureRaster::featureAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_view.width || y >= m_view.height)
        return -1;
    uint32_t cell = m_cells[size_t(y) * size_t(m_view.width) + size_t(x)];
    if (cell >= m_edgeOffset)
        cell -= m_edgeOffset;
    return int64_t(cell) - 1;
}

std::shared_ptr<const FeatureRaster> FeatureRaster::build(const GeoDatasetPtr& dataset,
                                                          const ViewTransform& view) {
    auto raster = std::make_shared<FeatureRaster>();
    raster->m_dataset = dataset;
    raster->m_view = view;
    const Geometry& g = dataset->geometry;
    const size_t features = std::min(g.featureCount(), maxFeatures);
    raster->m_edgeOffset = uint32_t(features + 1);
    const int w = view.width, h = view.height;

    // Painted without antialiasing, each area in a colour that is its id + 1: the painter
    // decides coverage exactly as it would for a plain render, overlaps go to the later feature.
    // Big geographies are split by feature range over a few threads, each painting its own
    // image; taking the larger id per pixel then gives exactly what one painter in feature
    // order gives, as the later feature is the one with the larger id. A painted colour holds
    // 24 bits, so a part holds fewer than 16 million features, its ids counted from its first.
    const size_t threads =
        features < kParallelFeatures
            ? 1
            : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxRasterThreads);
    const size_t partCount = std::max(threads, (features + kIdsPerPart - 1) / kIdsPerPart);
    const auto firstOf = [&](size_t part) { return features * part / partCount; };
    std::vector<uint32_t> ids(size_t(w) * size_t(h), 0);
    std::vector<char> failed(threads, 0);
    std::mutex merging;
    const auto paintParts = [&](size_t worker) {
        try {
            QImage image(w, h, QImage::Format_RGB32);
            for (size_t part = worker; part < partCount; part += threads) {
                image.fill(0xFF000000u);
                const size_t first = firstOf(part);
                paintIds(image, g, view, first, firstOf(part + 1));
                const std::lock_guard lock(merging);
                const auto* from = reinterpret_cast<const uint32_t*>(image.constBits());
                for (size_t p = 0; p < ids.size(); ++p) {
                    const uint32_t local = from[p] & 0xFFFFFFu;
                    if (local)
                        ids[p] = std::max(ids[p], uint32_t(local + first));
                }
            }
        } catch (...) {
            failed[worker] = 1;
        }
    };
    {
        std::vector<std::thread> helpers;
        for (size_t worker = 1; worker < threads; ++worker)
            helpers.emplace_back(paintParts, worker);
        paintParts(0);
        for (std::thread& t : helpers)
            t.join();
    }
    if (std::find(failed.begin(), failed.end(), 1) != failed.end())
        throw std::bad_alloc();

    // A pixel is on a feature's outline where its left or upper neighbour is another feature,
    // or its right or lower neighbour is empty: one pixel wide on every side, never doubled.
    // An area a few pixels across has no outline: at such a size the outline would be all
    // there is of it, and a dense geography would show nothing but outline shade.
    raster->m_cells.resize(size_t(w) * size_t(h));
    const uint32_t edge = raster->m_edgeOffset;
    const auto outlined = [&](uint32_t id) {
        const Rectangle& b = g.bounds[id - 1];
        return b.width() * view.scale >= kSmallArea || b.height() * view.scale >= kSmallArea;
    };
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = ids.data() + size_t(y) * size_t(w);
        const uint32_t* up = y > 0 ? row - w : row;
        const uint32_t* down = y + 1 < h ? row + w : row;
        uint32_t* out = raster->m_cells.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            const uint32_t v = row[x];
            if (v == 0) {
                out[x] = 0;
                continue;
            }
            const uint32_t left = x > 0 ? row[x - 1] : v;
            const uint32_t right = x + 1 < w ? row[x + 1] : v;
            const bool onEdge = left != v || up[x] != v || right == 0 || down[x] == 0;
            out[x] = onEdge && outlined(v) ? v + edge : v;
        }
    }
    ids = {};

    // Pixels grouped by feature (a counting sort), for recolouring one feature at a time.
    // Only features that show a pixel take a place in the grouping.
    const std::vector<uint32_t>& cells = raster->m_cells;
    const auto featureOf = [edge](uint32_t cell) {
        return (cell >= edge ? cell - edge : cell) - 1;
    };
    raster->m_featureCountBits = features;
    std::vector<uint64_t>& owns = raster->m_owns;
    owns.assign((features + 63) / 64, 0);
    for (uint32_t cell : cells) {
        if (cell) {
            const uint32_t f = featureOf(cell);
            owns[f >> 6] |= uint64_t(1) << (f & 63);
        }
    }
    raster->m_ownerRank.resize(owns.size());
    size_t owners = 0;
    for (size_t word = 0; word < owns.size(); ++word) {
        raster->m_ownerRank[word] = uint32_t(owners);
        owners += size_t(std::popcount(owns[word]));
    }
    std::vector<uint32_t>& start = raster->m_pixelStart;
    start.assign(owners + 1, 0);
    const auto ownerOfCell = [&](uint32_t cell) {
        size_t owner = 0;
        raster->ownerOf(featureOf(cell), owner);
        return owner;
    };
    for (uint32_t cell : cells)
        if (cell)
            ++start[ownerOfCell(cell) + 1];
    for (size_t o = 1; o < start.size(); ++o)
        start[o] += start[o - 1];
    // Each owner's start serves as its cursor and ends at the next one's start; shifting
    // them back by one then gives the starts again, without a second array as long.
    raster->m_pixels.resize(start.back());
    for (size_t p = 0; p < cells.size(); ++p)
        if (cells[p])
            raster->m_pixels[start[ownerOfCell(cells[p])]++] =
                uint32_t(p) | (cells[p] >= edge ? outlineFlag : 0);
    for (size_t o = owners; o > 0; --o)
        start[o] = start[o - 1];
    start[0] = 0;

    // Areas that cover no pixel centre would vanish; each becomes a guest of the pixel under
    // the middle of its bounds instead, which shows the colour of whichever of its owner and
    // guests the topmost layer passes. So a passing area always shows at least one pixel.
    // Grouped by pixel with a counting sort; features stay ascending within a pixel.
    std::vector<uint32_t> perPixel(size_t(w) * size_t(h) + 1, 0);
    const auto guestAt = [&](size_t f, uint32_t& pixel) {
        return !raster->ownsPixels(f) && raster->guestPixelOf(f, pixel);
    };
    size_t guestCount = 0;
    for (size_t f = 0; f < features; ++f) {
        uint32_t pixel = 0;
        if (guestAt(f, pixel)) {
            ++perPixel[pixel + 1];
            ++guestCount;
        }
    }
    if (guestCount > 0) {
        raster->m_hasGuests.assign((size_t(w) * size_t(h) + 63) / 64, 0);
        for (size_t p = 0; p + 1 < perPixel.size(); ++p) {
            if (!perPixel[p + 1])
                continue;
            raster->m_guestPixels.push_back(uint32_t(p));
            raster->m_guestStart.push_back(0);
            raster->m_hasGuests[p >> 6] |= uint64_t(1) << (p & 63);
        }
        // Where each pixel's guests go, then the groups' starts.
        size_t at = 0;
        for (size_t i = 0; i < raster->m_guestPixels.size(); ++i) {
            const uint32_t p = raster->m_guestPixels[i];
            raster->m_guestStart[i] = uint32_t(at);
            const uint32_t n = perPixel[p + 1];
            perPixel[p + 1] = uint32_t(at);
            at += n;
        }
        raster->m_guestStart.push_back(uint32_t(at));
        raster->m_guestRank.resize(raster->m_hasGuests.size());
        uint32_t groups = 0;
        for (size_t word = 0; word < raster->m_hasGuests.size(); ++word) {
            raster->m_guestRank[word] = groups;
            groups += uint32_t(std::popcount(raster->m_hasGuests[word]));
        }
        raster->m_guestFeatures.resize(guestCount);
        for (size_t f = 0; f < features; ++f) {
            uint32_t pixel = 0;
            if (guestAt(f, pixel))
                raster->m_guestFeatures[perPixel[pixel + 1]++] = uint32_t(f);
        }
    }
    return raster;
}

bool FeatureRaster::guestPixelOf(size_t feature, uint32_t& pixel) const {
    const Geometry& g = m_dataset->geometry;
    if (feature >= featureCount() || g.isNull(feature) ||
        !g.bounds[feature].intersects(m_view.mapRect()))
        return false;
    const Point c = g.bounds[feature].centre();
    const QPointF at = m_view.toPixel(c.x, c.y);
    if (!std::isfinite(at.x()) || !std::isfinite(at.y()))
        return false;
    const int x = std::clamp(int(std::floor(at.x())), 0, m_view.width - 1);
    const int y = std::clamp(int(std::floor(at.y())), 0, m_view.height - 1);
    pixel = uint32_t(y) * uint32_t(m_view.width) + uint32_t(x);
    return true;
}

int64_t FeatureRaster::guestGroupAt(uint32_t pixel) const {
    if (!hasGuests(pixel))
        return -1;
    // The groups are in pixel order: the group's number is the count of pixels with guests
    // before this one.
    const uint64_t below = m_hasGuests[pixel >> 6] & ((uint64_t(1) << (pixel & 63)) - 1);
    return int64_t(m_guestRank[pixel >> 6]) + std::popcount(below);
}

// ---------------------------------------------------------------------------------------------

namespace {

// Layers of one run are numbered top first in a byte; this one means "no layer".
constexpr uint8_t kNoLayer = 0xFF;
constexpr size_t kMaxRunLayers = kNoLayer;

// How one layer of a run colours the features it is the topmost passing layer of.
struct RunLayer {
    uint32_t fill = 0;
    uint32_t edge = 0;  // the fill in the outline shade, or the fill where there is no outline
    uint32_t outline = 0;
    bool hasOutline = false;
    std::shared_ptr<const std::vector<uint32_t>> colours;  // per feature, or null for `fill`
};

// A run of area layers drawn from one raster. Per feature it keeps the topmost layer that
// passes it, one byte: a pixel's colour follows from that (the layer's fill, or its outline
// shade on the feature's outline), and what a new filter changed is the features whose
// topmost layer moved. A colour table and a copy of every mask would cost ten times as much
// at ten million features, and twice the memory reads per changed feature.
struct AreaRun {
    std::vector<LayerState> states;  // top first
    std::vector<RunLayer> layers;    // top first
    std::vector<uint8_t> top;
    bool used = false;
    // While every layer has one colour: per layer and guest group, how many of the group's
    // guests have that layer as their topmost, kept with `top` for the raster named here. A
    // pixel with guests then gets its colour without walking them.
    std::vector<std::vector<uint32_t>> guestsOnTop;
    std::weak_ptr<const FeatureRaster> countedOn;

    uint32_t fillOf(size_t f) const {
        const uint8_t t = top[f];
        if (t == kNoLayer)
            return 0;
        const RunLayer& l = layers[t];
        return l.colours ? (*l.colours)[f] : l.fill;
    }
    uint32_t edgeOf(size_t f) const {
        const uint8_t t = top[f];
        if (t == kNoLayer)
            return 0;
        const RunLayer& l = layers[t];
        if (!l.colours)
            return l.edge;
        const uint32_t fill = (*l.colours)[f];
        return l.hasOutline ? edgePixel(fill, l.outline) : fill;
    }
    // What a raster cell shows, 0 for nothing.
    uint32_t cellColour(uint32_t cell, uint32_t edgeOffset) const {
        if (cell == 0)
            return 0;
        return cell >= edgeOffset ? edgeOf(cell - edgeOffset - 1) : fillOf(cell - 1);
    }
};

enum class Change { None, Some, All };

struct ColourSource {
    const uint8_t* mask;
    size_t maskSize;
    bool passes(size_t f) const { return f >= maskSize || mask[f]; }  // past the mask: passes
};

// The topmost of the sources passing a feature, or kNoLayer.
inline uint8_t topmostOf(const std::vector<ColourSource>& sources, size_t f) {
    for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i].passes(f))
            return uint8_t(i);
    return kNoLayer;
}

struct Structure {
    ViewTransform view;
    uint64_t backgroundVersion = 0;
    std::vector<std::pair<const MapLayer*, const GeoDataset*>> top;
    bool operator==(const Structure&) const = default;
};

}  // namespace

struct MapRenderer::Impl {
    struct ColourEntry {
        MapLayerPtr layer;
        uint64_t looksRevision = 0;
        std::shared_ptr<ClassBreaksRenderer> renderer;
        std::shared_ptr<const AttributeTable> attributes;
        GeoDatasetPtr dataset;
        Colour own = 0;
        std::shared_ptr<const std::vector<uint32_t>> colours;
        bool used = false;
    };
    struct Background {
        std::vector<LayerState> key;
        ViewTransform view;
        QImage image;
        uint64_t version = 0;
        bool valid = false;
    };

    std::vector<std::shared_ptr<const FeatureRaster>> rasters;
    // Lists, so that a table handed out stays where it is while another one is added.
    std::list<AreaRun> runs;
    std::list<ColourEntry> colours;
    Background background;
    QImage frame;
    Structure last;
    bool frameValid = false;
    uint64_t rasterisations = 0;
    uint64_t backgroundVersions = 0;
    size_t pixelsWritten = 0;
    DirtyTiles changedTiles;  // of the last composition
    std::vector<uint32_t> changed;
    // Beside each changed feature: its guest group, -1 for none, -2 when not looked up.
    std::vector<int32_t> changedGroup;
    // Past this many changed features a whole recolour is cheaper than a patch; the list then
    // stops growing (`tooManyChanged`) rather than holding one entry per feature.
    size_t changedLimit = 0;
    bool tooManyChanged = false;
    // A feature whose topmost layer moves, found by one part of a step's rows.
    struct Moved {
        uint32_t f;
        int32_t group;
        uint8_t now;
        uint8_t was;  // what the reading found, so that the change need not read it again
    };
    std::vector<std::vector<Moved>> movedInPart;

    const std::shared_ptr<const FeatureRaster>& raster(const GeoDatasetPtr& dataset,
                                                       const ViewTransform& view) {
        for (const auto& r : rasters)
            if (r->dataset() == dataset && r->view() == view)
                return r;
        std::erase_if(rasters, [&](const auto& r) { return r->dataset() == dataset; });
        rasters.push_back(FeatureRaster::build(dataset, view));
        ++rasterisations;
        return rasters.back();
    }

    const std::shared_ptr<const std::vector<uint32_t>>& featureColours(const LayerState& s,
                                                                       size_t features) {
        for (auto& e : colours) {
            if (e.layer == s.layer && e.looksRevision == s.looksRevision &&
                e.renderer == s.renderer && e.attributes == s.attributes &&
                e.dataset == s.dataset && e.own == s.colour) {
                e.used = true;
                return e.colours;
            }
        }
        colours.push_back({s.layer, s.looksRevision, s.renderer, s.attributes, s.dataset, s.colour,
                           std::make_shared<const std::vector<uint32_t>>(classColours(s, features)),
                           true});
        return colours.back().colours;
    }

    static std::vector<ColourSource> sourcesOf(const std::vector<LayerState>& topFirst) {
        std::vector<ColourSource> sources;
        for (const LayerState& s : topFirst)
            sources.push_back({s.mask->data(), s.maskSize});
        return sources;
    }

    std::vector<RunLayer> layersOf(const std::vector<LayerState>& topFirst, size_t n) {
        std::vector<RunLayer> layers;
        for (const LayerState& s : topFirst) {
            RunLayer l;
            l.fill = pixelOf(s.colour);
            l.outline = pixelOf(s.outlineColour);
            l.hasOutline = s.outline;
            l.edge = s.outline ? edgePixel(l.fill, l.outline) : l.fill;
            if (s.renderer)
                l.colours = featureColours(s, n);
            layers.push_back(std::move(l));
        }
        return layers;
    }

    // The run for these layers, brought up to date; `changed` lists the features whose colours
    // moved when only the filters did.
    AreaRun& run(const std::vector<LayerState>& topFirst,
                 const std::shared_ptr<const FeatureRaster>& raster, Change& change) {
        const size_t n = raster->featureCount();
        changed.clear();
        changedGroup.clear();
        tooManyChanged = false;
        changedLimit = std::min(n / 4, std::max<size_t>(raster->cells().size(), 1u << 16));
        for (AreaRun& r : runs) {
            if (r.top.size() != n || r.states.size() != topFirst.size())
                continue;
            bool same = true;
            for (size_t i = 0; same && i < topFirst.size(); ++i)
                same = r.states[i].sameLayer(topFirst[i]);
            if (!same)
                continue;
            r.used = true;
            change = update(r, topFirst, *raster);
            keepGuestCounts(r, topFirst, raster);
            return r;
        }
        runs.emplace_back();
        AreaRun& r = runs.back();
        r.used = true;
        rebuild(r, topFirst, n);
        keepGuestCounts(r, topFirst, raster);
        change = Change::All;
        return r;
    }

    // The guest group a feature is a guest in, or -1.
    static int32_t groupOf(const FeatureRaster& raster, size_t f) {
        uint32_t pixel = 0;
        if (raster.ownsPixels(f) || !raster.guestPixelOf(f, pixel))
            return -1;
        return int32_t(raster.guestGroupAt(pixel));
    }

    // Counts the guests of each group per topmost layer when the layers have one colour each
    // and the counts are not kept for this raster already; drops them otherwise.
    static void keepGuestCounts(AreaRun& r, const std::vector<LayerState>& topFirst,
                                const std::shared_ptr<const FeatureRaster>& raster) {
        const bool plain = std::none_of(topFirst.begin(), topFirst.end(),
                                        [](const LayerState& s) { return s.renderer != nullptr; });
        if (!plain || raster->guestGroups() == 0) {
            r.guestsOnTop.clear();
            r.countedOn.reset();
            return;
        }
        if (r.countedOn.lock() == raster)
            return;
        r.guestsOnTop.assign(r.layers.size(), std::vector<uint32_t>(raster->guestGroups(), 0));
        for (size_t group = 0; group < raster->guestGroups(); ++group) {
            for (const uint32_t* g = raster->guestsBegin(group); g != raster->guestsEnd(group);
                 ++g) {
                const uint8_t t = r.top[*g];
                if (t != kNoLayer)
                    ++r.guestsOnTop[t][group];
            }
        }
        r.countedOn = raster;
    }

    void noteChanged(size_t f, int32_t group) {
        if (changed.size() >= changedLimit) {
            tooManyChanged = true;
            return;
        }
        changed.push_back(uint32_t(f));
        changedGroup.push_back(group);
    }

    // Gives feature `f` its topmost layer `now`; when that moved, the guest counts follow
    // (when kept: `counted`) and the feature is listed as changed.
    void retop(AreaRun& r, const FeatureRaster* counted, size_t f, uint8_t now) {
        if (r.top[f] == now)
            return;
        moveTop(r, f, now, counted ? groupOf(*counted, f) : -2);
    }
    // The same for a feature whose topmost layer did move, with its guest group found already
    // (-2 when the counts are not kept).
    void moveTop(AreaRun& r, size_t f, uint8_t now, int32_t group) {
        uint8_t& was = r.top[f];
        if (group >= 0) {
            if (was != kNoLayer)
                --r.guestsOnTop[was][size_t(group)];
            if (now != kNoLayer)
                ++r.guestsOnTop[now][size_t(group)];
        }
        was = now;
        noteChanged(f, group);
    }

    void rebuild(AreaRun& r, const std::vector<LayerState>& topFirst, size_t n) {
        r.states = topFirst;
        r.countedOn.reset();
        r.guestsOnTop.clear();
        r.layers = layersOf(topFirst, n);
        r.top.resize(n);
        const std::vector<ColourSource> sources = sourcesOf(topFirst);
        uint8_t* top = r.top.data();
        const bool whole = std::all_of(sources.begin(), sources.end(),
                                       [n](const ColourSource& s) { return s.maskSize >= n; });
        if (whole && sources.size() == 2) {
            // The query layer over the base layer: a select per feature the compiler vectorises.
            const uint8_t* a = sources[0].mask;
            const uint8_t* b = sources[1].mask;
            for (size_t f = 0; f < n; ++f)
                top[f] = a[f] ? 0 : (b[f] ? 1 : kNoLayer);
            return;
        }
        for (size_t f = 0; f < n; ++f)
            top[f] = topmostOf(sources, f);
    }

    Change update(AreaRun& r, const std::vector<LayerState>& topFirst,
                  const FeatureRaster& raster) {
        const size_t n = r.top.size();
        const FeatureRaster* counted = r.countedOn.lock().get() == &raster ? &raster : nullptr;
        bool looks = true, passing = true;
        for (size_t i = 0; i < topFirst.size(); ++i) {
            looks = looks && r.states[i].sameLooks(topFirst[i]);
            passing = passing && r.states[i].samePassing(topFirst[i]);
        }
        if (looks && passing)
            return Change::None;
        const bool partialMasks = std::any_of(topFirst.begin(), topFirst.end(),
                                              [n](const LayerState& s) { return s.maskSize < n; });
        if (!looks || partialMasks) {
            rebuild(r, topFirst, n);
            return Change::All;
        }
        // Only the filters moved, so a feature changes colour exactly when its topmost passing
        // layer moves.
        const std::vector<ColourSource> sources = sourcesOf(topFirst);
        if (!followChanges(r, counted, topFirst, sources)) {
            uint8_t* top = r.top.data();
            std::array<uint8_t, 64> now{};
            for (size_t block = 0; block < n; block += 64) {
                // A whole block at once first: during a drag nearly every block is unchanged.
                const size_t count = std::min<size_t>(64, n - block);
                if (sources.size() == 2) {
                    const uint8_t* a = sources[0].mask + block;
                    const uint8_t* b = sources[1].mask + block;
                    for (size_t k = 0; k < count; ++k)
                        now[k] = a[k] ? 0 : (b[k] ? 1 : kNoLayer);
                } else {
                    for (size_t k = 0; k < count; ++k)
                        now[k] = topmostOf(sources, block + k);
                }
                if (std::memcmp(now.data(), top + block, count) == 0)
                    continue;
                for (size_t k = 0; k < count; ++k)
                    retop(r, counted, block + k, now[k]);
            }
        }
        r.states = topFirst;
        if (tooManyChanged)
            return Change::All;
        return changed.empty() ? Change::None : Change::Some;
    }

    // When every layer says which rows its filter changes touched since the masks this run was
    // made from, only those features are looked at again; false (nothing done) otherwise.
    bool followChanges(AreaRun& r, const FeatureRaster* counted,
                       const std::vector<LayerState>& topFirst,
                       const std::vector<ColourSource>& sources) {
        std::vector<RowNumbers> lists;
        std::vector<RowNumbers> steps;
        for (size_t i = 0; i < topFirst.size(); ++i) {
            const std::shared_ptr<const PassingHistory>& history = topFirst[i].history;
            if (!history || r.states[i].history != history ||
                !history->between(r.states[i].maskSerial, topFirst[i].maskSerial, steps))
                return false;
            for (RowNumbers& step : steps)
                if (std::find(lists.begin(), lists.end(), step) == lists.end())
                    lists.push_back(std::move(step));
        }
        const size_t n = r.top.size();
        // The rows lie far apart in tables of millions, and each changed one leads to more
        // reads (its bounds, then its guest group's counts). A batch of rows is read at a time,
        // while the next batch is fetched, and the counts of its changed rows are fetched before
        // they are changed, so the waits for memory overlap instead of following one another.
        // The reading is shared by the cores; the changes are made in the list's order after.
        constexpr size_t kBatch = 32;
        const Rectangle* bounds = counted ? counted->dataset()->geometry.bounds.data() : nullptr;
        const auto fetch = [&](uint32_t f) {
            if (f >= n)
                return;
            for (const ColourSource& s : sources)
                if (f < s.maskSize)
                    prefetch(s.mask + f);
            prefetch(r.top.data() + f);
            if (counted) {
                // A rectangle may straddle two lines of memory: both are asked for.
                prefetch(bounds + f);
                prefetch(reinterpret_cast<const char*>(bounds + f + 1) - 1);
                prefetch(counted->ownsAddress(f));
            }
        };
        // Changes the features of a batch the reading found, their counts fetched first.
        const auto change = [&](const Moved* moved, size_t count) {
            for (size_t i = 0; i < count; ++i) {
                const Moved& m = moved[i];
                prefetch(r.top.data() + m.f);
                if (m.group < 0)
                    continue;
                if (m.was != kNoLayer)
                    prefetch(r.guestsOnTop[m.was].data() + m.group);
                if (m.now != kNoLayer)
                    prefetch(r.guestsOnTop[m.now].data() + m.group);
            }
            for (size_t i = 0; i < count; ++i)
                moveTop(r, moved[i].f, moved[i].now, moved[i].group);
        };
        for (const RowNumbers& rows : lists) {
            const std::vector<uint32_t>& list = *rows;
            const size_t parts = partsFor(list.size());
            if (movedInPart.size() < parts)
                movedInPart.resize(parts);
            // Rows of one list are distinct, so no part reads a topmost layer that another
            // changes. In parts, nothing is changed until every part is done; alone, each
            // batch is changed as soon as it is read, while its lines are still at hand.
            inParts(list.size(), parts, [&](size_t part, size_t begin, size_t end) {
                std::vector<Moved>& moved = movedInPart[part];
                moved.clear();
                inBatches<kBatch>(
                    list, fetch,
                    [&](size_t from, size_t to) {
                        for (size_t k = from; k < to; ++k) {
                            const uint32_t f = list[k];
                            if (f >= n)
                                continue;
                            const uint8_t now = topmostOf(sources, f);
                            const uint8_t was = r.top[f];
                            if (was != now)
                                moved.push_back({f, counted ? groupOf(*counted, f) : -2, now, was});
                        }
                        if (parts == 1) {
                            change(moved.data(), moved.size());
                            moved.clear();
                        }
                    },
                    begin, end);
            });
            if (parts == 1)
                continue;
            for (size_t part = 0; part < parts; ++part) {
                const std::vector<Moved>& moved = movedInPart[part];
                for (size_t from = 0; from < moved.size(); from += kBatch)
                    change(moved.data() + from, std::min(kBatch, moved.size() - from));
            }
        }
        return true;
    }

    // Draws a stack of layers (bottom first) over `under` (or white) into `target`.
    void paintStack(const std::vector<LayerState>& bottomFirst, const ViewTransform& view,
                    QImage& target, const QImage* under) {
        bool filled = false;
        size_t i = 0;
        while (i < bottomFirst.size()) {
            const LayerState& first = bottomFirst[i];
            if (!isArea(first)) {
                if (!filled)
                    fillFrom(target, under);
                filled = true;
                paintLayer(first, view, target);
                ++i;
                continue;
            }
            size_t j = i + 1;
            while (j < bottomFirst.size() && j - i < kMaxRunLayers && isArea(bottomFirst[j]) &&
                   bottomFirst[j].dataset == first.dataset)
                ++j;
            const std::vector<LayerState> topFirst(bottomFirst.rend() - ptrdiff_t(j),
                                                   bottomFirst.rend() - ptrdiff_t(i));
            const std::shared_ptr<const FeatureRaster>& r = raster(first.dataset, view);
            Change change;
            const AreaRun& colours = run(topFirst, r, change);
            recolour(*r, colours, target, filled ? nullptr : under, !filled);
            filled = true;
            i = j;
        }
        if (!filled)
            fillFrom(target, under);
    }

    // The colour of a pixel with guests: that of the owner or guest the topmost layer passes
    // (the owner first, with its outline), or 0 for none.
    static uint32_t guestColour(const FeatureRaster& r, const AreaRun& run, size_t group,
                                bool counted) {
        const uint32_t pixel = r.guestPixel(group);
        const uint32_t cell = r.cells()[pixel];
        const uint32_t edge = r.edgeOffset();
        const uint8_t ownerTop = cell ? run.top[(cell >= edge ? cell - edge : cell) - 1] : kNoLayer;
        if (counted) {
            // A guest on a layer above the owner's shows that layer's one colour.
            for (size_t t = 0; t < run.guestsOnTop.size() && t < ownerTop; ++t)
                if (run.guestsOnTop[t][group])
                    return run.layers[t].fill;
            return run.cellColour(cell, edge);
        }
        // The first guest on the topmost layer any guest is on.
        uint8_t best = kNoLayer;
        uint32_t first = 0;
        for (const uint32_t* g = r.guestsBegin(group); g != r.guestsEnd(group); ++g) {
            if (run.top[*g] < best) {
                best = run.top[*g];
                first = *g;
            }
        }
        return best < ownerTop ? run.fillOf(first) : run.cellColour(cell, edge);
    }

    static bool countsFor(const AreaRun& run, const FeatureRaster& r) {
        return !run.guestsOnTop.empty() && run.countedOn.lock().get() == &r;
    }

    // One lookup per pixel. The first run of a stack also lays the ground (white or the
    // background picture) in the same pass; later runs only write where they draw.
    static void recolour(const FeatureRaster& r, const AreaRun& run, QImage& target,
                         const QImage* under, bool lay) {
        const size_t count = r.cells().size();
        const uint32_t* cells = r.cells().data();
        const uint32_t edge = r.edgeOffset();
        auto* out = reinterpret_cast<uint32_t*>(target.bits());
        const uint32_t* ground = under && under->size() == target.size()
                                     ? reinterpret_cast<const uint32_t*>(under->constBits())
                                     : nullptr;
        const bool plain = std::none_of(run.layers.begin(), run.layers.end(),
                                        [](const RunLayer& l) { return l.colours != nullptr; });
        const auto paint = [&](auto colourOf) {
            if (!lay) {
                for (size_t p = 0; p < count; ++p) {
                    const uint32_t c = colourOf(cells[p]);
                    if (c)
                        out[p] = c;
                }
            } else if (ground) {
                for (size_t p = 0; p < count; ++p) {
                    const uint32_t c = colourOf(cells[p]);
                    out[p] = c ? c : ground[p];
                }
            } else {
                for (size_t p = 0; p < count; ++p) {
                    const uint32_t c = colourOf(cells[p]);
                    out[p] = c ? c : kWhite;
                }
            }
        };
        if (plain) {
            // Each layer's two colours by topmost layer, nothing for none.
            std::array<uint32_t, 256> fills{}, edges{};
            for (size_t t = 0; t < run.layers.size(); ++t) {
                fills[t] = run.layers[t].fill;
                edges[t] = run.layers[t].edge;
            }
            const uint8_t* top = run.top.data();
            paint([&](uint32_t cell) -> uint32_t {
                if (cell == 0)
                    return 0;
                return cell >= edge ? edges[top[cell - edge - 1]] : fills[top[cell - 1]];
            });
        } else {
            paint([&](uint32_t cell) { return run.cellColour(cell, edge); });
        }
        const bool counted = countsFor(run, r);
        for (size_t group = 0; group < r.guestGroups(); ++group) {
            const uint32_t c = guestColour(r, run, group, counted);
            const uint32_t at = r.guestPixel(group);
            if (c)
                out[at] = c;
            else if (lay)
                out[at] = ground ? ground[at] : kWhite;
        }
    }

    // Rewrites only the pixels of the features listed in `changed`.
    size_t patch(const FeatureRaster& r, const AreaRun& run, QImage& target, const QImage* under,
                 DirtyTiles& tiles) const {
        auto* out = reinterpret_cast<uint32_t*>(target.bits());
        const uint32_t* ground = under && under->size() == target.size()
                                     ? reinterpret_cast<const uint32_t*>(under->constBits())
                                     : nullptr;
        const bool counted = countsFor(run, r);
        const auto writeGuests = [&](uint32_t at) {
            const int64_t group = r.guestGroupAt(at);
            if (group < 0)
                return false;
            const uint32_t c = guestColour(r, run, size_t(group), counted);
            out[at] = c ? c : (ground ? ground[at] : kWhite);
            return true;
        };
        size_t written = 0;
        // At millions of areas most changed ones are guests, and each pixel of theirs costs
        // three reads that depend on one another (the group's pixel, the owner there, the
        // owner's layer), far apart in memory. A batch of groups goes through each read in
        // turn, fetching the next one's memory, so the waits overlap instead of adding up.
        constexpr size_t kBatch = 32;
        std::vector<uint32_t> groups;
        for (const int32_t group : changedGroup)
            if (group >= 0)
                groups.push_back(uint32_t(group));
        std::array<uint32_t, kBatch> pixels;
        const uint32_t* cells = r.cells().data();
        const uint32_t edge = r.edgeOffset();
        const auto fetchPixel = [&](uint32_t group) { prefetch(r.guestPixelAddress(group)); };
        inBatches<kBatch>(groups, fetchPixel, [&](size_t from, size_t to) {
            for (size_t k = from; k < to; ++k) {
                const uint32_t at = pixels[k - from] = r.guestPixel(groups[k]);
                prefetch(cells + at);
                prefetch(out + at);
                if (counted)
                    prefetch(run.guestsOnTop.front().data() + groups[k]);
            }
            for (size_t k = from; k < to; ++k) {
                const uint32_t cell = cells[pixels[k - from]];
                if (cell)
                    prefetch(run.top.data() + (cell >= edge ? cell - edge : cell) - 1);
            }
            for (size_t k = from; k < to; ++k) {
                const uint32_t at = pixels[k - from];
                const uint32_t c = guestColour(r, run, groups[k], counted);
                out[at] = c ? c : (ground ? ground[at] : kWhite);
                tiles.markIndex(at);
            }
        });
        written += groups.size();
        for (size_t i = 0; i < changed.size(); ++i) {
            if (changedGroup[i] >= 0)
                continue;  // drawn above
            const uint32_t f = changed[i];
            if (!r.ownsPixels(f)) {
                uint32_t at = 0;
                if (changedGroup[i] == -2 && r.guestPixelOf(f, at) && writeGuests(at)) {
                    tiles.markIndex(at);
                    ++written;
                }
                continue;
            }
            const uint32_t fill = run.fillOf(f), outline = run.edgeOf(f);
            const uint32_t* const begin = r.pixelsBegin(f);
            const uint32_t* const end = r.pixelsEnd(f);
            for (const uint32_t* p = begin; p != end; ++p) {
                const uint32_t at = *p & FeatureRaster::pixelMask;
                tiles.markIndex(at);
                if (writeGuests(at))
                    continue;
                const uint32_t c = *p & FeatureRaster::outlineFlag ? outline : fill;
                out[at] = c ? c : (ground ? ground[at] : kWhite);
            }
            written += size_t(end - begin);
        }
        return written;
    }

    // Points and lines are few and thin; they are painted directly.
    void paintLayer(const LayerState& s, const ViewTransform& view, QImage& target) {
        const Geometry& g = s.dataset->geometry;
        const size_t n = g.featureCount();
        const std::vector<uint32_t>* perFeature = s.renderer ? featureColours(s, n).get() : nullptr;
        QPainter painter(&target);
        painter.setRenderHint(QPainter::Antialiasing, false);
        PolygonBuilder builder;
        const Rectangle visible = grown(view.mapRect(), markerSlack(s.size, view));
        const QColor own = qColourOf(s.colour);
        const QColor outline = qColourOf(s.outlineColour);
        for (size_t f = 0; f < n; ++f) {
            if (f < s.maskSize && !(*s.mask)[f])
                continue;
            if (g.isNull(f) || !g.bounds[f].intersects(visible))
                continue;
            const QColor fill = perFeature ? QColor::fromRgb((*perFeature)[f]) : own;
            paintWith(painter, builder, view, g, f, fill, s.outline, outline, s.size);
        }
    }

    const QImage* updateBackground(std::vector<LayerState> layers, const ViewTransform& view) {
        Background& b = background;
        if (layers.empty()) {
            b = {};
            return nullptr;
        }
        if (!b.valid || !(b.view == view) || !(b.key == layers)) {
            b.valid = false;
            b.image = QImage(view.width, view.height, QImage::Format_RGB32);
            paintStack(layers, view, b.image, nullptr);
            b.key = std::move(layers);
            b.view = view;
            b.version = ++backgroundVersions;
            b.valid = true;
        }
        return &b.image;
    }

    // The common case: the picture shows the same layers in the same view as last time, and
    // its top is one run of area layers on one raster; then only what changed is redrawn.
    bool updateInPlace(const std::vector<LayerState>& top, const Structure& now,
                       const QImage* under) {
        if (!frameValid || !(now == last) || top.empty() || !isArea(top.front()))
            return false;
        for (const LayerState& s : top)
            if (!isArea(s) || s.dataset != top.front().dataset)
                return false;
        std::shared_ptr<const FeatureRaster> r;
        for (const auto& candidate : rasters)
            if (candidate->dataset() == top.front().dataset && candidate->view() == now.view)
                r = candidate;
        if (!r)
            return false;
        const std::vector<LayerState> topFirst(top.rbegin(), top.rend());
        Change change;
        const AreaRun& colours = run(topFirst, r, change);
        if (change == Change::None) {
            pixelsWritten = 0;
        } else if (change == Change::Some && changed.size() < r->featureCount() / 4) {
            pixelsWritten = patch(*r, colours, frame, under, changedTiles);
        } else {
            recolour(*r, colours, frame, under, true);
            pixelsWritten = r->cells().size();
            changedTiles.markAll();
        }
        return true;
    }

    void prune(const std::vector<MapLayerPtr>& layers) {
        std::erase_if(runs, [](const AreaRun& e) { return !e.used; });
        std::erase_if(colours, [](const ColourEntry& e) { return !e.used; });
        std::erase_if(rasters, [&](const auto& r) {
            return std::none_of(layers.begin(), layers.end(), [&](const MapLayerPtr& l) {
                return l && l->GeoDataset() == r->dataset();
            });
        });
        for (auto& e : runs)
            e.used = false;
        for (auto& e : colours)
            e.used = false;
    }
};

MapRenderer::MapRenderer() : m_impl(std::make_unique<Impl>()) {}
MapRenderer::~MapRenderer() = default;

uint64_t MapRenderer::rasterisations() const {
    return m_impl->rasterisations;
}
size_t MapRenderer::lastPixelsWritten() const {
    return m_impl->pixelsWritten;
}
const DirtyTiles& MapRenderer::lastChangedTiles() const {
    return m_impl->changedTiles;
}

void MapRenderer::clear() {
    const uint64_t count = m_impl->rasterisations;
    m_impl = std::make_unique<Impl>();
    m_impl->rasterisations = count;
}

std::shared_ptr<const FeatureRaster> MapRenderer::rasterFor(const GeoDataset* dataset,
                                                            const ViewTransform& view) const {
    for (const auto& r : m_impl->rasters)
        if (r->dataset().get() == dataset && r->view() == view)
            return r;
    return nullptr;
}

const QImage& MapRenderer::compose(const std::vector<MapLayerPtr>& layers,
                                   const ViewTransform& view) {
    Impl& d = *m_impl;
    const QSize size(std::max(0, view.width), std::max(0, view.height));
    // Only an update in place narrows this down.
    d.changedTiles.reset(size.width(), size.height());
    d.changedTiles.markAll();
    if (d.frame.size() != size) {
        d.frame = QImage(size, QImage::Format_RGB32);
        d.frameValid = false;
    }
    if (d.frame.isNull())
        return d.frame;
    try {
        if (!view.isValid()) {
            d.frame.fill(kWhite);
            d.frameValid = false;
            return d.frame;
        }
        std::vector<LayerState> background, top;  // bottom first
        for (size_t i = layers.size(); i-- > 0;) {
            const MapLayerPtr& layer = layers[i];
            if (!layer || !layer->Visible || !layer->GeoDataset())
                continue;
            (i >= 2 ? background : top).push_back(LayerState::of(layer));
        }
        const QImage* under = d.updateBackground(std::move(background), view);
        Structure now{view, under ? d.background.version : 0, {}};
        for (const LayerState& s : top)
            now.top.emplace_back(s.layer.get(), s.dataset.get());

        d.changedTiles.reset(size.width(), size.height());
        if (!d.updateInPlace(top, now, under)) {
            d.changedTiles.markAll();
            d.paintStack(top, view, d.frame, under);
            d.pixelsWritten = size_t(size.width()) * size_t(size.height());
        }
        d.last = std::move(now);
        d.frameValid = true;
        d.prune(layers);
    } catch (...) {
        // A half-built cache must not show again: start afresh on the next redraw.
        clear();
        m_impl->changedTiles.reset(size.width(), size.height());
        m_impl->changedTiles.markAll();
        m_impl->frame = QImage(size, QImage::Format_RGB32);
        m_impl->frame.fill(kWhite);
    }
    return m_impl->frame;
}

void MapRenderer::drawOverlay(QImage& picture, const ViewTransform& view, const GeoDataset& dataset,
                              const std::vector<uint32_t>& features, const Symbol& symbol) const {
    if (picture.isNull() || !view.isValid() || features.empty())
        return;
    const Geometry& g = dataset.geometry;
    const auto raster = rasterFor(&dataset, view);
    if (raster && g.kind == GeometryKind::Polygon && features.size() >= kRasterOverlayMin &&
        picture.size() == QSize(view.width, view.height)) {
        // A big selection: recolour the pixels its features own instead of painting them all.
        const uint32_t fill = pixelOf(symbol.colour);
        const uint32_t outline =
            symbol.outline ? edgePixel(fill, pixelOf(symbol.outlineColour)) : fill;
        auto* out = reinterpret_cast<uint32_t*>(picture.bits());
        for (uint32_t f : features) {
            if (f >= raster->featureCount())
                continue;
            const uint32_t* const end = raster->pixelsEnd(f);
            for (const uint32_t* p = raster->pixelsBegin(f); p != end; ++p)
                out[*p & FeatureRaster::pixelMask] =
                    *p & FeatureRaster::outlineFlag ? outline : fill;
        }
        return;
    }
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    PolygonBuilder builder;
    const QColor fill = qColourOf(symbol.colour);
    const QColor outline = qColourOf(symbol.outlineColour);
    const Rectangle visible = grown(view.mapRect(), markerSlack(symbol.size, view));
    for (uint32_t f : features) {
        if (f >= g.featureCount() || !g.bounds[f].intersects(visible))
            continue;
        paintWith(painter, builder, view, g, f, fill, symbol.outline, outline, symbol.size);
    }
}

void paintFeature(QPainter& painter, const ViewTransform& view, const Geometry& geometry,
                  size_t feature, const QColor& fill, bool outline, const QColor& outlineColour,
                  int size) {
    PolygonBuilder builder;
    paintWith(painter, builder, view, geometry, feature, fill, outline, outlineColour, size);
}

}  // namespace mapcomponent
