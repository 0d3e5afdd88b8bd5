#pragma once
// Which feature covers each pixel of one view, painted once per dataset and view, so that a
// change of colours only looks up pixels instead of painting polygons again.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FeaturePainter.h"
#include "GeoDataset.h"

namespace mapcomponent {

// Which polygon covers each pixel of one view. A cell holds 0 where no feature is, feature + 1
// inside a feature, and feature + 1 + edgeOffset() on the feature's outline, so that one lookup
// in a table of 2 * edgeOffset() colours gives both the fill and the outline. The pixels of
// each feature are also listed, so that a feature changing colour costs only its own pixels.
class FeatureRaster {
public:
    // A cell holds an id and the outline offset in 32 bits; features beyond are left out.
    static constexpr size_t maxFeatures = 0x7FFFFFFE;

    struct Options {
        // Raised from another thread to give up: build then returns nullptr.
        const std::atomic<bool>* stop = nullptr;
        // Small areas' pixels written directly rather than through the painter (the same
        // pixels; off only to compare the two).
        bool direct = true;
    };
    static std::shared_ptr<const FeatureRaster> build(const GeoDatasetPtr& dataset,
                                                      const ViewTransform& view,
                                                      const Options& options);
    static std::shared_ptr<const FeatureRaster> build(const GeoDatasetPtr& dataset,
                                                      const ViewTransform& view) {
        return build(dataset, view, Options{});
    }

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

}  // namespace mapcomponent
