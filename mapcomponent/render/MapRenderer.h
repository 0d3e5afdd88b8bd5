#pragma once
// Turns the layer stack into a picture. Polygons go through QPainter once per dataset and view
// into a feature-id raster; after that a filter, symbol or renderer change only rebuilds a
// colour table per feature and recolours the raster's pixels through it, which costs a fraction
// of a millisecond instead of pushing every polygon through the painter again.
#include <QImage>
#include <QPointF>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "DirtyTiles.h"
#include "MapLayer.h"

class QPainter;

namespace mapcomponent {

// Map coordinates to pixels for one view. Pixel (i, j) covers [i, i+1) x [j, j+1), and y grows
// downwards on the screen while it grows upwards on the map.
struct ViewTransform {
    double left = 0;
    double top = 0;
    double scale = 0;  // pixels per map unit, the same on both axes
    int width = 0;
    int height = 0;
    // Picture pixels per widget pixel. Marker sizes and line widths are given in widget
    // pixels, so on a high-density screen they are drawn with this many times the pixels and
    // keep the size they have on any other screen.
    double ratio = 1;

    bool isValid() const {
        return width > 0 && height > 0 && scale > 0 && std::isfinite(scale) &&
               std::isfinite(left) && std::isfinite(top);
    }
    QPointF toPixel(double x, double y) const { return {(x - left) * scale, (top - y) * scale}; }
    Point toMap(double px, double py) const { return {left + px / scale, top - py / scale}; }
    Rectangle mapRect() const { return {left, top, left + width / scale, top - height / scale}; }
    bool operator==(const ViewTransform&) const = default;
};

// Which polygon covers each pixel of one view. A cell holds 0 where no feature is, feature + 1
// inside a feature, and feature + 1 + edgeOffset() on the feature's outline, so that one lookup
// in a table of 2 * edgeOffset() colours gives both the fill and the outline. The pixels of
// each feature are also listed, so that a feature changing colour costs only its own pixels.
class FeatureRaster {
public:
    // A cell holds an id and the outline offset in 32 bits; features beyond are left out.
    static constexpr size_t maxFeatures = 0x7FFFFFFE;

    static std::shared_ptr<const FeatureRaster> build(const GeoDatasetPtr& dataset,
                                                      const ViewTransform& view);

    const GeoDatasetPtr& dataset() const { return m_dataset; }
    const ViewTransform& view() const { return m_view; }
    const std::vector<uint32_t>& cells() const { return m_cells; }
    uint32_t edgeOffset() const { return m_edgeOffset; }
    size_t featureCount() const { return m_edgeOffset - 1; }
    // The feature a pixel shows, or -1.
    int64_t featureAt(int x, int y) const;
    // The pixels a feature shows, each y * width + x, with outlineFlag set on its outline.
    static constexpr uint32_t outlineFlag = 0x80000000u;
    static constexpr uint32_t pixelMask = 0x7FFFFFFFu;
    const uint32_t* pixelsBegin(size_t feature) const {
        size_t owner;
        return m_pixels.data() + (ownerOf(feature, owner) ? m_pixelStart[owner] : 0);
    }
    const uint32_t* pixelsEnd(size_t feature) const {
        size_t owner;
        return m_pixels.data() + (ownerOf(feature, owner) ? m_pixelStart[owner + 1] : 0);
    }
    // Whether the feature shows any pixel.
    bool ownsPixels(size_t feature) const {
        return feature < m_featureCountBits && (m_owns[feature >> 6] >> (feature & 63)) & 1;
    }
    const uint64_t* ownsAddress(size_t feature) const { return m_owns.data() + (feature >> 6); }

    // Areas that cover no pixel centre are guests of the pixel under the middle of their
    // bounds, in groups by pixel.
    size_t guestGroups() const { return m_guestPixels.size(); }
    uint32_t guestPixel(size_t group) const { return m_guestPixels[group]; }
    const uint32_t* guestPixelAddress(size_t group) const { return m_guestPixels.data() + group; }
    const uint32_t* guestsBegin(size_t group) const {
        return m_guestFeatures.data() + m_guestStart[group];
    }
    const uint32_t* guestsEnd(size_t group) const {
        return m_guestFeatures.data() + m_guestStart[group + 1];
    }
    bool hasGuests(uint32_t pixel) const {
        return !m_hasGuests.empty() && (m_hasGuests[pixel >> 6] >> (pixel & 63)) & 1;
    }
    // The guest group at a pixel, or -1.
    int64_t guestGroupAt(uint32_t pixel) const;
    // The pixel a feature would be a guest of: false for a null one or one out of view.
    bool guestPixelOf(size_t feature, uint32_t& pixel) const;

private:
    GeoDatasetPtr m_dataset;
    ViewTransform m_view;
    std::vector<uint32_t> m_cells;
    std::vector<uint32_t> m_guestPixels;  // ascending
    std::vector<uint32_t> m_guestStart;   // groups + 1
    std::vector<uint32_t> m_guestFeatures;
    std::vector<uint64_t> m_hasGuests;  // one bit per pixel
    std::vector<uint32_t> m_guestRank;  // per word of m_hasGuests: the groups before it
    // The features that show pixels are few beside the features of a dense geography at full
    // view; only they have a start, found by their rank among them.
    bool ownerOf(size_t feature, size_t& owner) const {
        if (!ownsPixels(feature))
            return false;
        const size_t word = feature >> 6;
        const uint64_t below = (uint64_t(1) << (feature & 63)) - 1;
        owner = m_ownerRank[word] + size_t(std::popcount(m_owns[word] & below));
        return true;
    }
    uint32_t m_edgeOffset = 1;
    size_t m_featureCountBits = 0;
    std::vector<uint64_t> m_owns;        // one bit per feature: shows pixels
    std::vector<uint32_t> m_ownerRank;   // per word of m_owns: the owners before it
    std::vector<uint32_t> m_pixelStart;  // owners + 1
    std::vector<uint32_t> m_pixels;
};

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
    // Drops every cache (for example when the layers go away).
    void clear();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Paints one feature with QPainter: areas filled (even-odd) and optionally outlined, lines as
// polylines, points as round markers. Coordinates far outside the view are clipped first so the
// painter's fixed-point rasteriser never overflows.
void paintFeature(QPainter& painter, const ViewTransform& view, const Geometry& geometry,
                  size_t feature, const QColor& fill, bool outline, const QColor& outlineColour,
                  int size);

// 0x00BBGGRR to the 0xFFRRGGBB of a picture pixel.
constexpr uint32_t pixelOf(Colour c) {
    return 0xFF000000u | (uint32_t(redOf(c)) << 16) | (uint32_t(greenOf(c)) << 8) |
           uint32_t(blueOf(c));
}

}  // namespace mapcomponent
