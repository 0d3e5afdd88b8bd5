/*
 * Composes a list of map layers, index 0 on top, into one picture for a view and rewrites as
 * little of it as it can. compose sends the visible layers from index 2 on to a cached background
 * picture and the two above them to the frame, which is patched in place when view, background and
 * layers are the same as last time. Area layers are drawn by looking up the cells of a feature-id
 * raster in colour tables; other layers go through QPainter. Rasters, colour state, background and
 * frame live together in Impl, and an exception while composing discards them all. Rasters and
 * colours made beforehand can be handed in through adoptRaster and adoptColours, so that compose
 * finds them instead of building them.
 */
#include "MapRenderer.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cstring>

#include "LayerStack.h"
#include "Prefetch.h"

namespace mapcomponent {

namespace {

// Opaque, so it differs from 0, which the colour lookups below use for "nothing drawn here".
constexpr uint32_t kWhite = 0xFFFFFFFFu;
// Selections up to this size are painted; larger ones are recoloured through the raster.
constexpr size_t kRasterOverlayMin = 512;

// Map coordinates run upwards, so top gains and bottom loses: top 100 and bottom 0 grown by 5
// become 105 and -5.
Rectangle grown(const Rectangle& r, double by) {
    return {r.left - by, r.top + by, r.right + by, r.bottom - by};
}

// Reads through the dataset unchecked; compose and missingColours drop layers without one before
// they get here.
bool isArea(const LayerState& state) {
    return state.dataset->geometry.kind == GeometryKind::Polygon;
}

// The single copy of the whole buffer needs both images in the same 32-bit format as well as the
// same size. A missing picture, or one of another size, gives white ground.
void fillFrom(QImage& target, const QImage* under) {
    if (under && under->size() == target.size())
        std::memcpy(target.bits(), under->constBits(), size_t(target.sizeInBytes()));
    else
        target.fill(kWhite);
}

// What must be unchanged for the last frame to be updated in place. Colours and masks are left out
// on purpose: a change in those is reported by LayerStack as a Change and can be patched. The
// pointers serve for comparison and are not followed.
struct Structure {
    ViewTransform view;
    uint64_t backgroundVersion = 0;
    std::vector<std::pair<const MapLayer*, const GeoDataset*>> top;
    bool operator==(const Structure&) const = default;
};

}  // namespace

struct MapRenderer::Impl {
    // The layers from index 2 on, composed once. The picture may be reused while `valid` is set
    // and both key and view match; `version` tells the frame that it was painted over a different
    // background.
    struct Background {
        std::vector<LayerState> key;
        ViewTransform view;
        QImage image;
        uint64_t version = 0;
        bool valid = false;
    };

    // At most one raster per dataset: both places that add one first erase the dataset's earlier
    // one.
    std::vector<std::shared_ptr<const FeatureRaster>> rasters;
    LayerStack stack;
    Background background;
    QImage frame;
    Structure last;
    // Whether `frame` really shows what `last` describes; a new size or an invalid view clears it,
    // which forces a full repaint.
    bool frameValid = false;
    // Counts rasters built here and rasters adopted, and is carried over by clear.
    uint64_t rasterisations = 0;
    // Kept outside Background because resetting that struct must not restart the numbering: a
    // background removed and added again gets a fresh number, never one a past frame was drawn
    // over.
    uint64_t backgroundVersions = 0;
    size_t pixelsWritten = 0;
    DirtyTiles changedTiles;  // of the last composition

    // Finds or builds the raster of a dataset in exactly this view. The reference points into
    // `rasters`, so it is good only until that vector changes.
    const std::shared_ptr<const FeatureRaster>& raster(const GeoDatasetPtr& dataset,
                                                       const ViewTransform& view) {
        for (const auto& r : rasters)
            if (r->dataset() == dataset && r->view() == view)
                return r;
        // The raster of the former view goes before the new one is built, so this cache does not
        // hold both at once.
        std::erase_if(rasters, [&](const auto& r) { return r->dataset() == dataset; });
        rasters.push_back(FeatureRaster::build(dataset, view));
        ++rasterisations;
        return rasters.back();
    }

