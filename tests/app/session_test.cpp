// Sessions and undo: a session keeps every part of the window and puts it back; a session
// another program wrote filters exactly as its values say; missing files are named; undo and
// redo walk the query's states back and forth.

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "AppFixture.h"
#include "FixtureShapefile.h"
#include "Headless.h"
#include "MSSlider.h"
#include "ScatterPlot.h"
#include "SelectionProbe.h"
#include "SessionFiles.h"
#include "WindowDriver.h"

namespace veltan {
// What a failing comparison of query states shows.
void PrintTo(const QueryState& s, std::ostream* os) {
    *os << (s.linearScale ? "linear" : "rank") << ", colour \"" << s.colourBy.toStdString()
        << "\", " << s.relates.size() << " tables, " << s.computedFields.size() << " computed, "
        << s.textFilters.size() << " text filters; rows:";
    for (const SliderState& row : s.sliders) {
        *os << " " << row.field.toStdString() << (row.touched ? "*" : "");
        for (const auto& [lo, hi] : row.positions)
            *os << " " << lo << "-" << hi;
        for (const auto& [lo, hi] : row.typed)
            *os << " typed " << lo << "-" << hi;
        *os << ";";
    }
}
}  // namespace veltan

using namespace veltan;

namespace {

using sessionfiles::rankValue;
using sessionfiles::readField;

void writeText(const QString& path, const QByteArray& text) {
    ASSERT_TRUE(sessionfiles::writeText(path, text)) << path.toStdString();
}

QJsonObject readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

std::set<uint32_t> passing(const VeltanSliders& w) {
    std::set<uint32_t> out;
    const auto& mask = w.Map1->layer(0)->passing();
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i])
            out.insert(uint32_t(i));
    return out;
}

class SessionTest : public MainWindowTest {
protected:
    // A copy of "states" under geo/, a table under tables/, a background under bk/.
    void makeFolder() {
        QDir(dir.path()).mkpath("geo");
        QDir(dir.path()).mkpath("tables");
        QDir(dir.path()).mkpath("bk");
        states = sessionfiles::copyStates(dir.path() + "/geo");
        writeText(dir.path() + "/tables/extra.csv",
                  "STATE_NAME,Z_EXTRA\nTexas,1\nOhio,2\nUtah,3\nIowa,4\nMaine,5\n");
        std::vector<double> v{1, 2, 3};
        background = writeSquares(dir.path() + "/bk", "squares", {{"V", v}});
    }
    void relateExtra() {
        dialogs.fileAnswers.push_back(dir.path() + "/tables/extra.csv");
        dialogs.filterIndexAnswers.push_back(5);
        dialogs.yesNoAnswers = {true};
        window->menuLoadTable->trigger();
        QApplication::processEvents();
        dialogs.messages.clear();
    }
    int row(const QString& field) const { return int(window->fieldList.indexOf(field)); }

    QTemporaryDir dir;
    QString states, background;
};

