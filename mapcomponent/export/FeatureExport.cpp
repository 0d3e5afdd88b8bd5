#include "FeatureExport.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

#include "CheckedWrites.h"
#include "GeoPackageAppend.h"
#include "GeoPackageMetadata.h"
#include "OgrSupport.h"
#include "WholeFile.h"

namespace mapcomponent {

namespace {

[[noreturn]] void fail(const QString& message) {
    throw ExportError(message.toStdString());
}

[[noreturn]] void failChanged(const QString& source) {
    fail(QStringLiteral("%1 has changed since it was loaded; load it again to export it.")
             .arg(QFileInfo(source).fileName()));
}

// The shapes are read again from the geography's files: one rewritten since the load, even
// with as many features, would put other shapes under the loaded values.
void checkUnchanged(const GeoDataset& geo) {
    for (const FileStamp& stamp : geo.sourceFiles) {
        if (stampOf(stamp.path) != stamp)
            failChanged(stamp.path);
    }
}

// `written` is a file of the staging folder, said as the file beside the target it stands for.
[[noreturn]] void failWriting(const QString& target, const QString& written, const QString& why) {
    fail(QStringLiteral("Could not write %1: %2.")
             .arg(QDir::toNativeSeparators(QFileInfo(target).absolutePath() + QLatin1Char('/') +
                                           QFileInfo(written).fileName()),
                  why));
}

// The first failed write GDAL did not report, or else what GDAL said.
[[noreturn]] void failGdalWriting(const CheckedWrites& checked, const QString& target) {
    if (const auto failure = checked.failure())
        failWriting(target, failure->path, failure->reason);
    fail(QuietGdalErrors::withReason(
        QStringLiteral("Could not write %1.").arg(QDir::toNativeSeparators(target))));
}

const char* driverName(ExportFormat format) {
    switch (format) {
        case ExportFormat::GeoPackage:
            return "GPKG";
        case ExportFormat::Shapefile:
            return "ESRI Shapefile";
        case ExportFormat::GeoJSON:
            return "GeoJSON";
        case ExportFormat::Csv:
            return "CSV";
    }
    return "GPKG";
}

OGRFieldType ogrTypeOf(const Column& column, OGRFieldSubType* subType) {
    *subType = OFSTNone;
    switch (column.type()) {
        case TypeInteger:
            return OFTInteger64;
        case TypeDouble:
            return OFTReal;
        case TypeDate:
            return OFTDate;
        case TypeBoolean:
            *subType = OFSTBoolean;
            return OFTInteger;
        default:
            return OFTString;
    }
}

// Writes a record's value through `sink`, the same for every format: missing values (NaN
// included) as null, dates as dates, booleans as 0 and 1.
template <typename Sink>
void writeValue(Sink& sink, int field, const Column& column, size_t row) {
    if (column.isNull(row) || (!column.isText() && std::isnan(column.number(row)))) {
        sink.setNull(field);
        return;
    }
    switch (column.type()) {
        case TypeText:
            sink.setText(field, column.textView(row));
            return;
        case TypeInteger:
            sink.setInteger(field, std::llround(column.number(row)));
            return;
        case TypeBoolean:
            sink.setInteger(field, column.number(row) != 0 ? 1 : 0);
            return;
        case TypeDate: {
            const QDate date = dateFromDays(column.number(row));
            sink.setDate(field, date.year(), date.month(), date.day());
            return;
        }
        case TypeDouble:
            sink.setReal(field, column.number(row));
            return;
        default:
            sink.setNull(field);
    }
}

// The values of an OGR feature, set as writeValue gives them.
struct FeatureSink {
    OGRFeature& feature;
    void setNull(int field) { feature.SetFieldNull(field); }
    void setInteger(int field, int64_t value) { feature.SetField(field, GIntBig(value)); }
    void setReal(int field, double value) { feature.SetField(field, value); }
    void setText(int field, std::string_view text) {
        feature.SetField(field, std::string(text).c_str());
    }
    void setDate(int field, int year, int month, int day) {
        feature.SetField(field, year, month, day);
    }
};

// The geography's own file, read again in the order it was loaded: feature i of the reading
// is row i of the dataset.
struct Source {
    GdalDatasetPtr dataset;
    OGRLayer* layer = nullptr;
    // Feature i of the file is row i and can be read without reading those before it: a
    // shapefile without deleted records (feature numbers count them).
    bool byIndex = false;
};

Source openSource(const GeoDataset& geo) {
    if (geo.sourcePath.isEmpty())
        fail(QStringLiteral("The geography %1 was not read from a file.").arg(geo.name));
    Source source;
    source.dataset = openVector(geo.sourcePath, nullptr);
    if (!source.dataset)
        fail(QuietGdalErrors::withReason(
            QStringLiteral("%1 cannot be read again.").arg(geo.sourcePath)));
    if (geo.sourceLayer.isEmpty()) {
        source.layer = source.dataset->GetLayer(0);
    } else {
        source.layer = source.dataset->GetLayerByName(geo.sourceLayer.toUtf8().constData());
    }
    if (source.layer == nullptr)
        fail(QStringLiteral("%1 no longer holds the layer %2.")
                 .arg(geo.sourcePath, geo.sourceLayer));
    checkUnchanged(geo);
    // OGR counts a shapefile's deleted records too, which neither its reading nor our loader
    // gives: only fewer features than were loaded tells a changed file here. The reading
    // checks the exact count when it reaches the end.
    const size_t fileFeatures = size_t(source.layer->GetFeatureCount());
    if (fileFeatures < geo.featureCount())
        failChanged(geo.sourcePath);
    source.byIndex = fileFeatures == geo.featureCount() &&
                     EQUAL(source.dataset->GetDriverName(), "ESRI Shapefile") &&
                     source.layer->TestCapability(OLCFastSetNextByIndex);
    // Only the geometry is needed: the values come from the records, related fields included.
    CPLStringList ignored;
    OGRFeatureDefn* defn = source.layer->GetLayerDefn();
    for (int i = 0; i < defn->GetFieldCount(); ++i)
        ignored.AddString(defn->GetFieldDefn(i)->GetNameRef());
    ignored.AddString("OGR_STYLE");
    source.layer->SetIgnoredFields(const_cast<const char**>(ignored.List()));
    source.layer->ResetReading();
    return source;
}

// The source's features, read forward as the rows ask for them. Where the file allows it the
// rows that do not pass are stepped over rather than read: an export of a third of the areas
// then reads a third of the shapes.
class SourceReader {
public:
    SourceReader(const Source& source, const QString& path)
        : m_layer(source.layer), m_byIndex(source.byIndex), m_path(path) {}

