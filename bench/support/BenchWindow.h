#pragma once
// What the benchmarks of the main window set up alike: the window on a synthetic geography,
// sized for a 1280 x 800 map and shown, every number column's sorted order made (they are
// made in the background after a load; a step is measured once they are there, not while a
// sort competes for the other core), a slider row's thumbs placed, and the figures a run
// reports. Header only: the support library does not link the window.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileInfo>
#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

#include "MSSlider.h"
#include "SilentDialogs.h"
#include "SyntheticGeography.h"
#include "VeltanSliders.h"

struct BenchWindow {
    SilentDialogs dialogs;
    std::unique_ptr<veltan::VeltanSliders> window;
};

// The window on the synthetic geography of `polygons` areas (written first if it is not there).
inline std::unique_ptr<BenchWindow> openBenchWindow(size_t polygons) {
    auto made = std::make_unique<BenchWindow>();
    const QString folder = benchDataFolder();
    const QString name = QStringLiteral("synthetic_%1").arg(polygons);
    const QString shp = writeSyntheticGeography(folder, name, polygons, 6, 7);
    veltan::MainWindowOptions options;
    options.programFolder = folder + "/no-default-geography";
    options.dialogs = &made->dialogs;
    made->window = std::make_unique<veltan::VeltanSliders>(options);
    veltan::VeltanSliders& window = *made->window;
    window.Load(nullptr);
    window.loadGeography(QFileInfo(shp).absolutePath(), name);
    window.resize(int(1280 / 0.7) + 40, int(800 / 0.6) + 60);
    window.show();
    QApplication::processEvents();
    const auto& engine = window.Map1->layer(0)->data()->engine;
    for (size_t c = 0; c < engine->table()->columns.size(); ++c)
        if (!engine->table()->columns[c].isText())
            engine->sortedRows(int(c));
    return made;
}

// Moves row `row`'s first range to [lo, hi] as a user's drag would leave it.
inline void placeThumbs(veltan::VeltanSliders& window, int row, int lo, int hi) {
    msslider::MSSlider* slider = window.MSSlider1.at(size_t(row));
    slider->setValue(1, 1, lo);
    slider->setValue(1, 2, hi);
    slider->setTouched(true);
}

// The calling thread's own CPU time: the machine is shared, so wall time waits for other
// programs too.
inline double threadCpuMillis() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}

// "<prefix>p50_ms", "<prefix>p95_ms" and "<prefix>max_ms" of the times measured.
inline void reportPercentiles(benchmark::State& state, std::vector<double> millis,
                              const std::string& prefix = {}) {
    if (millis.empty())
        return;
    std::sort(millis.begin(), millis.end());
    state.counters[prefix + "p50_ms"] = millis[millis.size() / 2];
    state.counters[prefix + "p95_ms"] =
        millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
    state.counters[prefix + "max_ms"] = millis.back();
}