    // Draws a stack of layers (bottom first) over `under` (or white) into `target`.
    void paintStack(const std::vector<LayerState>& bottomFirst, const ViewTransform& view,
                    QImage& target, const QImage* under) {
        // Tells whether the target already has its ground. Until then its old pixels are still
        // there, so whichever layer draws first must lay the ground as well.
        bool filled = false;
        size_t i = 0;
        while (i < bottomFirst.size()) {
            const LayerState& first = bottomFirst[i];
            if (!isArea(first)) {
                if (!filled)
                    fillFrom(target, under);
                filled = true;
                paintLayer(first, view, target);
                ++i;
                continue;
            }
            // Neighbouring area layers of one dataset share a raster and are drawn in a single
            // pass. With datasets A, A, B from the bottom, the first run covers both A layers (i =
            // 0, j = 2) and B starts the next.
            size_t j = i + 1;
            while (j < bottomFirst.size() && j - i < kMaxRunLayers && isArea(bottomFirst[j]) &&
                   bottomFirst[j].dataset == first.dataset)
                ++j;
            // rend() - k refers to element k - 1, so this copies elements j - 1 down to i. With i
            // = 1 and j = 3 it yields layers 2 and 1, topmost first, as LayerStack::run takes
            // them.
            const std::vector<LayerState> topFirst(bottomFirst.rend() - ptrdiff_t(j),
                                                   bottomFirst.rend() - ptrdiff_t(i));
            const std::shared_ptr<const FeatureRaster>& r = raster(first.dataset, view);
            Change change;
            const AreaRun& colours = stack.run(topFirst, r, change);
            recolour(*r, colours, target, filled ? nullptr : under, !filled);
            filled = true;
            i = j;
        }
        if (!filled)
            fillFrom(target, under);
    }

    // The colour of a pixel with guests: that of the owner or guest the topmost layer passes
    // (the owner first, with its outline), or 0 for none.
    static uint32_t guestColour(const FeatureRaster& r, const AreaRun& run, size_t group,
                                bool counted) {
        // A cell is 0 for no owner, feature + 1 for its inside, and the edge offset more for its
        // outline. With an offset of 1000, cells 8 and 1008 both belong to feature 7.
        const uint32_t pixel = r.guestPixel(group);
        const uint32_t cell = r.cells()[pixel];
        const uint32_t edge = r.edgeOffset();
        const uint8_t ownerTop = cell ? run.top[(cell >= edge ? cell - edge : cell) - 1] : kNoLayer;
        // The tables say, for each layer of the run, whether the group has a guest whose topmost
        // layer it is, which saves walking the guests. Stopping short of ownerTop lets the owner
        // win when both are on the same layer; for an owner on no layer, kNoLayer lets the search
        // go through all tables.
        if (counted) {
            // A guest on a layer above the owner's shows that layer's one colour.
            for (size_t t = 0; t < run.guestsOnTop.size() && t < ownerTop; ++t)
                if (run.guestsOnTop[t][group])
                    return run.layers[t].fill;
            return run.cellColour(cell, edge);
        }
        // The first guest on the topmost layer any guest is on.
        uint8_t best = kNoLayer;
        // The strict comparison keeps the earliest guest among equals. With the owner on layer 1
        // and guests on layers 2, 0 and 0, the second guest is chosen and beats the owner, since 0
        // < 1; a best of 1 would have left the pixel to the owner.
        uint32_t first = 0;
        for (const uint32_t* g = r.guestsBegin(group); g != r.guestsEnd(group); ++g) {
            if (run.top[*g] < best) {
                best = run.top[*g];
                first = *g;
            }
        }
        return best < ownerTop ? run.fillOf(first) : run.cellColour(cell, edge);
    }

    // The guest tables are indexed by the groups of the raster they were counted on and mean
    // nothing for another. Locking the weak pointer also rules out a match with a destroyed raster
    // whose address was reused. When this is false, guestColour walks the guests instead.
    static bool countsFor(const AreaRun& run, const FeatureRaster& r) {
        return !run.guestsOnTop.empty() && run.countedOn.lock().get() == &r;
    }

