/*
 * Writes the rows of a recordset to a new GeoPackage, shapefile, GeoJSON or CSV file through GDAL.
 * Attribute values come from the in-memory columns, while geometries are read again from the
 * geography's source file and matched to the rows by position alone. That pairing is why the
 * source is opened and counted before the old output is removed, and why the rows must arrive in
 * ascending order. Errors leave as ExportError. Once the output has been created, a failure or a
 * cancellation closes it and deletes it, in that order.
 */
#include "FeatureExport.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

#include "OgrSupport.h"

namespace mapcomponent {

namespace {

// Being noreturn, it lets callers use a pointer right after testing it for null, with no else
// branch.
[[noreturn]] void fail(const QString& message) {
    throw ExportError(message.toStdString());
}

// These are the short names under which GDAL registers its drivers. The return after the switch
// serves only a value outside the enum.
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

// OGR has no boolean field type, so a boolean is an integer with a subtype. The subtype is set on
// every path, so the caller may pass an uninitialised variable.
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

// A NaN in a numeric column counts as null, as it does when rows are sorted. The field index must
// be the column's own index, which holds because exportFeatures creates the fields in column
// order.
void setValue(OGRFeature& feature, int field, const Column& column, size_t row) {
    if (column.isNull(row) || (!column.isText() && std::isnan(column.number(row)))) {
        feature.SetFieldNull(field);
        return;
    }
    switch (column.type()) {
        case TypeText: {
            const std::string_view text = column.textView(row);
            // A string_view need not end in a zero byte, which the C string overload of SetField
            // relies on; hence the copy.
            feature.SetField(field, std::string(text).c_str());
            return;
        }
        case TypeInteger:
            // Rounds instead of truncating, so a stored 2.9999999 is written as 3, not 2.
            feature.SetField(field, GIntBig(std::llround(column.number(row))));
            return;
        case TypeBoolean:
            feature.SetField(field, column.number(row) != 0 ? 1 : 0);
            return;
        case TypeDate: {
            // Dates are held as days since 1970-01-01. Taking the floor keeps earlier dates right:
            // -0.5 becomes day -1, 1969-12-31, where truncation would give 1970-01-01.
            const QDate date = QDate(1970, 1, 1).addDays(qint64(std::floor(column.number(row))));
            feature.SetField(field, date.year(), date.month(), date.day());
            return;
        }
        case TypeDouble:
            feature.SetField(field, column.number(row));
            return;
        default:
            feature.SetFieldNull(field);
    }
}

// The geography's own file, read again in the order it was loaded: feature i of the reading
// is row i of the dataset.
struct Source {
    // Owns the layer below, which is valid only while this dataset stays open.
    GdalDatasetPtr dataset;
    OGRLayer* layer = nullptr;
};

// Returns the layer rewound to its first feature and set to skip attributes. Each problem found
// here throws, and at that point the output has not been touched.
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
    // With features matched by position, a different count means that row i may no longer be
    // feature i, and shapes would end up beside the wrong values.
    if (size_t(source.layer->GetFeatureCount()) != geo.featureCount())
        fail(QStringLiteral("%1 has changed since it was loaded; load it again to export it.")
                 .arg(QFileInfo(geo.sourcePath).fileName()));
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

// A name for a special column of the output that no field of the records has.
std::string freeName(const AttributeTable& table, const char* wanted) {
    // If the records already have fid, this tries fid_1, then fid_2, and so on until no field
    // matches.
    std::string name = wanted;
    for (int n = 1; table.fieldIndex(QString::fromStdString(name)) >= 0; ++n)
        name = std::string(wanted) + "_" + std::to_string(n);
    return name;
}

// The driver's Delete comes first because it knows the companion files of its format, such as a
// shapefile's .dbf and .shx; plain removal is the fallback. The final reset clears GDAL's last
// error, so a message that quotes the reason has to be built before this is called.
void removeOutput(GDALDriver* driver, const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (QFileInfo::exists(path) && driver->Delete(name.constData()) != CE_None)
        QFile::remove(path);
    CPLErrorReset();
}

// The canonical path resolves symbolic links but is empty for a file that does not exist. Without
// the emptiness test, two different missing files would compare as equal.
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
    // A shapefile is a set of files sharing a base name, so the extension is left out of the
    // comparison. With /data/Tracts.shp as the source, /data/tracts.shp is refused even where case
    // distinguishes files.
    const QFileInfo target(path), source(geo.sourcePath);
    return target.absolutePath() == source.absolutePath() &&
           target.completeBaseName().compare(source.completeBaseName(), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Looks only at what follows the last dot, in any case. Both json and geojson are accepted, so
// extensionOf may give back a different extension from the one typed.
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

// The extension comes without its dot.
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

// Throws ExportError on failure; a cancellation is returned as a result with cancelled set and
// zero rows written. The progress callback may be empty, and returning false from it stops the
// export.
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

    // From here on an earlier file at this path is gone, even if the export is later cancelled.
    // The reset inside also gives the error check at the end a clean start.
    removeOutput(driver, path);
    const QByteArray target = QFile::encodeName(path);
    GdalDatasetPtr out(driver->Create(target.constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!out)
        fail(QuietGdalErrors::withReason(QStringLiteral("%1 cannot be written.").arg(path)));

    CPLStringList options;
    OGRwkbGeometryType geometryType = wkbNone;
    const OGRSpatialReference* srs = nullptr;
    if (withGeometry) {
        geometryType = source.layer->GetGeomType();
        // Borrowed from the source layer, so source has to stay open until CreateLayer has used
        // it.
        srs = source.layer->GetSpatialRef();
    }
    // A shapefile's areas come as polygons or multipolygons; a typed layer takes them all as
    // multipolygons.
    const bool promoteToMulti =
        format == ExportFormat::GeoPackage && wkbFlatten(geometryType) == wkbPolygon;
    // The Z and M flags are carried over, so a polygon layer with heights becomes a multipolygon
    // layer with heights.
    if (promoteToMulti)
        geometryType = OGR_GT_SetModifier(wkbMultiPolygon, OGR_GT_HasZ(geometryType),
                                          OGR_GT_HasM(geometryType));
    if (format == ExportFormat::GeoPackage) {
        // Both columns live in the same table as the attributes, so their names must not collide
        // with a field.
        options.SetNameValue("FID", freeName(table, "fid").c_str());
        options.SetNameValue("GEOMETRY_NAME", freeName(table, "geom").c_str());
    } else if (format == ExportFormat::Shapefile) {
        options.SetNameValue("ENCODING", "UTF-8");
    }
    const QByteArray name = (layerName.isEmpty() ? geo.name : layerName).toUtf8();
    OGRLayer* layer = out->CreateLayer(name.constData(), const_cast<OGRSpatialReference*>(srs),
                                       geometryType, options.List());
    if (layer == nullptr) {
        // The message is built first because removeOutput clears the error it quotes. The dataset
        // is then closed so that nothing is open or left to flush when the file is deleted.
        const QString message =
            QuietGdalErrors::withReason(QStringLiteral("%1 cannot be written.").arg(path));
        out.reset();
        removeOutput(driver, path);
        fail(message);
    }

    ExportResult result;
    for (const Column& column : table.columns) {
        OGRFieldSubType subType;
        OGRFieldDefn defn(column.name().toUtf8().constData(), ogrTypeOf(column, &subType));
        defn.SetSubType(subType);
        if (layer->CreateField(&defn) != OGRERR_NONE) {
            const QString message =
                QuietGdalErrors::withReason(QStringLiteral("The field %1 cannot be written to %2.")
                                                .arg(column.name(), QFileInfo(path).fileName()));
            out.reset();
            removeOutput(driver, path);
            fail(message);
        }
        OGRFeatureDefn* written = layer->GetLayerDefn();
        // A driver may alter a name to fit its format. Shapefile names hold ten characters, so
        // population_2020 is created as population and reported as "population_2020 ->
        // population".
        const QString writtenName =
            QString::fromUtf8(written->GetFieldDefn(written->GetFieldCount() - 1)->GetNameRef());
        if (writtenName != column.name())
            result.renamedFields << column.name() + QStringLiteral(" -> ") + writtenName;
    }

    const std::vector<uint32_t>& rows = records.rows();
    const size_t total = rows.size();
    const bool transactions = out->TestCapability(ODsCTransactions);
    // Grouping the inserts spares a database format such as GeoPackage a commit for every feature.
    if (transactions)
        out->StartTransaction();
    // A file half written is worse than none: it goes before the failure is reported.
    auto discard = [&] {
        out.reset();
        removeOutput(driver, path);
    };
    // Index of the next source feature to be read. For rows 2 and 5 the loop reads features 0 to
    // 2, then 3 to 5, keeping the last each time. A repeated row would read nothing and find its
    // geometry already taken, so rows must strictly ascend.
    size_t nextSourceRow = 0;
    std::unique_ptr<OGRFeature> sourceFeature;
    for (size_t k = 0; k < total; ++k) {
        const uint32_t row = rows[k];
        OGRFeature feature(layer->GetLayerDefn());
        if (withGeometry) {
            // Rows come in feature order: read forward to this one.
            while (nextSourceRow <= row) {
                sourceFeature.reset(source.layer->GetNextFeature());
                if (!sourceFeature) {
                    const QString message = QuietGdalErrors::withReason(
                        QStringLiteral("%1 ended early; it has changed since it was loaded.")
                            .arg(QFileInfo(geo.sourcePath).fileName()));
                    discard();
                    fail(message);
                }
                ++nextSourceRow;
            }
            // Ownership moves from the source feature through forceToMultiPolygon, which consumes
            // its argument, to the new feature; nothing is copied or freed here. A null geometry
            // leaves the row written without a shape.
            if (OGRGeometry* geometry = sourceFeature->StealGeometry()) {
                if (promoteToMulti)
                    geometry = OGRGeometryFactory::forceToMultiPolygon(geometry);
                feature.SetGeometryDirectly(geometry);
            }
        }
        for (size_t c = 0; c < table.columns.size(); ++c)
            setValue(feature, int(c), table.columns[c], row);
        if (layer->CreateFeature(&feature) != OGRERR_NONE) {
            const QString message =
                QuietGdalErrors::withReason(QStringLiteral("Writing %1 failed.").arg(path));
            discard();
            fail(message);
        }
        ++result.written;
        // True after every 1,024 rows. The commit below comes after every 262,144, a multiple of
        // 1,024, so its test can sit inside this one.
        if ((k & 1023) == 1023) {
            if (transactions && (k & 0x3FFFF) == 0x3FFFF) {
                out->CommitTransaction();
                out->StartTransaction();
            }
            if (progress && !progress(k + 1, total)) {
                discard();
                result.cancelled = true;
                result.written = 0;
                return result;
            }
        }
    }
    bool written = !transactions || out->CommitTransaction() == OGRERR_NONE;
    out.reset();  // closing writes what is still buffered
    // Closing returns no status, so errors raised by the last flush show only in GDAL's error
    // state. Warnings rank below CE_Failure and do not fail the export.
    written = written && CPLGetLastErrorType() < CE_Failure;
    if (!written) {
        const QString message =
            QuietGdalErrors::withReason(QStringLiteral("Writing %1 failed.").arg(path));
        discard();
        fail(message);
    }
    // The file is already complete, so the callback's answer is ignored. This also reports the end
    // when the total is not a multiple of 1,024, or is zero.
    if (progress)
        progress(total, total);
    return result;
}

}  // namespace mapcomponent
