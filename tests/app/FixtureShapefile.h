#pragma once
// Writes a small geography for a test: one unit square per row, side by side, with the given
// fields (reals unless a field says otherwise). A NaN value is written as a missing value;
// text fields take their values from `texts` (a null text is missing too).
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QDate>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

struct FixtureField {
    const char* name;
    std::vector<double> values;  // for dates: days since 1970-01-01; NaN: missing
    OGRFieldType type = OFTReal;
    std::vector<QString> texts = {};  // for text fields
    int precision = 6;                // decimals a real keeps in the file
};

// The fields of a fixture layer, reals with room for their decimals (six unless a field says).
inline void createFixtureFields(OGRLayer* layer, const std::vector<FixtureField>& fields) {
    for (const FixtureField& f : fields) {
        OGRFieldDefn defn(f.name, f.type);
        if (f.type == OFTReal) {
            defn.SetWidth(24);
            defn.SetPrecision(f.precision);
        }
        layer->CreateField(&defn);
    }
}

inline size_t fixtureRows(const std::vector<FixtureField>& fields) {
    return fields.empty() ? 0 : std::max(fields[0].values.size(), fields[0].texts.size());
}

// Row r of the fields; NaN, and a null text, are written as missing values.
inline void setFixtureValues(OGRFeature& feature, const std::vector<FixtureField>& fields,
                             size_t r) {
    for (size_t c = 0; c < fields.size(); ++c) {
        if (fields[c].type == OFTString) {
            if (fields[c].texts[r].isNull())
                feature.SetFieldNull(int(c));
            else
                feature.SetField(int(c), fields[c].texts[r].toUtf8().constData());
            continue;
        }
        const double v = fields[c].values[r];
        if (std::isnan(v)) {
            feature.SetFieldNull(int(c));
        } else if (fields[c].type == OFTDate) {
            const QDate d = QDate(1970, 1, 1).addDays(qint64(v));
            feature.SetField(int(c), d.year(), d.month(), d.day());
        } else {
            feature.SetField(int(c), v);
        }
    }
}

inline QString writeSquares(const QString& folder, const QString& name,
                            const std::vector<FixtureField>& fields) {
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    const QString path = folder + "/" + name + ".shp";
    GDALDataset* ds = driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayer* layer = ds->CreateLayer(name.toUtf8().constData(), nullptr, wkbPolygon, nullptr);
    createFixtureFields(layer, fields);
    const size_t rows = fixtureRows(fields);
    for (size_t r = 0; r < rows; ++r) {
        OGRFeature feature(layer->GetLayerDefn());
        setFixtureValues(feature, fields, r);
        OGRLinearRing ring;
        const double x = double(r) * 2;
        ring.addPoint(x, 0);
        ring.addPoint(x, 1);
        ring.addPoint(x + 1, 1);
        ring.addPoint(x + 1, 0);
        ring.addPoint(x, 0);
        OGRPolygon polygon;
        polygon.addRing(&ring);
        feature.SetGeometry(&polygon);
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            break;
    }
    GDALClose(ds);
    return path;
}

// A dBASE table without geometry (a lone .dbf); false when a record cannot be written.
inline bool writeDbaseTable(const QString& path, const std::vector<FixtureField>& fields) {
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    GDALDataset* ds = driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
    if (!ds)
        return false;
    OGRLayer* layer = ds->CreateLayer(QFileInfo(path).completeBaseName().toUtf8().constData(),
                                      nullptr, wkbNone, nullptr);
    createFixtureFields(layer, fields);
    bool written = true;
    for (size_t r = 0; r < fixtureRows(fields) && written; ++r) {
        OGRFeature feature(layer->GetLayerDefn());
        setFixtureValues(feature, fields, r);
        written = layer->CreateFeature(&feature) == OGRERR_NONE;
    }
    GDALClose(ds);
    return written;
}
