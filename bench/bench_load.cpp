// Loading a large geography: time, and memory against the size of the files read.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fstream>
#include <string>

#include <ogrsf_frmts.h>

#include "BenchSizes.h"
#include "DataConnection.h"
#include "DbfReader.h"
#include "OgrSupport.h"
#include "ShpReader.h"
#include "SyntheticGeography.h"

namespace {

// A line of /proc/self/status in bytes ("VmRSS", "VmHWM").
double statusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stod(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

// Makes the kernel forget the peak so far, so the next peak is the load's own.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// CPU seconds of all the process's threads so far.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double fileBytes(const QString& shp) {
    const QString base = shp.left(shp.size() - 4);
    return double(QFileInfo(shp).size() + QFileInfo(base + ".dbf").size());
}

// Loads `shp` once per iteration: time, CPU of all threads, and the peak against the files.
void timeLoads(benchmark::State& state, const QString& shp) {
    // GDAL's first use (driver registration and the like) is no part of a load.
    mapcomponent::loadShapefile(
        writeSyntheticGeography(benchDataFolder(), QStringLiteral("synthetic_1000"), 1000, 6, 7));
    double peakGrowth = 0;
    double datasetBytes = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double before = statusBytes("VmRSS");
        resetPeak();
        const double cpuBefore = processCpuSeconds();
        state.ResumeTiming();

        auto dataset = mapcomponent::loadShapefile(shp);
        benchmark::DoNotOptimize(dataset);

        state.PauseTiming();
        cpuSeconds += processCpuSeconds() - cpuBefore;
        peakGrowth = std::max(peakGrowth, statusBytes("VmHWM") - before);
        datasetBytes = double(dataset->memoryBytes());
        dataset.reset();
        state.ResumeTiming();
    }
    const double files = fileBytes(shp);
    state.counters["files_MB"] = files / 1e6;
    state.counters["dataset_MB"] = datasetBytes / 1e6;
    state.counters["peak_rss_growth_MB"] = peakGrowth / 1e6;
    state.counters["peak_per_file_byte"] = peakGrowth / files;
    // Both threads together: on an idle 2-core machine the wall time is about half of this
    // when the two halves are balanced.
    state.counters["all_threads_cpu_ms"] = cpuSeconds * 1000 / double(state.iterations());
}

QString syntheticShp(benchmark::State& state) {
    const size_t polygons = size_t(state.range(0));
    return writeSyntheticGeography(benchDataFolder(), QStringLiteral("synthetic_%1").arg(polygons),
                                   polygons, 6, 7);
}

void BM_LoadShapefile(benchmark::State& state) {
    timeLoads(state, syntheticShp(state));
}

// The same geography with every hundredth record marked deleted in its .dbf (a copy of it; the
// other files are linked): those records are left out of the dataset, which must not take a
// second copy of the dataset to do.
void BM_LoadWithDeletedRecords(benchmark::State& state) {
    const QString shp = syntheticShp(state);
    const QFileInfo source(shp);
    const QString base = source.completeBaseName();
    const QString folder = source.absolutePath() + QStringLiteral("_deleted");
    const QString dbf = folder + "/" + base + ".dbf";
    QDir().mkpath(folder);
    for (const char* ext : {"shp", "shx", "prj"})
        QFile::link(source.absolutePath() + "/" + base + "." + ext,
                    folder + "/" + base + "." + ext);
    if (QFileInfo(dbf).size() != QFileInfo(source.absolutePath() + "/" + base + ".dbf").size()) {
        QFile in(source.absolutePath() + "/" + base + ".dbf");
        QFile out(dbf + ".part");
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot copy the .dbf");
            return;
        }
        QByteArray bytes = in.readAll();
        const auto* h = reinterpret_cast<const unsigned char*>(bytes.constData());
        const qsizetype headerLength = h[8] | (h[9] << 8), recordLength = h[10] | (h[11] << 8);
        for (qsizetype at = headerLength; at + recordLength <= bytes.size();
             at += 100 * recordLength)
            bytes[at] = '*';
        out.write(bytes);
        out.close();
        QFile::remove(dbf);
        QFile::rename(dbf + ".part", dbf);
    }
    timeLoads(state, folder + "/" + base + ".shp");
}

BENCHMARK(BM_LoadShapefile)->Apply(atBenchSizes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadWithDeletedRecords)
    ->Apply(atBenchSizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The two readers a load runs, each on its own, to see which of them a change helped.

template <typename Read>
void timeReader(benchmark::State& state, Read read) {
    double cpuSeconds = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        read();
        cpuSeconds += processCpuSeconds() - cpuBefore;
    }
    state.counters["all_threads_cpu_ms"] = cpuSeconds * 1000 / double(state.iterations());
}

void BM_ReadShp(benchmark::State& state) {
    const QString shp = syntheticShp(state);
    const QString shx = shp.left(shp.size() - 4) + ".shx";
    timeReader(state, [&] {
        auto geometry = mapcomponent::readShp(shp, shx, QStringLiteral("bench"));
        benchmark::DoNotOptimize(geometry);
    });
}

void BM_ReadDbf(benchmark::State& state) {
    const QString shp = syntheticShp(state);
    static const char* const kDrivers[] = {"ESRI Shapefile", nullptr};
    const auto opened = mapcomponent::openVector(shp, kDrivers);
    const mapcomponent::DbfSchema schema = mapcomponent::dbfSchemaOf(*opened->GetLayer(0));
    const QString dbf = shp.left(shp.size() - 4) + ".dbf";
    timeReader(state, [&] {
        auto table = mapcomponent::readDbf(dbf, schema.fields, schema.encoding, nullptr);
        benchmark::DoNotOptimize(table);
    });
}

BENCHMARK(BM_ReadShp)->Apply(atBenchSizes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadDbf)->Apply(atBenchSizes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
