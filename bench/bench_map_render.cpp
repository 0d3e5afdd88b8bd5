// How fast the map follows a dynamic query: a geography of 100k or 1M areas shown as the
// query layer over the base layer (one dataset) in a 1280 x 800 map.
//
//   FirstRaster     a new view: every polygon through the painter once, then composed (timed
//                   to the picture of the view, made on another thread from 200k areas on)
//   ZoomStep        zooming in and out by a fifth: a new view each step
//   FilterToggle    both filters switch between two settings already evaluated once
//                   (what the map itself costs per movement), then redraw from layer 1
//   DragStep        both filters get a bound never seen before (one column scan each), then
//                   redraw from layer 1: one pointer movement of a slider drag
//   DragStepWithSelection  the same with 40 or so selected areas highlighted after layer 0
//   LooksChange     the query layer's colour changes: the whole frame recoloured
//   Recompose       redraw with nothing changed: the floor of a redraw
#include <benchmark/benchmark.h>

#include "OffscreenBenchmarks.h"

#include <QApplication>
#include <cmath>
#include <map>
#include <memory>
#include <random>

#include "BenchSizes.h"
#include "Map.h"
#include "MapLayer.h"

using namespace mapcomponent;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// A tiling of jittered quadrilaterals, like a geography of counties: neighbours share their
// corners, so every pixel belongs to exactly one area.
GeoDatasetPtr syntheticGeography(int features) {
    const int columns = int(std::ceil(std::sqrt(double(features) * kWidth / kHeight)));
    const int rows = (features + columns - 1) / columns;
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3), value(0, 1000);
    std::vector<double> cx((columns + 1) * (rows + 1)), cy(cx.size());
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c) {
            const bool inner = r > 0 && c > 0 && r < rows && c < columns;
            cx[size_t(r * (columns + 1) + c)] = c + (inner ? jitter(rng) : 0);
            cy[size_t(r * (columns + 1) + c)] = r + (inner ? jitter(rng) : 0);
        }
    auto ds = std::make_shared<GeoDataset>();
    ds->name = QStringLiteral("synthetic");
    Geometry& g = ds->geometry;
    g.kind = GeometryKind::Polygon;
    g.xy.reserve(size_t(features) * 10);
    g.partStart.reserve(size_t(features) + 1);
    g.partStart.push_back(0);
    g.featurePartStart.push_back(0);
    auto table = std::make_shared<AttributeTable>();
    table->columns.emplace_back(QStringLiteral("POP"), TypeDouble);
    table->columns.emplace_back(QStringLiteral("INCOME"), TypeDouble);
    for (Column& column : table->columns)
        column.reserve(size_t(features));
    for (int f = 0; f < features; ++f) {
        const int r = f / columns, c = f % columns;
        const size_t corners[5] = {
            size_t(r * (columns + 1) + c), size_t((r + 1) * (columns + 1) + c),
            size_t((r + 1) * (columns + 1) + c + 1), size_t(r * (columns + 1) + c + 1),
            size_t(r * (columns + 1) + c)};
        Rectangle bounds = Rectangle::empty();
        for (size_t k : corners) {
            g.xy.push_back(cx[k]);
            g.xy.push_back(cy[k]);
            bounds.expandBy({cx[k], cy[k], cx[k], cy[k]});
        }
        g.partStart.push_back(uint32_t(g.xy.size() / 2));
        g.featurePartStart.push_back(uint32_t(g.partStart.size() - 1));
        g.bounds.push_back(bounds);
        g.extent.expandBy(bounds);
        for (Column& column : table->columns)
            column.appendNumber(value(rng));
    }
    table->rowCount = size_t(features);
    ds->attributes = table;
    return ds;
}

// One map per size, made on first use: building a million polygons takes a while.
struct Scene {
    std::unique_ptr<Map> map;
    MapLayerPtr query, base;
};

Scene& scene(int features) {
    static std::map<int, Scene> scenes;
    Scene& s = scenes[features];
    if (!s.map) {
        const GeoDatasetPtr ds = syntheticGeography(features);
        s.map = std::make_unique<Map>();
        s.map->resize(kWidth, kHeight);
        s.base = std::make_shared<MapLayer>(ds);
        s.base->Name = QStringLiteral("synthetic1");
        s.base->symbol.colour = 0x00404040;
        s.query = std::make_shared<MapLayer>(ds);
        s.query->symbol.colour = 0x000080FF;
        s.map->addLayer(s.base);
        s.map->addLayer(s.query);
        s.map->Refresh();
        s.map->waitForPicture();
    }
    return s;
}

