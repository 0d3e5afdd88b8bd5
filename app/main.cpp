#include <QApplication>

#include "StartUpForm.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    veltan::StartUpForm startUp;
    startUp.show();
    return app.exec();
}
