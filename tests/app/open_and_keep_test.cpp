// Opening geographies the usual ways (other vector formats, a path at start, a dropped file,
// the recent list), the pass count on the map, and keeping the result (export, map image,
// copying the grid), with the keyboard on sliders and menus.
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogrsf_frmts.h>

#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <set>

#include "AppFixture.h"
#include "DetailsGrid.h"
#include "FixtureShapefile.h"
#include "FullDisk.h"
#include "MSSlider.h"
#include "PassCount.h"

using namespace veltan;

namespace {

QString statesPath() {
    return testdata::appData() + "/states.shp";
}

// Copies a vector file into another format through GDAL; `layers` names the layers written
// (each a full copy of the source's only layer).
void translate(const QString& from, const QString& to, const char* driver,
               const QStringList& layers) {
    GDALAllRegister();
    GDALDatasetH source =
        GDALOpenEx(from.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    ASSERT_NE(source, nullptr);
    bool first = true;
    for (const QString& layer : layers) {
        QByteArray name = layer.toUtf8();
        const char* args[] = {"-f",   driver, "-nln", name.constData(), first ? nullptr : "-update",
                              nullptr};
        GDALVectorTranslateOptions* options =
            GDALVectorTranslateOptionsNew(const_cast<char**>(args), nullptr);
        int failed = 0;
        GDALDatasetH out =
            GDALVectorTranslate(to.toUtf8().constData(), nullptr, 1, &source, options, &failed);
        GDALVectorTranslateOptionsFree(options);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(failed, 0);
        GDALClose(out);
        first = false;
    }
    GDALClose(source);
}

// Every field's name, type and the values of every feature, as the query layer reads them.
struct Contents {
    QStringList fields;
    std::vector<int> types;
    std::vector<QVariantList> rows;
};

Contents contentsOf(const VeltanSliders& window) {
    Contents c;
    const auto& table = *window.Map1->layer(0)->data()->attributes;
    for (const auto& column : table.columns) {
        c.fields << column.name();
        c.types.push_back(column.type());
    }
    for (size_t r = 0; r < table.rowCount; ++r) {
        QVariantList row;
        for (const auto& column : table.columns)
            row << column.value(r);
        c.rows.push_back(row);
    }
    return c;
}

struct Written {
    std::multiset<QString> names;  // STATE_NAME of every feature
    size_t features = 0;
    QString srsWkt;
    QStringList fields;
};

Written readBack(const QString& path, const char* nameField) {
    Written w;
    GDALDatasetH ds =
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    if (ds == nullptr)
        return w;
    OGRLayer* layer = GDALDataset::FromHandle(ds)->GetLayer(0);
    OGRFeatureDefn* defn = layer->GetLayerDefn();
    for (int i = 0; i < defn->GetFieldCount(); ++i)
        w.fields << defn->GetFieldDefn(i)->GetNameRef();
    if (const OGRSpatialReference* srs = layer->GetSpatialRef()) {
        char* wkt = nullptr;
        srs->exportToWkt(&wkt);
        w.srsWkt = wkt;
        CPLFree(wkt);
    }
    while (OGRFeature* f = layer->GetNextFeature()) {
        w.names.insert(QString::fromUtf8(f->GetFieldAsString(nameField)));
        ++w.features;
        OGRFeature::DestroyFeature(f);
    }
    GDALClose(ds);
    return w;
}

// The states whose POP2010 lies in lower..upper, read straight from the file.
std::multiset<QString> statesIn(double lower, double upper) {
    std::multiset<QString> names;
    GDALDatasetH ds =
        GDALOpenEx(statesPath().toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    OGRLayer* layer = GDALDataset::FromHandle(ds)->GetLayer(0);
    while (OGRFeature* f = layer->GetNextFeature()) {
        const double v = f->GetFieldAsDouble("POP2010");
        if (lower <= v && v <= upper)
            names.insert(QString::fromUtf8(f->GetFieldAsString("STATE_NAME")));
        OGRFeature::DestroyFeature(f);
    }
    GDALClose(ds);
    return names;
}

}  // namespace

class OpenAndKeepTest : public MainWindowTest {
protected:
    void showWindow() {
        openWindow();
        window->resize(1100, 800);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // A real drag of a row's right thumb `dx` pixels to the left.
    void dragHighThumb(int row, int dx) {
        msslider::MSSlider* slider = window->MSSlider1.at(size_t(row));
        QWidget* thumb = slider->findChild<QWidget*>(QStringLiteral("btnRightSide_1"));
        ASSERT_NE(thumb, nullptr);
        const QPoint start = thumb->rect().center();
        QTest::mousePress(thumb, Qt::LeftButton, Qt::NoModifier, start);
        for (int d = 1; d <= dx; d += 3) {
            QMouseEvent move(QEvent::MouseMove, QPointF(start.x() - d, start.y()),
                             thumb->mapToGlobal(QPointF(start.x() - d, start.y())), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(thumb, &move);
        }
        QTest::mouseRelease(thumb, Qt::LeftButton, Qt::NoModifier,
                            QPoint(start.x() - dx, start.y()));
    }

    // The states inside the range a row's label shows.
    std::multiset<QString> statesOfLabel(int row) const {
        const QStringList bounds = window->Label2.at(size_t(row))->text().split(" - ");
        return statesIn(bounds.value(0).toDouble(), bounds.value(1).toDouble());
    }

    size_t passingNow() const {
        const auto& passing = window->Map1->layer(0)->passing();
        return size_t(std::count(passing.begin(), passing.end(), uint8_t(1)));
    }

    QTemporaryDir dir;
};

// A GeoJSON file and a GeoPackage with two layers, both made from the shapefile through
// GDAL, load with the same fields and values as the shapefile itself.
TEST_F(OpenAndKeepTest, OtherFormatsLoadLikeTheShapefile) {
    const QString json = dir.path() + "/states.geojson";
    const QString gpkg = dir.path() + "/two.gpkg";
    translate(statesPath(), json, "GeoJSON", {"states"});
    translate(statesPath(), gpkg, "GPKG", {"first", "second"});
    openWindow();
    const Contents shapefile = contentsOf(*window);
    ASSERT_EQ(shapefile.rows.size(), 51u);

    dialogs.fileAnswers.push_back(json);
    window->menuLoadGeo->trigger();
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
    EXPECT_EQ(window->windowTitle(), "Veltan - states");
    const Contents fromJson = contentsOf(*window);
    EXPECT_EQ(fromJson.fields, shapefile.fields);
    EXPECT_EQ(fromJson.types, shapefile.types);
    EXPECT_EQ(fromJson.rows, shapefile.rows);
    EXPECT_EQ(window->fieldList.size(), 8);

    // Several layers: the user is asked which; cancelling leaves everything as it was.
    dialogs.fileAnswers.push_back(gpkg);
    window->menuLoadGeo->trigger();
    ASSERT_EQ(dialogs.choiceItems.size(), 1);
    EXPECT_EQ(dialogs.choiceItems[0], QStringList({"first", "second"}));
    EXPECT_EQ(window->windowTitle(), "Veltan - states");

    dialogs.fileAnswers.push_back(gpkg);
    dialogs.choiceAnswers.push_back(1);
    window->menuLoadGeo->trigger();
    EXPECT_EQ(window->windowTitle(), "Veltan - second");
    EXPECT_EQ(window->Map1->layer(1)->Name, "second1");
    const Contents fromGpkg = contentsOf(*window);
    EXPECT_EQ(fromGpkg.fields, shapefile.fields);
    EXPECT_EQ(fromGpkg.rows, shapefile.rows);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();

    // Both files are now in File > Recent, the newest first; choosing one loads it again.
    const QList<VeltanSliders::RecentEntry> recent = window->recentGeographies();
    ASSERT_GE(recent.size(), 2);
    EXPECT_EQ(QFileInfo(recent[0].path).fileName(), "two.gpkg");
    EXPECT_EQ(recent[0].layer, "second");
    EXPECT_EQ(QFileInfo(recent[1].path).fileName(), "states.geojson");
    ASSERT_EQ(window->menuRecent->actions().size(), recent.size());
    window->loadGeography(testdata::appData(), "states");
    window->menuRecent->actions()[0]->trigger();
    EXPECT_EQ(window->windowTitle(), "Veltan - second");
    EXPECT_EQ(dialogs.choiceItems.size(), 2);  // the recent entry knows its layer
}

// A file GDAL cannot read as a geography gives the load's message with the reason, and
// nothing changes.
TEST_F(OpenAndKeepTest, UnreadableFileNamesItsReason) {
    const QString bad = dir.path() + "/broken.geojson";
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ this is not json");
    file.close();
    openWindow();
    dialogs.fileAnswers.push_back(bad);
    window->menuLoadGeo->trigger();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].startsWith("Failed to open GeoDataset  broken\n\n"))
        << dialogs.messages[0].toStdString();
    EXPECT_EQ(window->windowTitle(), "Veltan - states");
}

// A Recent entry whose files were deleted says which file is gone, under the load's message.
TEST_F(OpenAndKeepTest, ARecentEntryWhoseFilesAreGoneSaysSo) {
    for (const char* ext : {".shp", ".shx", ".dbf", ".prj"})
        ASSERT_TRUE(QFile::copy(testdata::appData() + "/states" + ext, dir.path() + "/g" + ext));
    openWindow();
    dialogs.fileAnswers.push_back(dir.path() + "/g.shp");
    window->menuLoadGeo->trigger();
    ASSERT_EQ(window->windowTitle(), "Veltan - g");
    window->loadGeography(testdata::appData(), "states");
    for (const char* ext : {".shp", ".shx", ".dbf", ".prj"})
        ASSERT_TRUE(QFile::remove(dir.path() + "/g" + ext));
    dialogs.messages.clear();
    ASSERT_FALSE(window->menuRecent->actions().isEmpty());
    window->menuRecent->actions()[0]->trigger();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0], "Failed to open GeoDataset  g\n\nThe file " +
                                       QDir::toNativeSeparators(dir.path() + "/g.shp") +
                                       " does not exist.");
    EXPECT_EQ(window->windowTitle(), "Veltan - states");
}

