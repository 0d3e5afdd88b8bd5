/*
 * Answers spatial questions on a loaded geodataset and makes reprojected copies of it. A rectangle
 * search goes from coarse to fine: an R-tree over the features' bounds, built on first use and
 * cached behind a mutex, gives the candidates, and exact tests on the flat vertex arrays thin them
 * out. Those tests share one walk over a feature's edges, which hands each edge to a callback and
 * stops when it returns true. Reprojection transforms the vertices of a copy, empties the features
 * that do not fit the target system and then rebuilds the bounds, whose number is also the feature
 * count.
 */
#include "GeoDataset.h"

#include <ogr_spatialref.h>

#include <algorithm>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>
#include <cmath>

namespace mapcomponent {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using IndexPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using IndexBox = bg::model::box<IndexPoint>;
using IndexEntry = std::pair<IndexBox, uint32_t>;

// Defined here because the header only declares it, which keeps Boost out of every file that
// includes the header.
struct SpatialIndex {
    bgi::rtree<IndexEntry, bgi::rstar<16>> tree;
};

namespace {

IndexBox toBox(const Rectangle& r) {
    return IndexBox(IndexPoint(r.left, r.bottom), IndexPoint(r.right, r.top));
}

Point vertexAt(const Coordinates& xy, size_t v) {
    return {xy[2 * v], xy[2 * v + 1]};
}

// True when the segment touches or crosses the rectangle, borders included. With a rectangle from
// 0 to 10 both ways, the segment (-5,5) to (15,5) has dx = 20: the left side raises t0 to 5/20 =
// 0.25, the right side lowers t1 to 15/20 = 0.75, and as t0 <= t1 a piece of it lies inside.
bool segmentMeetsRectangle(Point a, Point b, const Rectangle& r) {
    if (r.contains(a) || r.contains(b))
        return true;
    // Liang-Barsky: clip the parameter range of the segment against the four slabs.
    double t0 = 0, t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - r.left, r.right - a.x, a.y - r.bottom, r.top - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            // The segment runs parallel to this side: it is either beyond it along its whole
            // length or not limited by it, and dividing by p[i] would be a division by zero.
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1)
            return false;
    }
    return true;
}

double distanceToSegment(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    // The projection of p on the line through a and b, as a fraction of the segment. For a =
    // (0,0), b = (10,0) and p = (13,4) it is 1.3, clamped to 1, so the distance is taken to b: 5.
    // A segment of no length keeps t = 0 and gives the distance to a.
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

}  // namespace

std::shared_ptr<const SpatialIndex> DatasetCaches::spatialIndex(const Geometry& geometry) const {
    // Held while the tree is built, so that threads asking at the same time wait for one tree
    // instead of each building their own. The geometry is read only when no index is cached; later
    // calls return the same tree whatever they pass.
    std::lock_guard lock(m_mutex);
    if (m_index)
        return m_index;
    std::vector<IndexEntry> entries;
    entries.reserve(geometry.featureCount());
    for (size_t f = 0; f < geometry.featureCount(); ++f) {
        // Null geometries have empty bounds and stay out of the tree, so no search finds them.
        if (!geometry.bounds[f].isEmpty())
            entries.emplace_back(toBox(geometry.bounds[f]), uint32_t(f));
    }
    auto index = std::make_shared<SpatialIndex>();
    // The packing constructor builds a far better tree than inserting one by one.
    index->tree = bgi::rtree<IndexEntry, bgi::rstar<16>>(entries.begin(), entries.end());
    m_index = index;
    return m_index;
}

