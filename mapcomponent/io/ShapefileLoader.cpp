// Loading a shapefile: OGR opens it (and so judges it, and reads its .prj, .cpg and field
// types) while the .shp's records are copied; then the .dbf is parsed. Both files are read
// on every core.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <numeric>
#include <optional>

#include "DbfReader.h"
#include "LoadError.h"
#include "LoadProgress.h"
#include "OgrGeometry.h"
#include "OgrSupport.h"
#include "ShapefileLoader.h"
#include "ShpReader.h"

namespace mapcomponent {

namespace {

struct OpenedShapefile {
    GdalDatasetPtr dataset;
    OGRLayer* layer = nullptr;
};

OpenedShapefile openShapefile(const QString& shpPath, const QString& fileName,
                              const char* const* options = nullptr) {
    static const char* const kDrivers[] = {"ESRI Shapefile", nullptr};
    OpenedShapefile opened;
    opened.dataset = openVector(shpPath, kDrivers, options);
    if (!opened.dataset || opened.dataset->GetLayerCount() < 1)
        failLoad(QuietGdalErrors::withReason(
            QStringLiteral("%1 is not a shapefile that can be read.").arg(fileName)));
    opened.layer = opened.dataset->GetLayer(0);
    return opened;
}

bool isIdentity(const std::vector<uint32_t>& rows, size_t tableRows) {
    if (rows.size() != tableRows)
        return false;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] != i)
            return false;
    }
    return true;
}

// Row i of the result belongs to feature i, whatever deleted or missing records the .dbf
// has. `records` lists the record behind each feature; empty means feature i is record i.
std::shared_ptr<const AttributeTable> alignedToFeatures(std::shared_ptr<AttributeTable> table,
                                                        std::vector<uint32_t> records,
                                                        size_t featureCount) {
    if (records.empty()) {
        if (table->rowCount == featureCount)
            return table;
        records.resize(featureCount);
        std::iota(records.begin(), records.end(), 0u);
    }
    if (isIdentity(records, table->rowCount))
        return table;
    if (std::is_sorted(records.begin(), records.end()) &&
        std::adjacent_find(records.begin(), records.end()) == records.end() &&
        (records.empty() || records.back() < table->rowCount)) {
        // Records left out (deleted ones): the others move down in place, so that such a
        // file does not need its table twice.
        for (Column& column : table->columns)
            column.keepRows(records);
        table->rowCount = records.size();
        return table;
    }
    auto aligned = std::make_shared<AttributeTable>();
    aligned->name = table->name;
    aligned->rowCount = records.size();
    for (const Column& column : table->columns)
        aligned->columns.push_back(column.gathered(records));
    return aligned;
}

// Size and time of change of each file, taken before and after reading: a file rewritten
// while it loads could pair one file's shapes with another's attributes.
std::vector<FileStamp> stamps(const QStringList& paths) {
    std::vector<FileStamp> out;
    for (const QString& path : paths)
        out.push_back(stampOf(path));
    return out;
}

// OGR looks for "<base>.shp" and its companions in lower case first and takes whatever has
// that name, a folder too. When something other than a file holds one of those names, OGR
// gets a folder of links to the real files instead.
QString pathForOgr(const QString& folder, const QString& base, QTemporaryDir& linkFolder) {
    static const char* const kParts[] = {"shp", "shx", "dbf", "prj", "cpg"};
    bool shadowed = false;
    for (const char* part : kParts) {
        for (const QString& ext :
             {QString::fromLatin1(part), QString::fromLatin1(part).toUpper()}) {
            const QFileInfo entry(folder + QLatin1Char('/') + base + QLatin1Char('.') + ext);
            shadowed = shadowed || (entry.exists() && !entry.isFile());
        }
    }
    const QString shp = companionFile(folder, base, QStringLiteral("shp"));
    if (!shadowed || !linkFolder.isValid())
        return shp;
    for (const char* part : kParts) {
        const QString real = companionFile(folder, base, QString::fromLatin1(part));
        if (!real.isEmpty())
            QFile::link(QFileInfo(real).absoluteFilePath(), linkFolder.path() + QLatin1Char('/') +
                                                                base + QLatin1Char('.') +
                                                                QLatin1String(part));
    }
    return linkFolder.path() + QLatin1Char('/') + base + QStringLiteral(".shp");
}

// Each part file is opened before the readers do, so that a file that cannot be read, is
// empty or (the .shp and .shx, whose `kind` is given) lacks the shapefile header is named
// with its own reason, not a reader's guess about the shapefile as a whole.
void checkPartFile(const QString& path, const QString& kind = QString()) {
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        failLoad(QStringLiteral("%1 cannot be read: %2.").arg(name, file.errorString()));
    if (file.size() == 0)
        failLoad(QStringLiteral("%1 is empty.").arg(name));
    static const QByteArray kFileCode("\x00\x00\x27\x0a", 4);  // 9994, big-endian
    if (!kind.isEmpty() && (file.size() < 100 || file.read(4) != kFileCode))
        failLoad(QStringLiteral("%1 is not %2: it does not begin with a shapefile header.")
                     .arg(name, kind));
}

size_t shxRecordCount(const QString& shxPath) {
    const qint64 size = QFileInfo(shxPath).size();
    return size > 100 ? size_t(size - 100) / 8 : 0;
}

}  // namespace

