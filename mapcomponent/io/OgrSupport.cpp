/*
 * Wraps the GDAL calls that the loaders share: opening datasets, holding back error messages and
 * turning OGR fields into table columns. For attributes, emptyTableOf() makes the columns from the
 * layer's definition, and appendFeatureValues() then adds one row per feature, relying on column i
 * being field i. Text goes through appendValidUtf8() on its way in. companionFile() uses no GDAL
 * and looks only at the disk.
 */
#include "OgrSupport.h"

#include "LoadProgress.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <limits>
#include <mutex>

namespace mapcomponent {

QuietGdalErrors::QuietGdalErrors() {
    // Only the printing is held back: GDAL still records the last error, which lastMessage()
    // reads. The handlers form a stack, so each push needs its pop on the same thread.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
}

QuietGdalErrors::~QuietGdalErrors() {
    CPLPopErrorHandler();
}

QString QuietGdalErrors::lastMessage() {
    // Warnings rank below CE_Failure and are not given as a reason.
    if (CPLGetLastErrorType() < CE_Failure)
        return {};
    return QString::fromUtf8(CPLGetLastErrorMsg()).trimmed();
}

QString QuietGdalErrors::withReason(const QString& message) {
    const QString reason = lastMessage();
    return reason.isEmpty() ? message : message + QStringLiteral(" (") + reason + QLatin1Char(')');
}

void GdalDatasetCloser::operator()(GDALDataset* dataset) const {
    GDALClose(dataset);
}

void registerGdalDrivers() {
    static std::once_flag once;
    // Loads may start on several threads; call_once lets one register the drivers while the others
    // wait until they are there.
    std::call_once(once, [] { GDALAllRegister(); });
}

GdalDatasetPtr openVector(const QString& path, const char* const* drivers,
                          const char* const* options) {
    registerGdalDrivers();
    const QByteArray name = path.toUtf8();
    return GdalDatasetPtr(GDALDataset::Open(name.constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                                            drivers, options, nullptr));
}

// OGR has no boolean type of its own, only an integer with a subtype, so the subtype decides.
// Types not listed, such as times, lists and binary data, become TypeOther, for which
// appendOgrValue() stores nulls.
int fieldTypeOf(const OGRFieldDefn& field) {
    switch (field.GetType()) {
        case OFTInteger:
            return field.GetSubType() == OFSTBoolean ? TypeBoolean : TypeInteger;
        case OFTInteger64:
            return TypeInteger;
        case OFTReal:
            return TypeDouble;
        case OFTString:
            return TypeText;
        case OFTDate:
        case OFTDateTime:
            return TypeDate;
        default:
            return TypeOther;
    }
}

bool isValidUtf8(std::string_view bytes) {
    return CPLIsUTF8(bytes.data(), int(bytes.size())) != 0;
}

void appendValidUtf8(std::string& out, std::string_view bytes) {
    bool ascii = true;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // The text is judged as a whole: one invalid sequence makes all of it Latin-1, so a text never
    // mixes the two readings. Plain ASCII is the same in both and skips the validation.
    if (ascii || isValidUtf8(bytes)) {
        out.append(bytes);
        return;
    }
    appendLatin1(out, bytes);
}

void appendLatin1(std::string& out, std::string_view bytes) {
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            // A Latin-1 byte is its own code point, and from 0x80 up it takes two bytes in UTF-8:
            // 0xE9 becomes 0xC3 0xA9.
            out.push_back(char(0xC0 | (byte >> 6)));
            out.push_back(char(0x80 | (byte & 0x3F)));
        }
    }
}

QString companionFile(const QString& folder, const QString& base, const QString& ext) {
    // The exact names are tried first, so they win over other spellings and the folder is seldom
    // listed. A mixed case such as "Roads.Shp" is found by the listing below. A folder of the same
    // name is passed over.
    for (const QString& e : {ext.toLower(), ext.toUpper()}) {
        const QString candidate = folder + QLatin1Char('/') + base + QLatin1Char('.') + e;
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    const QString wanted = base + QLatin1Char('.') + ext;
    const QStringList entries = QDir(folder).entryList(QDir::Files);
    for (const QString& entry : entries) {
        if (entry.compare(wanted, Qt::CaseInsensitive) == 0)
            return folder + QLatin1Char('/') + entry;
    }
    return {};
}

namespace {

void appendOgrValue(Column& column, const OGRFeature& feature, int field) {
    // An unset field and a null one are both missing. Each path through this function appends
    // exactly one entry, or this column would fall out of step with the others.
    if (!feature.IsFieldSetAndNotNull(field)) {
        column.appendNull();
        return;
    }
    switch (column.type()) {
        case TypeText: {
            std::string text;
            appendValidUtf8(text, feature.GetFieldAsString(field));
            column.appendText(text);
            return;
        }
        case TypeInteger:
            column.appendNumber(double(feature.GetFieldAsInteger64(field)));
            return;
        case TypeBoolean:
            column.appendNumber(feature.GetFieldAsInteger(field) != 0 ? 1 : 0);
            return;
        case TypeDouble: {
            // "inf" or "nan" in a file is no value a range or a filter can hold: missing, as
            // our own .dbf reader reads it.
            const double value = feature.GetFieldAsDouble(field);
            if (std::isfinite(value))
                column.appendNumber(value);
            else
                column.appendNull();
            return;
        }
        case TypeDate: {
            int y = 0, m = 0, d = 0, h = 0, min = 0, tz = 0;
            float s = 0;
            feature.GetFieldAsDateTime(field, &y, &m, &d, &h, &min, &s, &tz);
            // The time of day becomes a fraction of a day: 18:00 is 64800 / 86400 = 0.75.
            const double days = daysSinceEpoch(y, m, d);
            column.appendNumber(days + (h * 3600.0 + min * 60.0 + s) / 86400.0, std::isnan(days));
            return;
        }
        default:
            column.appendNull();
    }
}

}  // namespace

std::shared_ptr<AttributeTable> emptyTableOf(OGRLayer& layer, const QString& name) {
    auto table = std::make_shared<AttributeTable>();
    table->name = name;
    OGRFeatureDefn* defn = layer.GetLayerDefn();
    for (int i = 0; i < defn->GetFieldCount(); ++i) {
        const OGRFieldDefn& field = *defn->GetFieldDefn(i);
        // Columns take the fields' order, since the values are later matched by position and not
        // by name.
        table->columns.emplace_back(QString::fromUtf8(field.GetNameRef()), fieldTypeOf(field));
    }
    return table;
}

void appendFeatureValues(AttributeTable& table, const OGRFeature& feature) {
    for (size_t i = 0; i < table.columns.size(); ++i)
        appendOgrValue(table.columns[i], feature, int(i));
    // Counted once all columns have their value; the callers also use it to time their
    // checkpoints.
    ++table.rowCount;
}

std::shared_ptr<AttributeTable> readLayerAttributes(OGRLayer& layer, const QString& name) {
    std::shared_ptr<AttributeTable> table = emptyTableOf(layer, name);
    layer.ResetReading();
    // Explicit calls, not a range-for: the range-for resets the reading on every loop.
    constexpr uint64_t kBlock = 4096;
    while (OGRFeature* raw = layer.GetNextFeature()) {
        const std::unique_ptr<OGRFeature> feature(raw);
        appendFeatureValues(*table, *feature);
        if (table->rowCount % kBlock == 0)
            loadCheckpoint(kBlock);  // Cancel is heard during a long read
    }
    // The values went in by position, so names can be changed after the reading without touching a
    // row.
    table->nameFieldsDistinctly();
    return table;
}

}  // namespace mapcomponent
