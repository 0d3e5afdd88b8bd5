/*
 * Asks the user questions through Qt's modal dialogs and supplies fallback answers for dialog
 * classes that do not override them. Filters arrive as "description|patterns" pairs and are turned
 * into Qt's ";;" list before a file dialog opens; the entry Qt reports as selected is then turned
 * back into a 1-based number. Long tasks get a progress object whose advance() both moves the bar
 * and reports whether to go on.
 */
#include "Dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QStringList>

namespace veltan {

void QtDialogs::message(const QString& text, const QString& title) {
    QMessageBox::information(m_parent, title, text, QMessageBox::Ok);
}

void QtDialogs::messageWithDetails(const QString& text, const QString& title,
                                   const QString& details) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, m_parent);
    box.setDetailedText(details);
    box.exec();
}

bool QtDialogs::yesNo(const QString& text, const QString& title) {
    return QMessageBox::question(m_parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

std::optional<QString> QtDialogs::input(const QString& prompt, const QString& title,
                                        const QString& defaultText) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(m_parent, title, prompt, QLineEdit::Normal, defaultText, &ok);
    // An empty text confirmed with OK is an answer and is returned as such; only cancelling gives
    // nullopt.
    if (!ok)
        return std::nullopt;
    return text;
}

QString QtDialogs::openFile(const QString& filter, const QString& title) {
    return QFileDialog::getOpenFileName(m_parent, title, QString(), toQtFileFilter(filter));
}

FileChoice QtDialogs::openFileOfType(const QString& filter, const QString& title) {
    const QString qtFilter = toQtFileFilter(filter);
    QString selected;
    FileChoice choice;
    choice.path = QFileDialog::getOpenFileName(m_parent, title, QString(), qtFilter, &selected);
    // If Qt's selected entry is not in the list, indexOf() gives -1 and the entry becomes 0, which
    // entryFits() rejects, so the search by file name takes over.
    const int entry = qtFilter.split(QStringLiteral(";;")).indexOf(selected) + 1;
    // A file typed by name need not fit the entry left selected (a .csv typed while the first
    // dBASE entry shows): the entry that fits the file says what the file is.
    choice.filterIndex =
        entryFits(filter, entry, choice.path) ? entry : filterIndexFitting(filter, choice.path);
    return choice;
}

bool Dialogs::entryFits(const QString& filter, int entry, const QString& path) {
    const QStringList parts = filter.split(u'|');
    // Patterns sit at the odd positions: in "A|*.a|B|*.b", entry 2 has its patterns at position 3.
    // An entry past the end gives a position outside the list and fits nothing.
    const int patterns = 2 * entry - 1;
    if (entry < 1 || patterns >= parts.size())
        return false;
    // Only the name after the last slash is compared, because the converted wildcard must match
    // its whole subject and "*.csv" is not meant to cover folders.
    const QString file = path.section(u'/', -1);
    for (const QString& pattern : parts[patterns].split(u';', Qt::SkipEmptyParts)) {
        const QRegularExpression fits(
            QRegularExpression::wildcardToRegularExpression(pattern.trimmed()),
            QRegularExpression::CaseInsensitiveOption);
        if (fits.match(file).hasMatch())
            return true;
    }
    return false;
}

int Dialogs::filterIndexFitting(const QString& filter, const QString& path) {
    const int entries = int(filter.split(u'|').size() / 2);
    for (int entry = 1; entry <= entries; ++entry) {
        if (entryFits(filter, entry, path))
            return entry;
    }
    // With no fitting pattern the first entry is the answer, so callers get a usable 1-based
    // number.
    return 1;
}

namespace {
// Nothing to show: a caller that asked for no dialog still gets a working progress object.
class SilentProgress : public Dialogs::Progress {
public:
    bool advance(qint64) override { return true; }
};

// The progress dialog counts in int; large totals are scaled down to fit.
class QtProgress : public Dialogs::Progress {
public:
    // The total is raised to at least 1 because advance() divides by it.
    QtProgress(QWidget* parent, const QString& label, const QString& title, qint64 total)
        : m_dialog(label, QStringLiteral("Cancel"), 0, 1000, parent),
          m_total(std::max<qint64>(total, 1)) {
        m_dialog.setWindowTitle(title);
        m_dialog.setWindowModality(Qt::WindowModal);
        m_dialog.setMinimumDuration(300);
        // Setting the first value starts the clock for the minimum duration, so a task expected to
        // end within 300 ms shows no dialog.
        m_dialog.setValue(0);
    }
    bool advance(qint64 done) override {
        // Progress is counted in thousandths: 500 of 2000 gives 250. Capping `done` at the total
        // keeps the value at 1000 or below.
        const int value = int(std::min<qint64>(done, m_total) * 1000 / m_total);
        // On a window-modal dialog setValue() also processes events, which lets a click on Cancel
        // arrive. Skipping unchanged thousandths keeps frequent calls cheap.
        if (value != m_dialog.value())
            m_dialog.setValue(value);
        return !m_dialog.wasCanceled();
    }

private:
    QProgressDialog m_dialog;
    qint64 m_total;
};
}  // namespace

// The base class answers as if the user had cancelled; callers must handle the empty path in any
// case.
QString Dialogs::saveFile(const QString&, const QString&, const QString&, int*) {
    return {};
}

std::optional<int> Dialogs::chooseItem(const QString&, const QString&, const QStringList&) {
    return std::nullopt;
}

std::unique_ptr<Dialogs::Progress> Dialogs::progress(const QString&, const QString&, qint64) {
    return std::make_unique<SilentProgress>();
}

QString QtDialogs::saveFile(const QString& filter, const QString& title,
                            const QString& suggestedPath, int* filterIndex) {
    const QStringList filters = toQtFileFilter(filter).split(QStringLiteral(";;"));
    // Entry 2 preselects filters[1]; value() gives an empty text for a number out of range instead
    // of failing.
    QString selected = filters.value(filterIndex ? *filterIndex - 1 : 0);
    const QString path = QFileDialog::getSaveFileName(
        m_parent, title, suggestedPath, filters.join(QStringLiteral(";;")), &selected);
    // The entry is written back even when the dialog was cancelled, and an unknown selection
    // counts as entry 1.
    if (filterIndex)
        *filterIndex = std::max<int>(0, int(filters.indexOf(selected))) + 1;
    return path;
}

std::optional<int> QtDialogs::chooseItem(const QString& prompt, const QString& title,
                                         const QStringList& items) {
    bool ok = false;
    // The list is not editable, so the answer is one of the items. Its position is found again by
    // text, so the items need to be distinct.
    const QString chosen = QInputDialog::getItem(m_parent, title, prompt, items, 0, false, &ok);
    if (!ok)
        return std::nullopt;
    return int(items.indexOf(chosen));
}

std::unique_ptr<Dialogs::Progress> QtDialogs::progress(const QString& label, const QString& title,
                                                       qint64 total) {
    return std::make_unique<QtProgress>(m_parent, label, title, total);
}

QString toQtFileFilter(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList qtFilters;
    // Stepping by pairs drops a last description that has no patterns. "A|*.a;*.b" becomes "A (*.a
    // *.b)", as Qt separates patterns by spaces.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        const QString patterns = QString(parts[i + 1]).replace(u';', u' ');
        // Qt reads the patterns from the parentheses of the description.
        if (!description.contains(u'('))
            description += QStringLiteral(" (%1)").arg(patterns);
        qtFilters << description;
    }
    return qtFilters.join(QStringLiteral(";;"));
}

}  // namespace veltan
