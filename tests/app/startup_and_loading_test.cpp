/*
 * Runs the start-up form and the main window as real widgets and compares captions, messages,
 * layers and menu states with fixed expectations. The StartUp tests build a form with a data
 * folder and a ScriptedDialogs, press its button or send it keys, then follow the main window it
 * creates. The MainWindowTest cases skip the form and load geographies straight into a window.
 * Scripted file answers have to be queued before the menu action is triggered, and the messages
 * list is cleared before a step so that its size counts that step alone. Test shapefiles are
 * written into temporary folders that go away with the test.
 */
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "AppFixture.h"
#include "FixtureShapefile.h"
#include "MSSlider.h"
#include "StartUpForm.h"

using namespace veltan;

namespace {
// Separators come back as "-", so one list comparison checks the captions, their order and the
// grouping of the menu together.
QStringList menuCaptions(QMenu* menu) {
    QStringList captions;
    for (QAction* action : menu->actions())
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return captions;
}

// Copies the shipped "states" files into `dir` under `name`, leaving out `skipSuffix`.
void copyStates(const QString& dir, const QString& name, const QString& skipSuffix = {}) {
    // A shapefile is a set of files sharing one base name, so the copy renames them all alike.
    // Leaving one suffix out gives an incomplete set.
    for (const char* suffix : {".shp", ".shx", ".dbf", ".prj", ".cpg"}) {
        if (skipSuffix == QLatin1String(suffix))
            continue;
        // QFile::copy does not overwrite, so `name` must still be unused in `dir`.
        QFile::copy(testdata::appData() + "/states" + suffix, dir + "/" + name + suffix);
    }
}
}  // namespace

// The normal start: one click hides the form and brings up the main window with "states" already
// loaded and no message shown.
TEST(StartUp, ButtonOpensMainWindowOnStates) {
    // Declared before the form, which holds its address, so that it is destroyed after the form.
    ScriptedDialogs dialogs;
    StartUpForm startUp({testdata::appData(), &dialogs, {}});
    startUp.show();
    EXPECT_EQ(startUp.windowTitle(), "Veltans");
    EXPECT_EQ(startUp.Command1->text(), "Start Veltan......");
    // mouseClick delivers press and release before it returns, and the main window is expected at
    // once, without waiting in an event loop.
    QTest::mouseClick(startUp.Command1, Qt::LeftButton);

    VeltanSliders* main = startUp.mainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(startUp.isVisible());
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->windowTitle(), "Veltan - states");
    EXPECT_EQ(main->geographyName, "states");
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();

    // Layers: query on top, base below, with their colours.
    ASSERT_EQ(main->Map1->layerCount(), 2);
    // The query layer carries the plain geography name and the base layer the same name with "1"
    // added; "nc" and "nc1" follow the same rule in a later test.
    EXPECT_EQ(main->Map1->layer(0)->Name, "states");
    EXPECT_EQ(main->Map1->layer(1)->Name, "states1");
    EXPECT_EQ(main->Map1->layer(0)->symbol.colour, 0x000080FFu);
    EXPECT_EQ(main->Map1->layer(1)->symbol.colour, 0x00404040u);

    // Menus in order with their initial states.
    const QList<QMenu*> menus =
        main->menuBar()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
    // Found by object name, so the lookup does not depend on the caption or on the menu's place in
    // the bar.
    QMenu* file = main->findChild<QMenu*>("menuFile");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(menuCaptions(file), QStringList({"Load Geography...",
                                               "-",
                                               "Load Data Table...",
                                               "Unload Data Tables",
                                               "-",
                                               "Load Geography Background...",
                                               "Remove Geography Backgrounds",
                                               "Change Slider Scale ",
                                               "-",
                                               "Recent",
                                               "Export Passing Areas...",
                                               "Save Map Image...",
                                               "New Computed Field...",
                                               "Remove Computed Field...",
                                               "Filter by Text Field...",
                                               "Show Distributions",
                                               "Colour Classes",
                                               "Palette",
                                               "-",
                                               "Save Session...",
                                               "Open Session...",
                                               "Undo",
                                               "Redo",
                                               "-",
                                               "Exit"}));
    EXPECT_EQ(menuCaptions(main->scale), QStringList({"Linear", "Uniform Data Distribution"}));
    // The checked scale entry has to agree with the query's own linearScale flag, tested further
    // down.
    EXPECT_TRUE(main->lineardis->isChecked());
    EXPECT_FALSE(main->uniform->isChecked());
    EXPECT_TRUE(main->menuLoadTable->isEnabled());
    // Nothing has been joined or added yet, so the two entries that take tables and backgrounds
    // away start disabled while loading a table is possible.
    EXPECT_FALSE(main->menuUnloadTables->isEnabled());
    EXPECT_FALSE(main->menuRemoveGeoBkgd->isEnabled());
    const QList<QAction*> top = main->menuBar()->actions();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0]->text(), "File");
    EXPECT_EQ(top[1]->text(), "Help");

    // State set by the load.
    EXPECT_EQ(main->rowSpacing, 51);
    EXPECT_EQ(main->panelTop, 24);
    EXPECT_TRUE(main->dynamicQuery().linearScale);
    // The text widget hands back plain "\n" line ends while aboutText uses "\r\n". The replacement
    // works on a copy because QString::replace changes the string in place.
    EXPECT_EQ(main->cpyright->toPlainText(), QString(main->aboutText).replace("\r\n", "\n"));
    main->close();
}

