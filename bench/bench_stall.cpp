// How long the window stops answering while the map changes: the real main window on a
// synthetic geography (map about 1280 x 800), a timer on the window's event loop firing every
// 2 ms, and the longest gap between its firings while a change is made and drawn. Per change:
//   stall_ms    the longest the event loop stood still (what a pointer or key waits at most)
//   first_ms    from the input to the first picture on screen (the last one moved/scaled)
//   exact_ms    from the input to the picture of the new view on screen
// Changes: a Zoom In / Zoom Out click, a wheel notch, a second notch 20 ms into the drawing
// of the first, a pan (Shift + right drag), Full View, a window resize, a colour-by change.
#include <benchmark/benchmark.h>

#include "OffscreenBenchmarks.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "BenchSizes.h"
#include "SilentDialogs.h"
#include "SyntheticGeography.h"
#include "VeltanSliders.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

veltan::VeltanSliders& windowFor(size_t polygons) {
    static SilentDialogs dialogs;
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
        window->Map1->waitForPicture();
    }
    return *window;
}

// The event loop's heartbeat: the longest gap between two firings of a 2 ms timer.
class Heartbeat : public QObject {
public:
    Heartbeat() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const Clock::time_point now = Clock::now();
            m_longest = std::max(m_longest,
                                 std::chrono::duration<double, std::milli>(now - m_last).count());
            m_last = now;
        });
        m_timer.start();
    }
    void restart() {
        m_last = Clock::now();
        m_longest = 0;
    }
    double longest() const {
        return std::max(m_longest,
                        std::chrono::duration<double, std::milli>(Clock::now() - m_last).count());
    }

private:
    QTimer m_timer;
    Clock::time_point m_last = Clock::now();
    double m_longest = 0;
};

// Notes when the map is painted.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* w) : m_widget(w) { w->installEventFilter(this); }
    ~PaintWatch() override { m_widget->removeEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }

private:
    QWidget* m_widget;
};

void send(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button,
          Qt::KeyboardModifiers modifiers = {}) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
    QApplication::sendEvent(target, &event);
}

void wheel(QWidget* target, QPoint at, int delta) {
    QWheelEvent event(QPointF(at), target->mapToGlobal(QPointF(at)), {}, {0, delta}, Qt::NoButton,
                      {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// Runs the event loop for `ms` milliseconds.
void spin(double ms) {
    const Clock::time_point start = Clock::now();
    while (millisSince(start) < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Times one kind of change per iteration; `change(i)` makes the i-th, as events would.
void measure(benchmark::State& state,
             const std::function<void(veltan::VeltanSliders&, int)>& change) {
    veltan::VeltanSliders& w = windowFor(size_t(state.range(0)));
    Heartbeat heartbeat;
    std::vector<double> stalls, firsts, exacts;
    int i = 0;
    spin(50);
    for (auto _ : state) {
        PaintWatch watch(w.Map1);
        heartbeat.restart();
        const Clock::time_point start = Clock::now();
        change(w, i++);
        double first = -1;
        while (first < 0 || w.Map1->isDrawing()) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
            if (first < 0 && watch.painted)
                first = millisSince(start);
        }
        QApplication::processEvents();
        const double exact = millisSince(start);
        if (first < 0 || first > exact)
            first = exact;
        spin(20);  // the heartbeat sees the loop free again
        stalls.push_back(heartbeat.longest() - 2);
        firsts.push_back(first);
        exacts.push_back(exact);
        state.SetIterationTime(exact / 1000);
    }
    const auto p95 = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, v.size() * 95 / 100)];
    };
    state.counters["stall_p95_ms"] = p95(stalls);
    state.counters["stall_max_ms"] = *std::max_element(stalls.begin(), stalls.end());
    state.counters["first_p95_ms"] = p95(firsts);
    state.counters["exact_p95_ms"] = p95(exacts);
}

void BM_StallZoomButtons(benchmark::State& state) {
    measure(state, [](veltan::VeltanSliders& w, int i) { (i % 2 ? w.zoomout : w.zoom)->click(); });
}

void BM_StallWheel(benchmark::State& state) {
    measure(state, [](veltan::VeltanSliders& w, int i) {
        wheel(w.Map1, w.Map1->rect().center() + QPoint(60, -40), i % 2 ? -120 : 120);
    });
}

// A second notch while the first one's view is still being drawn: the picture that ends on
// screen is the second one's.
void BM_StallSecondNotch(benchmark::State& state) {
    measure(state, [](veltan::VeltanSliders& w, int i) {
        const QPoint at = w.Map1->rect().center() + QPoint(-50, 30);
        wheel(w.Map1, at, i % 2 ? -120 : 120);
        spin(20);
        wheel(w.Map1, at, i % 2 ? -120 : 120);
    });
}

void BM_StallPan(benchmark::State& state) {
    measure(state, [](veltan::VeltanSliders& w, int i) {
        const QPoint centre = w.Map1->rect().center();
        const QPoint to = centre + QPoint(i % 2 ? -60 : 60, i % 2 ? 35 : -35);
        send(w.Map1, QEvent::MouseButtonPress, centre, Qt::RightButton, Qt::ShiftModifier);
        send(w.Map1, QEvent::MouseMove, to, Qt::RightButton, Qt::ShiftModifier);
        send(w.Map1, QEvent::MouseButtonRelease, to, Qt::RightButton, Qt::ShiftModifier);
    });
}

void BM_StallFullView(benchmark::State& state) {
    measure(state, [](veltan::VeltanSliders& w, int i) {
        // Zoomed in first (not timed apart: the zoom is part of the change), then Full View.
        if (i % 2 == 0)
            w.zoom->click();
        else
            w.fullViewClick();
    });
}

void BM_StallResize(benchmark::State& state) {
    measure(state, [](veltan::VeltanSliders& w, int i) {
        w.resize(w.size() + QSize(i % 2 ? -40 : 40, i % 2 ? -30 : 30));
    });
}

void BM_StallColourBy(benchmark::State& state) {
    measure(state, [](veltan::VeltanSliders& w, int i) {
        w.colorby->setCurrentIndex(i % 3);
        w.colorbyClick();
    });
}

void sizes(benchmark::internal::Benchmark* b) {
    atBenchSizes(b);
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
}

BENCHMARK(BM_StallZoomButtons)->Apply(sizes);
BENCHMARK(BM_StallWheel)->Apply(sizes);
BENCHMARK(BM_StallSecondNotch)->Apply(sizes);
BENCHMARK(BM_StallPan)->Apply(sizes);
BENCHMARK(BM_StallFullView)->Apply(sizes);
BENCHMARK(BM_StallResize)->Apply(sizes);
BENCHMARK(BM_StallColourBy)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
    return runOffscreenBenchmarks(argc, argv);
}
