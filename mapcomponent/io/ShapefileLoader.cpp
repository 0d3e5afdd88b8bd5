// Loading a shapefile: OGR opens it (and so judges it, and reads its .prj, .cpg and field
// types) while the .shp's records are copied; then the .dbf is parsed. Both files are read
// on every core.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QDateTime>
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
#include "OgrSupport.h"
#include "ShapefileLoader.h"
#include "ShpReader.h"

namespace mapcomponent {

namespace {

GeometryKind kindOf(OGRwkbGeometryType type) {
    switch (wkbFlatten(type)) {
        case wkbPoint:
        case wkbMultiPoint:
            return GeometryKind::Point;
        case wkbLineString:
        case wkbMultiLineString:
            return GeometryKind::Line;
        default:
            return GeometryKind::Polygon;
    }
}

class GeometryBuilder {
public:
    GeometryBuilder(GeometryKind kind, size_t vertexBound, size_t features) {
        m_g.kind = kind;
        // Reserving up front spares the copies, and the doubled peak, of a growing array.
        m_g.xy.reserve(2 * vertexBound);
        m_g.bounds.reserve(features);
        adviseHugePages(m_g.xy.data(), m_g.xy.capacity() * sizeof(double));
        adviseHugePages(m_g.bounds.data(), m_g.bounds.capacity() * sizeof(Rectangle));
        m_g.featurePartStart.reserve(features + 1);
        m_g.partStart.reserve(features + 1);
        m_g.partStart.push_back(0);
        m_g.featurePartStart.push_back(0);
    }

    void addFeature(const OGRGeometry* geometry) {
        const size_t firstDouble = m_g.xy.size();
        if (geometry != nullptr && !geometry->IsEmpty())
            addGeometry(*geometry);
        m_g.featurePartStart.push_back(uint32_t(m_g.partStart.size() - 1));
        m_g.bounds.push_back(boundsOf(firstDouble));
        m_g.extent.expandBy(m_g.bounds.back());
        for (size_t i = firstDouble; i < m_g.xy.size(); ++i) {
            if (!std::isfinite(m_g.xy[i]))
                failLoad(
                    QStringLiteral("A shape has a vertex at an infinite or undefined coordinate."));
        }
    }

    Geometry take() { return std::move(m_g); }

private:
    void closePart() {
        if (m_g.xy.size() / 2 > std::numeric_limits<uint32_t>::max())
            failLoad(QStringLiteral("The geography has more than 4 billion vertices."));
        m_g.partStart.push_back(uint32_t(m_g.xy.size() / 2));
    }

    void addCurve(const OGRSimpleCurve& curve) {
        const int n = curve.getNumPoints();
        if (n <= 0)
            return;
        const size_t at = m_g.xy.size();
        m_g.xy.resize(at + 2 * size_t(n));
        curve.getPoints(&m_g.xy[at], 2 * sizeof(double), &m_g.xy[at + 1], 2 * sizeof(double));
        closePart();
    }

    void addGeometry(const OGRGeometry& geometry) {
        switch (wkbFlatten(geometry.getGeometryType())) {
            case wkbPoint: {
                const OGRPoint* p = geometry.toPoint();
                m_g.xy.push_back(p->getX());
                m_g.xy.push_back(p->getY());
                closePart();
                return;
            }
            case wkbLineString:
            case wkbLinearRing:
                addCurve(*geometry.toSimpleCurve());
                return;
            case wkbPolygon:
                for (const OGRLinearRing* ring : *geometry.toPolygon())
                    addCurve(*ring);
                return;
            case wkbMultiPoint:
            case wkbMultiLineString:
            case wkbMultiPolygon:
            case wkbGeometryCollection:
                for (const OGRGeometry* part : *geometry.toGeometryCollection())
                    addGeometry(*part);
                return;
            default: {
                // Curves, surfaces and the like: their straight-line form is what we draw.
                std::unique_ptr<OGRGeometry> linear(geometry.getLinearGeometry());
                if (linear &&
                    wkbFlatten(linear->getGeometryType()) != wkbFlatten(geometry.getGeometryType()))
                    addGeometry(*linear);
            }
        }
    }

    Rectangle boundsOf(size_t firstDouble) const {
        if (firstDouble >= m_g.xy.size())
            return Rectangle::empty();
        Rectangle b{m_g.xy[firstDouble], m_g.xy[firstDouble + 1], m_g.xy[firstDouble],
                    m_g.xy[firstDouble + 1]};
        for (size_t i = firstDouble + 2; i < m_g.xy.size(); i += 2) {
            b.left = std::min(b.left, m_g.xy[i]);
            b.right = std::max(b.right, m_g.xy[i]);
            b.bottom = std::min(b.bottom, m_g.xy[i + 1]);
            b.top = std::max(b.top, m_g.xy[i + 1]);
        }
        return b;
    }

