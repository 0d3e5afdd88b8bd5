#pragma once
// Large geographies for the benchmarks, written once through GDAL and kept on disk.
#include <QString>
#include <cstddef>
#include <cstdint>

// Writes "<folder>/<name>/<name>.shp": `polygons` areas of 5 to 20 vertices each on a grid,
// a text field NAME and `numericFields` numbers A0, A1, ... (reals and integers in turn,
// drawn from uniform, bell-shaped, skewed and heavy-tailed distributions; A5 has a few
// nulls). A file made earlier with the same arguments is reused. Returns the .shp path.
QString writeSyntheticGeography(const QString& folder, const QString& name, size_t polygons,
                                int numericFields, uint32_t seed);

// The usual place: /tmp/veltan-bench.
QString benchDataFolder();
