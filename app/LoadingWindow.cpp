/*
 * Runs a read on a thread of its own while the calling thread keeps a small progress dialog alive.
 * readShowingProgress starts the read and hands waitShowingProgress a test for its end; the latter
 * polls that test, copies the shared LoadProgress to the bar and passes a Cancel on to it. The
 * read's outcome is then collected whether or not it was cancelled, so the thread's work is over
 * before the caller continues.
 */
#include "LoadingWindow.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <future>
#include <memory>

#include "LoadProgress.h"

namespace veltan {

LoadingWindow::LoadingWindow(const QString& fileName, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("loadProgress"));
    setWindowTitle(QStringLiteral("Veltan"));
    setModal(true);
    loadFileName = new QLabel(QStringLiteral("Loading ") + fileName, this);
    loadFileName->setObjectName(QStringLiteral("loadFileName"));
    loadBar = new QProgressBar(this);
    loadBar->setObjectName(QStringLiteral("loadBar"));
    // setFraction counts in thousandths, so 0.5 sets the bar to 500.
    loadBar->setRange(0, 1000);
    loadBar->setTextVisible(false);
    loadCancel = new QPushButton(QStringLiteral("Cancel"), this);
    loadCancel->setObjectName(QStringLiteral("loadCancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(loadFileName);
    layout->addWidget(loadBar);
    layout->addWidget(loadCancel, 0, Qt::AlignRight);
    connect(loadCancel, &QPushButton::clicked, this, &LoadingWindow::reject);
    setMinimumWidth(360);
}

void LoadingWindow::setFraction(double fraction) {
    loadBar->setValue(int(fraction * 1000));
}

// QDialog::reject is not called: the dialog only records the wish and stays up until the loop in
// waitShowingProgress sees it and hides the window.
void LoadingWindow::reject() {
    m_cancelled = true;
    loadCancel->setEnabled(false);
}

bool waitShowingProgress(const QString& fileName, QWidget* parent, int delayMs,
                         mapcomponent::LoadProgress& progress, bool measured,
                         const std::function<bool(std::chrono::milliseconds)>& finished) {
    // This thread blocks for the delay and handles no events meanwhile.
    if (delayMs > 0 && finished(std::chrono::milliseconds(delayMs)))
        return false;
    LoadingWindow window(fileName, parent);
    if (!measured)
        window.loadBar->setRange(0, 0);
    window.show();
    // The window gets its events at least once, so Cancel is heard even when the read ends
    // at once.
    do {
        if (measured)
            window.setFraction(progress.fraction());
        QApplication::processEvents(QEventLoop::AllEvents, 15);
    } while (!window.wasCancelled() && !finished(std::chrono::milliseconds(15)));
    if (window.wasCancelled())
        progress.cancel();
    window.hide();
    return window.wasCancelled();
}

bool readShowingProgress(const QString& fileName, QWidget* parent, int delayMs, bool measured,
                         const std::function<void()>& read) {
    auto progress = std::make_shared<mapcomponent::LoadProgress>();
    // The read can be captured by reference because reading.get() below waits for the task before
    // this function returns. The Scope is made inside the task, and so on the reading thread.
    auto reading = std::async(std::launch::async, [&read, progress] {
        const mapcomponent::LoadProgress::Scope scope(progress.get());
        read();
    });
    const bool cancelled = waitShowingProgress(
        fileName, parent, delayMs, *progress, measured, [&reading](std::chrono::milliseconds wait) {
            return reading.wait_for(wait) == std::future_status::ready;
        });
    try {
        reading.get();
    } catch (const mapcomponent::LoadCancelled&) {
        return false;
    } catch (...) {
        // A read that failed after Cancel was pressed is dropped like any other.
        if (cancelled)
            return false;
        throw;
    }
    return !cancelled;
}

}  // namespace veltan
