#pragma once
// A geodataset loaded once into flat arrays. Nothing interactive touches GDAL: filters,
// searches, statistics and drawing all run on this.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "AttributeTable.h"
#include "FileStamp.h"
#include "Types.h"

namespace mapcomponent {

enum class GeometryKind { Point, Line, Polygon };

// Leaves the elements a vector grows by unset until they are written: the loader sizes the
// coordinate array and then fills it on every core, and a zero-fill of its gigabytes first
// would be one thread's pass over memory about to be overwritten.
template <typename T>
struct UnsetOnGrowth : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnsetOnGrowth<U>;
    };
    UnsetOnGrowth() = default;
    template <typename U>
    UnsetOnGrowth(const UnsetOnGrowth<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using Coordinates = std::vector<double, UnsetOnGrowth<double>>;

struct Geometry {
    GeometryKind kind = GeometryKind::Polygon;
    Coordinates xy;  // all vertices, interleaved x, y
    // Vertex index where each ring/line/point begins; parts + 1 entries, starting with 0.
    std::vector<uint32_t> partStart;
    // Part index where each feature begins; features + 1 entries, starting with 0. Left
    // empty when every feature is one part (feature f is part f), as most areas are: at ten
    // million areas that saves 40 MB. Read it through firstPart() and endPart().
    std::vector<uint32_t> featurePartStart;
    std::vector<Rectangle> bounds;  // per feature; empty rectangle for a null geometry
    Rectangle extent = Rectangle::empty();

    size_t featureCount() const { return bounds.size(); }
    uint32_t firstPart(size_t feature) const {
        return featurePartStart.empty() ? uint32_t(feature) : featurePartStart[feature];
    }
    uint32_t endPart(size_t feature) const {
        return featurePartStart.empty() ? uint32_t(feature + 1) : featurePartStart[feature + 1];
    }
    bool isNull(size_t feature) const { return firstPart(feature) == endPart(feature); }
    // Empties featurePartStart when every feature is exactly one part.
    void dropPartStartsIfOnePartEach();
    // Even-odd containment for areas, a few pixels' tolerance is the caller's business for
    // points and lines (tolerance in map units).
    bool featureContains(size_t feature, Point p, double tolerance = 0) const;
    bool featureIntersects(size_t feature, const Rectangle& r) const;
};

struct SpatialIndex;

// What is built from a dataset on first use and shared by every layer showing it: the
// spatial index. A copy of a dataset starts without it, as its coordinates may be about to
// change.
class DatasetCaches {
public:
    DatasetCaches() = default;
    DatasetCaches(const DatasetCaches&) {}
    DatasetCaches& operator=(const DatasetCaches&) {
        reset();
        return *this;
    }
    std::shared_ptr<const SpatialIndex> spatialIndex(const Geometry& geometry) const;

private:
    void reset() {
        std::lock_guard lock(m_mutex);
        m_index.reset();
    }
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<const SpatialIndex> m_index;
};

class GeoDataset {
public:
    QString name;         // the file's base name
    QString sourcePath;   // the file it came from
    QString sourceLayer;  // the layer of that file; empty for a shapefile
    // Every file the features were read from (a shapefile's parts), as it was then: an export
    // reads the shapes again and must find them unchanged.
    std::vector<FileStamp> sourceFiles;
    QString srsWkt;        // empty when the file has no .prj
    QStringList warnings;  // what a user should know about how the file was read
    Geometry geometry;
    std::shared_ptr<const AttributeTable> attributes;

    size_t featureCount() const { return geometry.featureCount(); }
    int shapeType() const;  // 21, 22 or 23

    // A copy whose coordinates are transformed into the target system; returns nullptr with
    // a message when the transformation cannot be made.
    std::shared_ptr<GeoDataset> reprojectedTo(const QString& targetWkt, QString* error) const;
    // True when both name the same system, or either is unknown (no .prj): nothing to do.
    bool sameSystemAs(const QString& otherWkt) const;

    // Features whose bounds meet the rectangle, ascending (an R-tree built on first use).
    std::vector<uint32_t> featuresNear(const Rectangle& r) const;
    // Features whose geometry meets the rectangle (the intersecting search), ascending.
    std::vector<uint32_t> featuresIntersecting(const Rectangle& r) const;
    size_t memoryBytes() const;

private:
    DatasetCaches m_caches;
};

using GeoDatasetPtr = std::shared_ptr<const GeoDataset>;

}  // namespace mapcomponent