// Calls fn(a, b) for the edges of all the feature's parts until one call returns true. closeRings
// adds the edge from a part's last vertex back to its first; where the ring already repeats its
// first vertex, that edge has no length.
template <typename EdgeFn>
static bool anyEdge(const Geometry& g, size_t feature, bool closeRings, EdgeFn&& fn) {
    for (uint32_t part = g.firstPart(feature); part < g.endPart(feature); ++part) {
        const uint32_t begin = g.partStart[part], end = g.partStart[part + 1];
        if (end <= begin)
            continue;
        for (uint32_t v = begin; v + 1 < end; ++v) {
            if (fn(vertexAt(g.xy, v), vertexAt(g.xy, v + 1)))
                return true;
        }
        if (closeRings && fn(vertexAt(g.xy, end - 1), vertexAt(g.xy, begin)))
            return true;
        // A part of one vertex has no edges, so it is passed as a segment of no length; this is
        // how points reach the distance test.
        if (end - begin == 1 && fn(vertexAt(g.xy, begin), vertexAt(g.xy, begin)))
            return true;
    }
    return false;
}

// Counts the edges crossed by a ray from p towards larger x. Holes need no special care: with an
// area from 0 to 10 and a hole from 4 to 6 both ways, the ray from (5,5) crosses at x = 6 and x =
// 10, an even number, so the point is outside.
static bool evenOddInside(const Geometry& g, size_t feature, Point p) {
    bool inside = false;
    anyEdge(g, feature, true, [&](Point a, Point b) {
        // Comparing with > at both ends counts a vertex lying on the ray for one of its two edges,
        // not both, when the ring passes through it. It also rules out horizontal edges, so the
        // division by b.y - a.y is never by zero.
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
        return false;
    });
    return inside;
}

bool Geometry::featureContains(size_t feature, Point p, double tolerance) const {
    if (feature >= featureCount() || isNull(feature))
        return false;
    // The bounds are widened by the tolerance first, or a point just beside the feature would be
    // turned away before its distance is measured.
    Rectangle near = bounds[feature];
    near.left -= tolerance;
    near.right += tolerance;
    near.bottom -= tolerance;
    near.top += tolerance;
    if (!near.contains(p))
        return false;
    if (kind == GeometryKind::Polygon && evenOddInside(*this, feature, p))
        return true;
    // Without a tolerance the even-odd test settles it for areas. Lines and points go on even at
    // 0, where just a distance of exactly 0 counts.
    if (kind == GeometryKind::Polygon && tolerance <= 0)
        return false;
    return anyEdge(*this, feature, kind == GeometryKind::Polygon,
                   [&](Point a, Point b) { return distanceToSegment(p, a, b) <= tolerance; });
}

void Geometry::dropPartStartsIfOnePartEach() {
    // Also returns here when the array is already empty, as features + 1 is at least 1.
    if (featurePartStart.size() != featureCount() + 1)
        return;
    // The starts must read 0, 1, 2 and so on. A null feature repeats a number, as in 0, 1, 1, 2,
    // so such a dataset keeps its array.
    for (size_t f = 0; f < featurePartStart.size(); ++f) {
        if (featurePartStart[f] != f)
            return;
    }
    // Assigning a new vector gives the memory back, which clear() would not do.
    featurePartStart = std::vector<uint32_t>();
}

bool Geometry::featureIntersects(size_t feature, const Rectangle& r) const {
    if (feature >= featureCount() || isNull(feature) || !bounds[feature].intersects(r))
        return false;
    if (kind == GeometryKind::Point) {
        for (uint32_t part = firstPart(feature); part < endPart(feature); ++part) {
            for (uint32_t v = partStart[part]; v < partStart[part + 1]; ++v) {
                if (r.contains(vertexAt(xy, v)))
                    return true;
            }
        }
        return false;
    }
    const bool polygon = kind == GeometryKind::Polygon;
    if (anyEdge(*this, feature, polygon,
                [&](Point a, Point b) { return segmentMeetsRectangle(a, b, r); }))
        return true;
    // No edge meets the rectangle: it lies wholly inside the area or wholly outside.
    return polygon && evenOddInside(*this, feature, r.centre());
}

int GeoDataset::shapeType() const {
    switch (geometry.kind) {
        case GeometryKind::Point:
            return ShapePoint;
        case GeometryKind::Line:
            return ShapeLine;
        default:
            return ShapePolygon;
    }
}

