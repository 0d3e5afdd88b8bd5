// Work around a load that the window does not wait for: other vector formats read off the
// window thread with the progress window and Cancel, and the ranges and sorted orders a press
// needs made in the background only after the first map, giving the same query either way.
#include <gdal_priv.h>
#include <gdal_utils.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "AppFixture.h"
#include "LoadingWindow.h"
#include "MSSlider.h"

using namespace veltan;

namespace {

QString statesPath() {
    return testdata::appData() + "/states.shp";
}

// Copies the states into another format through GDAL, one full copy per named layer.
void translate(const QString& to, const char* driver, const QStringList& layers) {
    GDALAllRegister();
    GDALDatasetH source =
        GDALOpenEx(statesPath().toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    ASSERT_NE(source, nullptr);
    bool first = true;
    for (const QString& layer : layers) {
        const QByteArray name = layer.toUtf8();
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

// Watches for the progress window from the first events on: notes the file it names and,
// when asked, presses its Cancel.
struct ProgressWatch {
    QStringList named;
    bool cancel = false;
    bool stop = false;
    // Receives the timers: they go with the watch, so none fires into a finished test.
    QObject context;

    void watch() {
        QTimer::singleShot(0, &context, [this] {
            if (stop)
                return;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* progress = qobject_cast<LoadingWindow*>(w);
                if (!progress || !progress->isVisible() || !progress->loadCancel->isEnabled())
                    continue;
                if (named.isEmpty() || named.back() != progress->loadFileName->text())
                    named << progress->loadFileName->text();
                if (cancel) {
                    progress->loadCancel->click();
                    return;
                }
            }
            watch();
        });
    }
};

// Every value of every field of the query layer, as text, row by row.
std::vector<QStringList> valuesOf(const VeltanSliders& window) {
    std::vector<QStringList> rows;
    const mapcomponent::Recordset records = window.Map1->layer(0)->Records();
    for (int r = 0; r < records.count(); ++r) {
        QStringList row;
        for (int f = 1; f < records.fieldCount(); ++f)
            row << records.Fields(f).Name() + "=" + records.textAt(f, r);
        rows.push_back(row);
    }
    return rows;
}

struct Filters {
    QString inside, outside;
    bool operator==(const Filters&) const = default;
};

Filters filtersOf(const VeltanSliders& window) {
    return {window.Map1->layer(0)->FilterExpression(), window.Map1->layer(1)->FilterExpression()};
}

}  // namespace

class LoadInBackgroundTest : public MainWindowTest {
protected:
    void openWindowShowingEveryRead() {
        MainWindowOptions options;
        options.programFolder = testdata::appData();
        options.dialogs = &dialogs;
        options.progressDelayMs = 0;  // every read shows the progress window
        window = std::make_unique<VeltanSliders>(options);
        window->Load(nullptr);
        window->resize(1000, 760);
        window->show();
        QApplication::processEvents();
    }
    QTemporaryDir dir;
};

// GeoJSON and GeoPackage are read off the window thread under the progress window, and end
// with the values the shapefile gives.
TEST_F(LoadInBackgroundTest, OtherFormatsLoadUnderTheProgressWindowWithTheShapefilesValues) {
    const QString json = dir.path() + "/states.geojson";
    const QString gpkg = dir.path() + "/states.gpkg";
    translate(json, "GeoJSON", {"states"});
    translate(gpkg, "GPKG", {"states"});
    openWindowShowingEveryRead();
    ASSERT_EQ(window->geographyName, "states");
    const std::vector<QStringList> shapefile = valuesOf(*window);
    ASSERT_EQ(shapefile.size(), 51u);
    for (const QString& path : {json, gpkg}) {
        SCOPED_TRACE(path.toStdString());
        window->loadGeography(testdata::appData(), "states");
        ProgressWatch watch;
        watch.watch();
        window->loadGeographyFile(path);
        watch.stop = true;
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
        EXPECT_EQ(window->geographyName, "states");
        EXPECT_EQ(QFileInfo(window->Map1->layer(0)->GeoDataset()->sourcePath).fileName(),
                  QFileInfo(path).fileName());
        EXPECT_TRUE(watch.named.contains("Loading " + QFileInfo(path).fileName()))
            << watch.named.join('|').toStdString();
        EXPECT_EQ(valuesOf(*window), shapefile);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// Cancel, whether the file is being opened or its layer read, leaves the geography, its rows
// and the query in use as they were.
TEST_F(LoadInBackgroundTest, CancelOfAGeoPackageLeavesThePreviousGeography) {
    const QString gpkg = dir.path() + "/two.gpkg";
    translate(gpkg, "GPKG", {"first", "second"});
    openWindowShowingEveryRead();
    ASSERT_EQ(window->geographyName, "states");
    msslider::MSSlider* slider = window->MSSlider1.at(1);
    slider->setValue(1, 1, 12);
    slider->setTouched(true);
    window->dynamicQuery().focusHandling(1);
    window->dynamicQuery().scrollHandling(1);
    const Filters query = filtersOf(*window);
    const auto layer = window->Map1->layer(0);
    const QStringList fields = window->fieldList;
    const QString title = window->windowTitle();
    ASSERT_FALSE(query.inside.isEmpty());

    // The layer named (as the recent list does): the read of the layer itself is cancelled;
    // not named: the opening that lists the layers is.
    for (const QString& named : {QStringLiteral("second"), QString()}) {
        SCOPED_TRACE(named.toStdString());
        ProgressWatch watch;
        watch.cancel = true;
        watch.watch();
        window->loadGeographyFile(gpkg, named);
        EXPECT_EQ(watch.named, QStringList{"Loading two.gpkg"});
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
        EXPECT_TRUE(dialogs.choiceItems.isEmpty());
        EXPECT_EQ(window->Map1->layer(0), layer);
        EXPECT_EQ(window->Map1->layerCount(), 2);
        EXPECT_EQ(filtersOf(*window), query);
        EXPECT_EQ(window->fieldList, fields);
        EXPECT_EQ(window->windowTitle(), title);
        EXPECT_EQ(slider->Value(1, 1), 12);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }

    // Not cancelled, the named layer loads.
    window->loadGeographyFile(gpkg, "second");
    EXPECT_EQ(window->windowTitle(), "Veltan - second");
}

// The ranges and orders are made in the background only once the map has been drawn: the
// first map of a geography waits for nothing else.
TEST_F(LoadInBackgroundTest, BackgroundWorkStartsAfterTheFirstMap) {
    openWindow();
    const auto previous = window->Map1->layer(window->geographyName)->data()->engine;
    std::vector<bool> startedAtDraw;
    QObject::connect(window->Map1, &mapcomponent::Map::afterLayerDraw, [&](int) {
        const auto layer = window->Map1->layer(window->geographyName);
        if (layer && layer->data()->engine != previous)
            startedAtDraw.push_back(layer->data()->engine->backgroundStarted());
    });
    window->loadGeography(testdata::appData(), "states");
    ASSERT_FALSE(startedAtDraw.empty());
    EXPECT_FALSE(startedAtDraw.front());
    const auto engine = window->Map1->layer(window->geographyName)->data()->engine;
    EXPECT_FALSE(engine->backgroundStarted());
    QApplication::processEvents();
    EXPECT_TRUE(engine->backgroundStarted());
    engine->waitForBackground();
}

// A press before the background work is done gives the very query a press after it gives,
// on both scales, with other sliders moved and a thumb on each end.
TEST_F(LoadInBackgroundTest, APressBeforeTheBackgroundWorkGivesTheSameQueryAsAfter) {
    openWindow();
    const auto pressAll = [&] {
        std::vector<Filters> seen;
        for (int row = 0; row < int(window->fieldList.size()); ++row) {
            window->dynamicQuery().focusHandling(row);
            seen.push_back(filtersOf(*window));
        }
        return seen;
    };
    const auto place = [&] {
        const int rows = int(window->fieldList.size());
        for (int row = 0; row < rows; ++row) {
            msslider::MSSlider* slider = window->MSSlider1.at(size_t(row));
            slider->setValue(1, 1, row % 3 == 0 ? 0 : 7 + row);
            slider->setValue(1, 2, row % 4 == 1 ? 60 : 45 - row);
            slider->setTouched(row % 2 == 0);
        }
    };
    for (const bool uniform : {false, true}) {
        SCOPED_TRACE(uniform ? "uniform" : "linear");
        // A fresh geography: nothing made yet, and the background not started.
        window->loadGeography(testdata::appData(), "states");
        if (uniform)
            window->uniform->trigger();
        const auto engine = window->Map1->layer(window->geographyName)->data()->engine;
        ASSERT_FALSE(engine->backgroundStarted());
        place();
        const std::vector<Filters> before = pressAll();
        EXPECT_FALSE(engine->backgroundStarted());
        QApplication::processEvents();
        engine->waitForBackground();
        place();
        EXPECT_EQ(pressAll(), before);
        ASSERT_FALSE(before.front().inside.isEmpty());
    }
    window->lineardis->trigger();
}
