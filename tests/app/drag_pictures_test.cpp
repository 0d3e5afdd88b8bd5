// A drag redraws the map and the plot by what changed; the pictures it leaves must be the ones
// drawn from scratch with the same filters, pixel for pixel.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QTemporaryDir>
#include <random>

#include "AppFixture.h"
#include "InParts.h"
#include "MSSlider.h"
#include "Map.h"
#include "ScatterPlot.h"
#include "ScreenProbe.h"

using namespace veltan;

namespace {

// A grid of small irregular quadrilaterals with three number fields of different shapes.
QString writeGrid(const QString& folder, const QString& name, int side) {
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    const QString path = folder + "/" + name + ".shp";
    GDALDataset* ds = driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayer* layer = ds->CreateLayer(name.toUtf8().constData(), nullptr, wkbPolygon, nullptr);
    for (const char* field : {"U", "V", "W"}) {
        OGRFieldDefn defn(field, OFTReal);
        defn.SetWidth(18);
        defn.SetPrecision(4);
        layer->CreateField(&defn);
    }
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < side * side; ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, 1000 * unit(random));
        feature.SetField(1, std::round(std::exp(6 * unit(random))));
        if (i % 29 != 0)
            feature.SetField(2, 100 * unit(random) - 50);
        const double x = i % side, y = i / side;
        OGRLinearRing ring;
        ring.addPoint(x + 0.3 * unit(random), y);
        ring.addPoint(x + 1, y + 0.3 * unit(random));
        ring.addPoint(x + 1 - 0.3 * unit(random), y + 1);
        ring.addPoint(x, y + 1 - 0.3 * unit(random));
        ring.closeRings();
        OGRPolygon polygon;
        polygon.addRing(&ring);
        feature.SetGeometry(&polygon);
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    GDALClose(ds);
    return path;
}

}  // namespace

