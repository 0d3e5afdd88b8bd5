// Typed bounds: a double click on a row's range label, or F2 or Enter on a focused slider,
// opens a small dialog that takes the low and high bound of each range of that slider.
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <cmath>
#include <functional>
#include <optional>

#include "MSSlider.h"
#include "NumberFormat.h"
#include "VeltanSliders.h"

namespace veltan {

namespace {

// The object name by which typeBounds finds a dialog that is still open.
const QString kDialogName = QStringLiteral("typedBoundsDialog");
// Compared with the integer that the slider's KeyDown signal passes, which is not a Qt::Key value.
constexpr int kKeyReturn = 13;
constexpr int kKeyF2 = 113;

// A number as the user's locale writes it, or in the C form (a point, no grouping).
std::optional<double> typedNumber(const QString& text) {
    // The user's locale has the first say, and the C form is tried only when that fails. Under a
    // German locale "1,5" gives 1.5 and "1.234" gives 1234, not 1.234.
    const QString trimmed = text.trimmed();
    bool ok = false;
    double value = QLocale().toDouble(trimmed, &ok);
    if (!ok)
        value = QLocale::c().toDouble(trimmed, &ok);
    // Qt can read words such as "inf" or "nan" as numbers; they are refused here like any other
    // text that is no bound.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

class DoubleClickFilter : public QObject {
public:
    // The parent owns the filter. connectTypedBounds passes the label itself, so the filter lives
    // exactly as long as the widget it watches.
    DoubleClickFilter(QObject* parent, std::function<void()> onDoubleClick)
        : QObject(parent), m_onDoubleClick(std::move(onDoubleClick)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick) {
            m_onDoubleClick();
            // Returning true ends the double click here, so the label does not handle it as well;
            // other events pass through.
            return true;
        }
        return false;
    }

private:
    std::function<void()> m_onDoubleClick;
};

}  // namespace

// Meant to run once per row: a second call would add another KeyDown connection, and one key press
// would then run typeBounds twice. The row number is captured by value, so the label and slider at
// that index must go on belonging to the same row.
void VeltanSliders::connectTypedBounds(int row) {
    QLabel* range = Label2.at(size_t(row));
    range->installEventFilter(new DoubleClickFilter(range, [this, row] { typeBounds(row); }));
    connect(MSSlider1.at(size_t(row)), &msslider::MSSlider::KeyDown, this,
            [this, row](int& keyCode, int&) {
                if (keyCode == kKeyF2 || keyCode == kKeyReturn)
                    typeBounds(row);
            });
}

void VeltanSliders::typeBounds(int row) {
    if (geographyName.isEmpty() || row < 0 || row >= int(fieldList.size()))
        return;
    // One such dialog at a time, whatever its row. Entries not yet confirmed in the open one are
    // lost.
    if (auto* open = findChild<QDialog*>(kDialogName))
        open->close();
    msslider::MSSlider* slider = MSSlider1.at(size_t(row));
    // The same count as setTypedBounds works out, which refuses a list of any other length.
    const int ranges = std::max(1, slider->NumSliders());
    // The bounds in use now: typed ones, or else those the label shows.
    QList<QPair<double, double>> now = m_query.typedBounds(row);
    if (now.isEmpty()) {
        // A label "-5 - 10; 20 - 30" gives the pairs -5, 10 and 20, 30: the separator includes its
        // blanks, so a minus sign is not taken for it. A part without a separator or with an
        // unreadable number adds no pair.
        for (const QString& part : Label2.at(size_t(row))->text().split(QStringLiteral("; "))) {
            const int at = int(part.indexOf(QStringLiteral(" - ")));
            const auto lo = typedNumber(part.left(at)), hi = typedNumber(part.mid(at + 3));
            if (at > 0 && lo && hi)
                now.append({*lo, *hi});
        }
    }

    auto* dialog = new QDialog(this);
    dialog->setObjectName(kDialogName);
    // The dialog deletes itself and its child widgets once closed, so no pointer to it is kept
    // after this method.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Bounds of %1").arg(fieldList[row]));
    auto* grid = new QGridLayout(dialog);
    grid->addWidget(new QLabel(QStringLiteral("Low"), dialog), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("High"), dialog), 0, 2);
    std::vector<std::pair<QLineEdit*, QLineEdit*>> edits;
    for (int r = 0; r < ranges; ++r) {
        auto* low = new QLineEdit(dialog);
        low->setObjectName(QStringLiteral("typedLow_%1").arg(r));
        auto* high = new QLineEdit(dialog);
        high->setObjectName(QStringLiteral("typedHigh_%1").arg(r));
        if (r < now.size()) {
            // On OK this text is read again by typedNumber, so its format must be one that
            // function understands, or untouched bounds would be refused or changed. Lines without
            // a known pair start empty.
            low->setText(numfmt::plain(now[r].first));
            high->setText(numfmt::plain(now[r].second));
        }
        grid->addWidget(new QLabel(ranges > 1 ? QStringLiteral("Range %1:").arg(r + 1)
                                              : fieldList[row] + QLatin1Char(':'),
                                   dialog),
                        r + 1, 0);
        grid->addWidget(low, r + 1, 1);
        grid->addWidget(high, r + 1, 2);
        edits.emplace_back(low, high);
    }
    auto* reason = new QLabel(dialog);
    reason->setObjectName(QStringLiteral("typedReason"));
    reason->setWordWrap(true);
    reason->setStyleSheet(QStringLiteral("color: #b00000"));
    grid->addWidget(reason, ranges + 1, 0, 1, 3);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("typedOk"));
    grid->addWidget(buttons, ranges + 2, 0, 1, 3);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The handler runs after typeBounds has returned, so it copies the list of edits; the widgets
    // themselves belong to the dialog. With the dialog as context, the connection ends when the
    // dialog is destroyed.
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, row, edits, reason] {
        QList<QPair<double, double>> typed;
        for (size_t r = 0; r < edits.size(); ++r) {
            const QString lowText = edits[r].first->text(), highText = edits[r].second->text();
            const auto lo = typedNumber(lowText), hi = typedNumber(highText);
            const QString which =
                edits.size() > 1 ? QStringLiteral("Range %1: ").arg(r + 1) : QString();
            // The first bad entry stops the check and leaves the dialog open for correction, with
            // nothing applied yet. When both bounds of a range are unreadable, the low one is
            // quoted.
            if (!lo || !hi) {
                reason->setText(
                    which + QStringLiteral("\"%1\" is not a number.").arg(lo ? highText : lowText));
                return;
            }
            // setTypedBounds checks this too, but here the message can quote the bounds as the
            // user typed them.
            if (*lo > *hi) {
                reason->setText(which + QStringLiteral("the low bound %1 is above the high "
                                                       "bound %2.")
                                            .arg(lowText.trimmed(), highText.trimmed()));
                return;
            }
            typed.append({*lo, *hi});
        }
        QString why;
        bool done = false;
        // The geography or the slider may have changed while the dialog stood open, and
        // setTypedBounds checks both afresh. The flag becomes true only if that call returns
        // success.
        guarded([&] { done = m_query.setTypedBounds(row, typed, &why); });
        if (!done) {
            reason->setText(why);
            return;
        }
        dialog->accept();
    });
    // Returns at once instead of waiting for an answer; the result arrives through the connections
    // above.
    dialog->open();
}

}  // namespace veltan
