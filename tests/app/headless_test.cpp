// The program run by a script: --count and --export as a process, with no display and no
// platform named, against what the window shows and writes for the same session.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include "AppFixture.h"
#include "FixtureShapefile.h"
#include "SessionFiles.h"

using namespace veltan;

namespace {

// Checks the program's script mode by starting the real binary and comparing its exit code and
// output with a main window living in the test process. The fixture writes one filtered session
// into a temporary folder; tests open it in the window, hand the same file to the binary, then
// compare count text or exported features. Exports are read back through GDAL as plain text, so
// one comparison serves every format. The failure test turns to bad sessions and arguments, and to
// what is left on disk.
struct Ran {
    // Stays -1 unless the process ended normally, so a crash, a timeout or a failed start can't
    // match an exit code a test expects.
    int code = -1;
    QString out, err;
};

// Runs the binary to its end and collects both output streams, decoded as UTF-8.
Ran runVeltan(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child would otherwise inherit these from the test run, and a display or platform set
    // there could hide that the program needs one.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VELTAN_BINARY), arguments);
    // Waits up to 300000 ms, five minutes. False also covers a binary that did not start; either
    // way the caller gets code -1 and empty texts.
    if (!process.waitForFinished(300000))
        return {};
    Ran ran;
    ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = QString::fromUtf8(process.readAllStandardOutput());
    ran.err = QString::fromUtf8(process.readAllStandardError());
    return ran;
}

using sessionfiles::rankText;
using sessionfiles::readField;

// The assertion ends only this helper; a caller carries on after a failed write, with the failure
// recorded.
void writeText(const QString& path, const QByteArray& text) {
    ASSERT_TRUE(sessionfiles::writeText(path, text)) << path.toStdString();
}

// Every feature of a file as text: its attributes and its geometry.
QStringList featuresOf(const QString& path) {
    GDALAllRegister();
    QStringList out;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpenEx(
        path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    // A file that can't be opened gives one entry naming its path, so a failure shows up in the
    // comparison instead of looking like an empty layer.
    if (!ds)
        return {QStringLiteral("cannot open ") + path};
    OGRLayer* layer = ds->GetLayer(0);
    layer->ResetReading();
    while (OGRFeature* f = layer->GetNextFeature()) {
        QStringList cells;
        for (int i = 0; i < f->GetFieldCount(); ++i)
            cells << QString::fromUtf8(f->GetFieldAsString(i));
        if (const OGRGeometry* g = f->GetGeometryRef()) {
            // GDAL allocates the text, so it has to be released with CPLFree; the geometry itself
            // belongs to the feature.
            char* wkt = nullptr;
            g->exportToWkt(&wkt);
            cells << QString::fromUtf8(wkt);
            CPLFree(wkt);
        }
        out << cells.join(QLatin1Char('|'));
        OGRFeature::DestroyFeature(f);
    }
    GDALClose(ds);
    return out;
}

// The note beside an exported file (a GeoPackage holds its own inside).
QString noteOf(const QString& path) {
    // The note's name is the full file name plus .txt, as in out.csv.txt. A missing note reads as
    // an empty string.
    QFile file(path + ".txt");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

class HeadlessTest : public MainWindowTest {
protected:
    void SetUp() override {
        const QString shp = sessionfiles::copyStates(dir.path());
        session = dir.path() + "/q.veltan";
        const std::vector<double> pop = readField(shp, "POP2010");
        const std::vector<double> income = readField(shp, "MED_INC10");
        // The geography path is relative, and the session lies beside the copied shapefile. Income
        // gets two separate ranges, so the session covers a field with more than one range.
        writeText(session,
                  QStringLiteral(R"({"veltan_session": 1, "geography": {"path": "states.shp"},
            "slider_scale": "rank",
            "filters": [{"field": "POP2010", "ranges": [[%1, %2]]},
                        {"field": "MED_INC10", "ranges": [[%3, 1e9], [0, %4]]}]})")
                      .arg(rankText(pop, 10), rankText(pop, 50), rankText(income, 40),
                           rankText(income, 15))
                      .toUtf8());
    }
    QTemporaryDir dir;
    QString session;
};

TEST_F(HeadlessTest, HelpListsTheOptions) {
    const Ran ran = runVeltan({"--help"});
    EXPECT_EQ(ran.code, 0) << ran.err.toStdString();
    for (const char* option : {"--count", "--export", "--help", ".veltan", ".gpkg", ".csv"})
        EXPECT_TRUE(ran.out.contains(QLatin1String(option))) << option;
}

// The count a script reads is the count the window shows for the same session, missing
// values included; a geography alone counts every area.
TEST_F(HeadlessTest, CountIsWhatTheWindowShows) {
    std::vector<double> a, b;
    // A is missing at multiples of 4 and B at multiples of 7: 8 and 5 of the 30 areas, with 0 and
    // 28 lacking both, so 19 have both values.
    for (int i = 0; i < 30; ++i) {
        a.push_back(i % 4 == 0 ? std::nan("") : i);
        b.push_back(i % 7 == 0 ? std::nan("") : 100 - i);
    }
    const QString holes = writeSquares(dir.path(), "holes", {{"A", a}, {"B", b}});
    const QString path = dir.path() + "/holes.veltan";
    // B's present values run from 71 to 99, all inside 0 to 200, so this filter can matter only
    // for areas where B is missing.
    writeText(path, QStringLiteral(R"({"veltan_session": 1, "geography": {"path": "holes.shp"},
        "slider_scale": "rank",
        "filters": [{"field": "A", "ranges": [[%1, %2]]}, {"field": "B", "ranges": [[0, 200]]}]})")
                        .arg(rankText(a, 12), rankText(a, 50))
                        .toUtf8());
    openWindow();
    window->openSession(path);
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join("\n").toStdString();
    const QString shown = window->passCountText();
    // Makes sure the compared text has a part after the middle dot, more than a plain count like
    // "51 of 51" below.
    ASSERT_TRUE(shown.contains(QStringLiteral(" \u00b7 "))) << shown.toStdString();
    const Ran ran = runVeltan({"--count", path});
    EXPECT_EQ(ran.code, 0) << ran.err.toStdString();
    EXPECT_EQ(ran.out.trimmed(), shown);

    window->openSession(session);
    const Ran states = runVeltan({"--count", session});
    EXPECT_EQ(states.out.trimmed(), window->passCountText());
    const Ran all = runVeltan({"--count", dir.path() + "/states.shp"});
    EXPECT_EQ(all.code, 0) << all.err.toStdString();
    EXPECT_EQ(all.out.trimmed(), "51 of 51");
}

// Every format written without a window holds exactly what the window's export writes.
TEST_F(HeadlessTest, ExportIsTheWindowsExport) {
    openWindow();
    window->openSession(session);
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join("\n").toStdString();
    const int passing = window->Map1->layer(0)->Records().count();
    // With 51 states, these bounds ensure the filters keep some and drop some; an export that
    // ignored them would differ.
    ASSERT_GT(passing, 3);
    ASSERT_LT(passing, 48);
    for (const char* ext : {"gpkg", "shp", "geojson", "csv"}) {
        SCOPED_TRACE(ext);
        // Each format and side gets its own folder, so both files can share the base name out
        // without overwriting each other.
        QDir(dir.path()).mkpath(QStringLiteral("gui_%1").arg(ext));
        QDir(dir.path()).mkpath(QStringLiteral("cli_%1").arg(ext));
        const QString gui = dir.path() + QStringLiteral("/gui_%1/out.%1").arg(ext);
        const QString cli = dir.path() + QStringLiteral("/cli_%1/out.%1").arg(ext);
        // The answer must be queued before the trigger, since the export takes its file name from
        // the save dialog.
        dialogs.saveAnswers.push_back(gui);
        window->menuExportPassing->trigger();
        ASSERT_TRUE(QFileInfo::exists(gui)) << dialogs.messages.join("\n").toStdString();
        const Ran ran = runVeltan({"--export", cli, session});
        ASSERT_EQ(ran.code, 0) << ran.err.toStdString();
        const QStringList expected = featuresOf(gui);
        // Checks the window's file by itself first, so two equally wrong exports don't pass as
        // equal.
        EXPECT_EQ(expected.size(), passing);
        EXPECT_EQ(featuresOf(cli), expected);
        // The note beside the file says the same question in the same words.
        if (QString::fromLatin1(ext) != "gpkg") {
            EXPECT_EQ(noteOf(cli).toStdString(), noteOf(gui).toStdString());
        }
    }
}

// Each failure says why on standard error, exits with its code and leaves no file.
TEST_F(HeadlessTest, FailuresSayWhyAndLeaveNothing) {
    writeText(dir.path() + "/notjson.veltan", "{ nope");
    writeText(dir.path() + "/unknown.veltan",
              R"({"veltan_session": 1, "geography": {"path": "states.shp"},
                  "filters": [{"field": "NO_SUCH", "ranges": [[1, 2]]}]})");
    writeText(dir.path() + "/computed.veltan",
              R"({"veltan_session": 1, "geography": {"path": "states.shp"},
                  "computed_fields": [{"name": "R", "expression": "NO_SUCH_FIELD / POP2010"}]})");
    writeText(dir.path() + "/nogeo.veltan",
              R"({"veltan_session": 1, "geography": {"path": "gone/away.shp"}})");
    const QString out = dir.path() + "/out.gpkg";
    // The cases show the codes: 1 for arguments, 2 for a session or geography that can't be read,
    // 3 for fields that don't fit, 4 for an output that can't be written.
    struct Case {
        QStringList arguments;
        int code;
        const char* says;
    } cases[] = {
        {{"--export", out, dir.path() + "/absent.veltan"}, 2, "absent.veltan"},
        {{"--export", out, dir.path() + "/notjson.veltan"}, 2, "not JSON"},
        {{"--export", out, dir.path() + "/nogeo.veltan"}, 2, "away.shp"},
        {{"--export", out, dir.path() + "/unknown.veltan"}, 3, "NO_SUCH"},
        {{"--export", out, dir.path() + "/computed.veltan"}, 3, "computed field R"},
        {{"--export", dir.path() + "/out.txt", session}, 1, ".gpkg"},
        {{"--export", dir.path() + "/no/such/folder/out.gpkg", session}, 4, "out.gpkg"},
        {{"--count"}, 1, "--count FILE"},
        {{"--count", session, "--frobnicate"}, 1, "--frobnicate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Ran ran = runVeltan(c.arguments);
        EXPECT_EQ(ran.code, c.code) << ran.err.toStdString();
        EXPECT_TRUE(ran.err.contains(QLatin1String(c.says))) << ran.err.toStdString();
        EXPECT_TRUE(ran.out.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(out));
        EXPECT_FALSE(QFileInfo::exists(dir.path() + "/out.txt"));
    }
    // Nothing but the files the test wrote.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).size(),
              5 + 1 + 4);
}

}  // namespace
