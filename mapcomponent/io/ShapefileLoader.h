#pragma once
// The fast shapefile path: the .shp and .dbf read by our own readers on every core.
#include <QString>

#include "GeoDataset.h"

namespace mapcomponent {

// Loads a shapefile into memory. Throws LoadError with a readable message.
GeoDatasetPtr loadShapefile(const QString& shpPath);

}  // namespace mapcomponent