TEST_F(SessionTest, SavingAndOpeningKeepsEveryPart) {
    makeFolder();
    openWindow();
    window->loadGeographyFile(states);
    relateExtra();
    ASSERT_GE(row("Z_EXTRA"), 0) << dialogs.messages.join("\n").toStdString();
    dialogs.fileAnswers.push_back(background);
    window->menuLoadGeoBkgd->trigger();
    ASSERT_EQ(window->Map1->layerCount(), 3);
    window->uniform->trigger();
    const mapcomponent::MapLayerPtr layer = window->Map1->layer(0);
    window->ScatterPlot1->LoadData(layer, layer->Records(), QString(), "MED_INC15", "POP_DENS");

    QueryState state = window->captureQueryState();
    state.sliders[size_t(row("POP2010"))] = {"POP2010", true, {{10, 25}, {40, 60}}, {}};
    state.sliders[size_t(row("Z_EXTRA"))] = {"Z_EXTRA", true, {{0, 30}}, {}};
    state.colourBy = "MED_INC10";
    window->applyQueryState(state);
    SelectionProbe probe(*window);
    window->show();
    QApplication::processEvents();
    const uint32_t texas = probe.feature("STATE_NAME", "Texas");
    if (const auto p = probe.insidePixel(texas))
        probe.click(*p);
    const mapcomponent::Rectangle view{-110, 45, -90, 30};
    window->Map1->setExtent(view);
    const mapcomponent::Rectangle shown = window->Map1->extent();
    const QueryState saved = window->captureQueryState();
    const QString count = window->passCountText();
    const std::set<uint32_t> passed = passing(*window);
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join("\n").toStdString();

    const QString path = dir.path() + "/question.veltan";
    ASSERT_EQ(window->writeSession(path), QString());
    const QJsonObject json = readJson(path);
    EXPECT_EQ(json["veltan_session"].toInt(), 1);
    EXPECT_EQ(json["geography"]["path"].toString(), "geo/states.shp");
    const QJsonObject table = json["related_tables"][0].toObject();
    EXPECT_EQ(table["path"].toString(), "tables/extra.csv");
    EXPECT_EQ(table["table"].toString(), "extra");
    EXPECT_EQ(table["driver"].toString(), "CSV");
    EXPECT_EQ(table["geography_field"].toString(), "STATE_NAME");
    EXPECT_EQ(table["table_field"].toString(), "STATE_NAME");
    EXPECT_EQ(json["backgrounds"][0]["path"].toString(), "bk/squares.shp");
    EXPECT_TRUE(json["computed_fields"].toArray().isEmpty());
    EXPECT_EQ(json["slider_scale"].toString(), "rank");
    EXPECT_EQ(json["colour_by"].toString(), "MED_INC10");
    EXPECT_EQ(json["plot"]["x"].toString(), "MED_INC15");
    EXPECT_EQ(json["plot"]["y"].toString(), "POP_DENS");
    EXPECT_EQ(json["selection"].toArray(), QJsonArray({double(texas)}));
    EXPECT_DOUBLE_EQ(json["view"]["left"].toDouble(), shown.left);
    EXPECT_DOUBLE_EQ(json["view"]["top"].toDouble(), shown.top);
    // The ranges are the values the thumbs stand for: on the rank scale, values of areas.
    const QJsonArray filters = json["filters"].toArray();
    ASSERT_EQ(filters.size(), 2);
    const std::vector<double> pop = readField(states, "POP2010");
    EXPECT_EQ(filters[0]["field"].toString(), "POP2010");
    const QJsonArray ranges = filters[0]["ranges"].toArray();
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_EQ(ranges[0][0].toDouble(), rankValue(pop, 10));
    EXPECT_EQ(ranges[0][1].toDouble(), rankValue(pop, 25));
    EXPECT_EQ(ranges[1][0].toDouble(), rankValue(pop, 40));
    EXPECT_EQ(ranges[1][1].toDouble(), *std::max_element(pop.begin(), pop.end()));
    EXPECT_EQ(filters[1]["field"].toString(), "Z_EXTRA");
    EXPECT_EQ(filters[1]["ranges"][0][0].toDouble(), 1);

    // A fresh window puts it all back, and saving it again writes the same file.
    window.reset();
    openWindow();
    window->show();
    window->openSession(path);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join("\n").toStdString();
    // Thumbs that stand for the same value may come back at the first position of that value
    // (on the rank scale, 9 and 10 of 60 can both be the 9th area): the same filter.
    const auto withoutPositions = [](QueryState s) {
        for (SliderState& row : s.sliders)
            row.positions.clear();
        return s;
    };
    EXPECT_EQ(withoutPositions(window->captureQueryState()), withoutPositions(saved));
    EXPECT_EQ(passing(*window), passed);
    EXPECT_EQ(window->passCountText(), count);
    EXPECT_EQ(window->colorby->currentText(), "MED_INC10");
    EXPECT_TRUE(window->uniform->isChecked());
    EXPECT_EQ(window->ScatterPlot1->model().xField(), "MED_INC15");
    EXPECT_EQ(window->ScatterPlot1->model().yField(), "POP_DENS");
    ASSERT_TRUE(window->currentSelection);
    EXPECT_EQ(window->currentSelection->rows(), std::vector<uint32_t>{texas});
    EXPECT_EQ(window->Map1->layerCount(), 3);
    EXPECT_NEAR(window->Map1->extent().left, shown.left, 1e-9);
    EXPECT_NEAR(window->Map1->extent().top, shown.top, 1e-9);
    const QString again = dir.path() + "/again.veltan";
    ASSERT_EQ(window->writeSession(again), QString());
    EXPECT_EQ(readJson(again), json);
    // Undo starts afresh with the opened session.
    EXPECT_EQ(window->undoCount(), 0);
}

