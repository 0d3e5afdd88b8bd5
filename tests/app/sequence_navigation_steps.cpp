// Navigation steps for the random walks: wheel notches, pans, zoom buttons, Full View, window
// resizes and slider-free redraws fired while the map's picture of a new view is still being
// made on another thread (every view of the walk's small geographies is put in the
// background for the step). The step waits for the picture; it must then be the one the map
// draws at once for the same view and layers, highlight and all, and the walk's checks (the
// screen shows the picture, the selection agrees everywhere) hold after it.
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include "SequenceHarness.h"

namespace {

using sequence::Run;

void wheelAt(QWidget* map, QPoint p, int delta) {
    QWheelEvent wheel(QPointF(p), map->mapToGlobal(QPointF(p)), {}, {0, delta}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(map, &wheel);
}

// One action on the map as a user makes it; what it was, for the log.
QString navigate(Run& run) {
    veltan::VeltanSliders& w = run.window();
    mapcomponent::Map* map = w.Map1;
    const QPoint p(run.pick(0, map->width() - 1), run.pick(0, map->height() - 1));
    switch (run.pick(0, 4)) {
        case 0: {
            const int delta = run.pick(0, 1) ? 120 : -120;
            wheelAt(map, p, delta);
            return QStringLiteral("wheel %1 at (%2, %3)").arg(delta).arg(p.x()).arg(p.y());
        }
        case 1: {
            const QPoint to(run.pick(0, map->width() - 1), run.pick(0, map->height() - 1));
            QTest::mousePress(map, Qt::RightButton, Qt::ShiftModifier, p);
            QTest::mouseMove(map, to);
            QTest::mouseRelease(map, Qt::RightButton, Qt::ShiftModifier, to);
            return QStringLiteral("pan (%1, %2) to (%3, %4)")
                .arg(p.x())
                .arg(p.y())
                .arg(to.x())
                .arg(to.y());
        }
        case 2: {
            const bool in = run.pick(0, 1);
            (in ? w.zoom : w.zoomout)->click();
            return in ? QStringLiteral("Zoom In") : QStringLiteral("Zoom Out");
        }
        case 3:
            w.fullViewClick();
            return QStringLiteral("Full View");
        default: {
            // What a slider movement asks of the map, while the view is being drawn.
            map->redrawFromLayer(0);
            map->redrawFromLayer(1);
            return QStringLiteral("redraw from layers 0 and 1");
        }
    }
}

std::optional<QString> navigateWhileDrawing(Run& run) {
    veltan::VeltanSliders& w = run.window();
    mapcomponent::Map* map = w.Map1;
    if (map->layerCount() == 0 || !map->isVisible() || map->width() < 8 || map->height() < 8)
        return std::nullopt;
    const size_t threshold = map->backgroundDrawingFrom();
    map->setBackgroundDrawingFrom(0);
    QStringList done;
    const int actions = run.pick(2, 4);
    for (int i = 0; i < actions; ++i) {
        done << navigate(run);
        if (run.pick(0, 2) == 0)
            QTest::qWait(run.pick(0, 15));  // some pictures get made between actions
    }
    if (!map->waitForPicture())
        run.stepProblems << QStringLiteral("the picture of the view never came");
    QApplication::processEvents();
    map->setBackgroundDrawingFrom(threshold);
    // The same view redrawn at once, the afterLayerDraw handlers drawing over it again: what
    // the acting left on screen must not depend on how the picture came about.
    const QImage made = map->picture().copy();
    map->Refresh();
    if (made != map->picture())
        run.stepProblems << QStringLiteral(
            "the picture made while acting differs from one made "
            "at once");
    QApplication::processEvents();
    return QStringLiteral("while drawing: ") + done.join(QStringLiteral(", "));
}

const bool registered = [] {
    sequence::addStepKind({"navigate while drawing", 3, navigateWhileDrawing});
    return true;
}();

}  // namespace
