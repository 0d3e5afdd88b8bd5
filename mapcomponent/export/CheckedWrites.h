#pragma once
// GDAL's drivers do not all look at what their writes return, nor at the close that flushes
// the last of them: on a full disk a GeoJSON file comes out short and GDAL says nothing. Files
// named through gdalPath() are the same files, reached through a layer of our own that notes
// the first write, flush, seek or close that fails, with the system's reason.
#include <QByteArray>
#include <QString>
#include <optional>

namespace mapcomponent {

class CheckedWrites {
public:
    // Forgets earlier failures; one export at a time notes them.
    CheckedWrites();
    CheckedWrites(const CheckedWrites&) = delete;
    CheckedWrites& operator=(const CheckedWrites&) = delete;

    // The name under which GDAL reaches `path` through the checking layer.
    static QByteArray gdalPath(const QString& path);
    // The first failure since construction: the file (its real path) and why.
    struct Failure {
        QString path, reason;
    };
    std::optional<Failure> failure() const;
};

}  // namespace mapcomponent