    // The feature of `row`; rows come in increasing order.
    OGRFeature& feature(size_t row) {
        if (m_byIndex && row > m_next && m_layer->SetNextByIndex(GIntBig(row)) == OGRERR_NONE)
            m_next = row;
        while (m_next <= row) {
            m_feature.reset(m_layer->GetNextFeature());
            if (!m_feature)
                fail(QuietGdalErrors::withReason(
                    QStringLiteral("%1 ended early; it has changed since it was loaded.")
                        .arg(QFileInfo(m_path).fileName())));
            ++m_next;
        }
        return *m_feature;
    }

    // Reads what is left (changing the ignored fields here would start some drivers' reading
    // again); the source must hold exactly `features` features, as when it was loaded.
    void checkCount(size_t features) {
        // Read by index, the file held as many features as were loaded when it was opened,
        // and its files' stamps are compared once more after the writing.
        if (m_byIndex)
            return;
        size_t read = m_next;
        while (std::unique_ptr<OGRFeature>(m_layer->GetNextFeature()))
            ++read;
        if (read != features)
            failChanged(m_path);
    }

private:
    OGRLayer* m_layer;
    bool m_byIndex;
    QString m_path;
    size_t m_next = 0;
    std::unique_ptr<OGRFeature> m_feature;
};

bool spelledAlike(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A name for a special column of the output that no field has in any spelling.
std::string freeName(const QStringList& fields, const char* wanted) {
    std::string name = wanted;
    for (int n = 1; fields.contains(QString::fromStdString(name), Qt::CaseInsensitive); ++n)
        name = std::string(wanted) + "_" + std::to_string(n);
    return name;
}

// The fields' names as written. No format tells apart names that differ only in case ("pop"
// and "POP"), so the later of such names becomes NAME_1, NAME_2 ..., the first spelling no
// field has, as the loader names a repeated field.
QStringList distinctSpellings(const AttributeTable& table) {
    QStringList names;
    for (const Column& column : table.columns) {
        QString name = column.name();
        if (names.contains(name, Qt::CaseInsensitive)) {
            const QString base = name;
            const auto taken = [&](const QString& candidate) {
                return names.contains(candidate, Qt::CaseInsensitive) ||
                       std::any_of(
                           table.columns.begin(), table.columns.end(),
                           [&](const Column& c) { return spelledAlike(c.name(), candidate); });
            };
            for (int n = 1; taken(name); ++n)
                name = base + QLatin1Char('_') + QString::number(n);
        }
        names << name;
    }
    return names;
}

// A folder of GDAL's files in memory, gone with this.
struct MemoryFolder {
    QByteArray path = "/vsimem/veltan-export-" + QByteArray::number(quintptr(this), 16);
    MemoryFolder() = default;
    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;
    ~MemoryFolder() { VSIRmdirRecursive(path.constData()); }
};

// Moves a file of GDAL's memory to the disk, every write and the close checked. Empty, or why
// it could not be written.
QString writeMemoryFile(const QByteArray& memoryPath, const QString& diskPath) {
    vsi_l_offset length = 0;
    const std::unique_ptr<GByte, decltype(&VSIFree)> bytes(
        VSIGetMemFileBuffer(memoryPath.constData(), &length, TRUE), &VSIFree);
    if (!bytes)
        return QStringLiteral("GDAL made no file");
    QFile file(diskPath);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // A write cut short says why only when the rest is tried.
    for (qint64 done = 0; done < qint64(length);) {
        const qint64 written =
            file.write(reinterpret_cast<const char*>(bytes.get()) + done, qint64(length) - done);
        if (written <= 0)
            return file.errorString();
        done += written;
    }
    if (!file.flush())
        return file.errorString();
    file.close();
    return file.error() == QFileDevice::NoError ? QString() : file.errorString();
}

// Old companions of a shapefile that the new one may not have, and that would not belong
// with it.
const QStringList kShapefileCompanions{
    QStringLiteral("shx"), QStringLiteral("dbf"), QStringLiteral("prj"), QStringLiteral("cpg"),
    QStringLiteral("qix"), QStringLiteral("sbn"), QStringLiteral("sbx"), QStringLiteral("qpj")};

// A polygon layer takes every area as a multipolygon; the appender wraps plain polygons itself,
// anything else (a curve polygon, say) is converted here.
const OGRGeometry* asMultiPolygon(const OGRGeometry* geometry,
                                  std::unique_ptr<OGRGeometry>& converted) {
    if (geometry == nullptr)
        return nullptr;
    const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
    if (type == wkbPolygon || type == wkbMultiPolygon)
        return geometry;
    converted.reset(OGRGeometryFactory::forceToMultiPolygon(geometry->clone()));
    return converted.get();
}

bool sameFile(const QString& a, const QString& b) {
    const QFileInfo x(a), y(b);
    return x.absoluteFilePath() == y.absoluteFilePath() ||
           (!x.canonicalFilePath().isEmpty() && x.canonicalFilePath() == y.canonicalFilePath());
}

// True when writing `path` as `format` would touch one of the geography's own files.
bool touchesSource(const GeoDataset& geo, const QString& path, ExportFormat format) {
    if (sameFile(path, geo.sourcePath))
        return true;
    if (format != ExportFormat::Shapefile)
        return false;
    const QFileInfo target(path), source(geo.sourcePath);
    return target.absolutePath() == source.absolutePath() &&
           target.completeBaseName().compare(source.completeBaseName(), Qt::CaseInsensitive) == 0;
}

}  // namespace

std::optional<ExportFormat> exportFormatOfPath(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("gpkg"))
        return ExportFormat::GeoPackage;
    if (suffix == QLatin1String("shp"))
        return ExportFormat::Shapefile;
    if (suffix == QLatin1String("geojson") || suffix == QLatin1String("json"))
        return ExportFormat::GeoJSON;
    if (suffix == QLatin1String("csv"))
        return ExportFormat::Csv;
    return std::nullopt;
}

QString extensionOf(ExportFormat format) {
    switch (format) {
        case ExportFormat::GeoPackage:
            return QStringLiteral("gpkg");
        case ExportFormat::Shapefile:
            return QStringLiteral("shp");
        case ExportFormat::GeoJSON:
            return QStringLiteral("geojson");
        case ExportFormat::Csv:
            return QStringLiteral("csv");
    }
    return {};
}

QString noteFileOf(const QString& path) {
    return path + QStringLiteral(".txt");
}

ExportResult exportFeatures(const Recordset& records, const QString& layerName, const QString& path,
                            ExportFormat format,
                            const std::function<bool(size_t, size_t)>& progress,
                            const QString& note) {
    const std::shared_ptr<const LayerData>& data = records.data();
    if (!data || !data->dataset || !data->attributes)
        fail(QStringLiteral("There is nothing to export."));
    const GeoDataset& geo = *data->dataset;
    const AttributeTable& table = *data->attributes;
    if (touchesSource(geo, path, format))
        fail(QStringLiteral("%1 is the geography being shown; choose another file name.")
                 .arg(QFileInfo(path).fileName()));

    QuietGdalErrors quiet;
    registerGdalDrivers();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName(format));
    if (driver == nullptr)
        fail(QStringLiteral("This GDAL cannot write %1 files.").arg(driverName(format)));
    const bool withGeometry = format != ExportFormat::Csv;
    Source source;
    if (withGeometry)
        source = openSource(geo);

