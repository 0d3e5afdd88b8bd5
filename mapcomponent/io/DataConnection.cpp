#include "DataConnection.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "AccessDecimals.h"
#include "DbfReader.h"
#include "IsolatedRead.h"
#include "OgrSupport.h"

namespace mapcomponent {

bool DataConnection::Connect() {
    const QFileInfo info(Database);
    m_connected =
        !Database.isEmpty() && info.isDir() && info.isReadable() && QDir(Database).isReadable();
    m_lastError =
        m_connected
            ? QString()
            : QStringLiteral("The folder %1 does not exist or cannot be read.").arg(Database);
    return m_connected;
}

GeoDatasetPtr DataConnection::FindGeoDataset(const QString& name) {
    if (!m_connected) {
        m_lastError = QStringLiteral("Not connected to a folder.");
        return nullptr;
    }
    const QString shp = companionFile(Database, name, QStringLiteral("shp"));
    if (name.isEmpty() || shp.isEmpty()) {
        m_lastError = QStringLiteral("There is no shapefile %1.shp in %2.").arg(name, Database);
        return nullptr;
    }
    try {
        GeoDatasetPtr dataset = loadShapefile(shp);
        m_lastError.clear();
        return dataset;
    } catch (const LoadError& e) {
        m_lastError = QString::fromStdString(e.what());
        return nullptr;
    }
}

namespace {

// A connection to a folder of single-table files: "dBASE III;DATABASE=<folder>" (and its IV and
// 5.0 siblings) for dBASE files, "CSV;DATABASE=<folder>" for comma-separated text.
struct FolderConnection {
    enum class Kind { None, Dbase, Csv } kind = Kind::None;
    QString folder;
};

FolderConnection folderConnection(const QString& connection) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(dBASE\\s*(?:III|IV|5\\.0)|CSV)\\s*;\\s*DATABASE\\s*=(.*)$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(connection);
    if (!match.hasMatch())
        return {};
    const QString folder = match.captured(2).trimmed();
    const bool csv = match.captured(1).compare(QStringLiteral("CSV"), Qt::CaseInsensitive) == 0;
    return {csv ? FolderConnection::Kind::Csv : FolderConnection::Kind::Dbase,
            folder.isEmpty() ? QStringLiteral(".") : folder};
}

// Opens the file "<folder>/<name>.<ext>" of a folder connection (the name may carry the
// extension) with the given drivers; `kind` names the format in the messages.
GdalDatasetPtr openTableFile(const QString& folder, QString name, const QString& ext,
                             const QString& kind, const char* const* drivers,
                             const char* const* options, QString& path) {
    if (name.endsWith(QLatin1Char('.') + ext, Qt::CaseInsensitive))
        name.chop(ext.size() + 1);
    path = name.isEmpty() ? QString() : companionFile(folder, name, ext);
    if (path.isEmpty())
        failLoad(QStringLiteral("There is no %1 file %2.%3 in %4.").arg(kind, name, ext, folder));
    GdalDatasetPtr dataset = openVector(path, drivers, options);
    if (!dataset || dataset->GetLayerCount() < 1)
        failLoad(QuietGdalErrors::withReason(
            QStringLiteral("%1 is not a %2 file that can be read.").arg(path, kind)));
    return dataset;
}

std::shared_ptr<const AttributeTable> readDbaseTable(const QString& folder, const QString& name,
                                                     QStringList& warnings) {
    QuietGdalErrors quiet;
    static const char* const kDrivers[] = {"ESRI Shapefile", nullptr};
    QString path;
    GdalDatasetPtr dataset = openTableFile(folder, name, QStringLiteral("dbf"),
                                           QStringLiteral("dBASE"), kDrivers, nullptr, path);
    if (const char* const* options = latin1ReopenOptions(*dataset->GetLayer(0)))
        dataset = openTableFile(folder, name, QStringLiteral("dbf"), QStringLiteral("dBASE"),
                                kDrivers, options, path);
    // The same reader as a geography's attributes, so that the same bytes read the same.
    const DbfSchema schema = dbfSchemaOf(*dataset->GetLayer(0));
    // The same warning as the same file gets when it is a geography's attributes.
    if (!schema.warning.isEmpty())
        warnings << QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), schema.warning);
    std::vector<uint32_t> deleted;
    std::shared_ptr<AttributeTable> table = readDbf(path, schema.fields, schema.encoding, &deleted);
    table->name = name;
    if (deleted.empty())
        return table;
    const std::vector<uint32_t> kept = recordsWithout(deleted, table->rowCount);
    for (Column& column : table->columns)
        column.keepRows(kept);
    table->rowCount = kept.size();
    return table;
}

// A number written with a leading zero ("01", "-007") is a code, such as a FIPS or postal code.
bool isZeroPaddedCode(std::string_view text) {
    const size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    return text.size() >= at + 2 && text[at] == '0' && text[at + 1] >= '0' && text[at + 1] <= '9';
}

