#include "LayerStack.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "InParts.h"
#include "Prefetch.h"

namespace mapcomponent {

struct ColourSource {
    const uint8_t* mask;
    size_t maskSize;
    bool passes(size_t f) const { return f >= maskSize || mask[f]; }  // past the mask: passes
};

namespace {

// Up to this many classes, their colours are worked out once each.
constexpr size_t kPaletteClasses = 4096;

// The topmost of the sources passing a feature, or kNoLayer.
inline uint8_t topmostOf(const std::vector<ColourSource>& sources, size_t f) {
    for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i].passes(f))
            return uint8_t(i);
    return kNoLayer;
}

std::vector<ColourSource> sourcesOf(const std::vector<LayerState>& topFirst) {
    std::vector<ColourSource> sources;
    for (const LayerState& s : topFirst)
        sources.push_back({s.mask->data(), s.maskSize});
    return sources;
}

}  // namespace

// Features without a usable value keep the layer's own colour.
std::vector<uint32_t> LayerStack::classColours(const ClassBreaksRenderer& renderer,
                                               const AttributeTable* attributes, Colour ownColour,
                                               size_t features) {
    const uint32_t own = pixelOf(ownColour);
    std::vector<uint32_t> colours(features, own);
    const int column = attributes ? attributes->fieldIndex(renderer.Field) : -1;
    if (column < 0)
        return colours;
    const Column& values = attributes->columns[size_t(column)];
    if (values.isText())
        return colours;
    const Classifier classifier(renderer);
    const size_t classes = size_t(renderer.BreakCount()) + 1;
    const size_t n = std::min(features, values.size());
    // A table of the classes' colours when they are few beside the features; colour-by has a
    // class per feature, and there each feature's colour is worked out where it is needed, by
    // the cores together, rather than a table as long as the features made first by one.
    std::vector<uint32_t> palette;
    if (classes <= kPaletteClasses || classes <= n / 8) {
        palette.resize(classes);
        for (size_t i = 0; i < palette.size(); ++i)
            palette[i] = pixelOf(renderer.classColour(int(i)));
    }
    // Each feature on its own: the cores share the features.
    inParts(n, partsFor(n), [&](size_t, size_t from, size_t to) {
        for (size_t f = from; f < to; ++f) {
            if (values.isNull(f))
                continue;
            const int cls = classifier.classOf(values.number(f));
            if (cls < 0 || size_t(cls) >= classes)
                continue;
            colours[f] =
                palette.empty() ? pixelOf(renderer.classColour(cls)) : palette[size_t(cls)];
        }
    });
    return colours;
}

const std::shared_ptr<const std::vector<uint32_t>>& LayerStack::featureColours(const LayerState& s,
                                                                               size_t features) {
    for (auto& e : m_colours) {
        if (e.matches(s)) {
            e.used = true;
            return e.colours;
        }
    }
    m_colours.push_back({s.layer, s.looksRevision, s.renderer, s.attributes, s.dataset, s.colour,
                         std::make_shared<const std::vector<uint32_t>>(
                             classColours(*s.renderer, s.attributes.get(), s.colour, features)),
                         true});
    return m_colours.back().colours;
}

bool LayerStack::hasFeatureColours(const LayerState& s) const {
    return std::any_of(m_colours.begin(), m_colours.end(),
                       [&](const ColourEntry& e) { return e.matches(s); });
}

void LayerStack::adoptFeatureColours(const LayerState& s,
                                     std::shared_ptr<const std::vector<uint32_t>> colours) {
    if (!colours || !s.renderer || hasFeatureColours(s))
        return;
    // Marked used: the composition that follows is the first to want them.
    m_colours.push_back(
        {s.layer, s.looksRevision, s.renderer, s.attributes, s.dataset, s.colour, colours, true});
}