    // Everything is written beside the target and moves into place when it is complete, so
    // a failure leaves no part of a file and whatever was there before. Made before the
    // writers, so that they have closed their files when it goes.
    StagedOutput staged(path);
    if (!staged.error().isEmpty())
        failWriting(path, path, staged.error());
    CheckedWrites checked;
    // GDAL's GeoPackage, a few tables without rows, is made in memory (GDAL's SQLite would not
    // work through the checking layer) and written out here; the rows go in on the disk.
    const MemoryFolder memory;
    const QByteArray target =
        format == ExportFormat::GeoPackage
            ? memory.path + '/' + QFile::encodeName(QFileInfo(path).fileName())
            : CheckedWrites::gdalPath(staged.path());
    GdalDatasetPtr out(driver->Create(target.constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!out)
        failGdalWriting(checked, path);

    CPLStringList options;
    OGRwkbGeometryType geometryType = wkbNone;
    const OGRSpatialReference* srs = nullptr;
    if (withGeometry) {
        geometryType = source.layer->GetGeomType();
        srs = source.layer->GetSpatialRef();
    }
    // A shapefile's areas come as polygons or multipolygons; a typed layer takes them all as
    // multipolygons.
    const bool promoteToMulti =
        format == ExportFormat::GeoPackage && wkbFlatten(geometryType) == wkbPolygon;
    if (promoteToMulti)
        geometryType = OGR_GT_SetModifier(wkbMultiPolygon, OGR_GT_HasZ(geometryType),
                                          OGR_GT_HasM(geometryType));
    const QStringList fieldNames = distinctSpellings(table);
    if (format == ExportFormat::GeoPackage) {
        options.SetNameValue("FID", freeName(fieldNames, "fid").c_str());
        options.SetNameValue("GEOMETRY_NAME", freeName(fieldNames, "geom").c_str());
        // The rows and their spatial index go in through SQLite below.
        options.SetNameValue("SPATIAL_INDEX", "NO");
    } else if (format == ExportFormat::Shapefile) {
        options.SetNameValue("ENCODING", "UTF-8");
    }
    const QByteArray name = (layerName.isEmpty() ? geo.name : layerName).toUtf8();
    OGRLayer* layer = out->CreateLayer(name.constData(), const_cast<OGRSpatialReference*>(srs),
                                       geometryType, options.List());
    if (layer == nullptr)
        failGdalWriting(checked, path);

    ExportResult result;
    bool respelled = false, laundered = false;
    for (size_t c = 0; c < table.columns.size(); ++c) {
        const Column& column = table.columns[c];
        OGRFieldSubType subType;
        OGRFieldDefn defn(fieldNames[qsizetype(c)].toUtf8().constData(),
                          ogrTypeOf(column, &subType));
        defn.SetSubType(subType);
        if (layer->CreateField(&defn) != OGRERR_NONE) {
            if (checked.failure())
                failGdalWriting(checked, path);
            fail(QuietGdalErrors::withReason(QStringLiteral("The field %1 cannot be written to %2.")
                                                 .arg(column.name(), QFileInfo(path).fileName())));
        }
        OGRFeatureDefn* written = layer->GetLayerDefn();
        const QString writtenName =
            QString::fromUtf8(written->GetFieldDefn(written->GetFieldCount() - 1)->GetNameRef());
        respelled = respelled || fieldNames[qsizetype(c)] != column.name();
        laundered = laundered || writtenName != fieldNames[qsizetype(c)];
        if (writtenName != column.name())
            result.renamedFields << column.name() + QStringLiteral(" -> ") + writtenName;
    }
    if (respelled)
        result.renameReasons << QStringLiteral(
            "No file tells apart field names that differ only in case");
    if (laundered)
        result.renameReasons << QStringLiteral("%1 files hold field names of at most 10 characters")
                                    .arg(QStringLiteral("Shapefile"));

    const std::vector<uint32_t>& rows = records.rows();
    const size_t total = rows.size();
    SourceReader reader(source, geo.sourcePath);
    const auto cancelled = [&](size_t k) {
        return (k & 1023) == 1023 && progress && !progress(k + 1, total);
    };

    if (format == ExportFormat::GeoPackage) {
        GeoPackageTable gpkg{
            layer->GetName(), layer->GetFIDColumn(), layer->GetGeometryColumn(), {}};
        OGRFeatureDefn* defn = layer->GetLayerDefn();
        for (int i = 0; i < defn->GetFieldCount(); ++i)
            gpkg.columns.emplace_back(defn->GetFieldDefn(i)->GetNameRef());
        out.reset();  // GDAL writes the empty table and the GeoPackage's own tables
        if (CPLGetLastErrorType() >= CE_Failure)
            failGdalWriting(checked, path);
        if (const QString why = writeMemoryFile(target, staged.path()); !why.isEmpty())
            failWriting(path, path, why);
        const std::string tableName = gpkg.name;
        try {
            std::optional<GeoPackageAppender> appender;
            appender.emplace(QFile::encodeName(staged.path()).toStdString(), std::move(gpkg));
            std::unique_ptr<OGRGeometry> converted;
            for (size_t k = 0; k < total; ++k) {
                const uint32_t row = rows[k];
                const OGRGeometry* geometry = reader.feature(row).GetGeometryRef();
                appender->setGeometry(
                    promoteToMulti ? asMultiPolygon(geometry, converted) : geometry,
                    promoteToMulti);
                for (size_t c = 0; c < table.columns.size(); ++c)
                    writeValue(*appender, int(c), table.columns[c], row);
                appender->addRow();
                ++result.written;
                if (cancelled(k))
                    return ExportResult{0, true, {}, {}};
            }
            reader.checkCount(geo.featureCount());
            appender->finish();
            appender.reset();
            if (!note.isEmpty())
                addGeoPackageNote(QFile::encodeName(staged.path()).toStdString(), tableName,
                                  note.toStdString());
        } catch (const SqliteError& error) {
            failWriting(path, path, QString::fromUtf8(error.what()));
        }
    } else {
        const bool transactions = out->TestCapability(ODsCTransactions);
        if (transactions)
            out->StartTransaction();
        for (size_t k = 0; k < total; ++k) {
            const uint32_t row = rows[k];
            OGRFeature feature(layer->GetLayerDefn());
            if (withGeometry)
                feature.SetGeometryDirectly(reader.feature(row).StealGeometry());
            FeatureSink sink{feature};
            for (size_t c = 0; c < table.columns.size(); ++c)
                writeValue(sink, int(c), table.columns[c], row);
            if (layer->CreateFeature(&feature) != OGRERR_NONE)
                failGdalWriting(checked, path);
            ++result.written;
            if (transactions && (k & 0x3FFFF) == 0x3FFFF) {
                out->CommitTransaction();
                out->StartTransaction();
            }
            if (cancelled(k))
                return ExportResult{0, true, {}, {}};
        }
        if (withGeometry)
            reader.checkCount(geo.featureCount());
        bool written = !transactions || out->CommitTransaction() == OGRERR_NONE;
        out.reset();  // closing writes what is still buffered
        written = written && CPLGetLastErrorType() < CE_Failure && !checked.failure();
        if (!written)
            failGdalWriting(checked, path);
    }
    if (withGeometry)
        checkUnchanged(geo);
    if (format != ExportFormat::GeoPackage && !note.isEmpty()) {
        // Beside the output in the staging folder, so the two arrive and are replaced together.
        const QString noteFile = noteFileOf(staged.path());
        const QByteArray bytes = (note + QLatin1Char('\n')).toUtf8();
        QFile file(noteFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            failWriting(path, noteFile, file.errorString());
        file.close();
        if (file.error() != QFileDevice::NoError)
            failWriting(path, noteFile, file.errorString());
    }
    const QString moved =
        staged.commit(format == ExportFormat::Shapefile ? kShapefileCompanions : QStringList());
    if (!moved.isEmpty())
        fail(QStringLiteral("Could not write %1.").arg(moved));
    if (progress)
        progress(total, total);
    return result;
}

}  // namespace mapcomponent
