#include "FeatureExport.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

#include "GeoPackageAppend.h"
#include "OgrSupport.h"

namespace mapcomponent {

namespace {

[[noreturn]] void fail(const QString& message) {
    throw ExportError(message.toStdString());
}

[[noreturn]] void failChanged(const QString& source) {
    fail(QStringLiteral("%1 has changed since it was loaded; load it again to export it.")
             .arg(QFileInfo(source).fileName()));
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
    // OGR counts a shapefile's deleted records too, which neither its reading nor our loader
    // gives: only fewer features than were loaded tells a changed file here. The reading
    // checks the exact count when it reaches the end.
    if (size_t(source.layer->GetFeatureCount()) < geo.featureCount())
        failChanged(geo.sourcePath);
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

// The source's features, read forward as the rows ask for them.
class SourceReader {
public:
    SourceReader(OGRLayer* layer, const QString& path) : m_layer(layer), m_path(path) {}

    // The feature of `row`; rows come in increasing order.
    OGRFeature& feature(size_t row) {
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
        size_t read = m_next;
        while (std::unique_ptr<OGRFeature>(m_layer->GetNextFeature()))
            ++read;
        if (read != features)
            failChanged(m_path);
    }

private:
    OGRLayer* m_layer;
    QString m_path;
    size_t m_next = 0;
    std::unique_ptr<OGRFeature> m_feature;
};

// A name for a special column of the output that no field of the records has.
std::string freeName(const AttributeTable& table, const char* wanted) {
    std::string name = wanted;
    for (int n = 1; table.fieldIndex(QString::fromStdString(name)) >= 0; ++n)
        name = std::string(wanted) + "_" + std::to_string(n);
    return name;
}

void removeOutput(GDALDriver* driver, const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (QFileInfo::exists(path) && driver->Delete(name.constData()) != CE_None)
        QFile::remove(path);
    CPLErrorReset();
}

// A file half written is worse than none: the output goes unless the export completes. Made
// before whatever writes it, so that the writers have closed it when it goes.
class OutputFile {
public:
    OutputFile(GDALDriver* driver, const QString& path) : m_driver(driver), m_path(path) {}
    ~OutputFile() {
        if (!m_kept)
            removeOutput(m_driver, m_path);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    void keep() { m_kept = true; }

private:
    GDALDriver* m_driver;
    QString m_path;
    bool m_kept = false;
};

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

ExportResult exportFeatures(const Recordset& records, const QString& layerName, const QString& path,
                            ExportFormat format,
                            const std::function<bool(size_t, size_t)>& progress) {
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

    removeOutput(driver, path);
    const QByteArray target = QFile::encodeName(path);
    OutputFile output(driver, path);
    GdalDatasetPtr out(driver->Create(target.constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!out)
        fail(QuietGdalErrors::withReason(QStringLiteral("%1 cannot be written.").arg(path)));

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
    if (format == ExportFormat::GeoPackage) {
        options.SetNameValue("FID", freeName(table, "fid").c_str());
        options.SetNameValue("GEOMETRY_NAME", freeName(table, "geom").c_str());
        // The rows and their spatial index go in through SQLite below.
        options.SetNameValue("SPATIAL_INDEX", "NO");
    } else if (format == ExportFormat::Shapefile) {
        options.SetNameValue("ENCODING", "UTF-8");
    }
    const QByteArray name = (layerName.isEmpty() ? geo.name : layerName).toUtf8();
    OGRLayer* layer = out->CreateLayer(name.constData(), const_cast<OGRSpatialReference*>(srs),
                                       geometryType, options.List());
    if (layer == nullptr)
        fail(QuietGdalErrors::withReason(QStringLiteral("%1 cannot be written.").arg(path)));

    ExportResult result;
    for (const Column& column : table.columns) {
        OGRFieldSubType subType;
        OGRFieldDefn defn(column.name().toUtf8().constData(), ogrTypeOf(column, &subType));
        defn.SetSubType(subType);
        if (layer->CreateField(&defn) != OGRERR_NONE)
            fail(QuietGdalErrors::withReason(QStringLiteral("The field %1 cannot be written to %2.")
                                                 .arg(column.name(), QFileInfo(path).fileName())));
        OGRFeatureDefn* written = layer->GetLayerDefn();
        const QString writtenName =
            QString::fromUtf8(written->GetFieldDefn(written->GetFieldCount() - 1)->GetNameRef());
        if (writtenName != column.name())
            result.renamedFields << column.name() + QStringLiteral(" -> ") + writtenName;
    }

    const std::vector<uint32_t>& rows = records.rows();
    const size_t total = rows.size();
    SourceReader reader(source.layer, geo.sourcePath);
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
            fail(QuietGdalErrors::withReason(QStringLiteral("Writing %1 failed.").arg(path)));
        try {
            GeoPackageAppender appender(target.toStdString(), std::move(gpkg));
            std::unique_ptr<OGRGeometry> converted;
            for (size_t k = 0; k < total; ++k) {
                const uint32_t row = rows[k];
                const OGRGeometry* geometry = reader.feature(row).GetGeometryRef();
                appender.setGeometry(
                    promoteToMulti ? asMultiPolygon(geometry, converted) : geometry,
                    promoteToMulti);
                for (size_t c = 0; c < table.columns.size(); ++c)
                    writeValue(appender, int(c), table.columns[c], row);
                appender.addRow();
                ++result.written;
                if (cancelled(k))
                    return ExportResult{0, true, {}};
            }
            reader.checkCount(geo.featureCount());
            appender.finish();
        } catch (const SqliteError& error) {
            fail(QStringLiteral("Writing %1 failed (%2).")
                     .arg(path, QString::fromUtf8(error.what())));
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
                fail(QuietGdalErrors::withReason(QStringLiteral("Writing %1 failed.").arg(path)));
            ++result.written;
            if (transactions && (k & 0x3FFFF) == 0x3FFFF) {
                out->CommitTransaction();
                out->StartTransaction();
            }
            if (cancelled(k))
                return ExportResult{0, true, {}};
        }
        if (withGeometry)
            reader.checkCount(geo.featureCount());
        bool written = !transactions || out->CommitTransaction() == OGRERR_NONE;
        out.reset();  // closing writes what is still buffered
        written = written && CPLGetLastErrorType() < CE_Failure;
        if (!written)
            fail(QuietGdalErrors::withReason(QStringLiteral("Writing %1 failed.").arg(path)));
    }
    output.keep();
    if (progress)
        progress(total, total);
    return result;
}

}  // namespace mapcomponent
