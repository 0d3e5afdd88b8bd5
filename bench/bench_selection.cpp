// Map interaction end to end in the real main window on a synthetic geography, with the map
// at about 1280 x 800: a click selection (search, highlight, plot, grid, repaint), a drag
// selection of about 10,000 areas, a colour-by change, one zoom step and a pan release.
#include <benchmark/benchmark.h>

#include "OffscreenBenchmarks.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "DetailsGrid.h"
#include "SilentDialogs.h"
#include "SyntheticGeography.h"
#include "VeltanSliders.h"

namespace {

// One window per geography size, kept for every benchmark of that size.
veltan::VeltanSliders& windowFor(size_t polygons) {
    static SilentDialogs dialogs;
    // Left for the end of the process: the application is gone before static destructors run.
    static auto* windows = new std::map<size_t, std::unique_ptr<veltan::VeltanSliders>>;
    auto& window = (*windows)[polygons];
    if (!window) {
        const QString name = QStringLiteral("synthetic_%1").arg(polygons);
        const QString shp = writeSyntheticGeography(benchDataFolder(), name, polygons, 6, 7);
        veltan::MainWindowOptions options;
        options.programFolder = benchDataFolder() + "/no-default-geography";
        options.dialogs = &dialogs;
        window = std::make_unique<veltan::VeltanSliders>(options);
        window->Load(nullptr);
        window->loadGeography(QFileInfo(shp).absolutePath(), name);
        window->resize(int(1280 / 0.7) + 4, int(800 / 0.6) + 40);
        window->show();
        QApplication::processEvents();
    }
    return *window;
}

// Runs the event loop until every window's map shows the picture of its view.
void waitForMaps() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<veltan::VeltanSliders*>(w))
            window->Map1->waitForPicture();
}

// Mouse events as the window system delivers them.
void send(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button,
          Qt::KeyboardModifiers modifiers = {}) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
    QApplication::sendEvent(target, &event);
}

void gesture(QWidget* target, QPoint from, QPoint to, Qt::MouseButton button,
             Qt::KeyboardModifiers modifiers = {}) {
    send(target, QEvent::MouseButtonPress, from, button, modifiers);
    if (to != from)
        send(target, QEvent::MouseMove, to, button, modifiers);
    send(target, QEvent::MouseButtonRelease, to, button, modifiers);
}

// Times `step` per iteration (manual time) and reports the median and 95th percentile.
template <typename Step>
void timeSteps(benchmark::State& state, Step&& step) {
    std::vector<double> millis;
    int i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        step(i++);
        QApplication::processEvents();  // the repaint of map, plot and grid
        waitForMaps();                  // a new view of a big geography: until it is drawn
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        millis.push_back(seconds * 1000);
        state.SetIterationTime(seconds);
    }
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
}

void BM_ClickSelection(benchmark::State& state) {
    veltan::VeltanSliders& w = windowFor(size_t(state.range(0)));
    std::mt19937 random(3);
    std::uniform_int_distribution<int> x(0, w.Map1->width() - 1), y(0, w.Map1->height() - 1);
    int found = 0;
    timeSteps(state, [&](int) {
        const QPoint at(x(random), y(random));
        gesture(w.Map1, at, at, Qt::LeftButton);
        found += w.currentSelection && w.currentSelection->count() > 0;
    });
    state.counters["hits"] = found;
}

void BM_DragSelection(benchmark::State& state) {
    veltan::VeltanSliders& w = windowFor(size_t(state.range(0)));
    // A tenth of the map's width and height holds about a hundredth of the areas.
    const QSize band(w.Map1->width() / 10, w.Map1->height() / 10);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> x(0, w.Map1->width() - band.width() - 1),
        y(0, w.Map1->height() - band.height() - 1);
    double selected = 0;
    int mostRows = 0;
    timeSteps(state, [&](int) {
        const QPoint from(x(random), y(random));
        gesture(w.Map1, from, from + QPoint(band.width(), band.height()), Qt::LeftButton);
        selected += w.currentSelection ? w.currentSelection->count() : 0;
        mostRows = std::max(mostRows, w.details->grid().rows());
    });
    state.counters["selected"] = selected / std::max<int64_t>(1, state.iterations());
    state.counters["most_grid_rows"] = mostRows;
}

void BM_ColourByChange(benchmark::State& state) {
    veltan::VeltanSliders& w = windowFor(size_t(state.range(0)));
    timeSteps(state, [&](int i) {
        w.colorby->setCurrentIndex(1 + i % 2);
        w.colorbyClick();
    });
    w.colorby->setCurrentIndex(0);
    w.colorbyClick();
}

void BM_ZoomStep(benchmark::State& state) {
    veltan::VeltanSliders& w = windowFor(size_t(state.range(0)));
    timeSteps(state, [&](int i) { (i % 2 ? w.zoomout : w.zoom)->click(); });
}

void BM_PanRelease(benchmark::State& state) {
    veltan::VeltanSliders& w = windowFor(size_t(state.range(0)));
    const QPoint centre = w.Map1->rect().center();
    timeSteps(state, [&](int i) {
        const QPoint to = centre + QPoint(i % 2 ? -40 : 40, i % 2 ? 25 : -25);
        gesture(w.Map1, centre, to, Qt::RightButton, Qt::ShiftModifier);
    });
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ClickSelection)->Apply(sizes)->Iterations(100);
BENCHMARK(BM_DragSelection)->Apply(sizes)->Iterations(30);
BENCHMARK(BM_ColourByChange)->Apply(sizes)->Iterations(20);
BENCHMARK(BM_ZoomStep)->Apply(sizes)->Iterations(20);
BENCHMARK(BM_PanRelease)->Apply(sizes)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    return runOffscreenBenchmarks(argc, argv);
}
