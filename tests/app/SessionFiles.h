#pragma once
// What the session and headless tests both need: the states' files copied where a session can
// name them, a number field read independently of the program, the value a rank thumb stands
// for, and a file written whole.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QFile>
#include <QString>
#include <algorithm>
#include <cmath>
#include <vector>

#include "AppFixture.h"

namespace sessionfiles {

// A copy of the program's "states" (every part of the shapefile) in `folder`; its .shp path.
inline QString copyStates(const QString& folder) {
    for (const char* ext : {"shp", "shx", "dbf", "prj", "cpg"})
        QFile::copy(testdata::appData() + "/states." + ext,
                    folder + "/states." + QString::fromLatin1(ext));
    return folder + "/states.shp";
}

// A number field of a file through OGR, per feature (missing: NaN).
inline std::vector<double> readField(const QString& path, const char* field) {
    GDALAllRegister();
    std::vector<double> values;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpenEx(
        path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!ds)
        return values;
    OGRLayer* layer = ds->GetLayer(0);
    layer->ResetReading();
    while (OGRFeature* f = layer->GetNextFeature()) {
        const int i = f->GetFieldIndex(field);
        values.push_back(f->IsFieldSetAndNotNull(i) ? f->GetFieldAsDouble(i) : std::nan(""));
        OGRFeature::DestroyFeature(f);
    }
    GDALClose(ds);
    return values;
}

// The value a rank scale's thumb at `p` of 60 stands for (the value of rank n + 1): sliders
// hold such bounds exactly.
inline double rankValue(std::vector<double> values, int p) {
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
        values.end());
    std::sort(values.begin(), values.end());
    const double n = std::nearbyint(double(p) * double(values.size()) / 60.0);
    return values[std::min(size_t(n), values.size() - 1)];
}

// ... as a session writes it, every digit kept.
inline QString rankText(const std::vector<double>& values, int p) {
    return QString::number(rankValue(values, p), 'g', 17);
}

inline bool writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush();
}

}  // namespace sessionfiles