TEST(StartUp, AboutAndHelpTexts) {
    const QString about = VeltanSliders::buildAboutText();
    EXPECT_TRUE(
        about.startsWith(" Left click to view details.\r\n Left click and drag to crosstab.\r\n"
                         " Right click and drag to zoom.\r\n Shift Right click and drag to "
                         "pan.\r\n\r\n Veltan\r\n"));
    // A trailing line end would make the split below produce an empty last element, and the " by:
    // " line would no longer be the last one.
    EXPECT_FALSE(about.endsWith("\r\n"));
    const QStringList aboutLines = about.split("\r\n");
    EXPECT_TRUE(aboutLines.last().startsWith(" by: "));

    const QString help = VeltanSliders::buildHelpText();
    const QStringList lines = help.split("\r\n");
    // Asserted rather than expected because the checks below index up to 24. The text begins with
    // a line end, which is why element 0 is empty.
    ASSERT_EQ(lines.size(), 25);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "Veltans Help");
    EXPECT_EQ(
        lines[5],
        "Load Data Table - add data to the existing sliders, does not need to be in .dbf  format");
    // The first 36 characters reach just into the word after "loads", enough to pin the double
    // space before the dash.
    EXPECT_EQ(lines[7].left(36), "Load Geography Background  - loads s");
    EXPECT_TRUE(lines[15].contains("at the top.  Once you have zoomed"));
    EXPECT_EQ(lines[23], "The SHOW / HIDE control panel toggles between showing the sliders.");
    EXPECT_EQ(lines[24], "The Korvo button  displays the copyright information.");
    for (int i : {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22})
        EXPECT_EQ(lines[i], "") << i;
}

// Two failures with different messages: a folder that does not exist, and an existing folder
// without the named dataset. Neither may close the window or stop a later load.
TEST_F(MainWindowTest, MissingFolderAndMissingNameGiveTheirMessages) {
    const QString missing = QDir::tempPath() + "/veltan-no-such-folder";
    openWindow(missing);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0], "Failed to connect to GeoDataset Dir  " + missing);
    EXPECT_EQ(window->windowTitle(), "Veltans");
    EXPECT_TRUE(window->geographyName.isEmpty());
    // A failed first load leaves no layers at all, unlike a failed later load, which keeps the
    // ones already there.
    EXPECT_EQ(window->Map1->layerCount(), 0);
    EXPECT_TRUE(window->isVisible());

    QTemporaryDir empty;
    // Removes the message of the failed start, so the size check below sees only the second
    // failure.
    dialogs.messages.clear();
    window->loadGeography(empty.path(), "states");
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0], "Failed to open GeoDataset  states");

    // The menu still works after a failed start.
    dialogs.fileAnswers.push_back(testdata::appData() + "/states.shp");
    // trigger() runs the whole load before returning, so the answer must already be queued and the
    // title can be checked straight away.
    window->menuLoadGeo->trigger();
    // The shapefile entry stays first and exact; other vector formats follow it.
    EXPECT_TRUE(dialogs.fileFilters.value(0).startsWith("ESRI Shapefiles (*.shp)|*.shp|"))
        << dialogs.fileFilters.value(0).toStdString();
    EXPECT_EQ(window->windowTitle(), "Veltan - states");
}