GeoDatasetPtr loadShapefile(const QString& shpPath, ShapeReading reading) {
    const bool withShapes = reading == ShapeReading::WithShapes;
    const QFileInfo info(shpPath);
    const QString fileName = info.fileName();
    if (!info.isFile())
        failLoad(QStringLiteral("The shapefile %1 does not exist.").arg(shpPath));
    const QString folder = info.absolutePath();
    const QString base = info.completeBaseName();
    if (companionFile(folder, base, QStringLiteral("shx")).isEmpty())
        failLoad(QStringLiteral("%1 has no index file %2.shx beside it.").arg(fileName, base));
    const QString dbfPath = companionFile(folder, base, QStringLiteral("dbf"));
    if (dbfPath.isEmpty())
        failLoad(QStringLiteral("%1 has no attribute file %2.dbf beside it.").arg(fileName, base));

    const QString shxPath = companionFile(folder, base, QStringLiteral("shx"));
    QStringList parts{info.absoluteFilePath(), shxPath, dbfPath};
    checkPartFile(info.absoluteFilePath(), QStringLiteral("a shapefile that can be read"));
    checkPartFile(shxPath, QStringLiteral("a shapefile index"));
    checkPartFile(dbfPath);
    // The coordinate system and the code page come from these when there are any.
    for (const char* ext : {"prj", "cpg"}) {
        const QString part = companionFile(folder, base, QString::fromLatin1(ext));
        if (!part.isEmpty())
            parts << QFileInfo(part).absoluteFilePath();
    }
    const auto before = stamps(parts);

    // Both files count towards the progress of this load.
    LoadProgress* const progress = LoadProgress::current();
    if (progress)
        progress->addTotal((withShapes ? uint64_t(info.size()) : 0) +
                           uint64_t(QFileInfo(dbfPath).size()));
    // Our reader of the shapes needs nothing of OGR's, so it starts at once: OGR's opening of
    // the file reads its whole index, a second's work at ten million records. OGR's verdict
    // on the file still comes first; when it refuses the file, the shapes are given up.
    std::atomic<bool> unwanted{false};
    auto shapeReading = std::async(std::launch::async, [&, progress]() -> std::optional<Geometry> {
        if (!withShapes)
            return std::nullopt;
        const LoadProgress::Scope scope(progress);
        const CheckpointStop stop(&unwanted);
        return readShp(info.absoluteFilePath(), shxPath, fileName);
    });
    const struct GiveUpOnExit {
        std::atomic<bool>& flag;
        ~GiveUpOnExit() { flag = true; }
    } giveUp{unwanted};

    QuietGdalErrors quiet;
    QTemporaryDir linkFolder;
    const QString ogrPath = pathForOgr(folder, base, linkFolder);
    OpenedShapefile opened = openShapefile(ogrPath, fileName);
    if (const char* const* options = latin1ReopenOptions(*opened.layer))
        opened = openShapefile(ogrPath, fileName, options);
    OGRLayer& layer = *opened.layer;
    const GIntBig count = layer.GetFeatureCount();
    if (count <= 0)
        failLoad(QStringLiteral("%1 has no features.").arg(fileName));
    if (count > GIntBig(std::numeric_limits<uint32_t>::max() / 2))
        failLoad(QStringLiteral("%1 has too many features.").arg(fileName));

    auto dataset = std::make_shared<GeoDataset>();
    dataset->name = base;
    dataset->sourcePath = info.absoluteFilePath();
    dataset->sourceFiles = before;
    dataset->srsWkt = layerSrsWkt(layer);

    const DbfSchema schema = dbfSchemaOf(layer);
    if (!schema.warning.isEmpty())
        dataset->warnings << QStringLiteral("%1: %2").arg(QFileInfo(dbfPath).fileName(),
                                                          schema.warning);
    std::optional<Geometry> direct = shapeReading.get();
    std::vector<uint32_t> records;  // the record behind each feature; empty: one to one
    if (!withShapes) {
        // A feature per record of the index, each without a shape.
        const size_t count = shxRecordCount(shxPath);
        direct.emplace();
        direct->bounds.assign(count, Rectangle::empty());
        direct->partStart = {0};
        direct->featurePartStart.assign(count + 1, 0);
    } else if (!direct) {
        // Shapes our reader leaves to OGR; every vertex takes at least 16 bytes of the file.
        direct = readGeometry(layer, size_t(info.size() / 16), size_t(count), fileName, records);
    }
    // One reader for the attributes, whichever reader took the shapes, so that every file is
    // read one way; a .dbf it cannot read is refused with its reason.
    std::vector<uint32_t> deleted;
    std::shared_ptr<AttributeTable> table =
        readDbf(dbfPath, schema.fields, schema.encoding, &deleted);
    const size_t shapes = shxRecordCount(shxPath);
    if (table->rowCount != shapes)
        failLoad(QStringLiteral("%1 is damaged: it holds %2 shapes, but its .dbf holds %3 records.")
                     .arg(fileName)
                     .arg(shapes)
                     .arg(table->rowCount));
    if (stamps(parts) != before)
        failLoad(
            QStringLiteral("%1 changed while it was being read; load it again.").arg(fileName));
    if (!deleted.empty() && records.empty()) {
        // Records marked deleted in the .dbf are gone from both sides, as OGR reads the file
        // (OGR's own geometry reading leaves them out already).
        records = recordsWithout(deleted, direct->featureCount());
        keepFeatures(*direct, records);
    }
    dataset->geometry = std::move(*direct);
    dataset->geometry.dropPartStartsIfOnePartEach();
    table->name = base;
    dataset->attributes =
        alignedToFeatures(std::move(table), std::move(records), dataset->geometry.featureCount());
    if (dataset->featureCount() == 0)
        failLoad(QStringLiteral("%1 has no features.").arg(fileName));
    return dataset;
}

}  // namespace mapcomponent