// Long lists of a step's rows are followed by the cores in parts; here every list of a few
// dozen rows is, so that the small drag below goes through that way too.
class DragInPartsTest : public MainWindowTest, public ::testing::WithParamInterface<size_t> {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        mapcomponent::forceRowsPerPart(GetParam());
    }
    void TearDown() override {
        mapcomponent::forceRowsPerPart(0);
        MainWindowTest::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(RowsPerPart, DragInPartsTest, ::testing::Values(0, 16),
                         [](const auto& info) {
                             return info.param ? "InPartsOf" + std::to_string(info.param)
                                               : std::string("AsTheCoresDecide");
                         });

TEST_P(DragInPartsTest, AfterADragMapAndPlotEqualAFreshDrawingWithTheSameFilters) {
    QTemporaryDir dir;
    writeGrid(dir.path(), "grid", 150);
    openWindow();
    window->loadGeography(dir.path(), "grid");
    ASSERT_EQ(window->fieldList, QStringList({"U", "V", "W"}));
    window->show();
    QApplication::processEvents();
    // The data side waits for the sorted orders, so the steps below take the short path.
    for (int c = 0; c < 3; ++c)
        window->Map1->layer(0)->data()->engine->sortedRows(c);

    // The map and the plot as a drag left them, against both drawn afresh.
    const auto compareWithFresh = [&](int dragged, const char* when) {
        QApplication::processEvents();
        // What reached the screen: a drag step sends only the squares it changed there.
        const QImage screen = screenprobe::grab(window.get());
        ASSERT_FALSE(screen.isNull());
        EXPECT_EQ(screenprobe::differences(screen, window.get(), window->Map1,
                                           window->Map1->picture(), window->passCount->geometry()),
                  0)
            << "map pixels on screen that differ from its picture, dragging field " << dragged
            << ", " << when;
        QWidget* plotPicture = window->ScatterPlot1->findChild<QWidget*>("Picture1");
        ASSERT_NE(plotPicture, nullptr);
        EXPECT_EQ(screenprobe::differences(screen, window.get(), plotPicture,
                                           window->ScatterPlot1->model().surface().image()),
                  0)
            << "plot pixels on screen that differ from its picture, dragging field " << dragged
            << ", " << when;
        // Both layers keep their counts by the rows that changed, without counting.
        const auto& query = window->Map1->layer(0)->passing();
        const int passing = int(std::count(query.begin(), query.end(), 1));
        EXPECT_EQ(window->Map1->layer(0)->Records().count(), passing) << when;
        EXPECT_EQ(window->Map1->layer(1)->Records().count(), int(query.size()) - passing) << when;

        // The map: a new map widget of the same size showing the same layers afresh.
        const QImage picture = window->Map1->picture().copy();
        mapcomponent::Map fresh;
        fresh.resize(window->Map1->size());
        // The base layer shows exactly what the query layer leaves out, as the program sets it.
        std::vector<mapcomponent::MapLayerPtr> copies;
        for (int i = 0; i < window->Map1->layerCount(); ++i) {
            const mapcomponent::MapLayerPtr old = window->Map1->layer(i);
            auto copy = std::make_shared<mapcomponent::MapLayer>(old->GeoDataset());
            copy->Name = old->Name;
            copy->symbol = old->symbol;
            if (i == 1)
                copy->setFilterComplementOf(old->FilterExpression(), *copies[0]);
            else
                copy->setFilterExpression(old->FilterExpression());
            copies.push_back(copy);
        }
        for (size_t i = copies.size(); i-- > 0;)
            fresh.addLayer(copies[i]);
        fresh.setExtent(window->Map1->extent());
        fresh.Refresh();
        EXPECT_EQ(picture, fresh.picture()) << "dragging field " << dragged << ", " << when;

        // The plot: its picture after the drag, then redrawn in full for the same records.
        const QImage plotted = window->ScatterPlot1->model().surface().image().copy();
        const mapcomponent::Recordset rows = window->Map1->layer(0)->SearchExpression(QString());
        window->ScatterPlot1->DoDQ(rows);  // a list of rows, not a mask: drawn in full
        EXPECT_EQ(plotted, window->ScatterPlot1->model().surface().image())
            << "dragging field " << dragged << ", " << when;
    };

    const auto place = [&](int row, int lo, int hi) {
        msslider::MSSlider* slider = window->MSSlider1.at(size_t(row));
        slider->setValue(1, 1, lo);
        slider->setValue(1, 2, hi);
        slider->setTouched(true);
    };
    place(1, 10, 50);
    place(2, 5, 55);
    for (const int dragged : {0, 2}) {
        window->MSSlider1[size_t(dragged)]->setTouched(true);  // so its range takes part
        window->dynamicQuery().focusHandling(dragged);
        // Down and up again by single steps, then a jump, on both thumbs.
        std::vector<std::pair<int, int>> steps;
        for (int hi = 60; hi >= 30; --hi)
            steps.emplace_back(0, hi);
        for (int lo = 0; lo <= 20; ++lo)
            steps.emplace_back(lo, 30 + lo);
        steps.emplace_back(3, 57);
        // Checked halfway and before the jump too: a jump redraws everything and would hide
        // a fault of the small steps.
        const size_t halfway = 31, beforeJump = steps.size() - 1;
        for (size_t i = 0; i < steps.size(); ++i) {
            const auto [lo, hi] = steps[i];
            if (i == halfway)
                compareWithFresh(dragged, "halfway");
            if (i == beforeJump)
                compareWithFresh(dragged, "before the jump");
            window->MSSlider1[size_t(dragged)]->setValue(1, 1, lo);
            window->MSSlider1[size_t(dragged)]->setValue(1, 2, hi);
            window->dynamicQuery().scrollHandling(dragged);
            // The base layer follows the query layer by the rows that changed and stays its
            // exact complement.
            const auto& query = window->Map1->layer(0)->passing();
            const auto& base = window->Map1->layer(1)->passing();
            for (size_t r = 0; r < query.size(); ++r)
                ASSERT_NE(query[r], base[r]) << "row " << r << " at " << lo << ".." << hi;
        }
        compareWithFresh(dragged, "after the jump");
    }
}