std::vector<uint32_t> GeoDataset::featuresNear(const Rectangle& r) const {
    std::vector<uint32_t> found;
    // An empty rectangle has its sides the wrong way round and would make an invalid box for the
    // query.
    if (r.isEmpty())
        return found;
    const auto index = m_caches.spatialIndex(geometry);
    index->tree.query(bgi::intersects(toBox(r)),
                      boost::make_function_output_iterator(
                          [&found](const IndexEntry& e) { found.push_back(e.second); }));
    // The tree yields its entries in no useful order, while callers are promised ascending
    // features.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<uint32_t> GeoDataset::featuresIntersecting(const Rectangle& r) const {
    std::vector<uint32_t> found = featuresNear(r);
    // Bounds can meet the rectangle where the shape does not, as with a diagonal line passing a
    // corner. Erasing keeps the ascending order.
    std::erase_if(found, [&](uint32_t f) { return !geometry.featureIntersects(f, r); });
    return found;
}

size_t GeoDataset::memoryBytes() const {
    const Geometry& g = geometry;
    // Counts capacity, as that is what is allocated. The spatial index is not included, and copies
    // that share one attribute table each count it.
    size_t total = g.xy.capacity() * sizeof(double) + g.partStart.capacity() * sizeof(uint32_t) +
                   g.featurePartStart.capacity() * sizeof(uint32_t) +
                   g.bounds.capacity() * sizeof(Rectangle);
    if (attributes)
        total += attributes->memoryBytes();
    return total;
}

namespace {

bool importSrs(const QString& wkt, OGRSpatialReference& srs) {
    const QByteArray text = wkt.toUtf8();
    if (srs.importFromWkt(text.constData()) != OGRERR_NONE)
        return false;
    // From GDAL 3 on, a system's own axis order applies by default, which for many geographic
    // systems is latitude first. The arrays hold x before y, so without this the two would be
    // swapped.
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return true;
}

// Drops the geometry of the features marked, keeping the others' parts in order.
void dropFeatures(Geometry& g, const std::vector<uint8_t>& drop) {
    Geometry out;
    out.kind = g.kind;
    out.xy.reserve(g.xy.size());
    out.partStart.push_back(0);
    out.featurePartStart.push_back(0);
    for (size_t f = 0; f < g.featureCount(); ++f) {
        if (!drop[f]) {
            for (uint32_t part = g.firstPart(f); part < g.endPart(f); ++part) {
                out.xy.insert(out.xy.end(), g.xy.begin() + 2 * g.partStart[part],
                              g.xy.begin() + 2 * g.partStart[part + 1]);
                out.partStart.push_back(uint32_t(out.xy.size() / 2));
            }
        }
        // A dropped feature adds no parts and so repeats the previous start: dropping the middle
        // one of three single-part features gives 0, 1, 1, 2. It stays as a null feature, so the
        // later ones keep their numbers and still match their attribute rows.
        out.featurePartStart.push_back(uint32_t(out.partStart.size() - 1));
    }
    // Restores the feature count, which is the size of bounds. The rectangles hold no real values
    // until recomputeBounds() runs.
    out.bounds.resize(g.featureCount());
    g = std::move(out);
}

void recomputeBounds(Geometry& g) {
    const size_t features = g.featureCount();
    g.bounds.assign(features, Rectangle::empty());
    g.extent = Rectangle::empty();
    for (size_t f = 0; f < features; ++f) {
        // A feature's parts lie one after another, so its vertices form a single range, which is
        // empty for a null feature.
        const uint32_t first = g.partStart[g.firstPart(f)];
        const uint32_t last = g.partStart[g.endPart(f)];
        if (first == last)
            continue;
        // Starts from the first vertex, because the numbers in Rectangle::empty() would otherwise
        // be taken for coordinates.
        Rectangle b{g.xy[2 * first], g.xy[2 * first + 1], g.xy[2 * first], g.xy[2 * first + 1]};
        for (uint32_t v = first + 1; v < last; ++v) {
            b.left = std::min(b.left, g.xy[2 * v]);
            b.right = std::max(b.right, g.xy[2 * v]);
            b.bottom = std::min(b.bottom, g.xy[2 * v + 1]);
            b.top = std::max(b.top, g.xy[2 * v + 1]);
        }
        g.bounds[f] = b;
        g.extent.expandBy(b);
    }
}

}  // namespace

