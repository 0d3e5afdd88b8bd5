#include "Dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>

namespace veltan {

void QtDialogs::message(const QString& text, const QString& title) {
    QMessageBox::information(m_parent, title, text, QMessageBox::Ok);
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
