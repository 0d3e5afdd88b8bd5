// What the pass count adds to a slider movement, and the export of the passing areas.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include "Dialogs.h"
#include "FeatureExport.h"
#include "MapLayer.h"
#include "OffscreenBenchmarks.h"
#include "PassCount.h"
#include "SyntheticGeography.h"

namespace {

std::shared_ptr<mapcomponent::MapLayer> syntheticLayer(size_t polygons) {
    const QString shp = writeSyntheticGeography(
        benchDataFolder(), QStringLiteral("synthetic_%1").arg(polygons), polygons, 6, 7);
    return std::make_shared<mapcomponent::MapLayer>(mapcomponent::loadShapefile(shp));
}

// A5 has nulls: the count also says how many areas are missing.
QString movementFilter(int step) {
    return QStringLiteral(
               "( 700 >= A0 and A0 >= 100 ) and ( 1e300 >= A5 and A5 >= -1e300 ) and "
               "( %1 >= A2 and A2 >= -1000 )")
        .arg(1000 - step % 900);
}

// One movement's filter, with the count (Arg 1) or without it (Arg 0).
void BM_MovementCount(benchmark::State& state) {
    auto layer = syntheticLayer(size_t(state.range(0)));
    const bool withCount = state.range(1) != 0;
    veltan::PassCounter counter;
    int step = 0;
    for (auto _ : state) {
        layer->setFilterExpression(movementFilter(++step));
        if (withCount)
            benchmark::DoNotOptimize(counter.count(*layer).passing);
        benchmark::DoNotOptimize(layer->passing().data());
    }
}

// The count alone, after the filter changed.
void BM_CountOnly(benchmark::State& state) {
    auto layer = syntheticLayer(size_t(state.range(0)));
    veltan::PassCounter counter;
    layer->setFilterExpression(movementFilter(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(counter.count(*layer).passing);
}

// Every area passing, written to a GeoPackage with its spatial index, behind the progress
// dialog the user sees (offscreen; Arg 1) or with nothing shown (Arg 0).
void BM_ExportGeoPackage(benchmark::State& state) {
    auto layer = syntheticLayer(size_t(state.range(0)));
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/veltan-export-XXXXXX"));
    const mapcomponent::Recordset records = layer->Records();
    veltan::QtDialogs dialogs(nullptr);
    const bool withDialog = state.range(1) != 0;
    for (auto _ : state) {
        const auto progress = dialogs.progress(QStringLiteral("Exporting..."),
                                               QStringLiteral("Veltan"), qint64(records.count()));
        const auto result = mapcomponent::exportFeatures(
            records, QStringLiteral("passing"), dir.path() + QStringLiteral("/out.gpkg"),
            mapcomponent::ExportFormat::GeoPackage,
            [&](size_t done, size_t) { return !withDialog || progress->advance(qint64(done)); });
        benchmark::DoNotOptimize(result.written);
    }
}

BENCHMARK(BM_MovementCount)->Args({1000000, 0})->Args({1000000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountOnly)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExportGeoPackage)
    ->ArgNames({"areas", "dialog"})
    ->Args({100000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->MeasureProcessCPUTime()  // the rows are written by a thread of the export's own
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    return runOffscreenBenchmarks(argc, argv);
}
