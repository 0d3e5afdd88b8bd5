#pragma once
// Opening geodatasets (shapefiles in a folder) and standalone tables.
#include <QString>
#include <QStringList>
#include <memory>

#include "GeoDataset.h"
#include "LoadError.h"
#include "ShapefileLoader.h"

namespace mapcomponent {

class DataConnection {
public:
    QString Database;  // the folder

    // True when the folder exists and can be read.
    bool Connect();
    bool Connected() const { return m_connected; }
    // The shapefile "<Database>/<name>.shp" (name compared without case when the exact file
    // is absent), or nullptr; lastError() then says why in words a user can act on.
    GeoDatasetPtr FindGeoDataset(const QString& name);
    const QString& lastError() const { return m_lastError; }

private:
    bool m_connected = false;
    QString m_lastError;
};

// A table of records without geometry (dBASE file or a table of a database).
class Table {
public:
    // Connection text: "dBASE IV;DATABASE=/folder" (also III and 5.0), "CSV;DATABASE=/folder",
    // or the path of a database file.
    QString Database;
    QString Name;  // table name (a dBASE or CSV file's base name)
    // Loads on first use; throws LoadError.
    std::shared_ptr<const AttributeTable> Records();
    // What a user should know about how the records were read (an unusable code page), once
    // they are loaded.
    const QStringList& warnings() const { return m_warnings; }
    // Records already at hand (a read table with its keys rewritten) stand for the file's.
    void setRecords(std::shared_ptr<const AttributeTable> records) {
        m_records = std::move(records);
    }

private:
    std::shared_ptr<const AttributeTable> m_records;
    QStringList m_warnings;
};

}  // namespace mapcomponent
