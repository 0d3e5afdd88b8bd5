#include "StartUpForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "Widgets.h"

namespace veltan {

namespace {
// Design sizes are in twips; the window works in pixels.
constexpr int px(int twips) {
    return twips / 15;
}

QFont boldSans() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    font.setBold(true);
    return font;
}
}  // namespace

StartUpForm::StartUpForm(MainWindowOptions options, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_options(std::move(options)) {
    setObjectName(QStringLiteral("startUpForm"));
    setWindowTitle(QStringLiteral("Veltans"));
    setFixedSize(px(7125), px(6450));
    move(px(5535), px(3435));

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, px(7185), px(4080));
    Image1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Image1->setScaledContents(true);
    Image1->setPixmap(QPixmap::fromImage(veltanPicture(Image1->size())));

    cpyright = new QPlainTextEdit(this);
    cpyright->setObjectName(QStringLiteral("cpyright"));
    cpyright->setGeometry(0, px(4080), px(7215), px(2055));
    cpyright->setReadOnly(true);
    cpyright->setFont(boldSans());
    QPalette pal = cpyright->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    cpyright->setPalette(pal);
    cpyright->setPlainText(aboutLines());

    Command1 = new QPushButton(QStringLiteral("Start Veltan......"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(0, px(6135), px(7215), px(375));
    Command1->setFont(boldSans());
    connect(Command1, &QPushButton::clicked, this, &StartUpForm::command1Click);
    // Enter and Space start the program: the button is the default one and starts with the
    // focus, and Enter reaching the window from the read-only text presses it too.
    Command1->setDefault(true);
    Command1->setAutoDefault(true);
    setFocusProxy(Command1);
    Command1->setFocus();
}

void StartUpForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Command1->animateClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Closing this window before the main window exists ends the program; once the button has
// started the main window, closing this one is part of starting.
void StartUpForm::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (!m_main)
        QApplication::exit(0);
}

StartUpForm::~StartUpForm() = default;

QString StartUpForm::aboutLines() {
    const QStringList lines = {
        QString(),
        QStringLiteral("    Veltan"),
        QStringLiteral("    Copyright (C) 2026 the Veltan contributors"),
        QStringLiteral("    The Veltan project"),
        QStringLiteral("    An open project of its contributors"),
        QStringLiteral("    See the README that comes with the program"),
        QStringLiteral("    by: the Veltan contributors"),
    };
    return lines.join(QStringLiteral("\r\n"));
}

void StartUpForm::command1Click() {
    hide();
    if (!m_main) {
        if (m_options.programFolder.isEmpty())
            m_options.programFolder = QApplication::applicationDirPath();
        m_main = std::make_unique<VeltanSliders>(m_options);
        m_main->Load(this);
    }
    close();
}

}  // namespace veltan