// A session written by hand: the window filters as an independent reading of the file says,
// and so does the run without a window.
TEST_F(SessionTest, HandWrittenSessionFiltersAsTheValuesSay) {
    makeFolder();
    const std::vector<double> pop = readField(states, "POP2010");
    const std::vector<double> income = readField(states, "MED_INC10");
    const double popLo = rankValue(pop, 12), popHi = rankValue(pop, 47);
    const double incomeHi = rankValue(income, 30);
    const QString path = dir.path() + "/hand.veltan";
    writeText(path, QStringLiteral(R"({"veltan_session": 1, "geography": {"path": "geo/states.shp"},
        "slider_scale": "rank",
        "filters": [{"field": "POP2010", "ranges": [[%1, %2]]},
                    {"field": "MED_INC10", "ranges": [[-5, %3]]}]})")
                        .arg(popLo, 0, 'g', 17)
                        .arg(popHi, 0, 'g', 17)
                        .arg(incomeHi, 0, 'g', 17)
                        .toUtf8());
    std::set<uint32_t> expected;
    for (size_t f = 0; f < pop.size(); ++f)
        if (pop[f] >= popLo && pop[f] <= popHi && income[f] <= incomeHi)
            expected.insert(uint32_t(f));
    ASSERT_GT(expected.size(), 3u);
    ASSERT_LT(expected.size(), pop.size() - 3);

    openWindow();
    window->openSession(path);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join("\n").toStdString();
    EXPECT_EQ(passing(*window), expected);
    const QString count = QStringLiteral("%1 of %2").arg(expected.size()).arg(pop.size());
    EXPECT_EQ(window->passCountText(), count);
    QString out, err;
    QTextStream o(&out), e(&err);
    EXPECT_EQ(runHeadless({"--count", path}, o, e), 0) << err.toStdString();
    EXPECT_EQ(out.trimmed(), count);
}

