// Reading a geography off the window thread with a progress window: Cancel leaves everything
// as it was, and the main window comes back where it was.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>

#include "AppFixture.h"
#include "FixtureShapefile.h"
#include "LoadingWindow.h"
#include "MSSlider.h"

using namespace veltan;

namespace {

// Clicks Cancel on the progress window as soon as it shows: at the first events it gets,
// which the loading loop promises however soon the read ends (a timer of a millisecond or
// more might not be due then).
void cancelWhenShown(bool& seen, const QString& fileName = "squares.shp") {
    QTimer::singleShot(0, [&seen, fileName] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* progress = qobject_cast<LoadingWindow*>(w);
            if (!progress || !progress->isVisible())
                continue;
            seen = true;
            EXPECT_TRUE(progress->loadFileName->text().contains(fileName))
                << progress->loadFileName->text().toStdString();
            progress->loadCancel->click();
            return;
        }
        cancelWhenShown(seen, fileName);
    });
}

}  // namespace

TEST(LoadingProgress, CancelLeavesTheGeographySlidersAndQueryAsTheyWere) {
    QTemporaryDir dir;
    writeSquares(dir.path(), "squares", {{"A", {1, 2, 3}}, {"B", {4, 5, 6}}});
    ScriptedDialogs dialogs;
    MainWindowOptions options;
    options.programFolder = testdata::appData();
    options.dialogs = &dialogs;
    options.progressDelayMs = 0;  // every read shows the progress window
    VeltanSliders window(options);
    window.Load(nullptr);
    window.setGeometry(120, 90, 1000, 760);
    window.show();
    QApplication::processEvents();
    ASSERT_EQ(window.geographyName, "states");
    const QRect placed = window.geometry();

    // A query in use: one slider moved.
    msslider::MSSlider* slider = window.MSSlider1.at(2);
    slider->setValue(1, 2, 40);
    slider->setTouched(true);
    window.dynamicQuery().focusHandling(2);
    window.dynamicQuery().scrollHandling(2);
    const QString inside = window.Map1->layer(0)->FilterExpression();
    const QString outside = window.Map1->layer(1)->FilterExpression();
    const auto query = window.Map1->layer(0);
    const QStringList fields = window.fieldList;
    const QString label = window.Label2.at(2)->text();
    ASSERT_FALSE(inside.isEmpty());

    bool seen = false;
    cancelWhenShown(seen);
    window.loadGeography(dir.path(), "squares");
    EXPECT_TRUE(seen);
    EXPECT_EQ(window.geographyName, "states");
    EXPECT_EQ(window.Map1->layer(0), query);
    EXPECT_EQ(window.Map1->layerCount(), 2);
    EXPECT_EQ(window.Map1->layer(0)->FilterExpression(), inside);
    EXPECT_EQ(window.Map1->layer(1)->FilterExpression(), outside);
    EXPECT_EQ(window.fieldList, fields);
    EXPECT_EQ(slider->Value(1, 2), 40);
    EXPECT_EQ(window.Label2.at(2)->text(), label);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join("|").toStdString();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.geometry(), placed);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Not cancelled, the same read loads; the window is back at the same place and size.
    window.loadGeography(dir.path(), "squares");
    EXPECT_EQ(window.geographyName, "squares");
    EXPECT_EQ(window.fieldList, QStringList({"A", "B"}));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.geometry(), placed);
}

// A data table is read off the window thread too, with the same progress window: Cancel ends
// the read at once (for a database, its reader process) and nothing changes; not cancelled, a
// table read as Latin-1 against its code page file says so, as a geography does.
TEST(LoadingProgress, TableReadShowsProgressAndCancelChangesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(writeDbaseTable(dir.path() + "/extra.dbf", {{"B", {4, 5}}}));
    ScriptedDialogs dialogs;
    MainWindowOptions options;
    options.programFolder = testdata::appData();
    options.dialogs = &dialogs;
    options.progressDelayMs = 0;  // every read shows the progress window
    VeltanSliders window(options);
    window.Load(nullptr);
    window.show();
    QApplication::processEvents();
    ASSERT_EQ(window.geographyName, "states");
    const QStringList fields = window.fieldList;

    struct Choice {
        QString path;
        int filterIndex;
        QString tableName;  // asked for an Access database
    };
    std::vector<Choice> choices{{dir.path() + "/extra.dbf", 2, {}}};
    if (testdata::haveShared("access/nwind.mdb"))
        choices.push_back({testdata::shared() + "/access/nwind.mdb", 4, "Products"});
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.path.toStdString());
        dialogs.messages.clear();
        dialogs.fileAnswers.push_back(c.path);
        dialogs.filterIndexAnswers.push_back(c.filterIndex);
        if (!c.tableName.isEmpty())
            dialogs.inputAnswers.push_back(c.tableName);
        bool seen = false;
        cancelWhenShown(seen, QFileInfo(c.path).fileName());
        const auto start = std::chrono::steady_clock::now();
        window.menuLoadTable->trigger();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(seen);
        // No join question, no message: the command ended where the user cancelled it.
        EXPECT_EQ(dialogs.messages.size(), c.tableName.isEmpty() ? 0 : 1)
            << dialogs.messages.join("|").toStdString();
        EXPECT_FALSE(window.menuUnloadTables->isEnabled());
        EXPECT_EQ(window.fieldList, fields);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }

    // A code page file naming UTF-16: read as Latin-1, with the warning a geography gets.
    {
        QFile cpg(dir.path() + "/extra.cpg");
        ASSERT_TRUE(cpg.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cpg.write("UTF-16");
    }
    dialogs.messages.clear();
    dialogs.fileAnswers.push_back(dir.path() + "/extra.dbf");
    dialogs.filterIndexAnswers.push_back(2);
    window.menuLoadTable->trigger();
    ASSERT_FALSE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.messages[0].startsWith(
        "extra.dbf: The code page file names the encoding \"UTF-16\""))
        << dialogs.messages.join("|").toStdString();
}