AreaRun& LayerStack::run(const std::vector<LayerState>& topFirst,
                         const std::shared_ptr<const FeatureRaster>& raster, Change& change) {
    const size_t n = raster->featureCount();
    m_changed.clear();
    m_changedGroup.clear();
    m_tooManyChanged = false;
    m_changedLimit = std::min(n / 4, std::max<size_t>(raster->cells().size(), 1u << 16));
    for (AreaRun& r : m_runs) {
        if (r.top.size() != n || r.states.size() != topFirst.size())
            continue;
        bool same = true;
        for (size_t i = 0; same && i < topFirst.size(); ++i)
            same = r.states[i].sameLayer(topFirst[i]);
        if (!same)
            continue;
        r.used = true;
        change = update(r, topFirst, *raster);
        keepGuestCounts(r, topFirst, raster);
        return r;
    }
    m_runs.emplace_back();
    AreaRun& r = m_runs.back();
    r.used = true;
    rebuild(r, topFirst, n);
    keepGuestCounts(r, topFirst, raster);
    change = Change::All;
    return r;
}

// The helpers below are inline, as bodies written in a class are, so that the compiler weighs
// them for folding into the loops of update and followChanges.

inline std::vector<RunLayer> LayerStack::layersOf(const std::vector<LayerState>& topFirst,
                                                  size_t n) {
    std::vector<RunLayer> layers;
    for (const LayerState& s : topFirst) {
        RunLayer l;
        l.fill = pixelOf(s.colour);
        l.outline = pixelOf(s.outlineColour);
        l.hasOutline = s.outline;
        l.edge = s.outline ? edgePixel(l.fill, l.outline) : l.fill;
        if (s.renderer)
            l.colours = featureColours(s, n);
        layers.push_back(std::move(l));
    }
    return layers;
}

// The guest group a feature is a guest in, or -1.
inline int32_t LayerStack::groupOf(const FeatureRaster& raster, size_t f) {
    uint32_t pixel = 0;
    if (raster.ownsPixels(f) || !raster.guestPixelOf(f, pixel))
        return -1;
    return int32_t(raster.guestGroupAt(pixel));
}

// Counts the guests of each group per topmost layer when the layers have one colour each
// and the counts are not kept for this raster already; drops them otherwise.
inline void LayerStack::keepGuestCounts(AreaRun& r, const std::vector<LayerState>& topFirst,
                                        const std::shared_ptr<const FeatureRaster>& raster) {
    const bool plain = std::none_of(topFirst.begin(), topFirst.end(),
                                    [](const LayerState& s) { return s.renderer != nullptr; });
    if (!plain || raster->guestGroups() == 0) {
        r.guestsOnTop.clear();
        r.countedOn.reset();
        return;
    }
    if (r.countedOn.lock() == raster)
        return;
    r.guestsOnTop.assign(r.layers.size(), std::vector<uint32_t>(raster->guestGroups(), 0));
    for (size_t group = 0; group < raster->guestGroups(); ++group) {
        for (const uint32_t* g = raster->guestsBegin(group); g != raster->guestsEnd(group); ++g) {
            const uint8_t t = r.top[*g];
            if (t != kNoLayer)
                ++r.guestsOnTop[t][group];
        }
    }
    r.countedOn = raster;
}

inline void LayerStack::noteChanged(size_t f, int32_t group) {
    if (m_changed.size() >= m_changedLimit) {
        m_tooManyChanged = true;
        return;
    }
    m_changed.push_back(uint32_t(f));
    m_changedGroup.push_back(group);
}

// Gives feature `f` its topmost layer `now`; when that moved, the guest counts follow
// (when kept: `counted`) and the feature is listed as changed.
inline void LayerStack::retop(AreaRun& r, const FeatureRaster* counted, size_t f, uint8_t now) {
    if (r.top[f] == now)
        return;
    moveTop(r, f, now, counted ? groupOf(*counted, f) : -2);
}
// The same for a feature whose topmost layer did move, with its guest group found already
// (-2 when the counts are not kept).
inline void LayerStack::moveTop(AreaRun& r, size_t f, uint8_t now, int32_t group) {
    uint8_t& was = r.top[f];
    if (group >= 0) {
        if (was != kNoLayer)
            --r.guestsOnTop[was][size_t(group)];
        if (now != kNoLayer)
            ++r.guestsOnTop[now][size_t(group)];
    }
    was = now;
    noteChanged(f, group);
}