// A session with a computed field, two ranges of it whose bounds fall between slider positions,
// and a text filter that takes the missing texts: the window and the run without a window pass
// exactly the areas an independent reading of the values passes, and saving keeps it all.
TEST_F(SessionTest, ComputedFieldTextFilterAndBoundsBetweenPositionsCountExactly) {
    std::vector<double> a, b;
    std::vector<QString> t;
    const QStringList names{"n0", "n1", "n2", "n3", "n4"};
    for (int i = 0; i < 40; ++i) {
        a.push_back(i % 9 == 0 ? std::nan("") : i * 1.5 + 0.25);
        b.push_back(100 - i * 1.37);
        // Null and blank texts are both "(missing)".
        t.push_back(i % 7 == 5 ? QString() : i % 7 == 6 ? QString("  ") : names[i % 5]);
    }
    const QString shp =
        writeSquares(dir.path(), "mixed", {{"A", a}, {"B", b}, {"T", {}, OFTString, t}});
    const double lo1 = 0.8123, hi1 = 2.3456, lo2 = 4.1111, hi2 = 7.7777;
    const QString path = dir.path() + "/mixed.veltan";
    writeText(path, QStringLiteral(R"({"veltan_session": 1, "geography": {"path": "mixed.shp"},
        "computed_fields": [{"name": "R", "expression": "A / B * 10"}],
        "filters": [{"field": "R", "ranges": [[%1, %2], [%3, %4]]},
                    {"field": "T", "values": ["n1", "n3", ""]}]})")
                        .arg(lo1)
                        .arg(hi1)
                        .arg(lo2)
                        .arg(hi2)
                        .toUtf8());
    std::set<uint32_t> expected;
    size_t missing = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const bool text = t[i].trimmed().isEmpty() || t[i] == "n1" || t[i] == "n3";
        if (std::isnan(a[i])) {
            missing += text;
            continue;
        }
        const double r = a[i] / b[i] * 10;
        if (((r >= lo1 && r <= hi1) || (r >= lo2 && r <= hi2)) && text)
            expected.insert(uint32_t(i));
    }
    ASSERT_GT(expected.size(), 3u);
    ASSERT_GT(missing, 0u);
    const QString count = QStringLiteral("%1 of 40").arg(expected.size());

    openWindow();
    window->openSession(path);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join("\n").toStdString();
    ASSERT_GE(row("R"), 0);
    EXPECT_EQ(passing(*window), expected);
    const QString shown = window->passCountText();
    EXPECT_TRUE(shown.startsWith(count)) << shown.toStdString();
    using Ranges = QList<QPair<double, double>>;
    EXPECT_EQ(window->dynamicQuery().typedBounds(row("R")), (Ranges{{lo1, hi1}, {lo2, hi2}}));
    QString out, err;
    QTextStream o(&out), e(&err);
    EXPECT_EQ(runHeadless({"--count", path}, o, e), 0) << err.toStdString();
    EXPECT_EQ(out.trimmed(), shown);

    // Saved again: the typed values, the field and the ticks, "(missing)" as "".
    const QString again = dir.path() + "/again.veltan";
    ASSERT_EQ(window->writeSession(again), QString());
    const QJsonObject json = readJson(again);
    EXPECT_EQ(json["computed_fields"].toArray(),
              QJsonArray({QJsonObject{{"name", "R"}, {"expression", "A / B * 10"}}}));
    const QJsonArray filters = json["filters"].toArray();
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[0]["field"].toString(), "R");
    EXPECT_EQ(filters[0]["ranges"].toArray(),
              QJsonArray({QJsonArray{lo1, hi1}, QJsonArray{lo2, hi2}}));
    EXPECT_EQ(filters[1]["field"].toString(), "T");
    EXPECT_EQ(filters[1]["values"].toArray(), QJsonArray({"n1", "n3", ""}));
    const QueryState saved = window->captureQueryState();
    window.reset();
    openWindow();
    window->openSession(again);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join("\n").toStdString();
    EXPECT_EQ(window->captureQueryState(), saved);
    EXPECT_EQ(passing(*window), expected);
}

