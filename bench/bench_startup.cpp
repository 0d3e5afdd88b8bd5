// From opening a geography to using it, in the real main window: the time to the first map,
// the longest time the window does not answer meanwhile (and while the background work after
// the load runs), the first press on each slider, and a GeoPackage's load beside the same
// geography's shapefile.
#include <benchmark/benchmark.h>

#include "OffscreenBenchmarks.h"

#include <gdal_utils.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSizes.h"
#include "MSSlider.h"
#include "OgrSupport.h"
#include "ShapefileLoader.h"
#include "SilentDialogs.h"
#include "SyntheticGeography.h"
#include "VectorLoader.h"
#include "VeltanSliders.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The peak resident memory of the process so far, in MB.
double peakMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

// A timer that should fire every 2 ms: the longest gap between two of its firings is the
// longest time the event loop did not run, that is the window did not answer input.
class StallProbe {
public:
    StallProbe() {
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            m_longest = std::max(m_longest,
                                 std::chrono::duration<double, std::milli>(now - m_last).count());
            m_last = now;
        });
    }
    void start() {
        m_longest = 0;
        m_last = Clock::now();
        m_timer.start();
    }
    // The longest stall since start(), counting the time since the last firing too.
    double longest() const {
        return std::max(m_longest,
                        std::chrono::duration<double, std::milli>(Clock::now() - m_last).count());
    }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    double m_longest = 0;
};

void runEventsFor(double millis) {
    const Clock::time_point start = Clock::now();
    while (millisSince(start) < millis)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

QString syntheticShp(benchmark::State& state) {
    const size_t polygons = size_t(state.range(0));
    return writeSyntheticGeography(benchDataFolder(), QStringLiteral("synthetic_%1").arg(polygons),
                                   polygons, 6, 7);
}

veltan::MainWindowOptions optionsFor(SilentDialogs& dialogs, const QString& startPath) {
    veltan::MainWindowOptions options;
    options.programFolder = benchDataFolder() + "/no-default-geography";
    options.dialogs = &dialogs;
    options.startPath = startPath;
    return options;
}

// `veltan PATH`: the main window's load with the geography named at start, until the map is
// composed; then the window runs on for a while as the user would see it.
void BM_StartupToFirstMap(benchmark::State& state) {
    const QString shp = syntheticShp(state);
    std::vector<double> toMap, stallToMap, stallAfter;
    for (auto _ : state) {
        SilentDialogs dialogs;
        veltan::VeltanSliders window(optionsFor(dialogs, shp));
        window.resize(1280 / 0.7 + 40, 800 / 0.6 + 60);
        StallProbe probe;
        probe.start();
        const Clock::time_point start = Clock::now();
        window.Load(nullptr);
        QApplication::processEvents();  // the first paint of the map
        toMap.push_back(millisSince(start));
        stallToMap.push_back(probe.longest());
        if (window.geographyName.isEmpty()) {
            state.SkipWithError("the geography did not load");
            return;
        }
        // The background work after the load runs now; the window must keep answering.
        probe.start();
        runEventsFor(3000);
        stallAfter.push_back(probe.longest());
        state.SetIterationTime(toMap.back() / 1000);
    }
    state.counters["to_first_map_ms"] = *std::max_element(toMap.begin(), toMap.end());
    state.counters["longest_stall_to_map_ms"] =
        *std::max_element(stallToMap.begin(), stallToMap.end());
    state.counters["longest_stall_after_ms"] =
        *std::max_element(stallAfter.begin(), stallAfter.end());
    state.counters["peak_MB"] = peakMB();
}
BENCHMARK(BM_StartupToFirstMap)
    ->Apply(atBenchSizes)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The first press on each slider right after the geography is on screen (its focus
// handling, a field not pressed before), one thumb moved on two other rows before.
void BM_FirstPress(benchmark::State& state) {
    const QString shp = syntheticShp(state);
    std::vector<double> presses;
    for (auto _ : state) {
        SilentDialogs dialogs;
        veltan::VeltanSliders window(optionsFor(dialogs, QString()));
        window.resize(1280 / 0.7 + 40, 800 / 0.6 + 60);
        window.Load(nullptr);
        window.loadGeography(QFileInfo(shp).absolutePath(), QFileInfo(shp).completeBaseName());
        QApplication::processEvents();
        const int rows = int(window.fieldList.size());
        for (int row = 0; row < rows; ++row) {
            const Clock::time_point start = Clock::now();
            window.dynamicQuery().focusHandling(row);
            presses.push_back(millisSince(start));
            // The user moves it a little before pressing the next one.
            msslider::MSSlider* slider = window.MSSlider1.at(size_t(row));
            slider->setValue(1, 2, 50);
            slider->setTouched(true);
            window.dynamicQuery().scrollHandling(row);
        }
        state.SetIterationTime(presses.empty() ? 0 : presses.back() / 1000);
    }
    std::sort(presses.begin(), presses.end());
    if (presses.empty())
        return;
    state.counters["fields"] = double(presses.size());
    state.counters["press_p50_ms"] = presses[presses.size() / 2];
    state.counters["press_p95_ms"] =
        presses[std::min(presses.size() - 1, presses.size() * 95 / 100)];
    state.counters["press_max_ms"] = presses.back();
}
BENCHMARK(BM_FirstPress)
    ->Apply(atBenchSizes)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The synthetic geography written once as a GeoPackage beside its shapefile.
QString syntheticGpkg(benchmark::State& state) {
    const QString shp = syntheticShp(state);
    const QString gpkg = QFileInfo(shp).absolutePath() + "/" + QFileInfo(shp).completeBaseName() +
                         QStringLiteral(".gpkg");
    if (QFileInfo(gpkg).isFile())
        return gpkg;
    mapcomponent::registerGdalDrivers();
    const QString part = gpkg + QStringLiteral(".part");
    QFile::remove(part);
    GDALDatasetH source =
        GDALOpenEx(shp.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    const char* args[] = {"-f", "GPKG", "-nln", "synthetic", nullptr};
    GDALVectorTranslateOptions* options =
        GDALVectorTranslateOptionsNew(const_cast<char**>(args), nullptr);
    int failed = 0;
    GDALDatasetH written =
        GDALVectorTranslate(part.toUtf8().constData(), nullptr, 1, &source, options, &failed);
    GDALVectorTranslateOptionsFree(options);
    if (written)
        GDALClose(written);
    GDALClose(source);
    if (failed || !written)
        return {};
    QFile::rename(part, gpkg);
    return gpkg;
}

void BM_LoadGeoPackage(benchmark::State& state) {
    const QString gpkg = syntheticGpkg(state);
    if (gpkg.isEmpty()) {
        state.SkipWithError("cannot write the GeoPackage");
        return;
    }
    for (auto _ : state) {
        auto dataset = mapcomponent::loadVectorLayer(gpkg, QString());
        benchmark::DoNotOptimize(dataset);
    }
}
BENCHMARK(BM_LoadGeoPackage)->Apply(atBenchSizes)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same geography from its shapefile, beside the GeoPackage.
void BM_LoadShapefileBeside(benchmark::State& state) {
    const QString shp = syntheticShp(state);
    for (auto _ : state) {
        auto dataset = mapcomponent::loadShapefile(shp);
        benchmark::DoNotOptimize(dataset);
    }
}
BENCHMARK(BM_LoadShapefileBeside)
    ->Apply(atBenchSizes)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return runOffscreenBenchmarks(argc, argv);
}