inline void LayerStack::rebuild(AreaRun& r, const std::vector<LayerState>& topFirst, size_t n) {
    r.states = topFirst;
    r.countedOn.reset();
    r.guestsOnTop.clear();
    r.layers = layersOf(topFirst, n);
    r.top.resize(n);
    const std::vector<ColourSource> sources = sourcesOf(topFirst);
    uint8_t* top = r.top.data();
    const bool whole = std::all_of(sources.begin(), sources.end(),
                                   [n](const ColourSource& s) { return s.maskSize >= n; });
    if (whole && sources.size() == 2) {
        // The query layer over the base layer: a select per feature the compiler vectorises.
        const uint8_t* a = sources[0].mask;
        const uint8_t* b = sources[1].mask;
        for (size_t f = 0; f < n; ++f)
            top[f] = a[f] ? 0 : (b[f] ? 1 : kNoLayer);
        return;
    }
    for (size_t f = 0; f < n; ++f)
        top[f] = topmostOf(sources, f);
}

inline Change LayerStack::update(AreaRun& r, const std::vector<LayerState>& topFirst,
                                 const FeatureRaster& raster) {
    const size_t n = r.top.size();
    const FeatureRaster* counted = r.countedOn.lock().get() == &raster ? &raster : nullptr;
    bool looks = true, passing = true;
    for (size_t i = 0; i < topFirst.size(); ++i) {
        looks = looks && r.states[i].sameLooks(topFirst[i]);
        passing = passing && r.states[i].samePassing(topFirst[i]);
    }
    if (looks && passing)
        return Change::None;
    const bool partialMasks = std::any_of(topFirst.begin(), topFirst.end(),
                                          [n](const LayerState& s) { return s.maskSize < n; });
    if (!looks || partialMasks) {
        rebuild(r, topFirst, n);
        return Change::All;
    }
    // Only the filters moved, so a feature changes colour exactly when its topmost passing
    // layer moves.
    const std::vector<ColourSource> sources = sourcesOf(topFirst);
    if (!followChanges(r, counted, topFirst, sources)) {
        uint8_t* top = r.top.data();
        std::array<uint8_t, 64> now{};
        for (size_t block = 0; block < n; block += 64) {
            // A whole block at once first: during a drag nearly every block is unchanged.
            const size_t count = std::min<size_t>(64, n - block);
            if (sources.size() == 2) {
                const uint8_t* a = sources[0].mask + block;
                const uint8_t* b = sources[1].mask + block;
                for (size_t k = 0; k < count; ++k)
                    now[k] = a[k] ? 0 : (b[k] ? 1 : kNoLayer);
            } else {
                for (size_t k = 0; k < count; ++k)
                    now[k] = topmostOf(sources, block + k);
            }
            if (std::memcmp(now.data(), top + block, count) == 0)
                continue;
            for (size_t k = 0; k < count; ++k)
                retop(r, counted, block + k, now[k]);
        }
    }
    r.states = topFirst;
    if (m_tooManyChanged)
        return Change::All;
    return m_changed.empty() ? Change::None : Change::Some;
}