// `veltan PATH`: a good path opens that geography; a bad one gives the load's message and
// the program falls back to "states".
TEST_F(OpenAndKeepTest, PathNamedAtStart) {
    const QString json = dir.path() + "/start.geojson";
    translate(statesPath(), json, "GeoJSON", {"start"});
    struct Case {
        QString path;
        QString title;
        QString message;  // the beginning of the only message, or empty for none
    };
    const Case cases[] = {
        {json, "Veltan - start", ""},
        {testdata::appData() + "/states.dbf", "Veltan - states", ""},
        {dir.path() + "/nosuch.shp", "Veltan - states", "Failed to open GeoDataset  nosuch"},
        {dir.path() + "/nosuch.gpkg", "Veltan - states", "Failed to open GeoDataset  nosuch"},
        {dir.path() + "/missing/x.shp", "Veltan - states",
         "Failed to connect to GeoDataset Dir  " + dir.path() + "/missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ScriptedDialogs scripted;
        MainWindowOptions options;
        options.programFolder = testdata::appData();
        options.dialogs = &scripted;
        options.startPath = c.path;
        VeltanSliders main(options);
        main.Load(nullptr);
        EXPECT_EQ(main.windowTitle(), c.title);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(scripted.messages.isEmpty()) << scripted.messages.join('\n').toStdString();
        } else {
            ASSERT_EQ(scripted.messages.size(), 1);
            EXPECT_TRUE(scripted.messages[0].startsWith(c.message))
                << scripted.messages[0].toStdString();
        }
    }
}

