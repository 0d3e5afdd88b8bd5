#include <QApplication>

#include "StartUpForm.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veltan"));
    veltan::StartUpForm startUp;
    startUp.show();
    return app.exec();
}
