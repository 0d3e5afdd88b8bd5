#pragma once
// The colours of the layers. For each run of area layers drawn from one raster: per feature,
// the topmost layer that passes it, kept up to date as filters move so that only the features
// whose colour changed need their pixels written again. For each class-breaks layer: the
// colour of every feature.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "FeaturePainter.h"
#include "FeatureRaster.h"
#include "MapLayer.h"

namespace mapcomponent {

// How one layer looks right now. The layer's revision grows with its filter and with every
// change of its symbol, visibility or renderer; what grows apart from the filter tells a change
// of looks from a change of passing features, which only needs the changed features redrawn.
struct LayerState {
    MapLayerPtr layer;
    uint64_t looksRevision = 0;
    uint64_t filterRevision = 0;
    const RowMask* mask = nullptr;
    size_t maskSize = 0;
    uint64_t maskSerial = 0;
    std::shared_ptr<const PassingHistory> history;
    Colour colour = 0;
    bool outline = true;
    Colour outlineColour = 0;
    int size = 1;
    std::shared_ptr<ClassBreaksRenderer> renderer;
    std::shared_ptr<const AttributeTable> attributes;
    GeoDatasetPtr dataset;

    static LayerState of(const MapLayerPtr& layer) {
        LayerState s;
        s.layer = layer;
        s.filterRevision = layer->filterRevision();
        s.looksRevision = layer->revision() - s.filterRevision;
        s.mask = &layer->passing();
        s.maskSize = layer->passing().size();
        s.maskSerial = layer->passingSerial();
        s.history = layer->passingHistory();
        s.colour = layer->symbol.colour;
        s.outline = layer->symbol.outline;
        s.outlineColour = layer->symbol.outlineColour;
        s.size = layer->symbol.size;
        s.renderer = layer->Renderer;
        s.attributes = layer->data() ? layer->data()->attributes : nullptr;
        s.dataset = layer->GeoDataset();
        return s;
    }
    bool sameLayer(const LayerState& o) const { return layer == o.layer && dataset == o.dataset; }
    bool sameLooks(const LayerState& o) const {
        return sameLayer(o) && looksRevision == o.looksRevision && colour == o.colour &&
               outline == o.outline && outlineColour == o.outlineColour && size == o.size &&
               renderer == o.renderer && attributes == o.attributes;
    }
    bool samePassing(const LayerState& o) const {
        return filterRevision == o.filterRevision && mask == o.mask && maskSize == o.maskSize &&
               maskSerial == o.maskSerial;
    }
    bool operator==(const LayerState& o) const { return sameLooks(o) && samePassing(o); }
};

// Layers of one run are numbered top first in a byte; this one means "no layer".
constexpr uint8_t kNoLayer = 0xFF;
constexpr size_t kMaxRunLayers = kNoLayer;

// How one layer of a run colours the features it is the topmost passing layer of.
struct RunLayer {
    uint32_t fill = 0;
    uint32_t edge = 0;  // the fill in the outline shade, or the fill where there is no outline
    uint32_t outline = 0;
    bool hasOutline = false;
    std::shared_ptr<const std::vector<uint32_t>> colours;  // per feature, or null for `fill`
};

// A run of area layers drawn from one raster. Per feature it keeps the topmost layer that
// passes it, one byte: a pixel's colour follows from that (the layer's fill, or its outline
// shade on the feature's outline), and what a new filter changed is the features whose
// topmost layer moved. A colour table and a copy of every mask would cost ten times as much
// at ten million features, and twice the memory reads per changed feature.
struct AreaRun {
    std::vector<LayerState> states;  // top first
    std::vector<RunLayer> layers;    // top first
    std::vector<uint8_t> top;
    bool used = false;
    // While every layer has one colour: per layer and guest group, how many of the group's
    // guests have that layer as their topmost, kept with `top` for the raster named here. A
    // pixel with guests then gets its colour without walking them.
    std::vector<std::vector<uint32_t>> guestsOnTop;
    std::weak_ptr<const FeatureRaster> countedOn;

