// Computed fields at scale: adding one in the real main window, end to end (the column, the
// table both layers share, the filters kept, the new row, colour-by, plot and map), the
// column's evaluation alone, and one movement of a drag on the computed field's slider beside
// the same drag on a stored field's, run in turn on one window.
#include <benchmark/benchmark.h>

#include "OffscreenBenchmarks.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "BenchSizes.h"
#include "BenchWindow.h"
#include "ComputedFields.h"

namespace {

const QString kExpression = QStringLiteral("if(A1 > 0, A0 / A1 * 100, sqrt(abs(A2))) + ln(A3 + 1)");

// One window per size, loaded once: a 10M load takes longer than all the rest.
BenchWindow& sceneFor(size_t polygons) {
    // Left for the end of the process: the application is gone before static destructors run.
    static auto* scenes = new std::map<size_t, std::unique_ptr<BenchWindow>>;
    auto& scene = (*scenes)[polygons];
    if (scene)
        return *scene;
    scenes->clear();  // one geography in memory at a time
    auto& made = (*scenes)[polygons];
    made = openBenchWindow(polygons);
    return *made;
}

void BM_AddComputedField(benchmark::State& state) {
    veltan::VeltanSliders& window = *sceneFor(size_t(state.range(0))).window;
    if (window.fieldList.size() < 4) {
        state.SkipWithError("synthetic geography has too few fields");
        return;
    }
    window.dynamicQuery().resetAction();
    placeThumbs(window, 1, 10, 50);
    window.dynamicQuery().focusHandling(1);
    std::vector<double> millis;
    std::vector<double> cpuMillis;
    int added = 0;
    for (auto _ : state) {
        // A field not made before: the table made for the same expression may still be held
        // by something that read it, and would be taken as it is, with nothing computed.
        const QString expression = kExpression + QStringLiteral(" + %1").arg(++added);
        const double cpuStart = threadCpuMillis();
        const auto start = std::chrono::steady_clock::now();
        QString error;
        if (!window.addComputedField(QStringLiteral("C"), expression, &error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuMillis.push_back(threadCpuMillis() - cpuStart);
        state.SetIterationTime(seconds);
        millis.push_back(seconds * 1000);
        state.PauseTiming();
        window.removeComputedField(QStringLiteral("C"));
        state.ResumeTiming();
    }
    reportPercentiles(state, millis);
    reportPercentiles(state, cpuMillis, "cpu_");
}

// The column alone: muParser in bulk over the table's columns, missing values marked.
void BM_EvaluateColumn(benchmark::State& state) {
    veltan::VeltanSliders& window = *sceneFor(size_t(state.range(0))).window;
    const auto table = window.Map1->layer(0)->data()->attributes;
    const mapcomponent::ComputedExpression expression(kExpression, *table);
    for (auto _ : state) {
        mapcomponent::Column column = expression.column(QStringLiteral("C"), *table);
        benchmark::DoNotOptimize(column.size());
    }
}

// One movement of a drag, as bench_dynamic_query measures it, on a stored field (range 0) or
// on a computed field (range 1) made from stored ones, two other sliders moved.
void BM_DragMovement(benchmark::State& state) {
    veltan::VeltanSliders& window = *sceneFor(size_t(state.range(0))).window;
    const bool computed = state.range(1) == 1;
    window.dynamicQuery().resetAction();
    if (window.computedFields().isEmpty())
        window.addComputedField(QStringLiteral("C"), kExpression);
    const int dragged = computed ? int(window.fieldList.size()) - 1 : 0;
    placeThumbs(window, 1, 10, 50);
    placeThumbs(window, 2, 5, 55);
    placeThumbs(window, dragged, 0, 60);
    window.dynamicQuery().focusHandling(dragged);
    std::vector<double> millis;
    int step = 0;
    for (auto _ : state) {
        const int phase = step++ % 80;
        const int hi = phase < 40 ? 60 - phase : 20 + (phase - 40);
        window.MSSlider1[size_t(dragged)]->setValue(1, 2, hi);
        const auto start = std::chrono::steady_clock::now();
        window.dynamicQuery().scrollHandling(dragged);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        millis.push_back(seconds * 1000);
        state.SetIterationTime(seconds);
    }
    reportPercentiles(state, millis);
    state.counters["passing"] = double(window.Map1->layer(0)->Records().count());
}

void sizesAndFields(benchmark::internal::Benchmark* b) {
    for (const int64_t n : benchSizes())
        for (const int64_t computed : {0, 1})
            b->Args({n, computed});
}

BENCHMARK(BM_AddComputedField)
    ->Apply(atBenchSizes)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateColumn)->Apply(atBenchSizes)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragMovement)
    ->Apply(sizesAndFields)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return runOffscreenBenchmarks(argc, argv);
}