// Cancelling is not an error: no message appears, and the title and both layers stay as they were.
TEST_F(MainWindowTest, CancelledDialogChangesNothing) {
    openWindow();
    window->menuLoadGeo->trigger();  // no scripted answer: cancelled
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(window->windowTitle(), "Veltan - states");
    EXPECT_EQ(window->Map1->layerCount(), 2);
}

TEST_F(MainWindowTest, LoadingNcReplacesStates) {
    REQUIRE_SHARED("geo/nc/nc.shp");
    openWindow();
    dialogs.fileAnswers.push_back(testdata::shared() + "/geo/nc/nc.shp");
    window->menuLoadGeo->trigger();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
    EXPECT_EQ(window->windowTitle(), "Veltan - nc");
    // Still two layers: the new pair takes the place of the old one. Adding to it would give four.
    ASSERT_EQ(window->Map1->layerCount(), 2);
    EXPECT_EQ(window->Map1->layer(0)->Name, "nc");
    EXPECT_EQ(window->Map1->layer(1)->Name, "nc1");
    EXPECT_EQ(window->geographyName, "nc");
    // nc has 12 non-text fields; the panel has a row for each.
    EXPECT_EQ(window->fieldList.size(), 12);
}

// Broken files: each is refused with a message and the loaded geography stays.
TEST_F(MainWindowTest, BrokenShapefilesKeepTheGeography) {
    openWindow();
    QTemporaryDir dir;
    copyStates(dir.path(), "noshx", ".shx");
    copyStates(dir.path(), "nodbf", ".dbf");
    // Copied complete, then cut below, so only the contents of the .shp are at fault and no file
    // is absent.
    copyStates(dir.path(), "truncated");
    {
        // The block closes the file, which writes out the change before the window reads it. The
        // text file below has a block for the same reason.
        QFile shp(dir.path() + "/truncated.shp");
        ASSERT_TRUE(shp.open(QIODevice::ReadWrite));
        shp.resize(shp.size() / 3);
    }
    {
        QFile notShp(dir.path() + "/text.shp");
        ASSERT_TRUE(notShp.open(QIODevice::WriteOnly));
        notShp.write("this is not a shapefile\n");
    }
    // The field V is given no values, so this set is well formed but has nothing in it.
    writeSquares(dir.path(), "empty", {{"V", {}}});
    // Each message is the required beginning. The last case has no base name to report, so its
    // message gives the whole path instead; that file is not created here.
    struct Case {
        QString file;
        QString message;
    } cases[] = {
        {"noshx.shp", "Failed to open GeoDataset  noshx"},
        {"nodbf.shp", "Failed to open GeoDataset  nodbf"},
        {"truncated.shp", "Failed to open GeoDataset  truncated"},
        {"text.shp", "Failed to open GeoDataset  text"},
        {"empty.shp", "Failed to open GeoDataset  empty"},
        {".shp", "Not a shapefile name: " + dir.path() + "/.shp"},
    };
    // All cases run against one window, so damage left by one refused file would also show in the
    // checks of the next.
    for (const Case& c : cases) {
        dialogs.messages.clear();
        dialogs.fileAnswers.push_back(dir.path() + "/" + c.file);
        window->menuLoadGeo->trigger();
        // An assertion ends the whole test, not just this case, because messages[0] is read right
        // after it.
        ASSERT_EQ(dialogs.messages.size(), 1) << c.file.toStdString();
        // The message names the file; a broken file adds the reason below it.
        EXPECT_TRUE(dialogs.messages[0] == c.message ||
                    dialogs.messages[0].startsWith(c.message + "\n\n"))
            << dialogs.messages[0].toStdString();
        EXPECT_EQ(window->windowTitle(), "Veltan - states");
        EXPECT_EQ(window->Map1->layerCount(), 2);
        EXPECT_EQ(window->geographyName, "states");
    }
}