// Dropping a file of geo/nc on the window loads it.
TEST_F(OpenAndKeepTest, DroppingAFileLoadsIt) {
    REQUIRE_SHARED("geo/nc/nc.shp");
    openWindow();
    window->show();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(testdata::shared() + "/geo/nc/nc.dbf")});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    QTRY_COMPARE(window->windowTitle(), QString("Veltan - nc"));
    EXPECT_EQ(window->Map1->layer(0)->data()->attributes->rowCount, 100u);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
}

// After a real drag the count on the map is the number of states whose value, read straight
// from the file, lies in the range the label shows; Export then writes exactly those states,
// read back through GDAL, in the geography's own coordinate system.
TEST_F(OpenAndKeepTest, CountAndExportAfterADrag) {
    showWindow();
    EXPECT_EQ(window->passCountText(), "51 of 51");
    const int pop = int(window->fieldList.indexOf("POP2010"));
    dragHighThumb(pop, 45);
    const std::multiset<QString> expected = statesOfLabel(pop);
    ASSERT_GT(expected.size(), 0u);
    ASSERT_LT(expected.size(), 51u);
    EXPECT_EQ(window->passCountText(), QString("%1 of 51").arg(expected.size()));
    EXPECT_TRUE(window->passCount->isVisible());
    EXPECT_EQ(window->details->toolTip(), window->passCountText());

    struct Format {
        QString file;
        int filterEntry;  // used when the name has no extension
    };
    const Format formats[] = {
        {"out.gpkg", 1}, {"out.csv", 1}, {"out.geojson", 1}, {"noextension", 1}};
    for (const Format& f : formats) {
        SCOPED_TRACE(f.file.toStdString());
        dialogs.saveAnswers.push_back(dir.path() + "/" + f.file);
        dialogs.saveFilterAnswers.push_back(f.filterEntry);
        const int shown = dialogs.progressShown;
        window->menuExportPassing->trigger();
        ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
        EXPECT_EQ(dialogs.progressShown, shown + 1);
        const QString written =
            dir.path() + "/" + f.file + (QFileInfo(f.file).suffix().isEmpty() ? ".gpkg" : "");
        const Written back = readBack(written, "STATE_NAME");
        EXPECT_EQ(back.names, expected);
        EXPECT_EQ(back.fields, contentsOf(*window).fields);
        if (!f.file.endsWith(".csv")) {
            OGRSpatialReference mine, theirs;
            ASSERT_EQ(mine.importFromWkt(back.srsWkt.toUtf8().constData()), OGRERR_NONE);
            theirs.importFromWkt(window->Map1->layer(0)->GeoDataset()->srsWkt.toUtf8().constData());
            EXPECT_TRUE(mine.IsSame(&theirs));
        }
    }
}