    // One lookup per pixel. The first run of a stack also lays the ground (white or the
    // background picture) in the same pass; later runs only write where they draw.
    static void recolour(const FeatureRaster& r, const AreaRun& run, QImage& target,
                         const QImage* under, bool lay) {
        // Cells and pixels share one flat index, so the target must have the size of the raster's
        // view.
        const size_t count = r.cells().size();
        const uint32_t* cells = r.cells().data();
        const uint32_t edge = r.edgeOffset();
        auto* out = reinterpret_cast<uint32_t*>(target.bits());
        const uint32_t* ground = under && under->size() == target.size()
                                     ? reinterpret_cast<const uint32_t*>(under->constBits())
                                     : nullptr;
        // Without per-feature colours a pixel's colour depends on the topmost layer and on inside
        // or outline alone, so two small tables replace the lookup by feature.
        const bool plain = std::none_of(run.layers.begin(), run.layers.end(),
                                        [](const RunLayer& l) { return l.colours != nullptr; });
        // The choice of ground is made once, outside the loops, so that the work per pixel is one
        // lookup and one write.
        const auto paint = [&](auto colourOf) {
            if (!lay) {
                for (size_t p = 0; p < count; ++p) {
                    const uint32_t c = colourOf(cells[p]);
                    if (c)
                        out[p] = c;
                }
            } else if (ground) {
                for (size_t p = 0; p < count; ++p) {
                    const uint32_t c = colourOf(cells[p]);
                    out[p] = c ? c : ground[p];
                }
            } else {
                for (size_t p = 0; p < count; ++p) {
                    const uint32_t c = colourOf(cells[p]);
                    out[p] = c ? c : kWhite;
                }
            }
        };
        if (plain) {
            // Each layer's two colours by topmost layer, nothing for none.
            std::array<uint32_t, 256> fills{}, edges{};
            // 256 entries cover whatever a uint8_t can hold, so even kNoLayer needs no test: its
            // entry stays 0 and the ground shows.
            for (size_t t = 0; t < run.layers.size(); ++t) {
                fills[t] = run.layers[t].fill;
                edges[t] = run.layers[t].edge;
            }
            const uint8_t* top = run.top.data();
            paint([&](uint32_t cell) -> uint32_t {
                if (cell == 0)
                    return 0;
                return cell >= edge ? edges[top[cell - edge - 1]] : fills[top[cell - 1]];
            });
        } else {
            paint([&](uint32_t cell) { return run.cellColour(cell, edge); });
        }
        // The pass above saw owners only. Pixels with guests are decided again here, because a
        // guest on a higher layer must cover the owner's colour.
        const bool counted = countsFor(run, r);
        for (size_t group = 0; group < r.guestGroups(); ++group) {
            const uint32_t c = guestColour(r, run, group, counted);
            const uint32_t at = r.guestPixel(group);
            if (c)
                out[at] = c;
            else if (lay)
                out[at] = ground ? ground[at] : kWhite;
        }
    }