// What cannot be filtered says why: a lone .dbf is a table to join, not a geography, and a
// geography of text fields only gets a panel that says it has nothing to filter.
TEST_F(MainWindowTest, NothingToFilterSaysWhy) {
    openWindow();
    QTemporaryDir dir;
    const QString table = dir.path() + "/bare.dbf";
    // A .dbf with no .shp beside it: records without shapes.
    ASSERT_TRUE(writeDbaseTable(table, {{"ID", {1, 2}}}));
    dialogs.messages.clear();
    // Takes the full path of one file, where loadGeography takes a folder and a name. The refusal
    // has to leave "states" loaded, as with a broken shapefile.
    window->loadGeographyFile(table);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0],
              "Failed to open GeoDataset  bare\n\nbare.dbf holds no layer with areas. It is a "
              "table: File \u25B8 Load Data Table... joins such a table to the geography on the "
              "map.");
    EXPECT_EQ(window->geographyName, "states");

    const QStringList names{"a", "b"};
    // Two text fields and no number field, so the load succeeds but leaves fieldList empty.
    writeSquares(dir.path(), "words",
                 {{"NAME", {}, OFTString, {names[0], names[1]}},
                  {"KIND", {}, OFTString, {names[1], names[0]}}});
    window->loadGeography(dir.path(), "words");
    ASSERT_TRUE(window->fieldList.isEmpty());
    const auto* note = window->Picture1->findChild<QLabel*>("nothingToFilter");
    ASSERT_TRUE(note);
    // isVisibleTo asks whether the note would show if the panel does, so the result does not
    // depend on the state of the windows around it.
    EXPECT_TRUE(note->isVisibleTo(window->Picture1));
    EXPECT_EQ(note->text(),
              "Nothing to filter: words has no number field. Sliders are made for "
              "number fields only; its text fields get none.");
    EXPECT_GT(note->width(), 100);
    // heightForWidth is the height the wrapped text needs at the label's present width; a smaller
    // label would cut off its last lines.
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));

    window->loadGeography(testdata::appData(), "states");
    // The same label pointer is used after the reload, so the note must be hidden rather than
    // deleted when a geography has sliders again.
    EXPECT_FALSE(note->isVisibleTo(window->Picture1));
}

// Features without geometry still have records: they get slider values and simply are not drawn.
TEST_F(MainWindowTest, NullGeometriesLoadAndFilter) {
    QTemporaryDir dir;
    // Three squares with V = 1, 2, 3; the fourth record, without a shape, is added through GDAL
    // below.
    const QString path = writeSquares(dir.path(), "holes", {{"V", {1, 2, 3}}});
    {
        GDALDataset* ds = static_cast<GDALDataset*>(GDALOpenEx(
            path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr));
        ASSERT_NE(ds, nullptr);
        OGRLayer* layer = ds->GetLayer(0);
        // No geometry is ever set on this feature, so it is stored as a record with V = 10 and a
        // null shape.
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, 10.0);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        // Closing writes the pending changes to disk, and the window has to load the file after
        // that.
        GDALClose(ds);
    }
    openWindow();
    window->loadGeography(dir.path(), "holes");
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
    ASSERT_EQ(window->geographyName, "holes");
    // The upper end comes from the record without a shape, so such records count towards the
    // slider range.
    EXPECT_EQ(window->Label2[0]->text(), "1 - 10");
    // Moves the high thumb to position 30 of 60. On the linear scale from 1 to 10 that is 1 + 9 *
    // 30 / 60 = 5.5, so 1, 2 and 3 pass and 10 fails.
    window->MSSlider1[0]->setValue(1, 2, 30);
    window->MSSlider1[0]->setTouched(true);
    // The focus handler runs before the scroll handler, the order also used when a drag is
    // imitated elsewhere; the mask is read only after both.
    window->dynamicQuery().focusHandling(0);
    window->dynamicQuery().scrollHandling(0);
    const auto& passing = window->Map1->layer(0)->passing();
    EXPECT_EQ(std::vector<uint8_t>(passing.begin(), passing.end()),
              (std::vector<uint8_t>{1, 1, 1, 0}));
}