// Read as numbers, codes lose their zeros ("01" becomes 1) and no longer meet the same codes
// held as text; such columns are read again as the text in the file.
void keepCodesAsText(const QString& path, AttributeTable& table) {
    static const char* const kDrivers[] = {"CSV", nullptr};
    static const char* const kOptions[] = {"HEADERS=YES", "AUTODETECT_TYPE=NO",
                                           "EMPTY_STRING_AS_NULL=YES", nullptr};
    GdalDatasetPtr dataset = openVector(path, kDrivers, kOptions);
    if (!dataset || dataset->GetLayerCount() < 1)
        failLoad(QuietGdalErrors::withReason(
            QStringLiteral("%1 is not a CSV file that can be read.").arg(path)));
    const std::shared_ptr<AttributeTable> texts =
        readLayerAttributes(*dataset->GetLayer(0), table.name);
    if (texts->rowCount != table.rowCount || texts->columns.size() != table.columns.size())
        failLoad(QStringLiteral("%1 changed while it was read.").arg(path));
    for (size_t c = 0; c < table.columns.size(); ++c) {
        const Column& raw = texts->columns[c];
        if (table.columns[c].isText() || !raw.isText())
            continue;
        bool codes = false;
        for (size_t r = 0; r < raw.size() && !codes; ++r)
            codes = !raw.isNull(r) && isZeroPaddedCode(raw.textView(r));
        if (!codes)
            continue;
        Column text = raw;
        text.setName(table.columns[c].name());
        table.columns[c] = std::move(text);
    }
}

// A header row names the fields; a column whose every filled cell reads as a number becomes a
// number field, unless it holds codes with leading zeros, and an empty cell is a missing value,
// never 0 or an empty text.
std::shared_ptr<const AttributeTable> readCsvTable(const QString& folder, const QString& name) {
    QuietGdalErrors quiet;
    static const char* const kDrivers[] = {"CSV", nullptr};
    static const char* const kOptions[] = {"HEADERS=YES", "AUTODETECT_TYPE=YES",
                                           "AUTODETECT_SIZE_LIMIT=0", "EMPTY_STRING_AS_NULL=YES",
                                           nullptr};
    QString path;
    GdalDatasetPtr dataset = openTableFile(folder, name, QStringLiteral("csv"),
                                           QStringLiteral("CSV"), kDrivers, kOptions, path);
    std::shared_ptr<AttributeTable> table = readLayerAttributes(*dataset->GetLayer(0), name);
    keepCodesAsText(path, *table);
    return table;
}

// The table is looked up among the database's tables by name, never spliced into SQL.
OGRLayer* findLayer(GDALDataset& dataset, const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    for (int i = 0; i < dataset.GetLayerCount(); ++i) {
        OGRLayer* layer = dataset.GetLayer(i);
        if (layer && utf8 == layer->GetName())
            return layer;
    }
    if (OGRLayer* layer = dataset.GetLayerByName(utf8.constData()))
        return layer;
    for (int i = 0; i < dataset.GetLayerCount(); ++i) {
        OGRLayer* layer = dataset.GetLayer(i);
        if (layer && name.compare(QString::fromUtf8(layer->GetName()), Qt::CaseInsensitive) == 0)
            return layer;
    }
    return nullptr;
}

std::shared_ptr<AttributeTable> readDatabaseTableHere(const QString& path, const QString& name) {
    // The driver puts the path into an ODBC connection text, where ";", "{" and "}" would
    // end or change it: such a path is reached through a link with a plain name.
    QTemporaryDir plainFolder;
    QString plainPath = path;
    if (path.contains(QRegularExpression(QStringLiteral("[;{}]")))) {
        plainPath = plainFolder.path() + QStringLiteral("/database.") + QFileInfo(path).suffix();
        if (!plainFolder.isValid() || !QFile::link(QFileInfo(path).absoluteFilePath(), plainPath))
            failLoad(
                QStringLiteral("The database %1 cannot be opened: its path holds a ';', '{' or "
                               "'}'.")
                    .arg(path));
    }
    QuietGdalErrors quiet;
    static const char* const kDrivers[] = {"ODBC", "PGeo", "MDB", nullptr};
    GdalDatasetPtr dataset = openVector(plainPath, kDrivers);
    if (!dataset)
        failLoad(QuietGdalErrors::withReason(
            QStringLiteral("The database %1 cannot be opened.").arg(path)));
    OGRLayer* layer = findLayer(*dataset, name);
    if (layer == nullptr)
        failLoad(QStringLiteral("The database %1 has no table named %2.").arg(path, name));
    std::shared_ptr<AttributeTable> table = readLayerAttributes(*layer, name);
    // Through ODBC, GDAL reads every Currency value as null; those columns are read again.
    if (QLatin1StringView(dataset->GetDriver()->GetDescription()) == QLatin1StringView("ODBC"))
        rereadDecimalColumns(plainPath, QString::fromUtf8(layer->GetName()), *table);
    return table;
}

std::shared_ptr<const AttributeTable> readDatabaseTable(const QString& path, const QString& name) {
    if (!QFileInfo(path).isFile())
        failLoad(QStringLiteral("The database %1 does not exist.").arg(path));
    if (name.trimmed().isEmpty())
        failLoad(QStringLiteral("No table name was given."));
    // A damaged database can make the Access library crash or never return: only a child
    // process of ours takes that risk, and it gets a minute.
    return readInChildProcess([&] { return readDatabaseTableHere(path, name); },
                              std::chrono::seconds(60));
}

}  // namespace

std::shared_ptr<const AttributeTable> Table::Records() {
    if (m_records)
        return m_records;
    const FolderConnection folder = folderConnection(Database);
    std::shared_ptr<const AttributeTable> records;
    QStringList warnings;
    switch (folder.kind) {
        case FolderConnection::Kind::Dbase:
            records = readDbaseTable(folder.folder, Name, warnings);
            break;
        case FolderConnection::Kind::Csv:
            records = readCsvTable(folder.folder, Name);
            break;
        case FolderConnection::Kind::None:
            records = readDatabaseTable(Database.trimmed(), Name);
            break;
    }
    if (records->columns.empty())
        failLoad(QStringLiteral("The table %1 has no fields that can be read.").arg(Name));
    m_records = std::move(records);
    m_warnings = std::move(warnings);
    return m_records;
}

}  // namespace mapcomponent