// Missing values fail and are said to be so; the count agrees with what is drawn.
TEST_F(OpenAndKeepTest, CountSaysHowManyAreMissing) {
    const QString path = dir.path() + "/gaps.geojson";
    {
        GDALAllRegister();
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GeoJSON");
        GDALDataset* ds = driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
        OGRLayer* layer = ds->CreateLayer("gaps", nullptr, wkbPolygon, nullptr);
        OGRFieldDefn a("A", OFTReal), b("B", OFTReal);
        layer->CreateField(&a);
        layer->CreateField(&b);
        const double values[][2] = {{1, 1}, {2, NAN}, {NAN, 3}, {4, 4}, {5, NAN}};
        for (int i = 0; i < 5; ++i) {
            OGRFeature feature(layer->GetLayerDefn());
            for (int c = 0; c < 2; ++c) {
                if (std::isnan(values[i][c]))
                    feature.SetFieldNull(c);
                else
                    feature.SetField(c, values[i][c]);
            }
            OGRPolygon square;
            OGRLinearRing ring;
            for (auto [x, y] : {std::pair{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}})
                ring.addPoint(2 * i + x, y);
            square.addRing(&ring);
            feature.SetGeometry(&square);
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        }
        GDALClose(ds);
    }
    openWindow();
    window->loadGeographyFile(path);
    ASSERT_EQ(window->fieldList, QStringList({"A", "B"}));
    msslider::MSSlider* a = window->MSSlider1[0];
    msslider::MSSlider* b = window->MSSlider1[1];
    // A moved to its full range: only the one area without A fails.
    a->setTouched(true);
    window->dynamicQuery().focusHandling(0);
    window->dynamicQuery().scrollHandling(0);
    EXPECT_EQ(passingNow(), 4u);
    EXPECT_EQ(window->passCountText(), "4 of 5 \u00b7 1 missing");
    // And B: the areas without A or without B fail; A's high thumb cuts off the last one,
    // which has no B either.
    b->setTouched(true);
    a->setValue(1, 2, 50);
    window->dynamicQuery().focusHandling(1);
    window->dynamicQuery().focusHandling(0);
    window->dynamicQuery().scrollHandling(0);
    EXPECT_EQ(passingNow(), 2u);
    EXPECT_EQ(window->passCountText(), "2 of 5 \u00b7 3 missing");
    window->dynamicQuery().resetAction();
    EXPECT_TRUE(window->passCountText().startsWith(QString("%1 of 5").arg(passingNow())));
}

