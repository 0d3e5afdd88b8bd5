/*
 * Chooses between two ways of running from the command line alone. A headless request gets a
 * QCoreApplication and returns the result of runHeadless as the exit code, without entering an
 * event loop. Otherwise a QApplication is made, an optional file argument goes into the options,
 * and the start-up form is shown before the event loop begins.
 */
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "Headless.h"
#include "StartUpForm.h"

int main(int argc, char** argv) {
    // Counting and exporting need no window and no display: they run before any window
    // system is asked for.
    QStringList arguments;
    // Starts at 1 to leave out the program name, as mid(1) does below.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (veltan::wantsHeadless(arguments)) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Veltan"));
        QCoreApplication::setOrganizationName(QStringLiteral("Veltan"));
        QTextStream out(stdout);
        QTextStream err(stderr);
        return veltan::runHeadless(app.arguments().mid(1), out, err);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veltan"));
    QApplication::setOrganizationName(QStringLiteral("Veltan"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Explore the attributes of a geography by dynamic queries."));
    parser.addPositionalArgument(
        QStringLiteral("file"),
        QStringLiteral("A session (.veltan) to put back, or a vector file of areas to open in "
                       "place of the default \"states\"."),
        QStringLiteral("[file]"));
    // Ends the process with a message if it meets an unknown option.
    parser.process(app);
    veltan::MainWindowOptions options;
    // Further file arguments are ignored.
    if (!parser.positionalArguments().isEmpty())
        options.startPath = parser.positionalArguments().constFirst();
    veltan::StartUpForm startUp(options);
    startUp.show();
    return app.exec();
}
