#include "Dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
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
    const int entry = qtFilter.split(QStringLiteral(";;")).indexOf(selected) + 1;
    // A file typed by name need not fit the entry left selected (a .csv typed while the first
    // dBASE entry shows): the entry that fits the file says what the file is.
    choice.filterIndex =
        entryFits(filter, entry, choice.path) ? entry : filterIndexFitting(filter, choice.path);
    return choice;
}

bool Dialogs::entryFits(const QString& filter, int entry, const QString& path) {
    const QStringList parts = filter.split(u'|');
    const int patterns = 2 * entry - 1;
    if (entry < 1 || patterns >= parts.size())
        return false;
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
    return 1;
}

QString toQtFileFilter(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList qtFilters;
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
