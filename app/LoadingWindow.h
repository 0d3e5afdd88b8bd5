#pragma once
// The small window shown while a geography takes more than a moment to read: the file's name,
// how far the reading is, and Cancel.
#include <QDialog>
#include <chrono>
#include <functional>
#include <memory>

namespace mapcomponent {
class LoadProgress;
}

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

// Waits, keeping the screen painted, for a read running on a thread of its own under
// `progress`: when `finished` has not come true within `delayMs` (0: at once), a LoadingWindow
// for `fileName` over `parent` shows how far the read is (a moving bar when `measured` is
// false: the read reports no amounts) until the read ends or the user presses Cancel, which
// cancels `progress`. The window is gone on return; the result is true when the user
// cancelled, and the read must then be waited for and dropped.
bool waitShowingProgress(const QString& fileName, QWidget* parent, int delayMs,
                         mapcomponent::LoadProgress& progress, bool measured,
                         const std::function<bool(std::chrono::milliseconds)>& finished);

// Runs `read` on a thread of its own under a fresh load progress and waits for it as
// waitShowingProgress does. Returns false when the user cancelled (whatever the read did is
// then dropped); an error the read throws is thrown here, on the calling thread.
bool readShowingProgress(const QString& fileName, QWidget* parent, int delayMs, bool measured,
                         const std::function<void()>& read);

}  // namespace veltan
