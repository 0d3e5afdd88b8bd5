#pragma once
#include <QWidget>

namespace veltan {

// The first window: a picture, the about lines and the button that opens the main window.
class StartUpForm : public QWidget {
    Q_OBJECT
public:
    explicit StartUpForm(QWidget* parent = nullptr);
};

}  // namespace veltan
