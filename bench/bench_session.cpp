// A session run without a window, against loading its geography alone: --count reads the
// geography, applies the session's filters and counts; --export writes the passing areas.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include "DataConnection.h"
#include "FeatureExport.h"
#include "Headless.h"
#include "MapLayer.h"
#include "Session.h"
#include "ShapefileLoader.h"
#include "SyntheticGeography.h"

namespace {

QString syntheticShp(size_t polygons) {
    return writeSyntheticGeography(benchDataFolder(), QStringLiteral("synthetic_%1").arg(polygons),
                                   polygons, 6, 7);
}

// A session over the synthetic geography: three moved sliders, one with two ranges, one field
// with missing values; about a third of the areas pass.
QString sessionFor(const QString& shp, const QString& folder) {
    const QString path = folder + QStringLiteral("/bench.veltan");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QStringLiteral(R"({"veltan_session": 1, "geography": {"path": "%1"},
            "filters": [{"field": "A0", "ranges": [[100, 700]]},
                        {"field": "A2", "ranges": [[-1000, 400], [600, 900]]},
                        {"field": "A5", "ranges": [[-1e300, 1e300]]}]})")
                       .arg(shp)
                       .toUtf8());
    return path;
}

// Reading the geography as the run without a window reads it.
void BM_LoadGeography(benchmark::State& state) {
    const QFileInfo shp(syntheticShp(size_t(state.range(0))));
    for (auto _ : state) {
        mapcomponent::DataConnection connection;
        connection.Database = shp.absolutePath();
        connection.Connect();
        benchmark::DoNotOptimize(connection.FindGeoDataset(shp.completeBaseName()).get());
    }
}

void BM_HeadlessCount(benchmark::State& state) {
    const QString shp = syntheticShp(size_t(state.range(0)));
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/veltan-session-XXXXXX"));
    const QString session = sessionFor(shp, dir.path());
    for (auto _ : state) {
        QString out, err;
        QTextStream o(&out), e(&err);
        if (veltan::runHeadless({QStringLiteral("--count"), session}, o, e) != 0)
            state.SkipWithError(err.toUtf8().constData());
        benchmark::DoNotOptimize(out.size());
    }
}

void BM_HeadlessExportGeoPackage(benchmark::State& state) {
    const QString shp = syntheticShp(size_t(state.range(0)));
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/veltan-session-XXXXXX"));
    const QString session = sessionFor(shp, dir.path());
    const QString out = dir.path() + QStringLiteral("/out.gpkg");
    for (auto _ : state) {
        QString text, err;
        QTextStream o(&text), e(&err);
        if (veltan::runHeadless({QStringLiteral("--export"), out, session}, o, e) != 0)
            state.SkipWithError(err.toUtf8().constData());
    }
}

// The window's export of the same session's passing areas: the geography is loaded and the
// filters set already, as they are in the window; only the writing is timed.
void BM_WindowExportGeoPackage(benchmark::State& state) {
    const QString shp = syntheticShp(size_t(state.range(0)));
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/veltan-session-XXXXXX"));
    veltan::SessionFile session;
    QString error;
    if (!veltan::readSessionFile(sessionFor(shp, dir.path()), session, &error)) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    mapcomponent::MapLayer layer(mapcomponent::loadShapefile(shp));
    layer.setFilterExpression(veltan::rangeFilterExpression(session.filters));
    const mapcomponent::Recordset records = layer.Records();
    const QString out = dir.path() + QStringLiteral("/out.gpkg");
    for (auto _ : state) {
        const auto result = mapcomponent::exportFeatures(records, layer.GeoDataset()->name, out,
                                                         mapcomponent::ExportFormat::GeoPackage, {},
                                                         QStringLiteral("note"));
        benchmark::DoNotOptimize(result.written);
    }
    state.counters["areas"] = double(records.count());
}

BENCHMARK(BM_LoadGeography)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessCount)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessExportGeoPackage)
    ->Arg(1000000)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_WindowExportGeoPackage)
    ->Arg(1000000)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

// No window and no display, as a script runs it.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
