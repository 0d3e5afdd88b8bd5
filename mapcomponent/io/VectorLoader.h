#pragma once
// Geographies from the vector formats GDAL reads besides shapefiles (GeoPackage, GeoJSON,
// FlatGeobuf, ...). A file may hold several layers; the caller chooses one.
#include <QString>
#include <QStringList>

#include "GeoDataset.h"

namespace mapcomponent {

// True for a path whose extension says shapefile (any case).
bool isShapefilePath(const QString& path);

// The names of the file's layers that carry geometry, in the file's order. Throws LoadError
// with a readable message when the file cannot be opened or holds no such layer.
QStringList vectorLayerNames(const QString& path);

// Loads one layer (empty: the file's only layer with geometry). The dataset is named after
// the file when the file holds one such layer, after the layer otherwise. Throws LoadError.
GeoDatasetPtr loadVectorLayer(const QString& path, const QString& layerName);

// A name the program can show for the geography of a file and layer.
QString geographyNameOf(const QString& path, const QString& layerName, int layersInFile);

}  // namespace mapcomponent
