#pragma once
// A geodataset loaded once into flat arrays. Nothing interactive touches GDAL: filters,
// searches, statistics and drawing all run on this.
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "AttributeTable.h"
#include "Types.h"

namespace mapcomponent {

enum class GeometryKind { Point, Line, Polygon };

struct Geometry {
    GeometryKind kind = GeometryKind::Polygon;
    std::vector<double> xy;                 // all vertices, interleaved x, y
    std::vector<uint32_t> partStart;        // vertex index where each ring/line/point begins; parts + 1
    std::vector<uint32_t> featurePartStart; // part index where each feature begins; features + 1
    std::vector<Rectangle> bounds;          // per feature; empty rectangle for a null geometry
    Rectangle extent = Rectangle::empty();

    size_t featureCount() const { return bounds.size(); }
    bool isNull(size_t feature) const {
        return featurePartStart[feature] == featurePartStart[feature + 1];
    }
    // Even-odd containment for areas, a few pixels' tolerance is the caller's business for
    // points and lines (tolerance in map units).
    bool featureContains(size_t feature, Point p, double tolerance = 0) const;
    bool featureIntersects(size_t feature, const Rectangle& r) const;
};

class GeoDataset {
public:
    QString name;        // the file's base name
    QString sourcePath;  // the .shp it came from
    QString srsWkt;      // empty when the file has no .prj
    Geometry geometry;
    std::shared_ptr<const AttributeTable> attributes;

    size_t featureCount() const { return geometry.featureCount(); }
    int shapeType() const;  // 21, 22 or 23

    // A copy whose coordinates are transformed into the target system; returns nullptr with
    // a message when the transformation cannot be made.
    std::shared_ptr<GeoDataset> reprojectedTo(const QString& targetWkt, QString* error) const;
    bool sameSystemAs(const QString& otherWkt) const;
};

using GeoDatasetPtr = std::shared_ptr<const GeoDataset>;

}  // namespace mapcomponent
