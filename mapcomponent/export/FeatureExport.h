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
    // Field names that could not be written as they are, "OLD -> NEW", and why, each reason
    // a sentence without its full stop: names that differ only in case, names a shapefile
    // cannot hold (GDAL's laundering).
    QStringList renamedFields;
    QStringList renameReasons;
};

// The format a file name asks for by its extension, if any.
std::optional<ExportFormat> exportFormatOfPath(const QString& path);
QString extensionOf(ExportFormat format);

// Writes the records' features to `path`, replacing a file of that name (the caller has
// made sure the user wants that) only once the new one is complete and on the disk.
// `progress(done, total)` is called now and then; returning false cancels. A cancelled or
// failed export leaves nothing of its own and the old file as it was; ExportError says which
// file failed and why. A geography whose files have changed since the load is refused.
// `note`, when not empty, says what the file holds (the query that chose the features): a
// GeoPackage keeps it in its metadata tables, other formats in a text file beside them named
// after the file ("passing.csv.txt"), written and replaced together with it.
ExportResult exportFeatures(const Recordset& records, const QString& layerName, const QString& path,
                            ExportFormat format,
                            const std::function<bool(size_t, size_t)>& progress = {},
                            const QString& note = QString());
// The text file beside a non-GeoPackage export that holds its note.
QString noteFileOf(const QString& path);

}  // namespace mapcomponent
