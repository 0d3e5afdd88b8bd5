// The data side of one slider movement: a filter of fixed terms and one changed term, the
// sorted search made at the press, and a rectangle search.
#include <benchmark/benchmark.h>

#include "MapLayer.h"
#include "SyntheticGeography.h"

namespace {

// Loads the layer anew on each call; benchmarks call it before their timing loop, so neither
// writing nor loading the geography is measured.
std::shared_ptr<mapcomponent::MapLayer> syntheticLayer(size_t polygons) {
    const QString shp = writeSyntheticGeography(
        benchDataFolder(), QStringLiteral("synthetic_%1").arg(polygons), polygons, 6, 7);
    return std::make_shared<mapcomponent::MapLayer>(mapcomponent::loadShapefile(shp));
}

const QString kFixed = "( 700 >= A0 and A0 >= 100 ) and ( 60000 >= A1 and A1 >= 40000 )";

// The upper bound falls by one per step, from 999 at step 1 to 101 at step 899, and returns to
// 1000 at step 900. Consecutive filters therefore differ in this term alone.
QString draggedTerm(int step) {
    return QStringLiteral("( %1 >= A2 and A2 >= -1000 )").arg(1000 - step % 900);
}

// Every movement: the query layer's "inside" filter and the base layer's "outside" one.
void BM_FilterMovement(benchmark::State& state) {
    auto layer = syntheticLayer(size_t(state.range(0)));
    // Built on the first layer's dataset, so both filters work over the same geography.
    mapcomponent::MapLayer base(layer->GeoDataset());
    int step = 0;
    for (auto _ : state) {
        ++step;
        layer->setFilterExpression(kFixed + " and " + draggedTerm(step));
        // The exact negation of the filter above: each comparison is reversed and each "and"
        // becomes "or". Both take the bound from the same step, so a change to kFixed or
        // draggedTerm has to be repeated here.
        base.setFilterExpression(QStringLiteral("( 700 < A0 or A0 < 100 ) or ( 60000 < A1 or A1 < "
                                                "40000 ) or ( %1 < A2 or A2 < -1000 )")
                                     .arg(1000 - step % 900));
        benchmark::DoNotOptimize(layer->passing().data());
    }
}

// Three fresh conditions: no memo to help.
void BM_FilterFullScan(benchmark::State& state) {
    auto layer = syntheticLayer(size_t(state.range(0)));
    int step = 0;
    for (auto _ : state) {
        ++step;
        // The step enters all three terms, so none keeps its text between iterations: step 1 asks
        // for A0 >= 1, A1 <= 60001 and A2 <= 1.
        layer->setFilterExpression(QStringLiteral("A0 >= %1 and A1 <= %2 and A2 <= %3")
                                       .arg(step)
                                       .arg(60000 + step)
                                       .arg(step));
        benchmark::DoNotOptimize(layer->passing().data());
    }
}

void BM_SortedSearch(benchmark::State& state) {
    auto layer = syntheticLayer(size_t(state.range(0)));
    // Set once before the loop, so that only the ordered search is timed.
    layer->setFilterExpression(kFixed);
    for (auto _ : state) {
        const auto records = layer->SearchExpression("'' = '' ORDER BY A2");
        benchmark::DoNotOptimize(records.count());
    }
}

void BM_Records(benchmark::State& state) {
    auto layer = syntheticLayer(size_t(state.range(0)));
    int step = 0;
    for (auto _ : state) {
        // The changed filter is part of the measured time, together with collecting the records
        // and their statistics.
        layer->setFilterExpression(kFixed + " and " + draggedTerm(++step));
        benchmark::DoNotOptimize(layer->Records().CalculateStatistics("A3").Max);
    }
}

void BM_RectangleSearch(benchmark::State& state) {
    auto layer = syntheticLayer(size_t(state.range(0)));
    layer->SearchShape({0, 1, 1, 0}, 6, "");  // the index is built once, outside the timing
    double x = 0;
    for (auto _ : state) {
        // Moves the rectangle by 7.3 each time, up to 204.4, then starts again at 0, so successive
        // searches cover different places.
        x = x > 200 ? 0 : x + 7.3;
        benchmark::DoNotOptimize(layer->SearchShape({x, x + 20, x + 20, x}, 6, "").count());
    }
}

// Each Arg is the polygon count that the functions read as state.range(0).
BENCHMARK(BM_FilterMovement)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterFullScan)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedSearch)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Records)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RectangleSearch)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
