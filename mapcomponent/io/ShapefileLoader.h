#pragma once
// The fast shapefile path: the .shp and .dbf read by our own readers on every core.
#include <QString>

#include "GeoDataset.h"

namespace mapcomponent {

enum class ShapeReading { WithShapes, AttributesOnly };

// Loads a shapefile into memory. Throws LoadError with a readable message. AttributesOnly
// leaves the .shp unread: every feature is there, with its values and without a shape, for
// a reader that only filters, counts and exports (an export reads the shapes from the file).
GeoDatasetPtr loadShapefile(const QString& shpPath,
                            ShapeReading reading = ShapeReading::WithShapes);

}  // namespace mapcomponent
