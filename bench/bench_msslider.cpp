// A 300-move thumb drag on the range slider: what one pointer movement costs the control
// (moving one slider's thumb and bar and writing one table row), without any host work on
// `scroll`. Three levels: the model alone, the thumb widget fed mouse events directly, and
// mouse events given to the top-level window, which finds the receiver by its implicit
// pointer grab as for real input (offscreen).
#include <benchmark/benchmark.h>

#include "OffscreenBenchmarks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWindow>

#include "MSSlider.h"

using namespace msslider;

namespace {

constexpr int kMoves = 300;

// Pointer x on the track for move k: back and forth over 90 pixels, so that nearly every
// movement moves the thumb.
int trackXForMove(int k) {
    const int phase = k % 90;
    return 150 - ((k / 90) % 2 == 0 ? phase : 90 - phase);
}

void setPerMoveCounters(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kMoves);
    state.counters["per_move"] =
        benchmark::Counter(double(kMoves), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

void BM_ModelThumbDrag(benchmark::State& state) {
    struct NullView : MSSliderView {
        void createElement(int) override {}
        void destroyElement(int) override {}
        void elementChanged(int) override {}
        void trackChanged() override {}
        void repaintTrack() override {}
        void raise(SliderEvent) override {}
    } view;
    MSSliderModel model(&view);
    model.setControlSize(2415, 255);
    model.resizeHandling();
    model.showHandling();
    for (auto _ : state) {
        model.thumbPressed();
        for (int k = 0; k < kMoves; ++k) {
            const double x = trackXForMove(k) * kTwipsPerPixel - model.element(1).rightThumb.left;
            model.rightThumbMoved(1, x);
        }
        model.released(1);
        benchmark::DoNotOptimize(model.Value().at(1, 2));
    }
    setPerMoveCounters(state);
}
BENCHMARK(BM_ModelThumbDrag);

struct ShownSlider {
    QWidget window;
    MSSlider* slider;
    QWidget* thumb;
    long scrolls = 0;
    ShownSlider() {
        window.resize(240, 60);
        slider = new MSSlider(&window);
        slider->move(10, 10);
        QObject::connect(slider, &MSSlider::scroll, [this] { ++scrolls; });
        window.show();
        QElapsedTimer waited;
        waited.start();
        while (!window.windowHandle()->isExposed() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        thumb = slider->findChild<QWidget*>(QStringLiteral("btnRightSide_1"));
    }
};

void BM_WidgetThumbDrag(benchmark::State& state) {
    ShownSlider s;
    auto send = [&](QEvent::Type type, int trackX, Qt::MouseButtons buttons) {
        const QPointF local(trackX - s.thumb->x() + 0.0, 8.0);
        QMouseEvent event(type, local, s.thumb->mapToGlobal(local), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(s.thumb, &event);
    };
    for (auto _ : state) {
        send(QEvent::MouseButtonPress, 150, Qt::LeftButton);
        for (int k = 0; k < kMoves; ++k)
            send(QEvent::MouseMove, trackXForMove(k), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, trackXForMove(kMoves - 1), Qt::NoButton);
    }
    if (s.scrolls != long(state.iterations()) * kMoves)
        state.SkipWithError("scroll count wrong");
    setPerMoveCounters(state);
}
BENCHMARK(BM_WidgetThumbDrag);

void BM_WindowThumbDrag(benchmark::State& state) {
    ShownSlider s;
    QWindow* w = s.window.windowHandle();
    QWidget* track = s.slider->findChild<QWidget*>(QStringLiteral("picSliderBorder"));
    auto send = [&](QEvent::Type type, QPoint inWindow, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(inWindow), w->mapToGlobal(QPointF(inWindow)),
                          Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &event);
    };
    auto at = [&](int trackX) { return track->mapTo(&s.window, QPoint(trackX, 8)); };
    for (auto _ : state) {
        send(QEvent::MouseButtonPress, s.thumb->mapTo(&s.window, QPoint(6, 8)), Qt::LeftButton);
        for (int k = 0; k < kMoves; ++k)
            send(QEvent::MouseMove, at(trackXForMove(k)), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at(trackXForMove(kMoves - 1)), Qt::NoButton);
    }
    if (s.scrolls != long(state.iterations()) * kMoves)
        state.SkipWithError("scroll count wrong");
    setPerMoveCounters(state);
}
BENCHMARK(BM_WindowThumbDrag);

}  // namespace

int main(int argc, char** argv) {
    return runOffscreenBenchmarks(argc, argv);
}