// The count takes the corner of the map with the fewest drawn pixels, whatever the pixel ratio
// of the picture it looks at: here the area fills the bottom right quarter, so the count goes
// to the bottom left.
TEST_F(OpenAndKeepTest, TheCountSitsInAnEmptyCornerAtAnyPixelRatio) {
    writeSquares(dir.path(), "one", {{"V", {1}}});
    showWindow();
    window->loadGeography(dir.path(), "one");
    mapcomponent::Map* map = window->Map1;
    for (const double ratio : {2.0, 1.0}) {
        SCOPED_TRACE(ratio);
        map->setPixelRatio(ratio);
        map->setExtent(map->fullExtent());
        map->Refresh();
        // Centred on the square's top left corner, well inside its width and height.
        map->setExtent({-0.2, 1.2, 0.2, 0.8});
        map->Refresh();
        ASSERT_EQ(window->passCountText(), "1 of 1");
        const QPoint at = window->passCount->geometry().center();
        EXPECT_LT(at.x(), map->width() / 2);
        EXPECT_GT(at.y(), map->height() / 2);
    }
    map->setPixelRatio(0);
}

// Shapefiles hold field names of ten characters: GDAL shortens them, and the user is told.
TEST_F(OpenAndKeepTest, ExportToShapefileSaysWhichFieldsWereRenamed) {
    const QString source = dir.path() + "/long.geojson";
    QByteArray json = R"({"type": "FeatureCollection", "features": [)";
    for (int i = 0; i < 3; ++i) {
        json += QString(R"(%1{"type": "Feature", "properties": {"POPULATION_2010": %2, )"
                        R"("POPULATION_2015": %3}, "geometry": {"type": "Polygon", )"
                        R"("coordinates": [[[%4, 0], [%4, 1], [%5, 1], [%5, 0], [%4, 0]]]}})")
                    .arg(i ? "," : "")
                    .arg(i + 1)
                    .arg(i + 4)
                    .arg(2 * i)
                    .arg(2 * i + 1)
                    .toUtf8();
    }
    json += "]}";
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
    file.close();
    openWindow();
    window->loadGeographyFile(source);
    ASSERT_EQ(window->geographyName, "long");
    ASSERT_EQ(window->fieldList, QStringList({"POPULATION_2010", "POPULATION_2015"}));
    dialogs.saveAnswers.push_back(dir.path() + "/short.shp");
    window->menuExportPassing->trigger();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains("POPULATION_2010 -> POPULATION"))
        << dialogs.messages[0].toStdString();
    const Written back = readBack(dir.path() + "/short.shp", "POPULATION");
    EXPECT_EQ(back.features, 3u);
    EXPECT_EQ(back.fields.size(), 2);

    // The geography's own file is never replaced.
    dialogs.saveAnswers.push_back(source);
    window->menuExportPassing->trigger();
    ASSERT_EQ(dialogs.messages.size(), 2);
    EXPECT_TRUE(dialogs.messages[1].contains("is the geography being shown"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), json);
}

// Names that differ only in case cannot both be written: the user learns which were renamed.
TEST_F(OpenAndKeepTest, ExportSaysWhichNamesDifferingInCaseWereRenamed) {
    const QString source = dir.path() + "/case.geojson";
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": )"
               R"({"pop": 1, "POP": 2}, "geometry": {"type": "Polygon", "coordinates": )"
               R"([[[0, 0], [0, 1], [1, 1], [1, 0], [0, 0]]]}}]})");
    file.close();
    openWindow();
    window->loadGeographyFile(source);
    ASSERT_EQ(window->fieldList, QStringList({"pop", "POP"}));
    dialogs.saveAnswers.push_back(dir.path() + "/out.gpkg");
    window->menuExportPassing->trigger();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].startsWith("The passing areas were exported."));
    EXPECT_TRUE(dialogs.messages[0].contains("differ only in case"));
    EXPECT_TRUE(dialogs.messages[0].endsWith("POP -> POP_1")) << dialogs.messages[0].toStdString();
    EXPECT_EQ(readBack(dir.path() + "/out.gpkg", "pop").fields, QStringList({"pop", "POP_1"}));
}