// When every layer says which rows its filter changes touched since the masks this run was
// made from, only those features are looked at again; false (nothing done) otherwise.
inline bool LayerStack::followChanges(AreaRun& r, const FeatureRaster* counted,
                                      const std::vector<LayerState>& topFirst,
                                      const std::vector<ColourSource>& sources) {
    std::vector<RowNumbers> lists;
    std::vector<RowNumbers> steps;
    for (size_t i = 0; i < topFirst.size(); ++i) {
        const std::shared_ptr<const PassingHistory>& history = topFirst[i].history;
        if (!history || r.states[i].history != history ||
            !history->between(r.states[i].maskSerial, topFirst[i].maskSerial, steps))
            return false;
        for (RowNumbers& step : steps)
            if (std::find(lists.begin(), lists.end(), step) == lists.end())
                lists.push_back(std::move(step));
    }
    const size_t n = r.top.size();
    // The rows lie far apart in tables of millions, and each changed one leads to more
    // reads (its bounds, then its guest group's counts). A batch of rows is read at a time,
    // while the next batch is fetched, and the counts of its changed rows are fetched before
    // they are changed, so the waits for memory overlap instead of following one another.
    // The reading is shared by the cores; the changes are made in the list's order after.
    constexpr size_t kBatch = 32;
    const Rectangle* bounds = counted ? counted->dataset()->geometry.bounds.data() : nullptr;
    const auto fetch = [&](uint32_t f) {
        if (f >= n)
            return;
        for (const ColourSource& s : sources)
            if (f < s.maskSize)
                prefetch(s.mask + f);
        prefetch(r.top.data() + f);
        if (counted) {
            // A rectangle may straddle two lines of memory: both are asked for.
            prefetch(bounds + f);
            prefetch(reinterpret_cast<const char*>(bounds + f + 1) - 1);
            prefetch(counted->ownsAddress(f));
        }
    };
    // Changes the features of a batch the reading found, their counts fetched first.
    const auto change = [&](const Moved* moved, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const Moved& m = moved[i];
            prefetch(r.top.data() + m.f);
            if (m.group < 0)
                continue;
            if (m.was != kNoLayer)
                prefetch(r.guestsOnTop[m.was].data() + m.group);
            if (m.now != kNoLayer)
                prefetch(r.guestsOnTop[m.now].data() + m.group);
        }
        for (size_t i = 0; i < count; ++i)
            moveTop(r, moved[i].f, moved[i].now, moved[i].group);
    };
    for (const RowNumbers& rows : lists) {
        const std::vector<uint32_t>& list = *rows;
        const size_t parts = partsFor(list.size());
        if (m_movedInPart.size() < parts)
            m_movedInPart.resize(parts);
        // Rows of one list are distinct, so no part reads a topmost layer that another
        // changes. In parts, nothing is changed until every part is done; alone, each
        // batch is changed as soon as it is read, while its lines are still at hand.
        inParts(list.size(), parts, [&](size_t part, size_t begin, size_t end) {
            std::vector<Moved>& moved = m_movedInPart[part];
            moved.clear();
            inBatches<kBatch>(
                list, fetch,
                [&](size_t from, size_t to) {
                    for (size_t k = from; k < to; ++k) {
                        const uint32_t f = list[k];
                        if (f >= n)
                            continue;
                        const uint8_t now = topmostOf(sources, f);
                        const uint8_t was = r.top[f];
                        if (was != now)
                            moved.push_back({f, counted ? groupOf(*counted, f) : -2, now, was});
                    }
                    if (parts == 1) {
                        change(moved.data(), moved.size());
                        moved.clear();
                    }
                },
                begin, end);
        });
        if (parts == 1)
            continue;
        for (size_t part = 0; part < parts; ++part) {
            const std::vector<Moved>& moved = m_movedInPart[part];
            for (size_t from = 0; from < moved.size(); from += kBatch)
                change(moved.data() + from, std::min(kBatch, moved.size() - from));
        }
    }
    return true;
}

void LayerStack::prune() {
    std::erase_if(m_runs, [](const AreaRun& e) { return !e.used; });
    std::erase_if(m_colours, [](const ColourEntry& e) { return !e.used; });
    for (auto& e : m_runs)
        e.used = false;
    for (auto& e : m_colours)
        e.used = false;
}

}  // namespace mapcomponent
