#pragma once
// The small window shown while a geography takes more than a moment to read: the file's name,
// how far the reading is, and Cancel.
#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace veltan {

class LoadingWindow : public QDialog {
    Q_OBJECT
public:
    LoadingWindow(const QString& fileName, QWidget* parent = nullptr);
    // 0 to 1.
    void setFraction(double fraction);
    bool wasCancelled() const { return m_cancelled; }

    QLabel* loadFileName;
    QProgressBar* loadBar;
    QPushButton* loadCancel;

protected:
    // Closing the window is Cancel too.
    void reject() override;

private:
    bool m_cancelled = false;
};

}  // namespace veltan
