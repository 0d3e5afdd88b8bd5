// Writes a synthetic geography for the benchmarks (or a manual try in the program):
//   make_synthetic <polygons> [folder]
// prints the .shp path. A file made earlier with the same arguments is reused.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "SyntheticGeography.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_synthetic <polygons> [folder]\n");
        return 2;
    }
    const size_t polygons = std::strtoull(argv[1], nullptr, 10);
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : benchDataFolder();
    const QString shp = writeSyntheticGeography(
        folder, QStringLiteral("synthetic_%1").arg(polygons), polygons, 6, 7);
    std::printf("%s\n", qPrintable(shp));
    return 0;
}
