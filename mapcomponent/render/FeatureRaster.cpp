#include "FeatureRaster.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <thread>

namespace mapcomponent {

namespace {

// Rasterising uses a few threads from this many features on.
constexpr size_t kParallelFeatures = 20000;
constexpr size_t kMaxRasterThreads = 4;
// Ids a painted colour can hold, less the empty one.
constexpr size_t kIdsPerPart = 0xFFFFFE;
// Areas narrower and lower than this many pixels are drawn without an outline.
constexpr double kSmallArea = 4;

// Small areas are the bulk of a dense geography and cost the painter more to set up than to
// fill. Without antialiasing the painter rounds the corners to 1/64 of a pixel, then fills
// row by row the pixels whose centres lie between crossings of the outline (even-odd), a row
// meeting an edge when its centre lies above the edge's lower end and at or below its upper
// one (y downwards). For an area a few pixels across that is done here on the same rounded
// corners, so rows are decided exactly alike; only where a crossing falls within a hair of a
// pixel centre, where the painter's fixed-point stepping could tip it, does the painter
// decide, so the pixels are the same either way.
constexpr int64_t kDirectSpan = 8 * 64;  // across and down, in 1/64 pixel
constexpr size_t kDirectVertices = 64;   // of all rings together
constexpr double kUnsure = 64.0 / 1024;  // a crossing this near a centre (1/64 pixel units)

class DirectFill {
public:
    enum class Result { Filled, Painter };