    Geometry m_g;
};

struct OpenedShapefile {
    GdalDatasetPtr dataset;
    OGRLayer* layer = nullptr;
};

OpenedShapefile openShapefile(const QString& shpPath, const QString& fileName) {
    static const char* const kDrivers[] = {"ESRI Shapefile", nullptr};
    OpenedShapefile opened;
    opened.dataset = openVector(shpPath, kDrivers);
    if (!opened.dataset || opened.dataset->GetLayerCount() < 1)
        failLoad(QuietGdalErrors::withReason(
            QStringLiteral("%1 is not a shapefile that can be read.").arg(fileName)));
    opened.layer = opened.dataset->GetLayer(0);
    return opened;
}

QString srsOf(OGRLayer& layer) {
    const OGRSpatialReference* srs = layer.GetSpatialRef();
    if (srs == nullptr)
        return {};
    char* wkt = nullptr;
    const char* const options[] = {"FORMAT=WKT2_2018", nullptr};
    srs->exportToWkt(&wkt, options);
    const QString text = QString::fromUtf8(wkt ? wkt : "");
    CPLFree(wkt);
    return text;
}

// Reads every feature's geometry; `fids` receives the record number of each feature (OGR
// skips records marked deleted in the .dbf).
Geometry readGeometry(OGRLayer& layer, size_t vertexBound, size_t expected, const QString& fileName,
                      std::vector<uint32_t>& fids) {
    // Attributes come from the .dbf reader: OGR need not decode them.
    CPLStringList ignored;
    OGRFeatureDefn* defn = layer.GetLayerDefn();
    for (int i = 0; i < defn->GetFieldCount(); ++i)
        ignored.AddString(defn->GetFieldDefn(i)->GetNameRef());
    ignored.AddString("OGR_STYLE");
    layer.SetIgnoredFields(const_cast<const char**>(ignored.List()));

    GeometryBuilder builder(kindOf(layer.GetGeomType()), vertexBound, expected);
    fids.reserve(expected);
    layer.ResetReading();
    CPLErrorReset();
    // Explicit calls, not a range-for over the layer: that one resets the reading.
    while (OGRFeature* raw = layer.GetNextFeature()) {
        const std::unique_ptr<OGRFeature> feature(raw);
        if (CPLGetLastErrorType() >= CE_Failure)
            failLoad(QuietGdalErrors::withReason(QStringLiteral("%1 is damaged.").arg(fileName)));
        builder.addFeature(feature->GetGeometryRef());
        fids.push_back(uint32_t(feature->GetFID()));
    }
    if (CPLGetLastErrorType() >= CE_Failure)
        failLoad(QuietGdalErrors::withReason(QStringLiteral("%1 is damaged.").arg(fileName)));
    return builder.take();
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
QList<QPair<qint64, QDateTime>> stamps(const QStringList& paths) {
    QList<QPair<qint64, QDateTime>> out;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        out.append({info.size(), info.lastModified()});
    }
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

size_t shxRecordCount(const QString& shxPath) {
    const qint64 size = QFileInfo(shxPath).size();
    return size > 100 ? size_t(size - 100) / 8 : 0;
}

}  // namespace

GeoDatasetPtr loadShapefile(const QString& shpPath) {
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
    const QStringList parts{info.absoluteFilePath(), shxPath, dbfPath};
    const auto before = stamps(parts);

    // Both files count towards the progress of this load.
    LoadProgress* const progress = LoadProgress::current();
    if (progress)
        progress->addTotal(uint64_t(info.size()) + uint64_t(QFileInfo(dbfPath).size()));
    // Our reader of the shapes needs nothing of OGR's, so it starts at once: OGR's opening of
    // the file reads its whole index, a second's work at ten million records. OGR's verdict
    // on the file still comes first; when it refuses the file, the shapes are given up.
    std::atomic<bool> unwanted{false};
    auto shapeReading = std::async(std::launch::async, [&, progress] {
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
    OpenedShapefile opened = openShapefile(pathForOgr(folder, base, linkFolder), fileName);
    OGRLayer& layer = *opened.layer;
    const GIntBig count = layer.GetFeatureCount();
    if (count <= 0)
        failLoad(QStringLiteral("%1 has no features.").arg(fileName));
    if (count > GIntBig(std::numeric_limits<uint32_t>::max() / 2))
        failLoad(QStringLiteral("%1 has too many features.").arg(fileName));

    auto dataset = std::make_shared<GeoDataset>();
    dataset->name = base;
    dataset->sourcePath = info.absoluteFilePath();
    dataset->srsWkt = srsOf(layer);

    const DbfSchema schema = dbfSchemaOf(layer);
    if (!schema.warning.isEmpty())
        dataset->warnings << QStringLiteral("%1: %2").arg(fileName, schema.warning);
    std::optional<Geometry> direct = shapeReading.get();
    std::vector<uint32_t> records;  // the record behind each feature; empty: one to one
    if (!direct) {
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

Geometry readLayerGeometry(OGRLayer& layer, size_t vertexBound, const QString& fileName) {
    std::vector<uint32_t> fids;
    const GIntBig count = layer.GetFeatureCount();
    Geometry geometry =
        readGeometry(layer, vertexBound, size_t(std::max<GIntBig>(count, 0)), fileName, fids);
    // The attributes are read next, from the same layer.
    layer.SetIgnoredFields(nullptr);
    return geometry;
}

QString layerSrsWkt(OGRLayer& layer) {
    return srsOf(layer);
}

}  // namespace mapcomponent
