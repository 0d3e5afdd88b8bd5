#include <QApplication>
#include <QCommandLineParser>

#include "StartUpForm.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veltan"));
    QApplication::setOrganizationName(QStringLiteral("Veltan"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Explore the attributes of a geography by dynamic queries."));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("geography"),
        QStringLiteral("A vector file of areas to open in place of the default \"states\"."),
        QStringLiteral("[geography]"));
    parser.process(app);
    veltan::MainWindowOptions options;
    if (!parser.positionalArguments().isEmpty())
        options.startPath = parser.positionalArguments().constFirst();
    veltan::StartUpForm startUp(options);
    startUp.show();
    return app.exec();
}
