#include "LoadingWindow.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltan {

LoadingWindow::LoadingWindow(const QString& fileName, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("loadProgress"));
    setWindowTitle(QStringLiteral("Veltan"));
    setModal(true);
    loadFileName = new QLabel(QStringLiteral("Loading ") + fileName, this);
    loadFileName->setObjectName(QStringLiteral("loadFileName"));
    loadBar = new QProgressBar(this);
    loadBar->setObjectName(QStringLiteral("loadBar"));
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

void LoadingWindow::reject() {
    m_cancelled = true;
    loadCancel->setEnabled(false);
}

}  // namespace veltan
