// One tick in the text filter dialog, end to end in the real main window: the value list
// rewritten, both layer filters set (with two sliders moved), the map recomposed for a
// 1280 x 800 view and the plot updated. NAME holds a distinct value per area, so a million
// areas have a million values to tick from; the filter holds 1, 1k or 10k ticked values and
// each iteration ticks or unticks one more.
#include <benchmark/benchmark.h>

#include "OffscreenBenchmarks.h"

#include <QApplication>
#include <QDir>
#include <algorithm>
#include <chrono>
#include <numeric>
#include <vector>

#include "BenchSizes.h"
#include "MSSlider.h"
#include "SilentDialogs.h"
#include "SyntheticGeography.h"
#include "VeltanSliders.h"

namespace {

void place(veltan::VeltanSliders& window, int row, int lo, int hi) {
    msslider::MSSlider* slider = window.MSSlider1.at(size_t(row));
    slider->setValue(1, 1, lo);
    slider->setValue(1, 2, hi);
    slider->setTouched(true);
}

void BM_TextFilterTick(benchmark::State& state) {
    const size_t polygons = size_t(state.range(0));
    const int ticked = int(state.range(1));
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
    window.resize(1280 / 0.7 + 40, 800 / 0.6 + 60);
    window.show();
    QApplication::processEvents();
    if (window.fieldList.size() < 3) {
        state.SkipWithError("synthetic geography has too few fields");
        return;
    }
    const auto& engine = window.Map1->layer(0)->data()->engine;
    for (size_t c = 0; c < engine->table()->columns.size(); ++c)
        if (!engine->table()->columns[c].isText())
            engine->sortedRows(int(c));
    place(window, 1, 10, 50);
    place(window, 2, 5, 55);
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
    int step = 0;
    for (auto _ : state) {
        // Tick one more value, untick it the next time.
        QStringList now = values;
        if (step++ % 2 == 0)
            now << QStringLiteral("P%1").arg((size_t(step) * 7919 + 3) % polygons);
        const auto start = std::chrono::steady_clock::now();
        window.dynamicQuery().setTextFilter("NAME", now);
        QApplication::processEvents();  // the map and plot painted, as a movement's are
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - start).count();
        millis.push_back(seconds * 1000);
        state.SetIterationTime(seconds);
    }
    state.counters["mean_ms"] = std::accumulate(millis.begin(), millis.end(), 0.0) / millis.size();
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
    state.counters["max_ms"] = millis.back();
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