std::shared_ptr<GeoDataset> GeoDataset::reprojectedTo(const QString& targetWkt,
                                                      QString* error) const {
    const auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return std::shared_ptr<GeoDataset>();
    };
    OGRSpatialReference source, target;
    // A dataset of unknown system is an error here, although sameSystemAs() lets it pass as
    // matching.
    if (srsWkt.isEmpty() || !importSrs(srsWkt, source))
        return fail(QStringLiteral("The coordinate system of %1 is unknown.").arg(name));
    if (!importSrs(targetWkt, target))
        return fail(QStringLiteral("The target coordinate system cannot be read."));
    std::unique_ptr<OGRCoordinateTransformation> transform(
        OGRCreateCoordinateTransformation(&source, &target));
    if (!transform)
        return fail(
            QStringLiteral("%1 cannot be transformed into the map's coordinate system.").arg(name));

    // The copy shares the attribute table but starts without a spatial index, so none built on the
    // old coordinates can be used with the new ones.
    auto copy = std::make_shared<GeoDataset>(*this);
    copy->srsWkt = targetWkt;
    Geometry& g = copy->geometry;
    const size_t vertices = g.xy.size() / 2;
    std::vector<double> xs(vertices), ys(vertices);
    for (size_t v = 0; v < vertices; ++v) {
        xs[v] = g.xy[2 * v];
        ys[v] = g.xy[2 * v + 1];
    }
    // One flag per vertex, so that a vertex that fails costs its own feature and not the whole
    // dataset.
    std::vector<int> ok(vertices, 1);
    transform->Transform(vertices, xs.data(), ys.data(), nullptr, nullptr, ok.data());
    for (size_t v = 0; v < vertices; ++v) {
        g.xy[2 * v] = xs[v];
        g.xy[2 * v + 1] = ys[v];
    }
    // A feature with a vertex outside the target system's domain is dropped from the
    // drawing rather than drawn with a spike to nowhere.
    std::vector<uint8_t> drop(g.featureCount(), 0);
    bool anyDropped = false;
    for (size_t f = 0; f < g.featureCount(); ++f) {
        for (uint32_t v = g.partStart[g.firstPart(f)]; v < g.partStart[g.endPart(f)]; ++v) {
            if (!ok[v] || !std::isfinite(xs[v]) || !std::isfinite(ys[v])) {
                drop[f] = 1;
                anyDropped = true;
                break;
            }
        }
    }
    if (anyDropped)
        dropFeatures(g, drop);
    // Must follow the dropping: infinite coordinates would spoil the extent, and dropFeatures()
    // leaves the bounds unfilled.
    recomputeBounds(g);
    // A dataset that had no extent to begin with is not an error and gives an equally empty copy.
    if (g.extent.isEmpty() && !geometry.extent.isEmpty())
        return fail(
            QStringLiteral("No feature of %1 lies within the map's coordinate system.").arg(name));
    return copy;
}

bool GeoDataset::sameSystemAs(const QString& otherWkt) const {
    if (srsWkt.isEmpty() || otherWkt.isEmpty())
        return true;
    if (srsWkt == otherWkt)
        return true;
    OGRSpatialReference mine, other;
    // Text that cannot be read as a coordinate system counts as unknown, and so as the same.
    if (!importSrs(srsWkt, mine) || !importSrs(otherWkt, other))
        return true;
    return mine.IsSame(&other);
}

}  // namespace mapcomponent
