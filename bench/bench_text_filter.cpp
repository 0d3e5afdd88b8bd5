// One tick in the text filter dialog, end to end in the real main window: the value list
// rewritten, both layer filters set (with two sliders moved), the map recomposed for a
// 1280 x 800 view and the plot updated. NAME holds a distinct value per area, so a million
// areas have a million values to tick from; the filter holds 1, 1k or 10k ticked values and
// each iteration ticks or unticks one more.
#include <benchmark/benchmark.h>

#include "OffscreenBenchmarks.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <vector>

#include "BenchSizes.h"
#include "BenchWindow.h"

namespace {

void BM_TextFilterTick(benchmark::State& state) {
    const size_t polygons = size_t(state.range(0));
    const int ticked = int(state.range(1));
    const std::unique_ptr<BenchWindow> scene = openBenchWindow(polygons);
    veltan::VeltanSliders& window = *scene->window;
    if (window.fieldList.size() < 3) {
        state.SkipWithError("synthetic geography has too few fields");
        return;
    }
    placeThumbs(window, 1, 10, 50);
    placeThumbs(window, 2, 5, 55);
    window.dynamicQuery().focusHandling(2);
    // The values ticked: every 7th area's name, so they lie all over the table.
    QStringList values;
    for (int i = 0; i < ticked; ++i)
        values << QStringLiteral("P%1").arg(size_t(i) * 7 % polygons);
    // The first filter also codes the column by its values (once per geography), as opening
    // the dialog does.
    window.dynamicQuery().setTextFilter("NAME", values);
    QApplication::processEvents();

    std::vector<double> millis;
    std::vector<double> cpuMillis;
    int step = 0;
    for (auto _ : state) {
        // Tick one more value, untick it the next time.
        QStringList now = values;
        if (step++ % 2 == 0)
            now << QStringLiteral("P%1").arg((size_t(step) * 7919 + 3) % polygons);
        const double cpuStart = threadCpuMillis();
        const auto start = std::chrono::steady_clock::now();
        window.dynamicQuery().setTextFilter("NAME", now);
        QApplication::processEvents();  // the map and plot painted, as a movement's are
        const auto end = std::chrono::steady_clock::now();
        cpuMillis.push_back(threadCpuMillis() - cpuStart);
        const double seconds = std::chrono::duration<double>(end - start).count();
        millis.push_back(seconds * 1000);
        state.SetIterationTime(seconds);
    }
    state.counters["mean_ms"] = std::accumulate(millis.begin(), millis.end(), 0.0) / millis.size();
    reportPercentiles(state, millis);
    reportPercentiles(state, cpuMillis, "cpu_");
    state.counters["passing"] = double(window.Map1->layer(0)->Records().count());
}

void textFilterArgs(benchmark::internal::Benchmark* b) {
    for (const int64_t n : benchSizes())
        for (const int64_t ticked : {1, 1000, 10000})
            b->Args({n, ticked});
}

BENCHMARK(BM_TextFilterTick)
    ->Apply(textFilterArgs)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return runOffscreenBenchmarks(argc, argv);
}
