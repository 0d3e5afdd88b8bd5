// Selection steps for the random walks: clicks, Ctrl+clicks and drags on the map, clicks and
// drags on the plot, wheel turns over the map; and the check that map, plot and grid show the
// same selected features after every step.
#include <QTest>
#include <QWheelEvent>

#include "ScreenProbe.h"
#include "SelectionProbe.h"
#include "SequenceHarness.h"

namespace {

using sequence::Run;

// A point of the map: mostly inside a feature (so that something is selected), sometimes
// anywhere.
std::optional<QPoint> mapPoint(Run& run) {
    veltan::VeltanSliders& w = run.window();
    // An empty result tells the calling step that it cannot be done now. The size test also keeps
    // the ranges below valid, as pick(0, width - 1) needs a width of at least 1.
    if (w.Map1->layerCount() == 0 || !w.Map1->isVisible() || w.Map1->width() < 1 ||
        w.Map1->height() < 1)
        return std::nullopt;
    // Three of the four outcomes try for a feature; 0 goes straight to the random point at the
    // end.
    if (run.pick(0, 3) > 0) {
        const SelectionProbe probe(w);
        if (probe.featureCount() > 0) {
            const auto inside =
                probe.insidePixel(uint32_t(run.pick(0, int(probe.featureCount()) - 1)));
            // A feature may yield no inside pixel, and the step then falls through to a point
            // anywhere on the map.
            if (inside)
                return inside;
        }
    }
    return QPoint(run.pick(0, w.Map1->width() - 1), run.pick(0, w.Map1->height() - 1));
}

QString where(QPoint p) {
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
}

// Shared by the plain and the Ctrl+click step; the text in what ends with a space, because the
// point is appended directly.
std::optional<QString> clickMap(Run& run, Qt::KeyboardModifiers mods, const char* what) {
    const std::optional<QPoint> p = mapPoint(run);
    if (!p)
        return std::nullopt;
    QTest::mouseClick(run.window().Map1, Qt::LeftButton, mods, *p);
    return QString::fromLatin1(what) + where(*p);
}

std::optional<QString> dragMap(Run& run) {
    veltan::VeltanSliders& w = run.window();
    const std::optional<QPoint> from = mapPoint(run);
    if (!from)
        return std::nullopt;
    // The end point is free, so a drag can be long, very short or even end where it began. The
    // ranges hold because mapPoint has already refused a map without size.
    const QPoint to(run.pick(0, w.Map1->width() - 1), run.pick(0, w.Map1->height() - 1));
    const Qt::KeyboardModifiers mods = run.pick(0, 2) == 0 ? Qt::ControlModifier : Qt::NoModifier;
    // Press and release carry the same modifiers, so the map sees Ctrl held through the whole
    // drag.
    QTest::mousePress(w.Map1, Qt::LeftButton, mods, *from);
    QTest::mouseMove(w.Map1, to);
    QTest::mouseRelease(w.Map1, Qt::LeftButton, mods, to);
    return QStringLiteral("map %1drag %2 to %3")
        .arg(mods ? QStringLiteral("Ctrl+") : QString(), where(*from), where(to));
}

std::optional<QString> selectInPlot(Run& run) {
    veltan::VeltanSliders& w = run.window();
    // The probe is a temporary that is gone after this line, so the surface it returns must belong
    // to the window and not to the probe.
    QWidget* surface = SelectionProbe(w).plotSurface();
    if (!surface || !surface->isVisible() || surface->width() < 4 || surface->height() < 4)
        return std::nullopt;
    const QPoint from(run.pick(0, surface->width() - 1), run.pick(0, surface->height() - 1));
    const bool click = run.pick(0, 1) == 0;
    // A click is a drag of no length: the release uses the very pixel of the press, and no move is
    // sent between them.
    const QPoint to =
        click ? from
              : QPoint(run.pick(0, surface->width() - 1), run.pick(0, surface->height() - 1));
    QTest::mousePress(surface, Qt::LeftButton, {}, from);
    if (!click)
        QTest::mouseMove(surface, to);
    QTest::mouseRelease(surface, Qt::LeftButton, {}, to);
    return click ? QStringLiteral("plot click ") + where(from)
                 : QStringLiteral("plot drag %1 to %2").arg(where(from), where(to));
}

std::optional<QString> turnWheel(Run& run) {
    veltan::VeltanSliders& w = run.window();
    if (!w.Map1->isVisible() || w.Map1->width() < 1 || w.Map1->height() < 1)
        return std::nullopt;
    const QPoint p(run.pick(0, w.Map1->width() - 1), run.pick(0, w.Map1->height() - 1));
    // Qt counts a wheel in eighths of a degree, so 120 is one notch of 15 degrees; the sign gives
    // the direction.
    const int delta = run.pick(0, 1) == 0 ? 120 : -120;
    QWheelEvent wheel(QPointF(p), w.Map1->mapToGlobal(QPointF(p)), {}, {0, delta}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    // sendEvent delivers before it returns, which is why the event can live on the stack.
    QApplication::sendEvent(w.Map1, &wheel);
    return QStringLiteral("wheel %1 at ").arg(delta) + where(p);
}

// The two click steps need lambdas because clickMap takes the modifiers and the label besides the
// run; the other steps already have the signature a step must have.
const bool registered = [] {
    sequence::addStepKind(
        {"map click", 3, [](Run& run) { return clickMap(run, Qt::NoModifier, "map click "); }});
    sequence::addStepKind({"map Ctrl+click", 3, [](Run& run) {
                               return clickMap(run, Qt::ControlModifier, "map Ctrl+click ");
                           }});
    sequence::addStepKind({"map drag", 2, dragMap});
    sequence::addStepKind({"plot selection", 2, selectInPlot});
    sequence::addStepKind({"wheel zoom", 2, turnWheel});
    sequence::addCheck(
        {"the screen shows the map and the plot as drawn", [](Run& run, QStringList& problems) {
             veltan::VeltanSliders& w = run.window();
             // One grab of the whole window serves both comparisons, so map and plot are judged at
             // the same moment. A null grab leaves nothing to compare and ends the check.
             const QImage screen = screenprobe::grab(&w);
             if (screen.isNull())
                 return;
             if (w.Map1->isVisible() && !w.Map1->picture().isNull()) {
                 // The pass count and the colour classes' legend lie over the map's picture.
                 QRect overlays = w.passCount->geometry();
                 // united() gives the bounding rectangle, so pixels lying between the pass count
                 // and the legend are left out too. geometry() is relative to the parent widget,
                 // so the rectangle fits the map's picture while both overlays sit directly on the
                 // map.
                 if (auto* legend = w.Map1->findChild<QWidget*>("classLegend");
                     legend && legend->isVisible())
                     overlays = overlays.united(legend->geometry());
                 const int wrong =
                     screenprobe::differences(screen, &w, w.Map1, w.Map1->picture(), overlays);
                 if (wrong)
                     problems << QStringLiteral("%1 map pixels on screen differ from its picture")
                                     .arg(wrong);
             }
             // This Picture1 is looked up below the scatter plot; the window has a member of the
             // same name that holds the distribution strips.
             QWidget* plot = w.ScatterPlot1->findChild<QWidget*>("Picture1");
             if (plot && plot->isVisible()) {
                 const int wrong = screenprobe::differences(
                     screen, &w, plot, w.ScatterPlot1->model().surface().image());
                 if (wrong)
                     problems << QStringLiteral("%1 plot pixels on screen differ from its picture")
                                     .arg(wrong);
             }
         }});
    sequence::addCheck(
        {"map, plot and grid show the same selection", [](Run& run, QStringList& problems) {
             // Without layers there is no selection to compare.
             if (run.window().Map1->layerCount() > 0)
                 problems << SelectionProbe(run.window()).disagreements();
         }});
    return true;
}();

}  // namespace
