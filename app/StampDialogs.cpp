// The two questions of stamped pictures and join reports, asked in real dialogs.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMessageBox>
#include <QPushButton>

#include "Dialogs.h"

namespace veltan {

// Asks two questions modally and hands back plain values, so callers never touch a widget.
// imageOptions() builds its form with the proposed choices already set and reads the widgets back
// only after OK; Cancel or closing the window gives nullopt, which is different from accepting the
// proposal unchanged. joinReport() shows a text and returns true only when the button for matching
// was offered and pressed.
std::optional<ImageOptions> QtDialogs::imageOptions(const ImageOptions& proposed) {
    QDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("imageOptions"));
    dialog.setWindowTitle(QStringLiteral("Save Map Image"));
    auto* layout = new QFormLayout(&dialog);
    auto* size = new QComboBox(&dialog);
    size->setObjectName(QStringLiteral("imageSize"));
    // Each entry carries its Size as item data, so the entries can be reordered or reworded
    // without changing what is preselected or returned.
    size->addItem(QStringLiteral("As shown on the screen"), int(ImageOptions::Size::Shown));
    size->addItem(QStringLiteral("A4 landscape, 300 dpi"), int(ImageOptions::Size::A4Landscape));
    size->addItem(QStringLiteral("A4 portrait, 300 dpi"), int(ImageOptions::Size::A4Portrait));
    size->setCurrentIndex(size->findData(int(proposed.size)));
    layout->addRow(QStringLiteral("Size:"), size);
    auto* stamped =
        new QCheckBox(QStringLiteral("Title, legend, query, count, data files and date"), &dialog);
    stamped->setObjectName(QStringLiteral("imageStamped"));
    stamped->setChecked(proposed.stamped);
    layout->addRow(QStringLiteral("With:"), stamped);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    ImageOptions chosen;
    chosen.size = ImageOptions::Size(size->currentData().toInt());
    chosen.stamped = stamped->isChecked();
    return chosen;
}

bool QtDialogs::joinReport(const QString& text, const QString& title, bool offerAlike) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton, m_parent);
    box.setObjectName(QStringLiteral("joinReport"));
    QPushButton* alike = nullptr;
    if (offerAlike) {
        alike = box.addButton(QStringLiteral("Match Written Alike"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Keep As It Is"), QMessageBox::RejectRole);
    } else {
        box.addButton(QMessageBox::Ok);
    }
    box.exec();
    // Without the offer alike stays null and the answer is false. The null test matters because
    // clickedButton() can be null too, and two nulls would compare equal.
    return alike != nullptr && box.clickedButton() == alike;
}

}  // namespace veltan
