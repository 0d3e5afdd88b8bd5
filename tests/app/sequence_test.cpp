// Random walks through the real main window (see SequenceHarness.h). By default a few fixed
// seeds of a short walk each, a few seconds in all. For more:
//   VELTAN_SEQUENCE_SECONDS=300   walk with fresh seeds until five minutes have passed
//   VELTAN_SEQUENCE_SEED=1234 VELTAN_SEQUENCE_STEPS=400   repeat one walk (the failure report
//                                 names the seed)
//   VELTAN_SEQUENCE_VERBOSE=1     print every walk's steps, failing or not
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>

#include "AppFixture.h"
#include "FixtureShapefile.h"
#include "SequenceHarness.h"

namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

int envInt(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

// Small geographies with what real data brings: missing values, a constant field, a field
// name longer than a shapefile keeps, no numeric field at all, names that are no plain
// identifiers, negative values, values of 16 and 17 significant digits (projected
// coordinates, computed areas) and fields whose whole range is a few thousandths.
QStringList writeFixtures(const QString& dir) {
    std::vector<double> ramp, wave, coordinate, area, proportion, share;
    for (int i = 0; i < 40; ++i) {
        ramp.push_back(i * 2.5 - 20);
        wave.push_back(std::round(std::sin(i) * 1000) / 10);
        coordinate.push_back(4772743.046455792 + std::sin(i) * 98765.43210987654);
        area.push_back(401335.9163947885 * (1 + i / 7.0));
        proportion.push_back(std::fabs(std::cos(i)) * 0.007);
        share.push_back(0.042 + i * 0.199 / 39);
    }
    std::vector<double> holes = ramp;
    for (size_t i = 0; i < holes.size(); i += 3)
        holes[i] = kMissing;
    std::vector<QString> names;
    for (int i = 0; i < 40; ++i)
        names.push_back(QStringLiteral("area %1").arg(i));
    return {
        writeSquares(dir, "holes",
                     {{"NAME", {}, OFTString, names},
                      {"WITHNULLS", holes},
                      {"CONSTANT", std::vector<double>(40, 7)},
                      {"ELEVENCHARS", wave},
                      {"COUNT", ramp, OFTInteger}}),
        writeSquares(dir, "words",
                     {{"NAME", {}, OFTString, names}, {"KIND", {}, OFTString, names}}),
        writeSquares(dir, "oddnames",
                     {{"[POP]", ramp},
                      {"POP", wave},
                      {"AND", holes},
                      {"POP-2010", ramp},
                      {"MY FIELD", wave}}),
        writeSquares(dir, "allmissing",
                     {{"EMPTY", std::vector<double>(40, kMissing)}, {"SOME", holes}}),
        writeSquares(dir, "longdigits",
                     {{"NAME", {}, OFTString, names},
                      {"YSHIFT", coordinate, OFTReal, {}, 10},
                      {"AREA_KM2", area, OFTReal, {}, 10},
                      {"PROPORTION", proportion, OFTReal, {}, 12},
                      {"SHARE", share, OFTReal, {}, 12}}),
    };
}

class SequenceTest : public MainWindowTest {
protected:
    QStringList geographies() {
        QStringList list = writeFixtures(m_dir.path());
        list.prepend(testdata::appData() + "/states.shp");
        if (testdata::haveShared("geo/nc/nc.shp"))
            list << testdata::shared() + "/geo/nc/nc.shp";
        return list;
    }

    // One walk on a fresh window; returns false with the report on a failure.
    bool walk(uint32_t seed, int steps, const QStringList& geos) {
        openWindow();
        sequence::Run run(seed, window.get(), &dialogs, geos);
        if (!run.driver().bringUp()) {
            ADD_FAILURE() << "the window did not come up";
            return false;
        }
        QString report;
        const bool ok = run.walk(steps, report);
        if (envInt("VELTAN_SEQUENCE_VERBOSE", 0))
            std::cout << "seed " << seed << ":\n  " << run.log().join("\n  ").toStdString()
                      << std::endl;
        if (ok)
            return true;
        ADD_FAILURE() << "seed " << seed << " (repeat with VELTAN_SEQUENCE_SEED=" << seed
                      << " VELTAN_SEQUENCE_STEPS=" << run.log().size() << ")\n"
                      << "steps:\n  " << run.log().join("\n  ").toStdString()
                      << "\nfailed: " << report.toStdString();
        return false;
    }

    QTemporaryDir m_dir;
};

TEST_F(SequenceTest, RandomWalksKeepTheScreenTrue) {
    const QStringList geos = geographies();
    const int steps = envInt("VELTAN_SEQUENCE_STEPS", 120);
    // Seeds of the timed walks use all 32 bits.
    bool given = false;
    if (const uint32_t seed = qgetenv("VELTAN_SEQUENCE_SEED").toUInt(&given); given) {
        walk(seed, steps, geos);
        return;
    }
    if (const int seconds = envInt("VELTAN_SEQUENCE_SECONDS", 0); seconds > 0) {
        QElapsedTimer clock;
        clock.start();
        uint32_t seed = uint32_t(std::chrono::system_clock::now().time_since_epoch().count());
        while (clock.elapsed() < qint64(seconds) * 1000)
            if (!walk(seed++, std::max(steps, 300), geos))
                return;
        return;
    }
    for (const uint32_t seed : {1u, 2u, 3u})
        if (!walk(seed, steps, geos))
            return;
}

}  // namespace
