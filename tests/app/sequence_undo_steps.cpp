// Undo and redo steps for the random walks. One step kind takes a query step of the walk's
// own kinds (a drag, a range added or removed, Reset, a scale switch, a colour), then presses
// Ctrl+Z and requires the screen to be what it was before that step, then Ctrl+Shift+Z and
// requires it to be what the step made. Two more press Ctrl+Z or Ctrl+Shift+Z at any moment,
// the walk's checks then holding the screen to the truth of the files.
#include <QComboBox>
#include <QLabel>
#include <QTest>

#include "DetailsGrid.h"
#include "MSSlider.h"
#include "ScatterPlot.h"
#include "SequenceHarness.h"

namespace {

using sequence::Run;

// What the user sees of the query: map, plot, thumbs, labels, count, grid, colour and legend.
struct Screen {
    QImage map;
    QImage plot;
    QStringList labels;
    QStringList thumbs;
    QString count;
    QStringList grid;
    QString colour;
    bool legend = false;

    static Screen of(veltan::VeltanSliders& w) {
        QApplication::processEvents();
        Screen s;
        s.map = w.Map1->picture();
        s.plot = w.ScatterPlot1->model().surface().image();
        for (int row = 0; row < int(w.fieldList.size()); ++row) {
            s.labels << w.Label1[size_t(row)]->text() + QLatin1Char(' ') +
                            w.Label2[size_t(row)]->text();
            const msslider::MSSlider* slider = w.MSSlider1[size_t(row)];
            QString thumbs =
                slider->Touched() ? QStringLiteral("moved:") : QStringLiteral("at rest:");
            for (int r = 1; r <= slider->NumSliders(); ++r)
                thumbs +=
                    QStringLiteral(" %1-%2").arg(slider->Value(r, 1)).arg(slider->Value(r, 2));
            s.thumbs << thumbs;
        }
        s.count = w.passCountText();
        if (w.details->isVisible()) {
            const veltan::DetailsGridModel& grid = w.details->grid();
            for (int r = 0; r < grid.rows(); ++r)
                for (int c = 0; c < grid.cols(); ++c)
                    s.grid << grid.text(r, c);
        }
        s.colour = w.colorby->currentText();
        s.legend = w.Picture3->isVisibleTo(w.Picture2);
        return s;
    }

    QStringList differencesFrom(const Screen& o) const {
        QStringList out;
        if (map != o.map)
            out << QStringLiteral("the map's picture differs");
        if (plot != o.plot)
            out << QStringLiteral("the plot's picture differs");
        if (labels != o.labels)
            out << QStringLiteral("labels [%1] instead of [%2]")
                       .arg(labels.join(QStringLiteral("; ")), o.labels.join(QStringLiteral("; ")));
        if (thumbs != o.thumbs)
            out << QStringLiteral("thumbs [%1] instead of [%2]")
                       .arg(thumbs.join(QStringLiteral("; ")), o.thumbs.join(QStringLiteral("; ")));
        if (count != o.count)
            out << QStringLiteral("count \"%1\" instead of \"%2\"").arg(count, o.count);
        if (grid != o.grid)
            out << QStringLiteral("the details grid differs");
        if (colour != o.colour || legend != o.legend)
            out << QStringLiteral("colour-by \"%1\" (legend %2) instead of \"%3\" (legend %4)")
                       .arg(colour)
                       .arg(legend)
                       .arg(o.colour)
                       .arg(o.legend);
        return out;
    }
};

// The keys reach the window's items only while it is the active window (a load hides and
// shows it again, which may leave it inactive), as for a user who clicks it first.
bool activate(Run& run) {
    return run.window().isActiveWindow() || run.driver().bringUp();
}

void pressKeys(Run& run, bool redo) {
    const Qt::KeyboardModifiers mods =
        redo ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier;
    QTest::keyClick(run.driver().handle(), Qt::Key_Z, mods);
    WindowDriver::settle();
}

const QStringList kQuerySteps = {"drag a thumb",   "drag a bar", "add a range",
                                 "delete a range", "reset",      "switch the scale",
                                 "colour by"};

std::optional<QString> stepThenUndo(Run& run) {
    veltan::VeltanSliders& w = run.window();
    if (!w.hasGeography() || !activate(run))
        return std::nullopt;
    std::vector<const sequence::StepKind*> kinds;
    for (const sequence::StepKind& kind : sequence::stepKinds())
        if (kQuerySteps.contains(kind.name))
            kinds.push_back(&kind);
    if (kinds.empty())
        return std::nullopt;
    const sequence::StepKind& kind = *run.pickOf(kinds);
    // The screen before, after the walk's last step has settled.
    const Screen before = Screen::of(w);
    const int undoBefore = w.undoCount();
    const std::optional<QString> did = kind.act(run);
    if (!did)
        return std::nullopt;
    const Screen after = Screen::of(w);
    QString done = kind.name + QStringLiteral(" (") + *did + QStringLiteral(")");
    if (w.undoCount() == undoBefore) {
        // Nothing changed the query (a drag that moved nothing): no step, and nothing to see.
        if (before.thumbs != after.thumbs || before.colour != after.colour)
            run.stepProblems
                << QStringLiteral("%1 changed the query but made no undo step").arg(done);
        return done + QStringLiteral(", no step to undo");
    }
    // A colour chosen with the arrow keys passes entries on the way, each a step of its own.
    const int steps = w.undoCount() - undoBefore;
    for (int i = 0; i < steps; ++i)
        pressKeys(run, false);
    const Screen undone = Screen::of(w);
    for (const QString& d : undone.differencesFrom(before))
        run.stepProblems << QStringLiteral("after Ctrl+Z: ") + d;
    if (w.redoCount() != steps)
        run.stepProblems
            << QStringLiteral("Ctrl+Z left %1 steps to redo, not %2").arg(w.redoCount()).arg(steps);
    for (int i = 0; i < steps; ++i)
        pressKeys(run, true);
    const Screen redone = Screen::of(w);
    for (const QString& d : redone.differencesFrom(after))
        run.stepProblems << QStringLiteral("after Ctrl+Shift+Z: ") + d;
    return done + QStringLiteral(", %1 step(s) undone and redone").arg(steps);
}

std::optional<QString> undoOrRedo(Run& run, bool redo) {
    veltan::VeltanSliders& w = run.window();
    // The walk's truth follows the tables it related itself; a step that relates or unloads
    // them is undone only by the step kind above, which never takes one.
    if (!activate(run) || (redo ? w.redoCount() == 0 || w.redoChangesTables()
                                : w.undoCount() == 0 || w.undoChangesTables()))
        return std::nullopt;
    const int steps = redo ? w.redoCount() : w.undoCount();
    pressKeys(run, redo);
    if ((redo ? w.redoCount() : w.undoCount()) != steps - 1)
        run.stepProblems
            << QStringLiteral("%1 did not take one step").arg(redo ? "Ctrl+Shift+Z" : "Ctrl+Z");
    return QString::fromLatin1(redo ? "Ctrl+Shift+Z" : "Ctrl+Z");
}

const bool registered = [] {
    sequence::addStepKind({"a step, undone and redone", 6, stepThenUndo});
    sequence::addStepKind({"undo", 3, [](Run& run) { return undoOrRedo(run, false); }});
    sequence::addStepKind({"redo", 2, [](Run& run) { return undoOrRedo(run, true); }});
    return true;
}();

}  // namespace