// A failed export says which file and why, on top: the progress window is gone by then, and
// nothing of the file is left. A folder that is not there fails anywhere; a full disk where
// a small file system can be mounted.
TEST_F(OpenAndKeepTest, AFailedExportIsSaidWithNoProgressWindowOverIt) {
    openWindow();
    testdata::FullDisk disk(4 << 20);
    struct Case {
        QString target, why;
    };
    std::vector<Case> cases{{dir.path() + "/missing/out.gpkg", "No such file or directory"}};
    if (disk.mounted()) {
        disk.fillUpTo(8 * 1024);
        cases.push_back({disk.folder() + "/out.geojson", "No space left on device"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        dialogs.messages.clear();
        dialogs.progressOpenAtMessage.clear();
        dialogs.saveAnswers.push_back(c.target);
        const int shown = dialogs.progressShown;
        window->menuExportPassing->trigger();
        EXPECT_EQ(dialogs.progressShown, shown + 1);
        ASSERT_EQ(dialogs.messages.size(), 1);
        EXPECT_TRUE(dialogs.messages[0].contains(QDir::toNativeSeparators(c.target)))
            << dialogs.messages[0].toStdString();
        EXPECT_TRUE(dialogs.messages[0].contains(c.why)) << dialogs.messages[0].toStdString();
        EXPECT_EQ(dialogs.progressOpenAtMessage, QList<int>({0}));
        EXPECT_FALSE(QFileInfo::exists(c.target));
    }
}

// With a thumb focused, each key press moves one unit and filters like a pointer movement.
TEST_F(OpenAndKeepTest, KeysMoveAFocusedThumb) {
    showWindow();
    const int pop = int(window->fieldList.indexOf("POP2010"));
    msslider::MSSlider* slider = window->MSSlider1[size_t(pop)];
    QWidget* high = slider->findChild<QWidget*>(QStringLiteral("btnRightSide_1"));
    QWidget* low = slider->findChild<QWidget*>(QStringLiteral("btnLeftSide_1"));
    int scrolls = 0;
    QObject::connect(slider, &msslider::MSSlider::scroll, [&] { ++scrolls; });
    high->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(high->hasFocus());

    struct Step {
        QWidget* part;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int low, high;
    };
    const Step steps[] = {
        {high, Qt::Key_Left, Qt::NoModifier, 0, 59},
        {high, Qt::Key_Left, Qt::NoModifier, 0, 58},
        {high, Qt::Key_Right, Qt::NoModifier, 0, 59},
        {low, Qt::Key_Right, Qt::ShiftModifier, 1, 59},
        {low, Qt::Key_Left, Qt::ShiftModifier, 0, 59},
        {high, Qt::Key_Home, Qt::NoModifier, 0, 1},
        {high, Qt::Key_Left, Qt::NoModifier, 0, 1},
        {high, Qt::Key_End, Qt::NoModifier, 0, 60},
        {high, Qt::Key_Right, Qt::NoModifier, 0, 60},
        {high, Qt::Key_Left, Qt::NoModifier, 0, 59},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(n);
        QTest::keyClick(s.part, s.key, s.modifiers);
        ++n;
        EXPECT_EQ(scrolls, n);
        EXPECT_EQ(slider->Value(1, 1), s.low);
        EXPECT_EQ(slider->Value(1, 2), s.high);
        EXPECT_TRUE(slider->Touched());
        // The query follows the thumb: what passes is what the label's range admits.
        const std::multiset<QString> expected = statesOfLabel(pop);
        EXPECT_EQ(passingNow(), expected.size())
            << window->Label2[size_t(pop)]->text().toStdString();
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
}

// Alt+F opens the File menu; Alt+H the help.
TEST_F(OpenAndKeepTest, MenuKeys) {
    showWindow();
    QMenu* file = window->findChild<QMenu*>("menuFile");
    QTest::keyClick(window.get(), Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(file->isVisible());
    file->hide();
    QTest::keyClick(window.get(), Qt::Key_H, Qt::AltModifier);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0], window->helpText);
}

// The map image is the map as shown, count included, with every pixel the screen shows it
// with, and a resolution that gives it the size it had on the screen; cancelling the dialog
// writes nothing.
TEST_F(OpenAndKeepTest, SaveMapImage) {
    showWindow();
    window->menuSaveMapImage->trigger();
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    dialogs.saveAnswers.push_back(dir.path() + "/map");
    window->menuSaveMapImage->trigger();
    const QImage image(dir.path() + "/map.png");
    ASSERT_FALSE(image.isNull());
    const double ratio = window->Map1->devicePixelRatioF();
    const QImage& picture = window->Map1->picture();
    ASSERT_EQ(image.size(), window->Map1->size() * ratio);
    ASSERT_EQ(image.size(), picture.size());
    const QRect count = window->passCount->geometry();
    ASSERT_TRUE(window->passCount->isVisible());
    const QRect countPixels(count.topLeft() * ratio, count.size() * ratio);
    int differ = 0, countDiffers = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != picture.pixel(x, y))
                ++(countPixels.contains(x, y) ? countDiffers : differ);
    EXPECT_EQ(differ, 0);
    EXPECT_GT(countDiffers, 0);
    const QImage ordinary(1, 1, QImage::Format_RGB32);
    EXPECT_NEAR(image.dotsPerMeterX(), ordinary.dotsPerMeterX() * ratio, 1);
    EXPECT_NEAR(image.dotsPerMeterY(), ordinary.dotsPerMeterY() * ratio, 1);
}

// On a full disk the map image is not saved and the user is told which file and why; an
// older image of that name stays as it was.
TEST_F(OpenAndKeepTest, SaveMapImageOnAFullDisk) {
    testdata::FullDisk disk(4 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason();
    showWindow();
    const QString path = disk.folder() + "/map.png";
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older picture");
    old.close();
    disk.fillUpTo(8 * 1024);
    dialogs.saveAnswers.push_back(path);
    window->menuSaveMapImage->trigger();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains(QDir::toNativeSeparators(path)))
        << dialogs.messages[0].toStdString();
    EXPECT_TRUE(dialogs.messages[0].contains("No space left on device"))
        << dialogs.messages[0].toStdString();
    EXPECT_EQ(QDir(disk.folder())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              QStringList({disk.fillerName(), "map.png"}));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "an older picture");
}