    // Rewrites only the pixels of the features listed in `changed`.
    size_t patch(const FeatureRaster& r, const AreaRun& run, QImage& target, const QImage* under,
                 DirtyTiles& tiles) const {
        // The two lists run in parallel. A group number of 0 or more names the one pixel where the
        // feature is a guest, and the feature is then skipped by the second loop, so that pixel
        // must be all it touches. -2 means the pixel has still to be looked up.
        const std::vector<uint32_t>& changed = stack.changed();
        const std::vector<int32_t>& changedGroup = stack.changedGroup();
        auto* out = reinterpret_cast<uint32_t*>(target.bits());
        const uint32_t* ground = under && under->size() == target.size()
                                     ? reinterpret_cast<const uint32_t*>(under->constBits())
                                     : nullptr;
        const bool counted = countsFor(run, r);
        // Decides a pixel by its owner and all its guests together, since the changed feature need
        // not be the one on top there. Returns false when the pixel has no guests and the caller
        // has to colour it.
        const auto writeGuests = [&](uint32_t at) {
            const int64_t group = r.guestGroupAt(at);
            if (group < 0)
                return false;
            const uint32_t c = guestColour(r, run, size_t(group), counted);
            out[at] = c ? c : (ground ? ground[at] : kWhite);
            return true;
        };
        size_t written = 0;
        // At millions of areas most changed ones are guests, and each pixel of theirs costs
        // three reads that depend on one another (the group's pixel, the owner there, the
        // owner's layer), far apart in memory. A batch of groups goes through each read in
        // turn, fetching the next one's memory, so the waits overlap instead of adding up.
        constexpr size_t kBatch = 32;
        std::vector<uint32_t> groups;
        for (const int32_t group : changedGroup)
            if (group >= 0)
                groups.push_back(uint32_t(group));
        // Carries each group's pixel from the first step to the later ones, indexed from the start
        // of the batch: in a batch from 32, group 40 uses entry 8. A batch must therefore not
        // exceed kBatch.
        std::array<uint32_t, kBatch> pixels;
        const uint32_t* cells = r.cells().data();
        const uint32_t edge = r.edgeOffset();
        const auto fetchPixel = [&](uint32_t group) { prefetch(r.guestPixelAddress(group)); };
        inBatches<kBatch>(groups, fetchPixel, [&](size_t from, size_t to) {
            for (size_t k = from; k < to; ++k) {
                const uint32_t at = pixels[k - from] = r.guestPixel(groups[k]);
                prefetch(cells + at);
                prefetch(out + at);
                if (counted)
                    prefetch(run.guestsOnTop.front().data() + groups[k]);
            }
            // The cell fetched in the first step is read here to find where the owner's layer is
            // stored. Cell 0 has no owner, and subtracting 1 from it would give a bad address.
            for (size_t k = from; k < to; ++k) {
                const uint32_t cell = cells[pixels[k - from]];
                if (cell)
                    prefetch(run.top.data() + (cell >= edge ? cell - edge : cell) - 1);
            }
            // A group listed twice is simply written twice with the same colour. `written` counts
            // both, so it is a number of writes, not of distinct pixels.
            for (size_t k = from; k < to; ++k) {
                const uint32_t at = pixels[k - from];
                const uint32_t c = guestColour(r, run, groups[k], counted);
                out[at] = c ? c : (ground ? ground[at] : kWhite);
                tiles.markIndex(at);
            }
        });
        written += groups.size();
        for (size_t i = 0; i < changed.size(); ++i) {
            if (changedGroup[i] >= 0)
                continue;  // drawn above
            const uint32_t f = changed[i];
            // A feature without pixels of its own can still show as a guest, in one pixel at most;
            // otherwise there is nothing to rewrite.
            if (!r.ownsPixels(f)) {
                uint32_t at = 0;
                if (changedGroup[i] == -2 && r.guestPixelOf(f, at) && writeGuests(at)) {
                    tiles.markIndex(at);
                    ++written;
                }
                continue;
            }
            // Either colour is 0 when no layer passes the feature any more; its pixels then go
            // back to the ground, which is how a filtered-out area disappears.
            const uint32_t fill = run.fillOf(f), outline = run.edgeOf(f);
            const uint32_t* const begin = r.pixelsBegin(f);
            const uint32_t* const end = r.pixelsEnd(f);
            for (const uint32_t* p = begin; p != end; ++p) {
                // Each entry packs the pixel's index together with a flag for outline pixels, so
                // it has to be masked before use.
                const uint32_t at = *p & FeatureRaster::pixelMask;
                tiles.markIndex(at);
                if (writeGuests(at))
                    continue;
                const uint32_t c = *p & FeatureRaster::outlineFlag ? outline : fill;
                out[at] = c ? c : (ground ? ground[at] : kWhite);
            }
            written += size_t(end - begin);
        }
        return written;
    }