// Closing the start-up window with its close box ends the program; pressing its button does
// not (the main window goes on).
TEST(StartUp, CloseBoxEndsTheProgramButtonDoesNot) {
    ScriptedDialogs dialogs;
    // Runs the event loop around one action and returns its exit code: 0 when the program ended by
    // itself, 99 when it was still running after three seconds, or the code the action passed to
    // exit.
    auto runUntilExit = [](const std::function<void()>& action) {
        QTimer wentOn;  // the program is still running after a while
        wentOn.setSingleShot(true);
        QObject::connect(&wentOn, &QTimer::timeout, [] { QApplication::exit(99); });
        wentOn.start(3000);
        // Queued instead of called, because an exit requested before exec() has started has no
        // effect. The zero timer fires once the loop is running.
        QTimer::singleShot(0, action);
        return QApplication::exec();
    };
    {
        StartUpForm startUp({testdata::appData(), &dialogs, {}});
        startUp.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&startUp));
        // A start-up window whose closing did not end the loop would return 99 here.
        EXPECT_EQ(runUntilExit([&] { startUp.close(); }), 0);
    }
    {
        StartUpForm startUp({testdata::appData(), &dialogs, {}});
        startUp.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&startUp));
        // The click hides the form, and the exit with 7 comes 100 ms later. Had hiding the form
        // ended the program, the loop would have returned 0 before that.
        EXPECT_EQ(runUntilExit([&] {
                      QTest::mouseClick(startUp.Command1, Qt::LeftButton);
                      QTimer::singleShot(100, [] { QApplication::exit(7); });
                  }),
                  7);
        ASSERT_NE(startUp.mainWindow(), nullptr);
        EXPECT_TRUE(startUp.mainWindow()->isVisible());
    }
}

// Enter and Space on the start-up window press "Start Veltan......".
TEST(StartUp, EnterAndSpaceStart) {
    // Return and the keypad's Enter are separate key codes in Qt, so both are tried. Each key gets
    // a fresh form, since a start uses the form up.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        ScriptedDialogs dialogs;
        StartUpForm startUp({testdata::appData(), &dialogs, {}});
        startUp.show();
        startUp.activateWindow();
        // Only an active window has a focus widget, so without this wait the focus check and the
        // key press could come too early.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&startUp));
        EXPECT_EQ(QApplication::focusWidget(), startUp.Command1);
        // Sent to the native window rather than to the button, so the key takes the normal route
        // through the focus widget.
        QTest::keyClick(startUp.windowHandle(), key);
        // Waits at most 300 * 10 ms, about three seconds, and stops as soon as the main window
        // exists. qWait keeps events running meanwhile.
        for (int i = 0; i < 300 && !startUp.mainWindow(); ++i)
            QTest::qWait(10);
        ASSERT_NE(startUp.mainWindow(), nullptr) << int(key);
        EXPECT_EQ(startUp.mainWindow()->geographyName, "states");
    }
}

// The text box can hold the focus; Enter there still starts.
TEST(StartUp, EnterFromTheTextStarts) {
    ScriptedDialogs dialogs;
    StartUpForm startUp({testdata::appData(), &dialogs, {}});
    startUp.show();
    startUp.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&startUp));
    // Takes the focus away from the button, so the key reaches the text box first and still has to
    // lead to a start.
    startUp.cpyright->setFocus();
    QTest::keyClick(startUp.windowHandle(), Qt::Key_Return);
    for (int i = 0; i < 300 && !startUp.mainWindow(); ++i)
        QTest::qWait(10);
    EXPECT_NE(startUp.mainWindow(), nullptr);
}