    uint32_t fillOf(size_t f) const {
        const uint8_t t = top[f];
        if (t == kNoLayer)
            return 0;
        const RunLayer& l = layers[t];
        return l.colours ? (*l.colours)[f] : l.fill;
    }
    uint32_t edgeOf(size_t f) const {
        const uint8_t t = top[f];
        if (t == kNoLayer)
            return 0;
        const RunLayer& l = layers[t];
        if (!l.colours)
            return l.edge;
        const uint32_t fill = (*l.colours)[f];
        return l.hasOutline ? edgePixel(fill, l.outline) : fill;
    }
    // What a raster cell shows, 0 for nothing.
    uint32_t cellColour(uint32_t cell, uint32_t edgeOffset) const {
        if (cell == 0)
            return 0;
        return cell >= edgeOffset ? edgeOf(cell - edgeOffset - 1) : fillOf(cell - 1);
    }
};

enum class Change { None, Some, All };

struct ColourSource;  // one layer's mask as a run reads it

// The runs of area layers and the colour tables of class-breaks layers, kept between
// compositions, and the features the last brought-up-to-date run changed.
class LayerStack {
public:
    // The run for these layers, brought up to date; `changed()` lists the features whose
    // colours moved when only the filters did.
    AreaRun& run(const std::vector<LayerState>& topFirst,
                 const std::shared_ptr<const FeatureRaster>& raster, Change& change);
    // The colour of every feature of a layer with a class-breaks renderer.
    const std::shared_ptr<const std::vector<uint32_t>>& featureColours(const LayerState& s,
                                                                       size_t features);
    // Whether the colours of such a layer are at hand, and taking colours made elsewhere (on
    // another thread, by classColours) as that layer's, as if featureColours had made them.
    bool hasFeatureColours(const LayerState& s) const;
    void adoptFeatureColours(const LayerState& s,
                             std::shared_ptr<const std::vector<uint32_t>> colours);
    // The colour of each of `features` features by a class-breaks renderer over the
    // attributes; features without a usable value get `own`. Reads only what it is given, so
    // it may run on any thread.
    static std::vector<uint32_t> classColours(const ClassBreaksRenderer& renderer,
                                              const AttributeTable* attributes, Colour own,
                                              size_t features);
    const std::vector<uint32_t>& changed() const { return m_changed; }
    // Beside each changed feature: its guest group, -1 for none, -2 when not looked up.
    const std::vector<int32_t>& changedGroup() const { return m_changedGroup; }
    // Drops the runs and colour tables not used since the last time.
    void prune();

private:
    struct ColourEntry {
        MapLayerPtr layer;
        uint64_t looksRevision = 0;
        std::shared_ptr<ClassBreaksRenderer> renderer;
        std::shared_ptr<const AttributeTable> attributes;
        GeoDatasetPtr dataset;
        Colour own = 0;
        std::shared_ptr<const std::vector<uint32_t>> colours;
        bool used = false;
        bool matches(const LayerState& s) const {
            return layer == s.layer && looksRevision == s.looksRevision && renderer == s.renderer &&
                   attributes == s.attributes && dataset == s.dataset && own == s.colour;
        }
    };
    // A feature whose topmost layer moves, found by one part of a step's rows.
    struct Moved {
        uint32_t f;
        int32_t group;
        uint8_t now;
        uint8_t was;  // what the reading found, so that the change need not read it again
    };

    std::vector<RunLayer> layersOf(const std::vector<LayerState>& topFirst, size_t n);
    static int32_t groupOf(const FeatureRaster& raster, size_t f);
    static void keepGuestCounts(AreaRun& r, const std::vector<LayerState>& topFirst,
                                const std::shared_ptr<const FeatureRaster>& raster);
    void noteChanged(size_t f, int32_t group);
    void retop(AreaRun& r, const FeatureRaster* counted, size_t f, uint8_t now);
    void moveTop(AreaRun& r, size_t f, uint8_t now, int32_t group);
    void rebuild(AreaRun& r, const std::vector<LayerState>& topFirst, size_t n);
    Change update(AreaRun& r, const std::vector<LayerState>& topFirst, const FeatureRaster& raster);
    bool followChanges(AreaRun& r, const FeatureRaster* counted,
                       const std::vector<LayerState>& topFirst,
                       const std::vector<ColourSource>& sources);

    // Lists, so that a table handed out stays where it is while another one is added.
    std::list<AreaRun> m_runs;
    std::list<ColourEntry> m_colours;
    std::vector<uint32_t> m_changed;
    std::vector<int32_t> m_changedGroup;
    // Past this many changed features a whole recolour is cheaper than a patch; the list then
    // stops growing (`m_tooManyChanged`) rather than holding one entry per feature.
    size_t m_changedLimit = 0;
    bool m_tooManyChanged = false;
    std::vector<std::vector<Moved>> m_movedInPart;
};

}  // namespace mapcomponent