TEST_F(SessionTest, MissingFilesAndUnknownPartsAreNamedInOneMessage) {
    makeFolder();
    const QString path = dir.path() + "/missing.veltan";
    writeText(path, R"({"veltan_session": 1, "geography": {"path": "geo/states.shp"},
        "related_tables": [{"path": "tables/gone.csv", "table": "gone", "driver": "CSV",
                            "geography_field": "STATE_NAME", "table_field": "STATE_NAME"}],
        "backgrounds": [{"path": "bk/nothere.shp"}],
        "computed_fields": [{"name": "RATE", "expression": "Z_GONE / POP2010"}],
        "filters": [{"field": "GONE_FIELD", "ranges": [[1, 2]]},
                    {"field": "GONE_TEXT", "values": ["Texas", "Ohio"]},
                    {"field": "POP2010", "ranges": [[0, 1e12]]}]})");
    openWindow();
    window->openSession(path);
    ASSERT_EQ(dialogs.messages.size(), 1) << dialogs.messages.join("\n").toStdString();
    const QString message = dialogs.messages[0];
    for (const char* named : {"gone.csv", "nothere.shp", "RATE", "GONE_FIELD", "GONE_TEXT"})
        EXPECT_TRUE(message.contains(QLatin1String(named))) << named << "\n"
                                                            << message.toStdString();
    // What could be opened is open: the geography with the one filter that applies.
    EXPECT_EQ(window->geographyName, "states");
    EXPECT_TRUE(window->MSSlider1[size_t(row("POP2010"))]->Touched());

    // A session whose geography is gone changes nothing.
    dialogs.messages.clear();
    writeText(path, R"({"veltan_session": 1, "geography": {"path": "geo/elsewhere.shp"}})");
    const QString before = window->passCountText();
    window->openSession(path);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains("elsewhere.shp"));
    EXPECT_EQ(window->passCountText(), before);

    // A changed file is named too, and opened.
    dialogs.messages.clear();
    window->loadGeographyFile(states);
    ASSERT_EQ(window->writeSession(path), QString());
    QFile dbf(dir.path() + "/geo/states.dbf");
    ASSERT_TRUE(dbf.open(QIODevice::Append));
    dbf.write(" ");
    dbf.close();
    window->openSession(path);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains("states.dbf has changed"))
        << dialogs.messages[0].toStdString();

    // Not a session at all.
    dialogs.messages.clear();
    writeText(path, "{\"geography\": 3}");
    window->openSession(path);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains("not a Veltan session"));
}

// A session named at start or dropped on the window opens as a session.
TEST_F(SessionTest, SessionNamedAtStartOpens) {
    makeFolder();
    const QString path = dir.path() + "/start.veltan";
    writeText(path, QStringLiteral(R"({"veltan_session": 1, "geography": {"path": "geo/states.shp"},
        "slider_scale": "rank", "filters": [{"field": "POP2010", "ranges": [[0, %1]]}]})")
                        .arg(rankValue(readField(states, "POP2010"), 30), 0, 'g', 17)
                        .toUtf8());
    MainWindowOptions options;
    options.programFolder = testdata::appData();
    options.dialogs = &dialogs;
    options.startPath = path;
    window = std::make_unique<VeltanSliders>(options);
    window->Load(nullptr);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join("\n").toStdString();
    ASSERT_GE(row("POP2010"), 0);
    EXPECT_TRUE(window->MSSlider1[size_t(row("POP2010"))]->Touched());
    const std::vector<double> pop = readField(states, "POP2010");
    const double bound = rankValue(pop, 30);
    EXPECT_EQ(window->passCountText(),
              QStringLiteral("%1 of 51").arg(std::count_if(pop.begin(), pop.end(), [&](double v) {
                  return v <= bound;
              })));
}

