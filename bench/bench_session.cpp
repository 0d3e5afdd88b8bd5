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
#include "Headless.h"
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
