/*
 * Opens a vector file through GDAL and turns one of its layers into a GeoDataset in memory.
 * Listing and loading both keep only layers that have a geometry field, so a listed name can be
 * handed back to choose a layer. Loading stamps the file, picks the layer, checks its feature
 * count, reads shapes and values in one pass, and tests the result before the table is attached
 * and the dataset returned.
 */
#include "VectorLoader.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QFileInfo>

#include "LoadError.h"
#include "LoadProgress.h"
#include "OgrGeometry.h"
#include "OgrSupport.h"

namespace mapcomponent {

namespace {

bool hasGeometry(OGRLayer& layer) {
    return layer.GetLayerDefn()->GetGeomFieldCount() > 0;
}

GdalDatasetPtr openOrFail(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        failLoad(QStringLiteral("The file %1 does not exist.").arg(path));
    GdalDatasetPtr dataset = openVector(path, nullptr);
    if (!dataset)
        failLoad(QuietGdalErrors::withReason(
            QStringLiteral("%1 is not a vector file that can be read.").arg(info.fileName())));
    return dataset;
}

// The pointers belong to the dataset and die with it, so the caller must keep it open while using
// them.
std::vector<OGRLayer*> geometryLayers(GDALDataset& dataset) {
    std::vector<OGRLayer*> layers;
    for (int i = 0; i < dataset.GetLayerCount(); ++i) {
        OGRLayer* layer = dataset.GetLayer(i);
        if (layer && hasGeometry(*layer))
            layers.push_back(layer);
    }
    return layers;
}

// A lone .dbf opens as a table without geometry: it is meant to be joined, not shown.
QString noAreasMessage(const QString& fileName) {
    QString text = QStringLiteral("%1 holds no layer with areas.").arg(fileName);
    if (fileName.endsWith(QStringLiteral(".dbf"), Qt::CaseInsensitive))
        text += QStringLiteral(
            " It is a table: File \u25B8 Load Data Table... joins such a "
            "table to the geography on the map.");
    return text;
}

}  // namespace

// Judged by the name alone, in either case: "A.SHP" passes, "a.shp.zip" does not.
bool isShapefilePath(const QString& path) {
    return path.endsWith(QStringLiteral(".shp"), Qt::CaseInsensitive);
}

QString geographyNameOf(const QString& path, const QString& layerName, int layersInFile) {
    // With two layers the layer's own name tells them apart; with one, "counties.v2.shp" gives
    // "counties.v2", as only the last suffix is cut.
    if (layersInFile > 1 && !layerName.isEmpty())
        return layerName;
    return QFileInfo(path).completeBaseName();
}

QStringList vectorLayerNames(const QString& path) {
    QuietGdalErrors quiet;
    GdalDatasetPtr dataset = openOrFail(path);
    QStringList names;
    for (OGRLayer* layer : geometryLayers(*dataset))
        names << QString::fromUtf8(layer->GetName());
    if (names.isEmpty())
        failLoad(noAreasMessage(QFileInfo(path).fileName()));
    return names;
}

GeoDatasetPtr loadVectorLayer(const QString& path, const QString& layerName) {
    QuietGdalErrors quiet;
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    // Taken before the file is opened, so that a write during the load cannot pass for the version
    // that was read.
    const FileStamp before = stampOf(info.absoluteFilePath());
    GdalDatasetPtr opened = openOrFail(path);
    const std::vector<OGRLayer*> layers = geometryLayers(*opened);
    if (layers.empty())
        failLoad(noAreasMessage(fileName));
    OGRLayer* layer = layers.front();
    if (!layerName.isEmpty()) {
        // Names are compared as exact UTF-8 bytes, case included, and the first match wins. An
        // empty name keeps the first layer with geometry.
        const QByteArray wanted = layerName.toUtf8();
        const auto found = std::find_if(layers.begin(), layers.end(),
                                        [&](OGRLayer* l) { return wanted == l->GetName(); });
        if (found == layers.end())
            failLoad(QStringLiteral("%1 has no layer named %2.").arg(fileName, layerName));
        layer = *found;
    }
    const GIntBig count = layer->GetFeatureCount();
    // GDAL may answer with a negative count when it does not know. That passes here and counts as
    // 1 in the progress, which is why emptiness is tested again after the reading.
    if (count == 0)
        failLoad(QStringLiteral("%1 has no features.").arg(fileName));
    if (count > GIntBig(std::numeric_limits<uint32_t>::max() / 2))
        failLoad(QStringLiteral("%1 has too many features.").arg(fileName));

    auto dataset = std::make_shared<GeoDataset>();
    const QString layerOfFile = QString::fromUtf8(layer->GetName());
    // The count passed is of layers with geometry, so one such layer beside plain tables is still
    // named after the file.
    dataset->name = geographyNameOf(path, layerOfFile, int(layers.size()));
    dataset->sourcePath = info.absoluteFilePath();
    dataset->sourceLayer = layerOfFile;
    dataset->sourceFiles = {before};
    dataset->srsWkt = layerSrsWkt(*layer);
    // The progress counts features; one reading takes each feature's shape and values.
    if (LoadProgress* progress = LoadProgress::current())
        progress->addTotal(uint64_t(std::max<GIntBig>(count, 1)));
    std::shared_ptr<AttributeTable> attributes = emptyTableOf(*layer, dataset->name);
    // Every vertex takes at least 16 bytes of a binary file; text formats take more.
    dataset->geometry = readLayerFeatures(*layer, size_t(info.size() / 16), *attributes, fileName);
    dataset->geometry.dropPartStartsIfOnePartEach();
    attributes->nameFieldsDistinctly();
    // GDAL ends a layer's features the same way after an error as at the true end, so only the
    // error state tells a cut-off reading from a whole one. Warnings pass.
    if (CPLGetLastErrorType() >= CE_Failure)
        failLoad(QuietGdalErrors::withReason(QStringLiteral("%1 is damaged.").arg(fileName)));
    if (attributes->rowCount != dataset->geometry.featureCount())
        failLoad(QStringLiteral("%1 changed while it was read.").arg(fileName));
    if (dataset->featureCount() == 0)
        failLoad(QStringLiteral("%1 has no features.").arg(fileName));
    dataset->attributes = std::move(attributes);
    return dataset;
}

}  // namespace mapcomponent