// A relate on keys written alike (the join report's offer taken) is one step and is kept as
// such: the session says so, and reopening it, in the window or without one, matches the rows
// again the same way; a session without the key relates exactly, as before.
TEST_F(SessionTest, RelateOnKeysWrittenAlikeIsKeptAndReplayed) {
    makeFolder();
    openWindow();
    window->loadGeographyFile(states);
    // The states' codes without their leading zero: 7 of 51 find no row as written.
    const auto& own = *window->Map1->layer(0)->data()->attributes;
    const auto& fips = own.columns[size_t(own.fieldIndex("STATE_FIPS"))];
    QByteArray csv = "FIPS,CODE_VALUE\n";
    for (size_t r = 0; r < fips.size(); ++r) {
        const QString code = fips.text(r);
        csv += QString("%1,%2\n").arg(code.startsWith('0') ? code.mid(1) : code).arg(r).toUtf8();
    }
    writeText(dir.path() + "/tables/codes.csv", csv);
    dialogs.fileAnswers.push_back(dir.path() + "/tables/codes.csv");
    dialogs.filterIndexAnswers.push_back(5);
    dialogs.inputAnswers = {"STATE_FIPS", "FIPS"};
    dialogs.joinReportAnswers.push_back(true);
    window->menuLoadTable->trigger();
    ASSERT_EQ(dialogs.joinReports.size(), 1);
    const auto matched = [&] {
        return window->Map1->layer(0)->Records().CalculateStatistics("CODE_VALUE").count;
    };
    ASSERT_EQ(matched(), 51) << dialogs.messages.join("\n").toStdString();
    // One step: undone, no table; redone, every state matched again.
    EXPECT_EQ(window->undoCount(), 1);
    window->undoStep();
    EXPECT_EQ(window->Map1->layer(0)->relateCount(), 0);
    window->redoStep();
    ASSERT_EQ(matched(), 51);

    const QString path = dir.path() + "/alike.veltan";
    ASSERT_TRUE(window->writeSession(path).isEmpty());
    QJsonObject json = readJson(path);
    const QJsonArray tables = json["related_tables"].toArray();
    ASSERT_EQ(tables.size(), 1) << "the exact relate the offer replaced is not kept";
    EXPECT_EQ(tables[0].toObject()["keys_written_alike"], QJsonValue(true));

    // A filter over the table's field: only rows found written alike let all 51 pass.
    json["filters"] = QJsonArray{
        QJsonObject{{"field", "CODE_VALUE"}, {"ranges", QJsonArray{QJsonArray{-1, 1000}}}}};
    writeText(path, QJsonDocument(json).toJson());
    QJsonObject exact = json;
    QJsonArray exactTables = tables;
    QJsonObject table = exactTables[0].toObject();
    table.remove("keys_written_alike");
    exactTables[0] = table;
    exact["related_tables"] = exactTables;
    const QString exactPath = dir.path() + "/exact.veltan";
    writeText(exactPath, QJsonDocument(exact).toJson());

    struct Case {
        QString session;
        QString count;
    } cases[] = {{path, "51 of 51"}, {exactPath, "44 of 51 \u00b7 7 missing"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session.toStdString());
        dialogs.messages.clear();
        window->openSession(c.session);
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join("\n").toStdString();
        EXPECT_EQ(window->passCountText(), c.count);
        QString out, err;
        QTextStream o(&out), e(&err);
        EXPECT_EQ(runHeadless({"--count", c.session}, o, e), 0) << err.toStdString();
        EXPECT_EQ(out.trimmed(), c.count);
        // Saved again, the relate is what it was.
        const QString again = dir.path() + "/again.veltan";
        ASSERT_TRUE(window->writeSession(again).isEmpty());
        EXPECT_EQ(readJson(again)["related_tables"], readJson(c.session)["related_tables"]);
    }
}

// ---- undo and redo

class UndoTest : public SessionTest {};

