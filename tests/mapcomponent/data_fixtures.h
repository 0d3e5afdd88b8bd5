/*
 * Gives tests a folder of files to load and, where wanted, to damage. The helpers take the target
 * folder from the caller and, where they make a shapefile, return its .shp path, which a loader
 * can then be given. copyStates starts from real data and can leave parts out, writePolygons
 * builds a layer from a list of FixtureFeature, and readAll and writeAll move whole files as bytes
 * so that a test can change them in between. Nothing here removes files: the folder belongs to the
 * test.
 */
#pragma once
// Shapefiles made for a test at run time: copies of the project's "states" with a part cut
// or changed, and small files written through OGR.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "TestData.h"

namespace datatest {

inline QString statesShp() {
    return testdata::appData() + QStringLiteral("/states.shp");
}

// Copies states.* into `folder` as `<name>.*`, leaving out the extensions listed.
inline QString copyStates(const QString& folder, const QString& name = QStringLiteral("states"),
                          const QStringList& leaveOut = {}) {
    for (const QString ext : {"shp", "shx", "dbf", "prj", "cpg"}) {
        if (leaveOut.contains(ext))
            continue;
        // QFile::copy does not overwrite, so a file already at the target stays as it was.
        QFile::copy(testdata::appData() + QStringLiteral("/states.") + ext,
                    folder + QLatin1Char('/') + name + QLatin1Char('.') + ext);
        // A copy takes over its source's permissions; without this, copies of read-only project
        // data could not be altered by a test.
        QFile::setPermissions(folder + QLatin1Char('/') + name + QLatin1Char('.') + ext,
                              QFile::ReadOwner | QFile::WriteOwner);
    }
    return folder + QLatin1Char('/') + name + QStringLiteral(".shp");
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

inline void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

struct FixtureFeature {
    std::optional<std::vector<double>> ring;  // x, y pairs; nullopt for a null geometry
    double value = 0;
    const char* name = "";
};

// A polygon shapefile with fields VALUE (real) and NAME (text), written through OGR.
inline QString writePolygons(const QString& folder, const QString& name,
                             const std::vector<FixtureFeature>& features) {
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".shp");
    GDALDataset* ds = driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayer* layer = ds->CreateLayer(name.toUtf8().constData(), nullptr, wkbPolygon, nullptr);
    OGRFieldDefn value("VALUE", OFTReal);
    layer->CreateField(&value);
    OGRFieldDefn text("NAME", OFTString);
    layer->CreateField(&text);
    for (const FixtureFeature& wanted : features) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField("VALUE", wanted.value);
        feature.SetField("NAME", wanted.name);
        if (wanted.ring) {
            OGRPolygon polygon;
            OGRLinearRing ring;
            // Takes two numbers per vertex; an odd last number is passed over. A ring from
            // square() has four corners, and closeRings repeats the first as a fifth.
            for (size_t i = 0; i + 1 < wanted.ring->size(); i += 2)
                ring.addPoint((*wanted.ring)[i], (*wanted.ring)[i + 1]);
            ring.closeRings();
            polygon.addRing(&ring);
            feature.SetGeometry(&polygon);
        }
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            ADD_FAILURE() << "cannot write a feature";
    }
    // Closing flushes the layer to disk, so the path can be read only after this.
    GDALClose(ds);
    return path;
}

inline std::vector<double> square(double left, double bottom, double size) {
    return {left, bottom, left + size, bottom, left + size, bottom + size, left, bottom + size};
}

}  // namespace datatest
