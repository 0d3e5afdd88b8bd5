// One scroll event of a slider drag, end to end in the real main window: both layer filters
// set, the map recomposed for a 1280 x 800 view, the label written and the plot updated.
// A scripted 300-movement drag of one thumb runs with two other sliders moved, with the
// distributions behind the sliders hidden (as at first start) and shown. A change of colour
// classes (File > Colour Classes) is timed on its own: its breaks alone, and end to end.
#include <benchmark/benchmark.h>

#include "OffscreenBenchmarks.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

#include "BenchSizes.h"
#include "BenchWindow.h"
#include "ColourClasses.h"

namespace {

void scrollEvents(benchmark::State& state, bool distributions) {
    const size_t polygons = size_t(state.range(0));
    const std::unique_ptr<BenchWindow> scene = openBenchWindow(polygons);
    veltan::VeltanSliders& window = *scene->window;
    if (window.fieldList.size() < 3) {
        state.SkipWithError("synthetic geography has too few fields");
        return;
    }
    window.setDistributionsShown(distributions);
    placeThumbs(window, 1, 10, 50);
    placeThumbs(window, 2, 5, 55);
    const int dragged = 0;
    placeThumbs(window, dragged, 0, 60);
    window.dynamicQuery().focusHandling(dragged);

    // The machine is shared, so wall time waits for other programs; the GUI thread's own CPU
    // time is reported beside it.
    std::vector<double> millis;
    std::vector<double> cpuMillis;
    int step = 0;
    for (auto _ : state) {
        // The high thumb walks down to 20 and back up, one unit per movement.
        const int phase = step++ % 80;
        const int hi = phase < 40 ? 60 - phase : 20 + (phase - 40);
        window.MSSlider1[dragged]->setValue(1, 2, hi);
        const double cpuStart = threadCpuMillis();
        const auto start = std::chrono::steady_clock::now();
        window.dynamicQuery().scrollHandling(dragged);
        const auto end = std::chrono::steady_clock::now();
        cpuMillis.push_back(threadCpuMillis() - cpuStart);
        const double seconds = std::chrono::duration<double>(end - start).count();
        millis.push_back(seconds * 1000);
        state.SetIterationTime(seconds);
    }
    // The first movement after the press also sets up what later ones reuse.
    state.counters["max_after_first_ms"] =
        millis.size() > 1 ? *std::max_element(millis.begin() + 1, millis.end()) : 0.0;
    state.counters["cpu_max_after_first_ms"] =
        cpuMillis.size() > 1 ? *std::max_element(cpuMillis.begin() + 1, cpuMillis.end()) : 0.0;
    reportPercentiles(state, millis);
    reportPercentiles(state, cpuMillis, "cpu_");
    state.counters["passing"] = double(window.Map1->layer(0)->Records().count());
    // The choice is remembered: the next run starts as the program does at first start.
    window.setDistributionsShown(false);
}

void BM_ScrollEvent(benchmark::State& state) {
    scrollEvents(state, false);
}
void BM_ScrollEventDistributions(benchmark::State& state) {
    scrollEvents(state, true);
}

BENCHMARK(BM_ScrollEvent)
    ->Apply(atBenchSizes)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollEventDistributions)
    ->Apply(atBenchSizes)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The breaks of a class method over every area of a field: the values in the order the engine
// keeps, then the method (arg 1: 0 equal interval, 1 quantile, 2 natural breaks).
void BM_ColourClassBreaks(benchmark::State& state) {
    const size_t polygons = size_t(state.range(0));
    const auto method = mapcomponent::ClassMethod(state.range(1));
    const QString folder = QDir::tempPath() + "/veltan-bench";
    const QString name = QStringLiteral("synthetic_%1").arg(polygons);
    const QString shp = writeSyntheticGeography(folder, name, polygons, 6, 7);
    SilentDialogs dialogs;
    veltan::MainWindowOptions options;
    options.programFolder = folder + "/no-default-geography";
    options.dialogs = &dialogs;
    veltan::VeltanSliders window(options);
    window.Load(nullptr);
    window.loadGeography(QFileInfo(shp).absolutePath(), name);
    const auto layer = window.Map1->layer(0);
    const auto& table = *layer->data()->attributes;
    const int column = table.fieldIndex(window.fieldList.at(0));
    const auto& values = table.columns[size_t(column)];
    layer->data()->engine->sortedRows(column);
    for (auto _ : state) {
        const auto order = layer->data()->engine->sortedRows(column);
        std::vector<double> sorted;
        sorted.reserve(order->size());
        for (uint32_t r : *order)
            if (!values.isNull(r) && !std::isnan(values.number(r)))
                sorted.push_back(values.number(r));
        benchmark::DoNotOptimize(mapcomponent::classBreaks(method, sorted, 5));
    }
}
BENCHMARK(BM_ColourClassBreaks)
    ->ArgsProduct({benchSizes(), {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// A change of colour classes in the window, end to end: the breaks over every area, the
// renderer's classes, the legend with its counts and the map drawn again (arg 1: the method
// changed to; each iteration changes from the method before it in the cycle).
void BM_ColourClassChange(benchmark::State& state) {
    const std::unique_ptr<BenchWindow> scene = openBenchWindow(size_t(state.range(0)));
    veltan::VeltanSliders& window = *scene->window;
    const auto to = mapcomponent::ClassMethod(state.range(1));
    const auto from = mapcomponent::ClassMethod((state.range(1) + 2) % 3);
    window.colorby->setCurrentIndex(1);
    window.colorbyClick();
    QApplication::processEvents();
    window.Map1->waitForPicture();
    std::vector<double> millis;
    std::vector<double> cpuMillis;
    for (auto _ : state) {
        state.PauseTiming();
        window.setColourClassMethod(from);
        QApplication::processEvents();
        window.Map1->waitForPicture();
        state.ResumeTiming();
        const double cpuStart = threadCpuMillis();
        const auto start = std::chrono::steady_clock::now();
        window.setColourClassMethod(to);
        QApplication::processEvents();
        window.Map1->waitForPicture();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuMillis.push_back(threadCpuMillis() - cpuStart);
        millis.push_back(seconds * 1000);
        state.SetIterationTime(seconds);
    }
    reportPercentiles(state, millis);
    reportPercentiles(state, cpuMillis, "cpu_");
    // The choice is remembered: the next run starts as the program does at first start.
    window.setColourClassMethod(mapcomponent::ClassMethod::EqualInterval);
}
BENCHMARK(BM_ColourClassChange)
    ->ArgsProduct({benchSizes(), {0, 1, 2}})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return runOffscreenBenchmarks(argc, argv);
}