// More than a hundred drags, undone one by one and redone: each step puts back exactly the
// state before it.
TEST_F(UndoTest, HundredDragsBackAndForth) {
    openWindow();
    WindowDriver driver(window.get(), &dialogs);
    ASSERT_TRUE(driver.bringUp());
    std::vector<QueryState> states{window->captureQueryState()};
    std::vector<QString> counts{window->passCountText()};
    std::mt19937 rng(7);
    for (int i = 0; i < 110; ++i) {
        const int r = int(rng() % uint32_t(window->fieldList.size()));
        const bool high = rng() % 2;
        const int dx = int(rng() % 30) + 5;
        driver.dragThumb(r, 1, high, high ? -dx : dx);
        const QueryState now = window->captureQueryState();
        if (now == states.back())
            continue;
        states.push_back(now);
        counts.push_back(window->passCountText());
    }
    ASSERT_GT(states.size(), 101u);
    const int steps = std::min(int(states.size()) - 1, 200);
    ASSERT_EQ(window->undoCount(), steps);
    for (int i = 0; i < steps; ++i) {
        QTest::keyClick(driver.handle(), Qt::Key_Z, Qt::ControlModifier);
        QApplication::processEvents();
        const size_t at = states.size() - 2 - size_t(i);
        ASSERT_EQ(window->captureQueryState(), states[at]) << "undo " << i + 1;
        ASSERT_EQ(window->passCountText(), counts[at]) << "undo " << i + 1;
    }
    EXPECT_FALSE(window->menuUndo->isEnabled());
    for (int i = 0; i < steps; ++i)
        window->menuRedo->trigger();
    EXPECT_EQ(window->captureQueryState(), states.back());
    EXPECT_EQ(window->passCountText(), counts.back());
    // A new step after an undo forgets what could be redone.
    window->undoStep();
    EXPECT_EQ(window->redoCount(), 1);
    window->reset->click();
    EXPECT_EQ(window->redoCount(), 0);
}

TEST_F(UndoTest, RelateUnloadScaleAndColourAreSteps) {
    makeFolder();
    openWindow();
    window->loadGeographyFile(states);
    const QStringList fields = window->fieldList;
    relateExtra();
    ASSERT_TRUE(window->fieldList.contains("Z_EXTRA"));
    window->colorby->setCurrentIndex(window->colorby->findText("Z_EXTRA"));
    emit window->colorby->activated(window->colorby->currentIndex());
    window->uniform->trigger();
    window->menuUnloadTables->trigger();
    ASSERT_EQ(window->undoCount(), 4);

    window->undoStep();  // the unload
    EXPECT_TRUE(window->fieldList.contains("Z_EXTRA"));
    EXPECT_EQ(window->Map1->layer(0)->relateCount(), 1);
    EXPECT_EQ(window->Map1->layer(1)->relateCount(), 1);
    EXPECT_TRUE(window->menuUnloadTables->isEnabled());
    EXPECT_EQ(window->colorby->currentText(), "Z_EXTRA");
    window->undoStep();  // the scale
    EXPECT_TRUE(window->lineardis->isChecked());
    window->undoStep();  // the colour
    EXPECT_EQ(window->colorby->currentIndex(), 0);
    window->undoStep();  // the relate
    EXPECT_EQ(window->fieldList, fields);
    EXPECT_EQ(window->Map1->layer(0)->relateCount(), 0);
    window->redoStep();
    EXPECT_TRUE(window->fieldList.contains("Z_EXTRA"));
    EXPECT_TRUE(dialogs.messages.size() <= 1) << dialogs.messages.join("\n").toStdString();
}

