#include "FeatureRaster.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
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

}  // namespace mapcomponent