// Ctrl+C in the details grid puts its rows, with the header, on the clipboard as
// tab-separated text; with rows of the grid selected, only those.
TEST_F(OpenAndKeepTest, CopyTheDetailsGrid) {
    showWindow();
    window->plotSelected(window->Map1->layer(0)->SearchExpression(
        "STATE_NAME = 'Texas' or STATE_NAME = 'Ohio' or STATE_NAME = 'Utah'"));
    DetailsGridModel& grid = window->details->grid();
    ASSERT_EQ(grid.rows(), 5);
    window->details->setFocus();
    QTest::keyClick(window->details, Qt::Key_C, Qt::ControlModifier);
    QStringList lines = QGuiApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    QStringList header;
    for (int col = 1; col < grid.cols(); ++col)
        header << grid.text(1, col);
    EXPECT_EQ(lines[0], header.join('\t'));
    EXPECT_TRUE(header.contains("STATE_NAME"));
    for (int row = 2; row < 5; ++row) {
        EXPECT_EQ(lines[row - 1].split('\t').size(), header.size());
        EXPECT_EQ(lines[row - 1].split('\t')[int(header.indexOf("STATE_NAME"))],
                  grid.text(row, int(header.indexOf("STATE_NAME")) + 1));
    }

    window->details->selectRow(3);
    QTest::keyClick(window->details, Qt::Key_C, Qt::ControlModifier);
    lines = QGuiApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], header.join('\t'));
    EXPECT_TRUE(lines[1].contains(grid.text(3, int(header.indexOf("STATE_NAME")) + 1)));
}
