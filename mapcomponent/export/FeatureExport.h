#pragma once
// Writing a record set's features, with every field of its records (related tables' too),
// to a file through GDAL. The geometry is read again from the geography's own file, so it is
// written exactly as it was read and in the geography's own coordinate system, whatever
// system the map shows it in.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>

#include "Recordset.h"

namespace mapcomponent {

enum class ExportFormat { GeoPackage, Shapefile, GeoJSON, Csv };

struct ExportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ExportResult {
    size_t written = 0;
    bool cancelled = false;  // nothing is left behind then
    // Field names the format could not hold as they are, "OLD -> NEW" (GDAL's laundering).
    QStringList renamedFields;
};

// The format a file name asks for by its extension, if any.
std::optional<ExportFormat> exportFormatOfPath(const QString& path);
QString extensionOf(ExportFormat format);

// Writes the records' features to `path`, replacing a file of that name (the caller has
// made sure the user wants that). `progress(done, total)` is called now and then; returning
// false cancels, and the partly written file is removed. Throws ExportError.
ExportResult exportFeatures(const Recordset& records, const QString& layerName, const QString& path,
                            ExportFormat format,
                            const std::function<bool(size_t, size_t)>& progress = {});

}  // namespace mapcomponent
