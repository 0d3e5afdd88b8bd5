#pragma once
// Shapes read through OGR into the flat geometry: the shapefile path's fallback for the shapes
// our own .shp reader leaves to OGR, and every layer of the other vector formats.
#include <QString>
#include <cstdint>
#include <vector>

#include "AttributeTable.h"
#include "GeoDataset.h"

class OGRLayer;

namespace mapcomponent {

// Every feature's geometry of a layer in reading order (null geometries included), without
// decoding its attributes; `fids` receives the record number of each feature (OGR skips
// records marked deleted in a .dbf). `vertexBound` and `expected` size the arrays up front.
// Throws LoadError for a damaged file.
Geometry readGeometry(OGRLayer& layer, size_t vertexBound, size_t expected, const QString& fileName,
                      std::vector<uint32_t>& fids);
// Every feature of a layer of the other vector formats in one reading: its geometry returned,
// its attributes appended to `table` (made by emptyTableOf). Reports each block of features
// to the current load progress, which also ends it on Cancel. Throws LoadError.
Geometry readLayerFeatures(OGRLayer& layer, size_t vertexBound, AttributeTable& table,
                           const QString& fileName);
// The layer's coordinate system as WKT, empty when it has none.
QString layerSrsWkt(OGRLayer& layer);

}  // namespace mapcomponent