// A computed field added, a text filter ticked and bounds typed are a step each; undo puts back
// the rows, ticks and typed values, and the areas passing, and redo takes them again.
TEST_F(UndoTest, ComputedFieldTextFilterAndTypedBoundsAreSteps) {
    makeFolder();
    openWindow();
    window->loadGeographyFile(states);
    std::vector<QueryState> steps{window->captureQueryState()};
    std::vector<std::set<uint32_t>> passed{passing(*window)};
    const auto stepped = [&] {
        steps.push_back(window->captureQueryState());
        passed.push_back(passing(*window));
        EXPECT_EQ(window->undoCount(), int(steps.size()) - 1);
    };
    QString error;
    ASSERT_TRUE(window->addComputedField("DENS2", "POP_DENS * 2", &error)) << error.toStdString();
    stepped();
    const QStringList names{"Texas", "Ohio", "Utah", "Iowa", "Maine", "Alaska", "Vermont"};
    window->dynamicQuery().setTextFilter("STATE_NAME", names);
    stepped();
    const double lo = 20.5, hi = 400.25;
    ASSERT_TRUE(window->dynamicQuery().setTypedBounds(row("DENS2"), {{lo, hi}}, &error))
        << error.toStdString();
    stepped();
    // The last state against an independent reading of the file.
    const std::vector<double> density = readField(states, "POP_DENS");
    std::set<uint32_t> expected;
    const auto nameColumn = window->Map1->layer(0)->data()->attributes->fieldIndex("STATE_NAME");
    ASSERT_GE(nameColumn, 0);
    for (size_t f = 0; f < density.size(); ++f) {
        const double d = density[f] * 2;
        const QString name =
            window->Map1->layer(0)->data()->attributes->columns[size_t(nameColumn)].text(f);
        if (d >= lo && d <= hi && names.contains(name))
            expected.insert(uint32_t(f));
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(passed.back(), expected);
    ASSERT_EQ(steps.back().sliders[size_t(row("DENS2"))].typed,
              (std::vector<std::pair<double, double>>{{lo, hi}}));

    for (size_t i = steps.size() - 1; i > 0; --i) {
        window->undoStep();
        EXPECT_EQ(window->captureQueryState(), steps[i - 1]) << "undo to " << i - 1;
        EXPECT_EQ(passing(*window), passed[i - 1]) << "undo to " << i - 1;
    }
    EXPECT_LT(row("DENS2"), 0);
    for (size_t i = 1; i < steps.size(); ++i) {
        window->redoStep();
        EXPECT_EQ(window->captureQueryState(), steps[i]) << "redo to " << i;
        EXPECT_EQ(passing(*window), passed[i]) << "redo to " << i;
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join("\n").toStdString();
}

// Undo and redo across a relate, a computed field that reads the related table, bounds typed
// on it and the unloading that takes the field away: every step puts back the fields, the
// areas passing and the sources a stamped output names, and says beforehand whether it makes
// the tables again.
TEST_F(UndoTest, ComputedFieldOnARelatedTableAcrossUndo) {
    makeFolder();
    openWindow();
    window->loadGeographyFile(states);
    struct Step {
        QueryState state;
        std::set<uint32_t> passed;
        QStringList sources;
        bool tablesChanged;  // against the step before
    };
    std::vector<Step> steps{{window->captureQueryState(), passing(*window), {}, false}};
    const auto stepped = [&](bool tablesChanged) {
        steps.push_back(
            {window->captureQueryState(), passing(*window), window->relatedSources, tablesChanged});
        EXPECT_EQ(window->undoCount(), int(steps.size()) - 1);
    };
    relateExtra();
    ASSERT_EQ(window->relatedSources.size(), 1);
    stepped(true);
    QString error;
    ASSERT_TRUE(window->addComputedField("ZX2", "Z_EXTRA * 2", &error)) << error.toStdString();
    stepped(true);
    ASSERT_TRUE(window->dynamicQuery().setTypedBounds(row("ZX2"), {{3, 8.5}}, &error))
        << error.toStdString();
    stepped(false);
    EXPECT_EQ(passing(*window).size(), 3u);  // Ohio, Utah and Iowa: 4, 6 and 8
    window->menuUnloadTablesClick();
    ASSERT_LT(row("ZX2"), 0);
    stepped(true);
    dialogs.messages.clear();

    for (size_t i = steps.size() - 1; i > 0; --i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(window->undoChangesTables(), steps[i].tablesChanged);
        window->undoStep();
        EXPECT_EQ(window->captureQueryState(), steps[i - 1].state);
        EXPECT_EQ(passing(*window), steps[i - 1].passed);
        EXPECT_EQ(window->relatedSources, steps[i - 1].sources);
    }
    for (size_t i = 1; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(window->redoChangesTables(), steps[i].tablesChanged);
        window->redoStep();
        EXPECT_EQ(window->captureQueryState(), steps[i].state);
        EXPECT_EQ(passing(*window), steps[i].passed);
        EXPECT_EQ(window->relatedSources, steps[i].sources);
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join("\n").toStdString();
}

}  // namespace
