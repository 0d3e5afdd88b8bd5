#pragma once
#include <QWidget>
#include <memory>

#include "VeltanSliders.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace veltan {

// The first window: a picture, the about lines and the button that opens the main window.
class StartUpForm : public QWidget {
    Q_OBJECT
public:
    explicit StartUpForm(MainWindowOptions options = {}, QWidget* parent = nullptr);
    ~StartUpForm() override;

    static QString aboutLines();  // the about text shown in this window

    QLabel* Image1 = nullptr;
    QPlainTextEdit* cpyright = nullptr;
    QPushButton* Command1 = nullptr;

    VeltanSliders* mainWindow() const { return m_main.get(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void command1Click();
    MainWindowOptions m_options;
    std::unique_ptr<VeltanSliders> m_main;
};

}  // namespace veltan
