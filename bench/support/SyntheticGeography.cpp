/*
 * Builds a repeatable polygon shapefile and keeps it on disk for later runs. A call first compares
 * the text stored beside the file with the text its own arguments give, and returns at once on a
 * match. Otherwise it fills a dataset in a work folder named after the process, closes it, writes
 * the text last and moves the folder into place. One generator, seeded once, supplies field values
 * and shapes in turn, so the order of the draws is part of the result.
 */
#include "SyntheticGeography.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The arguments a file was made with, so a change of arguments makes a new file.
QByteArray recipe(size_t polygons, int numericFields, uint32_t seed) {
    // Files already on disk are reused while this text matches, so a change to the drawing code
    // below needs a new v number.
    return QStringLiteral("polygons=%1 fields=%2 seed=%3 v1\n")
        .arg(polygons)
        .arg(numericFields)
        .arg(seed)
        .toUtf8();
}

// A marker that cannot be opened counts as no match.
bool madeBefore(const QString& marker, const QByteArray& wanted) {
    QFile f(marker);
    return f.open(QIODevice::ReadOnly) && f.readAll() == wanted;
}

void addFields(OGRLayer& layer, int numericFields) {
    OGRFieldDefn name("NAME", OFTString);
    name.SetWidth(10);
    layer.CreateField(&name);
    for (int i = 0; i < numericFields; ++i) {
        const bool real = i % 2 == 0;
        OGRFieldDefn field(QStringLiteral("A%1").arg(i).toUtf8().constData(),
                           real ? OFTReal : OFTInteger);
        field.SetWidth(real ? 14 : 10);
        field.SetPrecision(real ? 3 : 0);
        layer.CreateField(&field);
    }
}

// The distribution goes by field % 5 and the type by parity, so A4 is a real field holding whole
// numbers.
double draw(int field, std::mt19937_64& random) {
    std::uniform_real_distribution<double> uniform(0, 1);
    switch (field % 5) {
        case 0:
            return 1000 * uniform(random);  // uniform
        case 1:
            return std::round(std::normal_distribution<double>(50000, 12000)(random));  // bell
        case 2:
            return std::exponential_distribution<double>(1.0 / 250)(random);  // skewed
        case 3:
            return std::round(std::lognormal_distribution<double>(8, 1.5)(random));  // heavy tail
        default:
            return std::round(uniform(random) * 200 - 100);  // with negatives
    }
}

// A star-shaped ring around the cell centre: angles sorted, radii jittered.
void makeRing(OGRLinearRing& ring, double cx, double cy, std::mt19937_64& random) {
    std::uniform_int_distribution<int> vertexCount(5, 20);
    std::uniform_real_distribution<double> unit(0, 1);
    const int n = vertexCount(random);
    std::vector<double> angles(static_cast<size_t>(n));
    for (double& a : angles)
        a = 2 * kPi * unit(random);
    // Unsorted angles would send the outline back and forth across the centre.
    std::sort(angles.begin(), angles.end());
    ring.empty();
    for (double a : angles) {
        // Radii stay below 0.45 and centres lie 1 apart, so neighbouring areas never touch.
        const double r = 0.25 + 0.2 * unit(random);
        ring.addPoint(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    ring.closeRings();
}

void writeFeatures(OGRLayer& layer, size_t polygons, int numericFields, uint32_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    // The grid is as near square as it gets: 10 polygons give 4 columns, and polygon 9 lands in
    // column 1, row 2.
    const size_t columns = size_t(std::ceil(std::sqrt(double(polygons))));
    OGRFeature feature(layer.GetLayerDefn());
    OGRPolygon polygon;
    OGRLinearRing ring;
    for (size_t i = 0; i < polygons; ++i) {
        feature.SetField(0, QStringLiteral("P%1").arg(i).toUtf8().constData());
        for (int f = 0; f < numericFields; ++f) {
            // Field 5 is tested first, so the other fields use up no random number here.
            if (f == 5 && unit(random) < 0.01) {
                feature.SetFieldNull(1 + f);
            } else {
                feature.SetField(1 + f, draw(f, random));
            }
        }
        makeRing(ring, double(i % columns), double(i / columns), random);
        polygon.empty();
        // addRing and SetGeometry both copy, which lets one ring and one polygon serve every row.
        polygon.addRing(&ring);
        feature.SetGeometry(&polygon);
        // CreateFeature leaves the new id in the feature; kept, it would aim the next row at the
        // same record.
        feature.SetFID(OGRNullFID);
        if (layer.CreateFeature(&feature) != OGRERR_NONE)
            throw std::runtime_error("cannot write a feature");
    }
}

}  // namespace

QString benchDataFolder() {
    return QStringLiteral("/tmp/veltan-bench");
}

QString writeSyntheticGeography(const QString& folder, const QString& name, size_t polygons,
                                int numericFields, uint32_t seed) {
    const QString dir = folder + QLatin1Char('/') + name;
    const QString shp = dir + QLatin1Char('/') + name + QStringLiteral(".shp");
    const QString marker = dir + QStringLiteral("/made-with.txt");
    const QByteArray wanted = recipe(polygons, numericFields, seed);
    if (madeBefore(marker, wanted) && QFileInfo::exists(shp))
        return shp;

    // Written beside the final folder and renamed into place, so that two benchmark programs
    // starting at once never read a half-written file.
    const QString work = dir + QStringLiteral(".part-%1").arg(QCoreApplication::applicationPid());
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    const QString workShp = work + QLatin1Char('/') + name + QStringLiteral(".shp");
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    GDALDataset* ds = driver->Create(workShp.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
    if (!ds)
        throw std::runtime_error("cannot create " + workShp.toStdString());
    OGRSpatialReference srs;
    srs.importFromEPSG(3857);
    OGRLayer* layer = ds->CreateLayer(name.toUtf8().constData(), &srs, wkbPolygon, nullptr);
    addFields(*layer, numericFields);
    writeFeatures(*layer, polygons, numericFields, seed);
    // Closing writes out what is still buffered, so it comes before the marker and the rename.
    GDALClose(ds);
    QFile f(work + QStringLiteral("/made-with.txt"));
    f.open(QIODevice::WriteOnly);
    f.write(wanted);
    f.close();

    // Looked at again because another process may have put its folder in place while this one was
    // writing.
    if (madeBefore(marker, wanted)) {
        QDir(work).removeRecursively();  // another program finished first
    } else {
        // A rename does not replace a folder that has files in it, such as one made with another
        // seed.
        QDir(dir).removeRecursively();
        QDir().rename(work, dir);
    }
    return shp;
}
