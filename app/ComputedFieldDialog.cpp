// The dialog that asks for a computed field: its name, its expression, the fields to pick from
// and what the expression may use. A bad answer is told in the dialog, which stays open with
// the cursor where the expression goes wrong.
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "Dialogs.h"
#include "ExpressionTypes.h"

namespace veltan {

// Asks for a computed field and hands back its name and expression, or nullopt when the user
// cancels. This base version does so with two plain input() questions and leaves the field list
// and the check unused, so its answer comes back unchecked. The QtDialogs version puts both into
// one window and closes with OK only once the check has no objection. Neither adds the field:
// addComputedField does that, and it runs computedFieldProblem again first.
std::optional<Dialogs::ComputedFieldAnswer> Dialogs::computedField(const QStringList&,
                                                                   const ComputedFieldCheck&) {
    const QString title = QStringLiteral("New Computed Field");
    const std::optional<QString> name =
        input(QStringLiteral("Name of the new computed field:"), title, QString());
    if (!name)
        return std::nullopt;
    const std::optional<QString> expression =
        input(QStringLiteral("Expression of %1 (for example POP2010 / 1000):").arg(*name), title,
              QString());
    // Cancelling the second question drops the name already given as well. An empty text is not a
    // cancel and is passed on.
    if (!expression)
        return std::nullopt;
    return ComputedFieldAnswer{*name, *expression};
}

namespace {
// Only shown to the user: what an expression may hold is decided by the check, so a change in the
// syntax has to be repeated here.
const QString kHelp = QStringLiteral(
    "Numbers and fields with + - * / ^ and brackets; comparisons = <> < <= > >=, AND, OR, "
    "NOT(c);\nabs, sqrt, ln, log10, exp, floor, ceil, round(x) or round(x, digits), "
    "min(a, b, ...), max(a, b, ...),\nif(condition, then, else), NULL. A field name with "
    "blanks or other signs goes in double quotes.\nA missing value, a division by zero or the "
    "root or logarithm of a number out of range give a missing value.");
}  // namespace

std::optional<Dialogs::ComputedFieldAnswer> QtDialogs::computedField(
    const QStringList& fields, const ComputedFieldCheck& check) {
    // The dialog lives on the stack and owns the widgets made below, so they go with it on return.
    // The lambdas may capture locals by reference because exec() returns before those end.
    QDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("computedFieldDialog"));
    dialog.setWindowTitle(QStringLiteral("New Computed Field"));
    auto* name = new QLineEdit(&dialog);
    name->setObjectName(QStringLiteral("computedFieldName"));
    auto* expression = new QLineEdit(&dialog);
    expression->setObjectName(QStringLiteral("computedFieldExpression"));
    expression->setMinimumWidth(420);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("computedFieldFields"));
    list->addItems(fields);
    list->setMaximumHeight(140);
    list->setToolTip(QStringLiteral("Double-click a field to write it into the expression"));
    auto* help = new QLabel(kHelp, &dialog);
    help->setWordWrap(true);
    auto* problem = new QLabel(&dialog);
    problem->setObjectName(QStringLiteral("computedFieldProblem"));
    problem->setStyleSheet(QStringLiteral("color: #b00000"));
    problem->setWordWrap(true);
    problem->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Name:"), name);
    form->addRow(QStringLiteral("Expression:"), expression);
    form->addRow(QStringLiteral("Fields:"), list);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(help);
    layout->addWidget(problem);
    layout->addWidget(buttons);

    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, [&](QListWidgetItem* item) {
        // insert() writes at the cursor and replaces selected text. The name goes in quoted form
        // because one with blanks could not be read bare.
        expression->insert(mapcomponent::quotedFieldName(item->text()));
        expression->setFocus();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // OK is not wired straight to accept(): an empty reason from the check is what closes the
    // dialog, and any other text keeps it open with the entries intact.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        const QString reason = check(name->text(), expression->text());
        if (reason.isEmpty()) {
            dialog.accept();
            return;
        }
        problem->setText(reason);
        problem->show();
        // "At position N: ..." puts the cursor there.
        const QRegularExpressionMatch at =
            QRegularExpression(QStringLiteral("At position (\\d+)")).match(reason);
        if (at.hasMatch()) {
            expression->setFocus();
            // Positions in the message count from 1, the cursor's from 0: "At position 5" gives 4,
            // just before the fifth character.
            expression->setCursorPosition(at.captured(1).toInt() - 1);
        } else {
            // A reason without a position is treated as being about the name, which
            // computedFieldProblem checks before the expression.
            name->setFocus();
        }
    });
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The name is returned as typed; addComputedField trims it.
    return ComputedFieldAnswer{name->text(), expression->text()};
}

}  // namespace veltan