void setBounds(Scene& s, double low, double high) {
    const QString lo = QString::number(low, 'g', 15), hi = QString::number(high, 'g', 15);
    s.query->setFilterExpression(QStringLiteral("( %1 >= POP and POP >= %2 )").arg(hi, lo));
    s.base->setFilterExpression(QStringLiteral("( %1 < POP or POP < %2 )").arg(hi, lo));
}

void FirstRaster(benchmark::State& state) {
    Scene& s = scene(int(state.range(0)));
    const Rectangle full = s.map->fullExtent();
    Rectangle other = full;
    other.ScaleRectangle(0.999);
    bool flip = false;
    const uint64_t before = s.map->rasterisationCount();
    for (auto _ : state) {
        s.map->setExtent((flip = !flip) ? other : full);
        s.map->Refresh();
        s.map->waitForPicture();
        benchmark::DoNotOptimize(s.map->picture().constBits());
    }
    state.counters["rasters"] = double(s.map->rasterisationCount() - before);
    s.map->setExtent(full);
    s.map->Refresh();
    s.map->waitForPicture();
}

// Zooming in and out by the toolbar's factor about the centre: each step a view never drawn
// before at that position, so every polygon goes through the painter again.
void ZoomStep(benchmark::State& state) {
    Scene& s = scene(int(state.range(0)));
    const Rectangle full = s.map->fullExtent();
    Rectangle view = full;
    int step = 0;
    for (auto _ : state) {
        view.ScaleRectangle(step++ % 8 < 4 ? 0.8 : 1.25);
        s.map->setExtent(view);
        s.map->Refresh();
        s.map->waitForPicture();
        benchmark::DoNotOptimize(s.map->picture().constBits());
    }
    s.map->setExtent(full);
    s.map->Refresh();
    s.map->waitForPicture();
}

void FilterToggle(benchmark::State& state) {
    Scene& s = scene(int(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        setBounds(s, -1000, flip ? 400 : 410);
        s.map->redrawFromLayer(1);
        benchmark::DoNotOptimize(s.map->picture().constBits());
    }
}

void DragStep(benchmark::State& state) {
    Scene& s = scene(int(state.range(0)));
    const uint64_t before = s.map->rasterisationCount();
    double high = 100;
    for (auto _ : state) {
        high += 0.001;  // a new bound every time: no memoised result to fall back on
        setBounds(s, -1000, high);
        s.map->redrawFromLayer(1);
        benchmark::DoNotOptimize(s.map->picture().constBits());
    }
    state.counters["rasters"] = double(s.map->rasterisationCount() - before);
}

// Both filters step and 40 selected areas are highlighted after layer 0, as while a selection
// is shown: the highlight works on a copy of the picture, so the renderer's stays clean.
void DragStepWithSelection(benchmark::State& state) {
    Scene& s = scene(int(state.range(0)));
    Symbol highlight;
    highlight.colour = 0x00FF0000;
    highlight.outline = false;
    highlight.style = 10;
    const Point c = s.map->fullExtent().centre();
    const Recordset selected = s.query->SearchShape({c.x - 3, c.y + 3, c.x + 3, c.y - 3}, 6, {});
    const auto connection = QObject::connect(s.map.get(), &Map::afterLayerDraw, [&](int index) {
        if (index == 0)
            s.map->drawRecordset(selected, highlight);
    });
    double high = 200;
    for (auto _ : state) {
        high += 0.001;
        setBounds(s, -1000, high);
        s.map->redrawFromLayer(1);
        benchmark::DoNotOptimize(s.map->picture().constBits());
    }
    QObject::disconnect(connection);
    state.counters["selected"] = selected.count();
}

// The query layer's colour toggles: every feature's colour is looked up again and the whole
// frame recoloured, the cost of a redraw that cannot be narrowed to the changed features.
void LooksChange(benchmark::State& state) {
    Scene& s = scene(int(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        s.query->symbol.colour = (flip = !flip) ? 0x000080FF : 0x000090FF;
        s.map->redrawFromLayer(0);
        benchmark::DoNotOptimize(s.map->picture().constBits());
    }
    s.query->symbol.colour = 0x000080FF;
}

void Recompose(benchmark::State& state) {
    Scene& s = scene(int(state.range(0)));
    for (auto _ : state) {
        s.map->redrawFromLayer(1);
        benchmark::DoNotOptimize(s.map->picture().constBits());
    }
}

BENCHMARK(FirstRaster)->Apply(atBenchSizes)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(ZoomStep)->Apply(atBenchSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(FilterToggle)->Apply(atBenchSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(DragStep)->Apply(atBenchSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(DragStepWithSelection)->Apply(atBenchSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(LooksChange)->Apply(atBenchSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(Recompose)->Apply(atBenchSizes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return runOffscreenBenchmarks(argc, argv);
}
