#pragma once
// Small geographies built in memory for the map widget's tests.
#include <QColor>
#include <QImage>
#include <cmath>
#include <memory>
#include <vector>

#include "GeoDataset.h"
#include "Map.h"
#include "MapLayer.h"

namespace maptest {

using namespace mapcomponent;

// One area feature: its rings, each a list of x, y pairs (closed or not).
using Rings = std::vector<std::vector<Point>>;

inline std::shared_ptr<GeoDataset> areas(const std::vector<Rings>& features,
                                         const QString& name = QStringLiteral("areas")) {
    auto ds = std::make_shared<GeoDataset>();
    ds->name = name;
    Geometry& g = ds->geometry;
    g.kind = GeometryKind::Polygon;
    g.partStart = {0};
    g.featurePartStart = {0};
    auto table = std::make_shared<AttributeTable>();
    table->name = name;
    table->columns.emplace_back(QStringLiteral("VALUE"), TypeDouble);
    for (size_t f = 0; f < features.size(); ++f) {
        Rectangle bounds = Rectangle::empty();
        for (const auto& ring : features[f]) {
            for (const Point& p : ring) {
                g.xy.push_back(p.x);
                g.xy.push_back(p.y);
                bounds.expandBy({p.x, p.y, p.x, p.y});
            }
            g.partStart.push_back(uint32_t(g.xy.size() / 2));
        }
        g.featurePartStart.push_back(uint32_t(g.partStart.size() - 1));
        g.bounds.push_back(bounds);
        g.extent.expandBy(bounds);
        table->columns[0].appendNumber(double(f));
    }
    table->rowCount = features.size();
    ds->attributes = table;
    return ds;
}

inline std::vector<Point> box(double left, double bottom, double right, double top) {
    return {{left, bottom}, {left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

// Two 10 x 10 squares side by side with a gap: feature 0 at x 0..10, feature 1 at x 20..30.
inline std::shared_ptr<GeoDataset> twoSquares() {
    return areas({{box(0, 0, 10, 10)}, {box(20, 0, 30, 10)}}, QStringLiteral("squares"));
}

// A columns x rows grid of unit squares starting at the origin.
inline std::shared_ptr<GeoDataset> grid(int columns, int rows) {
    std::vector<Rings> features;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            features.push_back({box(c, r, c + 1, r + 1)});
    return areas(features, QStringLiteral("grid"));
}

inline MapLayerPtr layerOn(const GeoDatasetPtr& ds, const QString& name, Colour colour) {
    auto layer = std::make_shared<MapLayer>(ds);
    layer->Name = name;
    layer->symbol.colour = colour;
    layer->symbol.kind = 2;
    return layer;
}

// The picture pixel under a point in widget pixels. The picture has the screen's pixels, more
// than the widget's on a high-density screen.
inline QPoint picturePixel(const Map& map, QPointF p) {
    const double ratio = map.pixelRatio();
    return {int(std::floor(p.x() * ratio)), int(std::floor(p.y() * ratio))};
}

inline QColor pictureColourAt(const Map& map, QPointF p) {
    return map.picture().pixelColor(picturePixel(map, p));
}

// The colour shown at a map point.
inline QColor pictureColourAt(const Map& map, Point p) {
    return pictureColourAt(map, map.fromMapPoint(p));
}

constexpr Colour kOrange = 0x000080FF;
constexpr Colour kDarkGrey = 0x00404040;
constexpr Colour kBlue = 0x00FF0000;

// The query layer over the base layer on one dataset, as the program sets them up.
struct TwoLayerMap {
    Map map;
    MapLayerPtr base;
    MapLayerPtr query;

    TwoLayerMap(const GeoDatasetPtr& ds, int width, int height) {
        map.resize(width, height);
        base = layerOn(ds, ds->name + QStringLiteral("1"), kDarkGrey);
        query = layerOn(ds, ds->name, kOrange);
        map.addLayer(base);
        map.addLayer(query);
    }

    QColor colourAt(Point p) const { return pictureColourAt(map, p); }
};

}  // namespace maptest
