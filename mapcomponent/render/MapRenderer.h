#pragma once
// Turns the layer stack into a picture. Polygons go through QPainter once per dataset and view
// into a feature-id raster; after that a filter, symbol or renderer change only rebuilds a
// colour table per feature and recolours the raster's pixels through it, which costs a fraction
// of a millisecond instead of pushing every polygon through the painter again.
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "DirtyTiles.h"
#include "FeaturePainter.h"
#include "FeatureRaster.h"
#include "LayerStack.h"
#include "MapLayer.h"

namespace mapcomponent {

class MapRenderer {
public:
    MapRenderer();
    ~MapRenderer();

    // Draws the visible layers (index 0 on top) over white and returns the picture, the size of
    // the view. The renderer keeps it to update in place next time: a caller that draws on it
    // should draw on its own copy (QImage copies on write) and drop that copy before the next
    // call, or the renderer's update costs a full copy. Never throws.
    const QImage& compose(const std::vector<MapLayerPtr>& layers, const ViewTransform& view);

    // Overlays: features in map coordinates, drawn with a symbol onto a picture of the view.
    // Large sets of areas are recoloured through the current raster of their dataset.
    void drawOverlay(QImage& picture, const ViewTransform& view, const GeoDataset& dataset,
                     const std::vector<uint32_t>& features, const Symbol& symbol) const;

    // How many feature-id rasters have been built since the renderer was made.
    uint64_t rasterisations() const;
    // How many of the last composition's pixels were written (the whole frame or only those of
    // the features that changed colour).
    size_t lastPixelsWritten() const;
    // The squares of the picture the last composition changed (all of them unless it updated
    // the picture in place).
    const DirtyTiles& lastChangedTiles() const;
    // The current raster of a dataset for a view, or nullptr.
    std::shared_ptr<const FeatureRaster> rasterFor(const GeoDataset* dataset,
                                                   const ViewTransform& view) const;
    // The datasets of the visible area layers that have no raster for the view yet: what a
    // composition would rasterise first.
    std::vector<GeoDatasetPtr> missingRasters(const std::vector<MapLayerPtr>& layers,
                                              const ViewTransform& view) const;
    // Takes a raster built elsewhere (on another thread) as its dataset's raster, as if the
    // next composition had built it.
    void adoptRaster(std::shared_ptr<const FeatureRaster> raster);
    // The visible layers coloured by class whose colours are not at hand: what a composition
    // would work out first, with the number of features it would colour.
    struct MissingColours {
        LayerState state;
        size_t features = 0;
    };
    std::vector<MissingColours> missingColours(const std::vector<MapLayerPtr>& layers) const;
    // Takes colours worked out elsewhere (on another thread) as those of a layer in a state.
    void adoptColours(const LayerState& state,
                      std::shared_ptr<const std::vector<uint32_t>> colours);
    // Drops every cache (for example when the layers go away).
    void clear();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace mapcomponent
