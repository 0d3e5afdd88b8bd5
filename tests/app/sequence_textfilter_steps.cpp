// Text filter and typed bound steps for the random walks: ticking and unticking values of a
// text field in its dialog (one value, a searched group with All or None, a field of
// geographies of text only), closing the dialog, typing bounds for a slider row (good ones
// between positions, and text the dialog must refuse); and the checks that every text filter
// in use shows in the panel and that a refused bound changed nothing.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "MSSlider.h"
#include "NumberFormat.h"
#include "SequenceHarness.h"

namespace {

using sequence::Run;

QDialog* textDialog(Run& run) {
    auto* dialog = run.window().findChild<QDialog*>("textFilterDialog");
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// Opens the dialog through the menu item and shows one of the geography's text fields.
QDialog* openTextDialog(Run& run, QString& field) {
    veltan::VeltanSliders& w = run.window();
    if (w.geographyName.isEmpty() || !w.menuFilterText->isEnabled())
        return nullptr;
    const sequence::Truth* t = run.truth();
    if (!t || t->texts.empty())
        return nullptr;
    w.menuFilterText->trigger();
    QDialog* dialog = textDialog(run);
    if (!dialog)
        return nullptr;
    auto* fields = dialog->findChild<QComboBox*>("textFilterField");
    if (fields->count() == 0)
        return nullptr;
    fields->setCurrentIndex(run.pick(0, fields->count() - 1));
    field = fields->currentText();
    return dialog;
}

std::optional<QString> tickOne(Run& run) {
    QString field;
    QDialog* dialog = openTextDialog(run, field);
    if (!dialog)
        return std::nullopt;
    auto* search = dialog->findChild<QLineEdit*>("textFilterSearch");
    search->clear();
    QAbstractItemModel* model = dialog->findChild<QListView*>("textFilterValues")->model();
    if (model->rowCount() == 0)
        return std::nullopt;
    const QModelIndex at = model->index(run.pick(0, model->rowCount() - 1), 0);
    const bool ticked = at.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const QString value = at.data(Qt::UserRole).toString();
    model->setData(at, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    return QStringLiteral("%1 %2 of %3").arg(ticked ? "untick" : "tick", value, field);
}

// A search for a piece of a value, then All or None on what it shows.
std::optional<QString> tickSearched(Run& run) {
    QString field;
    QDialog* dialog = openTextDialog(run, field);
    if (!dialog)
        return std::nullopt;
    QAbstractItemModel* model = dialog->findChild<QListView*>("textFilterValues")->model();
    auto* search = dialog->findChild<QLineEdit*>("textFilterSearch");
    search->clear();
    if (model->rowCount() == 0)
        return std::nullopt;
    const QString value =
        model->index(run.pick(0, model->rowCount() - 1), 0).data(Qt::UserRole).toString();
    const QString piece = value.left(run.pick(1, std::max(1, int(value.size()))));
    QTest::keyClicks(search, piece);
    const bool all = run.pick(0, 1) == 0;
    dialog->findChild<QPushButton*>(all ? "textFilterAll" : "textFilterNone")->click();
    return QStringLiteral("search %1 for \"%2\" (%3 shown), %4")
        .arg(field, piece)
        .arg(model->rowCount())
        .arg(all ? "All" : "None");
}

std::optional<QString> closeTextDialog(Run& run) {
    QDialog* dialog = textDialog(run);
    if (!dialog)
        return std::nullopt;
    dialog->findChild<QPushButton*>("textFilterClose")->click();
    return QStringLiteral("close the text filter dialog");
}

// What a refused bound must leave as it was.
struct BeforeTyping {
    QString inside;
    QString label;
};

std::optional<QString> typeBounds(Run& run) {
    veltan::VeltanSliders& w = run.window();
    const sequence::Truth* t = run.truth();
    if (!t || w.fieldList.isEmpty() || w.fieldList != t->fields)
        return std::nullopt;
    const int row = run.pick(0, int(w.fieldList.size()) - 1);
    const std::vector<double> sorted = t->sortedValues(row);
    if (sorted.empty() || !w.Label2[size_t(row)]->isVisible())
        return std::nullopt;
    // A double click on the range label, or F2 on the slider.
    const bool key = run.pick(0, 1) == 0;
    if (key)
        QTest::keyClick(w.MSSlider1[size_t(row)], Qt::Key_F2);
    else
        QTest::mouseDClick(w.Label2[size_t(row)], Qt::LeftButton);
    // Taken bounds close the dialog, which then goes away.
    QPointer<QDialog> dialog = w.findChild<QDialog*>("typedBoundsDialog");
    if (!dialog || !dialog->isVisible())
        return QStringLiteral("no bounds dialog opened on row %1").arg(row);
    const int ranges = w.MSSlider1[size_t(row)]->NumSliders();
    const BeforeTyping before{w.Map1->layer(0)->FilterExpression(), w.Label2[size_t(row)]->text()};
    const int kind = run.pick(0, 4);
    QStringList typed;
    bool bad = false;
    double previous = sorted.front() - 1;
    for (int r = 0; r < ranges; ++r) {
        // Values drawn between data values, so they fall between positions; ranges in order.
        const double a = sorted[size_t(run.pick(0, int(sorted.size()) - 1))];
        const double b = sorted[size_t(run.pick(0, int(sorted.size()) - 1))];
        double lo = std::max(previous, std::min(a, b)) + 0.25 * run.pick(0, 1);
        double hi = std::max(lo, std::max(a, b));
        previous = hi;
        QString low = numfmt::plain(lo), high = numfmt::plain(hi);
        if (kind == 0 && r == 0) {
            low = QStringLiteral("twelve");  // refused: no number
            bad = true;
        }
        if (kind == 1 && r == ranges - 1 && hi > lo) {
            std::swap(low, high);  // refused: low above high
            bad = true;
        }
        dialog->findChild<QLineEdit*>(QStringLiteral("typedLow_%1").arg(r))->setText(low);
        dialog->findChild<QLineEdit*>(QStringLiteral("typedHigh_%1").arg(r))->setText(high);
        typed << low + " - " + high;
    }
    dialog->findChild<QPushButton*>("typedOk")->click();
    QApplication::processEvents();
    const bool refused = dialog && dialog->isVisible();
    if (refused) {
        const QString reason = dialog->findChild<QLabel*>("typedReason")->text();
        if (reason.isEmpty())
            run.stepProblems << "a refused bound without a reason";
        if (!bad)
            run.stepProblems << "good bounds " + typed.join("; ") + " refused: " + reason;
        dialog->reject();
        if (w.Map1->layer(0)->FilterExpression() != before.inside ||
            w.Label2[size_t(row)]->text() != before.label)
            run.stepProblems << "a refused bound changed the query";
    } else if (bad) {
        run.stepProblems << "bad bounds " + typed.join("; ") + " were taken";
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return QStringLiteral("type bounds %1 for %2 (%3%4)")
        .arg(typed.join("; "), w.fieldList[row], key ? "F2" : "double click",
             refused ? ", refused" : "");
}

void checkTextFiltersShown(Run& run, QStringList& problems) {
    veltan::VeltanSliders& w = run.window();
    const auto filters = w.dynamicQuery().textFilters();
    int slot = 0;
    for (auto it = filters.cbegin(); it != filters.cend(); ++it, ++slot) {
        auto* line = w.Picture1->findChild<QLabel*>(QStringLiteral("textFilterLine_%1").arg(slot));
        if (!line || !line->isVisibleTo(w.Picture1) ||
            !line->text().contains(it.key() + QStringLiteral(": ")))
            problems << "the text filter on " + it.key() + " is not shown in the panel";
    }
    auto* extra = w.Picture1->findChild<QLabel*>(QStringLiteral("textFilterLine_%1").arg(slot));
    if (extra && extra->isVisibleTo(w.Picture1))
        problems << "a text filter line shows with no filter behind it";
}

const bool registered = [] {
    sequence::addStepKind({QStringLiteral("tick a text value"), 3, tickOne});
    sequence::addStepKind({QStringLiteral("tick searched text values"), 2, tickSearched});
    sequence::addStepKind({QStringLiteral("close the text filter dialog"), 1, closeTextDialog});
    sequence::addStepKind({QStringLiteral("type bounds"), 3, typeBounds});
    sequence::addCheck({QStringLiteral("text filters in use are shown"), checkTextFiltersShown});
    return true;
}();

}  // namespace