    // Points and lines are few and thin; they are painted directly.
    void paintLayer(const LayerState& s, const ViewTransform& view, QImage& target) {
        // Draws features in index order, so later ones land over earlier ones. Without a renderer
        // all of them take the layer's own colour.
        const Geometry& g = s.dataset->geometry;
        const size_t n = g.featureCount();
        const std::vector<uint32_t>* perFeature =
            s.renderer ? stack.featureColours(s, n).get() : nullptr;
        QPainter painter(&target);
        painter.setRenderHint(QPainter::Antialiasing, false);
        PolygonBuilder builder;
        // The margin keeps markers whose point lies just outside the view but whose drawn part
        // reaches into it.
        const Rectangle visible = grown(view.mapRect(), markerSlack(s.size, view));
        const QColor own = qColourOf(s.colour);
        const QColor outline = qColourOf(s.outlineColour);
        for (size_t f = 0; f < n; ++f) {
            // Features past the end of the mask are drawn: with a mask of 3 entries, feature 3
            // passes. A mask size of 0 means no filter, and the mask is then not touched.
            if (f < s.maskSize && !(*s.mask)[f])
                continue;
            if (g.isNull(f) || !g.bounds[f].intersects(visible))
                continue;
            const QColor fill = perFeature ? QColor::fromRgb((*perFeature)[f]) : own;
            paintWith(painter, builder, view, g, f, fill, s.outline, outline, s.size);
        }
    }

    // Returns the picture the top layers are drawn over, or nullptr when there are no lower layers
    // and the ground is white. An unchanged key and view cost one comparison.
    const QImage* updateBackground(std::vector<LayerState> layers, const ViewTransform& view) {
        Background& b = background;
        if (layers.empty()) {
            b = {};
            return nullptr;
        }
        if (!b.valid || !(b.view == view) || !(b.key == layers)) {
            // Cleared before painting and set again last, so a picture abandoned halfway cannot
            // pass for a finished one. The layers are moved into the key only after paintStack has
            // read them.
            b.valid = false;
            b.image = QImage(view.width, view.height, QImage::Format_RGB32);
            paintStack(layers, view, b.image, nullptr);
            b.key = std::move(layers);
            b.view = view;
            b.version = ++backgroundVersions;
            b.valid = true;
        }
        return &b.image;
    }

    // The common case: the picture shows the same layers in the same view as last time, and
    // its top is one run of area layers on one raster; then only what changed is redrawn.
    bool updateInPlace(const std::vector<LayerState>& top, const Structure& now,
                       const QImage* under) {
        // Returning false leaves the frame untouched and makes compose repaint it in full.
        if (!frameValid || !(now == last) || top.empty() || !isArea(top.front()))
            return false;
        for (const LayerState& s : top)
            if (!isArea(s) || s.dataset != top.front().dataset)
                return false;
        // Looks a raster up without building one, since a missing raster means a full repaint
        // anyway. The copied pointer keeps it alive while it is used.
        std::shared_ptr<const FeatureRaster> r;
        for (const auto& candidate : rasters)
            if (candidate->dataset() == top.front().dataset && candidate->view() == now.view)
                r = candidate;
        if (!r)
            return false;
        const std::vector<LayerState> topFirst(top.rbegin(), top.rend());
        Change change;
        const AreaRun& colours = stack.run(topFirst, r, change);
        // Patching jumps about in memory, so it is used below a quarter of the features: of 1000,
        // up to 249 changed ones are patched, and from 250 on the whole picture is recoloured in
        // one sweep.
        if (change == Change::None) {
            pixelsWritten = 0;
        } else if (change == Change::Some && stack.changed().size() < r->featureCount() / 4) {
            pixelsWritten = patch(*r, colours, frame, under, changedTiles);
        } else {
            recolour(*r, colours, frame, under, true);
            pixelsWritten = r->cells().size();
            changedTiles.markAll();
        }
        return true;
    }