    // Writes `id` into the pixels the painter would fill for the feature, or leaves the image
    // alone and says the painter must do it.
    Result fill(const Geometry& g, size_t feature, const ViewTransform& view, uint32_t* bits,
                size_t stride, uint32_t id) {
        m_x.clear();
        m_y.clear();
        m_ringEnd.clear();
        int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
        for (uint32_t part = g.firstPart(feature); part < g.endPart(feature); ++part) {
            const uint32_t begin = g.partStart[part], end = g.partStart[part + 1];
            if (end < begin + 3)
                continue;  // left out by the painter's path as well
            if (m_x.size() + (end - begin) > kDirectVertices)
                return Result::Painter;
            for (uint32_t v = begin; v < end; ++v) {
                const QPointF p = view.toPixel(g.xy[2 * v], g.xy[2 * v + 1]);
                // Far out (or not a number) the painter clips first.
                if (!(std::abs(p.x()) < 1e6 && std::abs(p.y()) < 1e6))
                    return Result::Painter;
                const int64_t x = rounded(p.x()), y = rounded(p.y());
                m_x.push_back(x);
                m_y.push_back(y);
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
            m_ringEnd.push_back(uint32_t(m_x.size()));
        }
        if (m_ringEnd.empty())
            return Result::Filled;  // nothing to draw
        if (x1 - x0 > kDirectSpan || y1 - y0 > kDirectSpan)
            return Result::Painter;
        // The rows whose centres lie within the corners' reach, within the picture.
        const int64_t top = std::max<int64_t>(0, floorDiv(y0 + 32, 64));
        const int64_t bottom = std::min<int64_t>(view.height - 1, floorDiv(y1 - 32, 64));
        const int64_t left = std::max<int64_t>(0, floorDiv(x0, 64) - 1);
        const int64_t right = std::min<int64_t>(view.width - 1, floorDiv(x1, 64) + 1);
        if (top > bottom || left > right)
            return Result::Filled;
        m_inside.clear();
        for (int64_t j = top; j <= bottom; ++j) {
            const int64_t yc = j * 64 + 32;
            m_crossings.clear();
            size_t start = 0;
            for (const uint32_t end : m_ringEnd) {
                for (size_t k = start; k < end; ++k) {
                    const size_t next = k + 1 < end ? k + 1 : start;
                    int64_t ax = m_x[k], ay = m_y[k], bx = m_x[next], by = m_y[next];
                    if (ay > by) {
                        std::swap(ax, bx);
                        std::swap(ay, by);
                    }
                    if (!(ay < yc && yc <= by))
                        continue;
                    m_crossings.push_back(double(ax) +
                                          double(bx - ax) * double(yc - ay) / double(by - ay));
                }
                start = end;
            }
            for (int64_t i = left; i <= right; ++i) {
                const double xc = double(i * 64 + 32);
                bool in = false;
                for (const double x : m_crossings) {
                    if (std::abs(x - xc) < kUnsure)
                        return Result::Painter;
                    in ^= x < xc;
                }
                if (in)
                    m_inside.push_back(size_t(j) * stride + size_t(i));
            }
        }
        for (const size_t at : m_inside)
            bits[at] = id;
        return Result::Filled;
    }

private:
    // Pixels to 1/64 pixel as the painter takes them, to the nearest (halves away from 0).
    static int64_t rounded(double v) {
        const double scaled = v * 64;
        return scaled >= 0 ? int64_t(scaled + 0.5) : int64_t(scaled - 0.5);
    }
    static int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

    std::vector<int64_t> m_x, m_y;  // every ring's corners in 1/64 pixel
    std::vector<uint32_t> m_ringEnd;
    std::vector<double> m_crossings;
    std::vector<size_t> m_inside;
};

struct Stopped {};

// Paints features [begin, end) in their id colours; throws Stopped when `stop` is raised.
void paintIds(QImage& image, const Geometry& g, const ViewTransform& view, size_t begin, size_t end,
              const std::atomic<bool>* stop, bool direct) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    const Rectangle visible = view.mapRect();
    PolygonBuilder builder;
    DirectFill small;
    auto* bits = reinterpret_cast<uint32_t*>(image.bits());
    const size_t stride = size_t(image.bytesPerLine()) / sizeof(uint32_t);
    for (size_t f = begin; f < end; ++f) {
        if (stop && (f & 4095) == 0 && stop->load(std::memory_order_relaxed))
            throw Stopped{};
        if (g.isNull(f) || !g.bounds[f].intersects(visible))
            continue;
        const uint32_t id = 0xFF000000u | uint32_t(f - begin + 1);
        // The painter draws straight into the image, so pixels written here and there
        // overlap in feature order as they would with the painter alone.
        if (direct && small.fill(g, f, view, bits, stride, id) == DirectFill::Result::Filled)
            continue;
        if (!builder.build(g, f, view))
            continue;
        painter.setBrush(QColor(QRgb(id)));
        painter.drawPolygon(builder.points.data(), int(builder.points.size()), Qt::OddEvenFill);
    }
}

}  // namespace

int64_t FeatureRaster::featureAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_view.width || y >= m_view.height)
        return -1;
    uint32_t cell = m_cells[size_t(y) * size_t(m_view.width) + size_t(x)];
    if (cell >= m_edgeOffset)
        cell -= m_edgeOffset;
    return int64_t(cell) - 1;
}

std::shared_ptr<const FeatureRaster> FeatureRaster::build(const GeoDatasetPtr& dataset,
                                                          const ViewTransform& view,
                                                          const Options& options) {
    const auto stopped = [&] {
        return options.stop && options.stop->load(std::memory_order_relaxed);
    };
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
    std::atomic<bool> gaveUp = false;
    std::mutex merging;
    const auto paintParts = [&](size_t worker) {
        try {
            QImage image(w, h, QImage::Format_RGB32);
            for (size_t part = worker; part < partCount; part += threads) {
                image.fill(0xFF000000u);
                const size_t first = firstOf(part);
                paintIds(image, g, view, first, firstOf(part + 1), options.stop, options.direct);
                const std::lock_guard lock(merging);
                const auto* from = reinterpret_cast<const uint32_t*>(image.constBits());
                for (size_t p = 0; p < ids.size(); ++p) {
                    const uint32_t local = from[p] & 0xFFFFFFu;
                    if (local)
                        ids[p] = std::max(ids[p], uint32_t(local + first));
                }
            }
        } catch (const Stopped&) {
            gaveUp = true;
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
    if (gaveUp || stopped())
        return nullptr;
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
    if (stopped())
        return nullptr;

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

    if (stopped())
        return nullptr;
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

}  // namespace mapcomponent
