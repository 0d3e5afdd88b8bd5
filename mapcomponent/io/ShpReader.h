#pragma once
// A direct reader of a .shp's records: its parts and vertices are already the flat arrays we
// keep, so copying them is all there is to do, at a fraction of the cost of building a
// geometry object per feature.
#include <QString>
#include <optional>

#include "GeoDataset.h"

namespace mapcomponent {

// The geometry of every record, in record order (null shapes as null features). nullopt
// for shape types left to OGR (multipatch). Throws LoadError for a damaged file.
std::optional<Geometry> readShp(const QString& shpPath, const QString& shxPath,
                                const QString& fileName);

// Keeps the listed features only (ascending record numbers), moved down in place.
void keepFeatures(Geometry& g, const std::vector<uint32_t>& features);

}  // namespace mapcomponent