    // Hidden layers still count as users of their raster, so switching a layer off and on again in
    // the same view does not rasterise it anew.
    void prune(const std::vector<MapLayerPtr>& layers) {
        stack.prune();
        std::erase_if(rasters, [&](const auto& r) {
            return std::none_of(layers.begin(), layers.end(), [&](const MapLayerPtr& l) {
                return l && l->GeoDataset() == r->dataset();
            });
        });
    }
};

MapRenderer::MapRenderer() : m_impl(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
MapRenderer::~MapRenderer() = default;

uint64_t MapRenderer::rasterisations() const {
    return m_impl->rasterisations;
}
size_t MapRenderer::lastPixelsWritten() const {
    return m_impl->pixelsWritten;
}
// The reference points into Impl, which clear replaces, also when a composition fails; fetch it
// again after each compose.
const DirtyTiles& MapRenderer::lastChangedTiles() const {
    return m_impl->changedTiles;
}

// Replacing Impl drops all caches at once and ends the life of references handed out earlier. The
// count is carried over so that it never runs backwards.
void MapRenderer::clear() {
    const uint64_t count = m_impl->rasterisations;
    m_impl = std::make_unique<Impl>();
    m_impl->rasterisations = count;
}

// A plain lookup that builds nothing: nullptr when the dataset has no raster in exactly this view.
std::shared_ptr<const FeatureRaster> MapRenderer::rasterFor(const GeoDataset* dataset,
                                                            const ViewTransform& view) const {
    for (const auto& r : m_impl->rasters)
        if (r->dataset().get() == dataset && r->view() == view)
            return r;
    return nullptr;
}

// The datasets compose may have to rasterise for this view, so that a caller can build them first
// and pass them to adoptRaster. Several layers on one dataset yield one entry, and an invalid view
// yields none.
std::vector<GeoDatasetPtr> MapRenderer::missingRasters(const std::vector<MapLayerPtr>& layers,
                                                       const ViewTransform& view) const {
    std::vector<GeoDatasetPtr> missing;
    if (!view.isValid())
        return missing;
    for (const MapLayerPtr& layer : layers) {
        if (!layer || !layer->Visible || !layer->GeoDataset())
            continue;
        const GeoDatasetPtr& dataset = layer->GeoDataset();
        if (dataset->geometry.kind != GeometryKind::Polygon || rasterFor(dataset.get(), view) ||
            std::find(missing.begin(), missing.end(), dataset) != missing.end())
            continue;
        missing.push_back(dataset);
    }
    return missing;
}

// The counterpart of missingRasters for layers with a renderer: the states whose per-feature
// colours are not cached yet, to be handed back through adoptColours.
std::vector<MapRenderer::MissingColours> MapRenderer::missingColours(
    const std::vector<MapLayerPtr>& layers) const {
    std::vector<MissingColours> missing;
    for (const MapLayerPtr& layer : layers) {
        if (!layer || !layer->Visible || !layer->GeoDataset() || !layer->Renderer)
            continue;
        LayerState state = LayerState::of(layer);
        if (m_impl->stack.hasFeatureColours(state))
            continue;
        // As many as a composition colours: an area layer's raster holds at most so many.
        const size_t count = state.dataset->featureCount();
        const size_t features = isArea(state) ? std::min(count, FeatureRaster::maxFeatures) : count;
        // The state is moved away here, so both counts have to be taken from it beforehand.
        missing.push_back({std::move(state), features});
    }
    return missing;
}

void MapRenderer::adoptColours(const LayerState& state,
                               std::shared_ptr<const std::vector<uint32_t>> colours) {
    m_impl->stack.adoptFeatureColours(state, std::move(colours));
}

// Takes the place of the dataset's raster in any other view, and counts as a rasterisation just
// like one built here. Null is ignored.
void MapRenderer::adoptRaster(std::shared_ptr<const FeatureRaster> raster) {
    if (!raster)
        return;
    auto& rasters = m_impl->rasters;
    std::erase_if(rasters, [&](const auto& r) { return r->dataset() == raster->dataset(); });
    rasters.push_back(std::move(raster));
    ++m_impl->rasterisations;
}

// The returned picture belongs to the renderer and changes with the next compose or clear. A view
// without area gives a null image, an invalid one plain white.
const QImage& MapRenderer::compose(const std::vector<MapLayerPtr>& layers,
                                   const ViewTransform& view) {
    Impl& d = *m_impl;
    const QSize size(std::max(0, view.width), std::max(0, view.height));
    // Only an update in place narrows this down.
    d.changedTiles.reset(size.width(), size.height());
    d.changedTiles.markAll();
    if (d.frame.size() != size) {
        d.frame = QImage(size, QImage::Format_RGB32);
        d.frameValid = false;
    }
    if (d.frame.isNull())
        return d.frame;
    try {
        if (!view.isValid()) {
            d.frame.fill(kWhite);
            d.frameValid = false;
            return d.frame;
        }
        std::vector<LayerState> background, top;  // bottom first
        // Going from the last index to 0 makes both lists bottom first. Of four visible layers, 3
        // and 2 go to the background and 1 and 0 to the top, so a filter change on either of the
        // upper two leaves the background picture as it is.
        for (size_t i = layers.size(); i-- > 0;) {
            const MapLayerPtr& layer = layers[i];
            if (!layer || !layer->Visible || !layer->GeoDataset())
                continue;
            (i >= 2 ? background : top).push_back(LayerState::of(layer));
        }
        const QImage* under = d.updateBackground(std::move(background), view);
        // Version 0 stands for no background; real ones start at 1, so gaining or losing the
        // background is seen as a change.
        Structure now{view, under ? d.background.version : 0, {}};
        for (const LayerState& s : top)
            now.top.emplace_back(s.layer.get(), s.dataset.get());

        // Starts with no tile marked, so that after an update in place just the rewritten tiles
        // are reported.
        d.changedTiles.reset(size.width(), size.height());
        if (!d.updateInPlace(top, now, under)) {
            d.changedTiles.markAll();
            d.paintStack(top, view, d.frame, under);
            d.pixelsWritten = size_t(size.width()) * size_t(size.height());
        }
        // Recorded only once the frame is complete, as the next call trusts `last` to describe
        // what the frame shows.
        d.last = std::move(now);
        d.frameValid = true;
        d.prune(layers);
    } catch (...) {
        // A half-built cache must not show again: start afresh on the next redraw.
        clear();
        // `d` refers to the Impl that clear has just destroyed, so from here on everything goes
        // through m_impl, the return below included. The caller gets a white picture instead of
        // the exception, and the new Impl's unset frameValid makes the next compose paint in full.
        m_impl->changedTiles.reset(size.width(), size.height());
        m_impl->changedTiles.markAll();
        m_impl->frame = QImage(size, QImage::Format_RGB32);
        m_impl->frame.fill(kWhite);
    }
    return m_impl->frame;
}

void MapRenderer::drawOverlay(QImage& picture, const ViewTransform& view, const GeoDataset& dataset,
                              const std::vector<uint32_t>& features, const Symbol& symbol) const {
    if (picture.isNull() || !view.isValid() || features.empty())
        return;
    const Geometry& g = dataset.geometry;
    const auto raster = rasterFor(&dataset, view);
    // Recolouring needs a raster of this very view and a picture of its size, because pixels are
    // addressed by their index in it. A selection of 511 features is painted, one of 512
    // recoloured.
    if (raster && g.kind == GeometryKind::Polygon && features.size() >= kRasterOverlayMin &&
        picture.size() == QSize(view.width, view.height)) {
        // A big selection: recolour the pixels its features own instead of painting them all.
        const uint32_t fill = pixelOf(symbol.colour);
        // Without an outline the outline pixels take the fill colour; skipping them would leave
        // the old border showing around each feature.
        const uint32_t outline =
            symbol.outline ? edgePixel(fill, pixelOf(symbol.outlineColour)) : fill;
        auto* out = reinterpret_cast<uint32_t*>(picture.bits());
        for (uint32_t f : features) {
            if (f >= raster->featureCount())
                continue;
            const uint32_t* const end = raster->pixelsEnd(f);
            for (const uint32_t* p = raster->pixelsBegin(f); p != end; ++p)
                out[*p & FeatureRaster::pixelMask] =
                    *p & FeatureRaster::outlineFlag ? outline : fill;
        }
        return;
    }
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    PolygonBuilder builder;
    const QColor fill = qColourOf(symbol.colour);
    const QColor outline = qColourOf(symbol.outlineColour);
    const Rectangle visible = grown(view.mapRect(), markerSlack(symbol.size, view));
    for (uint32_t f : features) {
        // The index is checked first, since the bounds are read with it; ids beyond the dataset
        // are skipped.
        if (f >= g.featureCount() || !g.bounds[f].intersects(visible))
            continue;
        paintWith(painter, builder, view, g, f, fill, symbol.outline, outline, symbol.size);
    }
}

}  // namespace mapcomponent
