#include "MapRenderer.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <bit>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <thread>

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
        for (uint32_t part = g.featurePartStart[feature]; part < g.featurePartStart[feature + 1];
             ++part) {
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
            painter.setPen(
                QPen(fill, std::max(1, size), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            for (uint32_t part = g.featurePartStart[feature];
                 part < g.featurePartStart[feature + 1]; ++part) {
                builder.linePart(g, part, view);
                if (builder.points.size() >= 2)
                    painter.drawPolyline(builder.points.data(), int(builder.points.size()));
            }
            break;
        case GeometryKind::Point: {
            const double d = markerDiameter(size);
            painter.setPen(outline ? QPen(outlineColour, 0) : QPen(Qt::NoPen));
            painter.setBrush(fill);
            for (uint32_t part = g.featurePartStart[feature];
                 part < g.featurePartStart[feature + 1]; ++part) {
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
    return (markerDiameter(size) + std::max(1, size)) / view.scale;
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
    std::vector<uint32_t>& start = raster->m_pixelStart;
    start.assign(features + 1, 0);
    const std::vector<uint32_t>& cells = raster->m_cells;
    const auto featureOf = [edge](uint32_t cell) {
        return (cell >= edge ? cell - edge : cell) - 1;
    };
    for (uint32_t cell : cells)
        if (cell)
            ++start[featureOf(cell) + 1];
    for (size_t f = 1; f < start.size(); ++f)
        start[f] += start[f - 1];
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    raster->m_pixels.resize(start.back());
    for (size_t p = 0; p < cells.size(); ++p)
        if (cells[p])
            raster->m_pixels[next[featureOf(cells[p])]++] =
                uint32_t(p) | (cells[p] >= edge ? outlineFlag : 0);
    next = {};

    // Areas that cover no pixel centre would vanish; each becomes a guest of the pixel under
    // the middle of its bounds instead, which shows the colour of whichever of its owner and
    // guests the topmost layer passes. So a passing area always shows at least one pixel.
    // Grouped by pixel with a counting sort; features stay ascending within a pixel.
    std::vector<uint32_t> perPixel(size_t(w) * size_t(h) + 1, 0);
    const auto guestAt = [&](size_t f, uint32_t& pixel) {
        return start[f + 1] == start[f] && raster->guestPixelOf(f, pixel);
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

// A run of area layers drawn from one raster: its colour table, entry id + 1 holding the fill
// of the topmost layer that passes the feature and entry id + 1 + edgeOffset its outline, and
// copies of the masks the table was made from, to find what a new filter changed.
struct AreaRun {
    std::vector<LayerState> states;  // top first
    std::vector<std::vector<uint8_t>> masks;
    std::vector<uint32_t> lut;
    bool used = false;
    // While every layer has one colour: per layer and guest group, how many of the group's
    // guests the layer passes, kept with `masks` for the raster named here. A pixel with
    // guests then gets its colour without walking them.
    std::vector<std::vector<uint32_t>> guestsPassing;
    std::vector<uint32_t> layerFill;
    std::weak_ptr<const FeatureRaster> countedOn;
};

enum class Change { None, Some, All };

struct ColourSource {
    const uint8_t* mask;
    size_t maskSize;
    uint32_t fill;
    uint32_t outline;
    bool hasOutline;
    const uint32_t* colours;  // per feature, or nullptr for the plain fill

    void colourOf(size_t f, uint32_t& fillOut, uint32_t& edgeOut) const {
        fillOut = colours ? colours[f] : fill;
        edgeOut = hasOutline ? edgePixel(fillOut, outline) : fillOut;
    }
};

// The colours of one feature: those of the topmost source passing it, or none (0).
inline void resolve(const std::vector<ColourSource>& sources, size_t f, uint32_t& fill,
                    uint32_t& edge) {
    for (const ColourSource& s : sources) {
        if (f < s.maskSize && !s.mask[f])
            continue;
        s.colourOf(f, fill, edge);
        return;
    }
    fill = edge = 0;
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
        std::vector<uint32_t> colours;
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
    std::vector<uint32_t> changed;
    // Beside each changed feature: its guest group, -1 for none, -2 when not looked up.
    std::vector<int64_t> changedGroup;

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

    const std::vector<uint32_t>& featureColours(const LayerState& s, size_t features) {
        for (auto& e : colours) {
            if (e.layer == s.layer && e.looksRevision == s.looksRevision &&
                e.renderer == s.renderer && e.attributes == s.attributes &&
                e.dataset == s.dataset && e.own == s.colour) {
                e.used = true;
                return e.colours;
            }
        }
        colours.push_back({s.layer, s.looksRevision, s.renderer, s.attributes, s.dataset, s.colour,
                           classColours(s, features), true});
        return colours.back().colours;
    }

    std::vector<ColourSource> sourcesOf(const std::vector<LayerState>& topFirst, size_t n) {
        std::vector<ColourSource> sources;
        for (const LayerState& s : topFirst) {
            const uint32_t* perFeature = s.renderer ? featureColours(s, n).data() : nullptr;
            sources.push_back({s.mask->data(), s.maskSize, pixelOf(s.colour),
                               pixelOf(s.outlineColour), s.outline, perFeature});
        }
        return sources;
    }

    // The run for these layers, brought up to date; `changed` lists the features whose colours
    // moved when only the filters did.
    AreaRun& run(const std::vector<LayerState>& topFirst,
                 const std::shared_ptr<const FeatureRaster>& raster, Change& change) {
        const uint32_t edge = raster->edgeOffset();
        changed.clear();
        changedGroup.clear();
        for (AreaRun& r : runs) {
            if (r.lut.size() != 2 * size_t(edge) || r.states.size() != topFirst.size())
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
        rebuild(r, topFirst, edge);
        keepGuestCounts(r, topFirst, raster);
        change = Change::All;
        return r;
    }

    // The guest group a feature is a guest in, or -1.
    static int64_t groupOf(const FeatureRaster& raster, size_t f) {
        uint32_t pixel = 0;
        if (raster.pixelsBegin(f) != raster.pixelsEnd(f) || !raster.guestPixelOf(f, pixel))
            return -1;
        return raster.guestGroupAt(pixel);
    }

    // Counts the guests each layer passes, per group, when the layers have one colour each and
    // the counts are not kept for this raster already; drops them otherwise.
    static void keepGuestCounts(AreaRun& r, const std::vector<LayerState>& topFirst,
                                const std::shared_ptr<const FeatureRaster>& raster) {
        const bool plain = std::none_of(topFirst.begin(), topFirst.end(),
                                        [](const LayerState& s) { return s.renderer != nullptr; });
        if (!plain || raster->guestGroups() == 0) {
            r.guestsPassing.clear();
            r.countedOn.reset();
            return;
        }
        if (r.countedOn.lock() == raster)
            return;
        r.guestsPassing.assign(r.masks.size(), std::vector<uint32_t>(raster->guestGroups(), 0));
        for (size_t i = 0; i < r.masks.size(); ++i) {
            const uint8_t* mask = r.masks[i].data();
            uint32_t* counts = r.guestsPassing[i].data();
            for (size_t group = 0; group < raster->guestGroups(); ++group)
                for (const uint32_t* g = raster->guestsBegin(group); g != raster->guestsEnd(group);
                     ++g)
                    counts[group] += mask[*g] != 0;
        }
        r.layerFill.clear();
        for (const LayerState& s : topFirst)
            r.layerFill.push_back(pixelOf(s.colour));
        r.countedOn = raster;
    }

    // Brings the copies of the masks up to date at feature `f`, and the guest counts with them
    // when they are kept (`counted`). Returns the feature's guest group when it had to be
    // looked up, else -2.
    static int64_t takeMasksAt(AreaRun& r, const FeatureRaster* counted,
                               const std::vector<ColourSource>& sources, size_t f) {
        int64_t group = -2;
        for (size_t i = 0; i < sources.size(); ++i) {
            uint8_t& kept = r.masks[i][f];
            const uint8_t now = sources[i].mask[f];
            if (counted && (kept != 0) != (now != 0)) {
                if (group == -2)
                    group = groupOf(*counted, f);
                if (group >= 0)
                    r.guestsPassing[i][size_t(group)] += now ? 1 : uint32_t(-1);
            }
            kept = now;
        }
        return group;
    }

    void rebuild(AreaRun& r, const std::vector<LayerState>& topFirst, uint32_t edge) {
        const size_t n = edge - 1;
        r.states = topFirst;
        r.countedOn.reset();
        r.lut.assign(2 * size_t(edge), 0);
        r.masks.resize(topFirst.size());
        for (size_t i = 0; i < topFirst.size(); ++i) {
            const RowMask& mask = *topFirst[i].mask;
            const size_t copied = std::min(n, mask.size());
            r.masks[i].assign(mask.begin(), mask.begin() + ptrdiff_t(copied));
            r.masks[i].resize(n, 1);  // features past the mask pass
        }
        const std::vector<ColourSource> sources = sourcesOf(topFirst, n);
        uint32_t* fills = r.lut.data() + 1;
        uint32_t* edges = r.lut.data() + 1 + edge;
        const bool plain = std::all_of(sources.begin(), sources.end(), [n](const ColourSource& s) {
            return !s.colours && s.maskSize >= n;
        });
        if (plain && sources.size() == 2) {
            // The query layer over the base layer: a select per feature the compiler vectorises.
            const ColourSource& a = sources[0];
            const ColourSource& b = sources[1];
            const uint32_t ea = a.hasOutline ? edgePixel(a.fill, a.outline) : a.fill;
            const uint32_t eb = b.hasOutline ? edgePixel(b.fill, b.outline) : b.fill;
            for (size_t f = 0; f < n; ++f) {
                const bool inA = a.mask[f] != 0, inB = b.mask[f] != 0;
                fills[f] = inA ? a.fill : (inB ? b.fill : 0);
                edges[f] = inA ? ea : (inB ? eb : 0);
            }
            return;
        }
        for (size_t f = 0; f < n; ++f)
            resolve(sources, f, fills[f], edges[f]);
    }

    Change update(AreaRun& r, const std::vector<LayerState>& topFirst,
                  const FeatureRaster& raster) {
        const uint32_t edge = raster.edgeOffset();
        const size_t n = edge - 1;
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
            rebuild(r, topFirst, edge);
            return Change::All;
        }
        // Only the filters moved, so only a feature whose mask byte moved in some layer can
        // change colour: compare the masks eight features at a time and resolve just those.
        const std::vector<ColourSource> sources = sourcesOf(topFirst, n);
        uint32_t* fills = r.lut.data() + 1;
        uint32_t* edges = r.lut.data() + 1 + edge;
        const auto recheck = [&](size_t f, int64_t group) {
            uint32_t fill, edgeColour;
            resolve(sources, f, fill, edgeColour);
            if (fill != fills[f] || edgeColour != edges[f]) {
                fills[f] = fill;
                edges[f] = edgeColour;
                changed.push_back(uint32_t(f));
                changedGroup.push_back(group);
            }
        };
        if (followChanges(r, counted, topFirst, sources, recheck)) {
            r.states = topFirst;
            return changed.empty() ? Change::None : Change::Some;
        }
        const size_t whole = n / 64 * 64;
        for (size_t block = 0; block < whole; block += 64) {
            // A whole block at once first: during a drag nearly every block is unchanged.
            uint64_t any = 0;
            for (size_t i = 0; i < sources.size(); ++i) {
                const uint8_t* now = sources[i].mask + block;
                const uint8_t* before = r.masks[i].data() + block;
                for (size_t k = 0; k < 64; k += 8) {
                    uint64_t a, b;
                    std::memcpy(&a, now + k, 8);
                    std::memcpy(&b, before + k, 8);
                    any |= a ^ b;
                }
            }
            if (!any)
                continue;
            for (size_t c = block; c < block + 64; c += 8) {
                uint64_t diff = 0;
                for (size_t i = 0; i < sources.size(); ++i) {
                    uint64_t now, before;
                    std::memcpy(&now, sources[i].mask + c, 8);
                    std::memcpy(&before, r.masks[i].data() + c, 8);
                    diff |= now ^ before;
                }
                for (size_t k = 0; diff && k < 8; ++k) {
                    if ((diff >> (8 * k)) & 0xFF)
                        recheck(c + k, counted ? takeMasksAt(r, counted, sources, c + k) : -2);
                }
            }
            for (size_t i = 0; i < sources.size(); ++i)
                std::memcpy(r.masks[i].data() + block, sources[i].mask + block, 64);
        }
        for (size_t f = whole; f < n; ++f) {
            bool moved = false;
            for (size_t i = 0; i < sources.size(); ++i)
                moved = moved || sources[i].mask[f] != r.masks[i][f];
            const int64_t group = takeMasksAt(r, counted, sources, f);
            if (moved)
                recheck(f, group);
        }
        r.states = topFirst;
        return changed.empty() ? Change::None : Change::Some;
    }

    // When every layer says which rows its filter changes touched since the masks this run was
    // made from, only those features are looked at again; false (nothing done) otherwise.
    template <typename Recheck>
    bool followChanges(AreaRun& r, const FeatureRaster* counted,
                       const std::vector<LayerState>& topFirst,
                       const std::vector<ColourSource>& sources, const Recheck& recheck) {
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
        const size_t n = r.masks.empty() ? 0 : r.masks.front().size();
        // The rows lie far apart in tables of millions: what a row reads is fetched a few rows
        // ahead, so the waits for memory overlap.
        constexpr size_t kAhead = 8;
        const Rectangle* bounds = counted ? counted->dataset()->geometry.bounds.data() : nullptr;
        for (const RowNumbers& rows : lists) {
            const std::vector<uint32_t>& list = *rows;
            for (size_t k = 0; k < list.size(); ++k) {
                if (k + kAhead < list.size() && list[k + kAhead] < n) {
                    const uint32_t ahead = list[k + kAhead];
                    for (size_t i = 0; i < sources.size(); ++i) {
                        __builtin_prefetch(sources[i].mask + ahead);
                        __builtin_prefetch(r.masks[i].data() + ahead);
                    }
                    __builtin_prefetch(r.lut.data() + 1 + ahead);
                    __builtin_prefetch(r.lut.data() + r.lut.size() / 2 + 1 + ahead);
                    if (bounds)
                        __builtin_prefetch(bounds + ahead);
                }
                const uint32_t f = list[k];
                if (f >= n)
                    continue;
                recheck(f, takeMasksAt(r, counted, sources, f));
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
            while (j < bottomFirst.size() && isArea(bottomFirst[j]) &&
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
        const int64_t owner = cell ? int64_t(cell >= edge ? cell - edge : cell) - 1 : -1;
        if (counted) {
            // A guest the topmost such layer passes shows that layer's one colour.
            for (size_t i = 0; i < run.masks.size(); ++i) {
                if (owner >= 0 && run.masks[i][size_t(owner)])
                    return run.lut[cell];
                if (run.guestsPassing[i][group])
                    return run.layerFill[i];
            }
            return run.lut[cell];
        }
        for (const std::vector<uint8_t>& mask : run.masks) {
            if (owner >= 0 && mask[size_t(owner)])
                return run.lut[cell];
            for (const uint32_t* g = r.guestsBegin(group); g != r.guestsEnd(group); ++g)
                if (mask[*g])
                    return run.lut[*g + 1];
        }
        return run.lut[cell];
    }

    static bool countsFor(const AreaRun& run, const FeatureRaster& r) {
        return !run.guestsPassing.empty() && run.countedOn.lock().get() == &r;
    }

    // One lookup per pixel. The first run of a stack also lays the ground (white or the
    // background picture) in the same pass; later runs only write where they draw.
    static void recolour(const FeatureRaster& r, const AreaRun& run, QImage& target,
                         const QImage* under, bool lay) {
        const size_t count = r.cells().size();
        const uint32_t* cells = r.cells().data();
        const uint32_t* colours = run.lut.data();
        auto* out = reinterpret_cast<uint32_t*>(target.bits());
        const uint32_t* ground = under && under->size() == target.size()
                                     ? reinterpret_cast<const uint32_t*>(under->constBits())
                                     : nullptr;
        if (!lay) {
            for (size_t p = 0; p < count; ++p) {
                const uint32_t c = colours[cells[p]];
                if (c)
                    out[p] = c;
            }
        } else if (ground) {
            for (size_t p = 0; p < count; ++p) {
                const uint32_t c = colours[cells[p]];
                out[p] = c ? c : ground[p];
            }
        } else {
            for (size_t p = 0; p < count; ++p) {
                const uint32_t c = colours[cells[p]];
                out[p] = c ? c : kWhite;
            }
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
    size_t patch(const FeatureRaster& r, const AreaRun& run, QImage& target,
                 const QImage* under) const {
        const std::vector<uint32_t>& lut = run.lut;
        const uint32_t edge = r.edgeOffset();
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
        for (size_t i = 0; i < changed.size(); ++i) {
            const uint32_t f = changed[i];
            const uint32_t fill = lut[f + 1], outline = lut[f + 1 + edge];
            if (r.pixelsBegin(f) == r.pixelsEnd(f)) {
                uint32_t at = 0;
                if (changedGroup[i] >= 0) {
                    at = r.guestPixel(size_t(changedGroup[i]));
                    const uint32_t c = guestColour(r, run, size_t(changedGroup[i]), counted);
                    out[at] = c ? c : (ground ? ground[at] : kWhite);
                    ++written;
                } else if (changedGroup[i] == -2 && r.guestPixelOf(f, at) && writeGuests(at)) {
                    ++written;
                }
                continue;
            }
            for (const uint32_t* p = r.pixelsBegin(f); p != r.pixelsEnd(f); ++p) {
                const uint32_t at = *p & FeatureRaster::pixelMask;
                if (writeGuests(at))
                    continue;
                const uint32_t c = *p & FeatureRaster::outlineFlag ? outline : fill;
                out[at] = c ? c : (ground ? ground[at] : kWhite);
            }
            written += size_t(r.pixelsEnd(f) - r.pixelsBegin(f));
        }
        return written;
    }

    // Points and lines are few and thin; they are painted directly.
    void paintLayer(const LayerState& s, const ViewTransform& view, QImage& target) {
        const Geometry& g = s.dataset->geometry;
        const size_t n = g.featureCount();
        const std::vector<uint32_t>* perFeature = s.renderer ? &featureColours(s, n) : nullptr;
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
            pixelsWritten = patch(*r, colours, frame, under);
        } else {
            recolour(*r, colours, frame, under, true);
            pixelsWritten = r->cells().size();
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

        if (!d.updateInPlace(top, now, under)) {
            d.paintStack(top, view, d.frame, under);
            d.pixelsWritten = size_t(size.width()) * size_t(size.height());
        }
        d.last = std::move(now);
        d.frameValid = true;
        d.prune(layers);
    } catch (...) {
        // A half-built cache must not show again: start afresh on the next redraw.
        clear();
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
            for (const uint32_t* p = raster->pixelsBegin(f); p != raster->pixelsEnd(f); ++p)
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
