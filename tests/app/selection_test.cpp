// Selection on the map and in the plot, the details grid, the tooltip, zooming and colour-by,
// driven through the real main window with mouse events.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include "AppFixture.h"
#include "FixtureShapefile.h"
#include "SelectionProbe.h"

using namespace veltan;

namespace {

// Squares side by side with a text field per entry of `texts` (one value per square).
void writeNamedSquares(const QString& folder, const QString& name,
                       const std::vector<std::pair<const char*, QStringList>>& texts) {
    // The driver manager finds no driver by name until the drivers are registered, so this has to
    // come before GetDriverByName.
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    const QString path = folder + "/" + name + ".shp";
    GDALDataset* ds = driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayer* layer = ds->CreateLayer(name.toUtf8().constData(), nullptr, wkbPolygon, nullptr);
    // V is created first and so gets index 0. That puts text field c at index c + 1, which the
    // SetField call below relies on.
    OGRFieldDefn number("V", OFTReal);
    layer->CreateField(&number);
    for (const auto& [field, values] : texts) {
        OGRFieldDefn defn(field, OFTString);
        defn.SetWidth(20);
        layer->CreateField(&defn);
    }
    // The first entry's list sets the number of squares. Each further list is read at the same
    // index without a check, so `texts` must not be empty and the lists must be equally long. An
    // empty string is left unset, giving a missing value.
    for (int r = 0; r < texts[0].second.size(); ++r) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, double(r));
        for (size_t c = 0; c < texts.size(); ++c)
            if (!texts[c].second[r].isEmpty())
                feature.SetField(int(c) + 1, texts[c].second[r].toUtf8().constData());
        // Square r covers x from 2r to 2r + 1 and y from 0 to 1, with a gap one unit wide before
        // the next. Square 1 covers 2 to 3, so a test reaches it at (2.5, 0.5). The last point
        // repeats the first to close the ring.
        OGRLinearRing ring;
        ring.addPoint(r * 2, 0);
        ring.addPoint(r * 2, 1);
        ring.addPoint(r * 2 + 1, 1);
        ring.addPoint(r * 2 + 1, 0);
        ring.addPoint(r * 2, 0);
        OGRPolygon polygon;
        // addRing and SetGeometry both copy what they are given, so the ring and the polygon can
        // live on the stack of this loop.
        polygon.addRing(&ring);
        feature.SetGeometry(&polygon);
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    // Closing writes out what is still buffered and frees the dataset; the layer pointer is dead
    // after it. The window can load the files only once this is done.
    GDALClose(ds);
}

}  // namespace

// Fixture for tests that reach the window through a probe. A test calls open() first, or builds
// window and probe itself, because the helpers below use both without checking for null.
class SelectionTest : public MainWindowTest {
protected:
    // The window has to exist before the probe, which is built on it. Handling the pending events
    // then lets layout and painting settle before a test asks for pixel positions.
    void open() {
        openWindow();
        probe = std::make_unique<SelectionProbe>(*window);
        QApplication::processEvents();
    }
    // Gives a pixel inside the state as the map shows it now, so ask again after a zoom or pan. If
    // there is none, the expectation fails but the test goes on with the point (0, 0).
    QPoint at(const QString& state) const {
        const auto p = probe->insidePixel(probe->feature("STATE_NAME", state));
        EXPECT_TRUE(p) << state.toStdString();
        return p.value_or(QPoint());
    }
    uint32_t id(const QString& state) const { return probe->feature("STATE_NAME", state); }
    DetailsGridModel& grid() { return window->details->grid(); }
    // Searches the header, which is row 1, from column 1 on since column 0 is empty. A field that
    // is not shown gives -1.
    int gridColumn(const QString& field) {
        for (int c = 1; c < grid().cols(); ++c)
            if (grid().text(1, c) == field)
                return c;
        return -1;
    }
    // A point of the map where no feature lies (the sea west of California).
    QPoint empty() const { return {3, window->Map1->height() / 2}; }

    // Null until open() or the test itself creates it.
    std::unique_ptr<SelectionProbe> probe;
};

TEST_F(SelectionTest, ClickSelectsExactlyThePassingFeatureUnderThePointer) {
    open();
    // Checks the starting state, so that the grid being visible further down is the click's doing.
    // isVisibleTo ignores whether the window itself is on screen.
    ASSERT_FALSE(window->details->isVisibleTo(window.get()));
    probe->click(at("Texas"));
    // An assertion and not an expectation, because the lines below dereference the selection.
    ASSERT_TRUE(window->currentSelection);
    EXPECT_EQ(window->currentSelection->rows(), std::vector<uint32_t>{id("Texas")});
    EXPECT_EQ(window->multiSelect, 0);

    // Rows 0, the header, one record; row 0 and column 0 empty.
    EXPECT_EQ(grid().rows(), 3);
    // The extra column is the empty column 0. The fields start at column 1 with Shape, which is
    // therefore included in fieldCount().
    EXPECT_EQ(grid().cols(), window->currentSelection->fieldCount() + 1);
    EXPECT_EQ(grid().text(0, 1), "");
    EXPECT_EQ(grid().text(2, 0), "");
    EXPECT_EQ(grid().text(1, 1), "Shape");
    EXPECT_EQ(grid().text(1, 2), "STATE_NAME");
    EXPECT_EQ(grid().text(2, 2), "Texas");
    EXPECT_EQ(grid().text(2, gridColumn("POP2010")),
              window->currentSelection->Fields("POP2010").ValueAsString());
    EXPECT_TRUE(window->details->isVisibleTo(window.get()));
    EXPECT_FALSE(window->cpyright->isVisibleTo(window.get()));

    EXPECT_TRUE(probe->blueOnMap(id("Texas")));
    EXPECT_FALSE(probe->blueOnMap(id("Oklahoma")));
    EXPECT_TRUE(probe->blueInPlot(id("Texas")));
    // The 8 characters compared are the name, a space, the equals sign and a space; the value
    // after them is left open.
    EXPECT_EQ(window->ScatterPlot1->findChild<QLabel*>("Label1")->text().left(8), "Texas = ");
    probe->expectAgree("after the click");

    // The highlight survives zooming and colour-by.
    window->zoom->click();
    EXPECT_TRUE(probe->blueOnMap(id("Texas")));
    window->colorby->setCurrentIndex(2);
    window->colorbyClick();
    EXPECT_TRUE(probe->blueOnMap(id("Texas")));
    probe->expectAgree("after zoom and colour-by");

    // A click on empty map area clears the selection everywhere.
    probe->click(empty());
    // After a click on empty map the selection object is still there with no rows, whereas a click
    // on white in the plot leaves a null pointer.
    EXPECT_EQ(window->currentSelection->count(), 0);
    EXPECT_FALSE(window->details->isVisibleTo(window.get()));
    EXPECT_TRUE(window->cpyright->isVisibleTo(window.get()));
    EXPECT_FALSE(probe->blueInPlot(id("Texas")));
    probe->expectAgree("after a click on empty area");
}

TEST_F(SelectionTest, FailingFeaturesCannotBeSelectedAndDragsTakeAllPassing) {
    open();
    // Only states of fewer than five million people pass.
    window->Map1->layer(0)->setFilterExpression("POP2010 < 5000000");
    // The two filters complement each other, so each state with a population value belongs to
    // exactly one layer. One with exactly 5000000 people falls to layer 1.
    window->Map1->layer(1)->setFilterExpression("POP2010 >= 5000000");
    // The filters were set directly on the layers, so the test raises the flag itself and hands
    // the passing records to the plot.
    window->dynamicQuery().queryChanged = true;
    window->ScatterPlot1->DoDQ(window->Map1->layer(0)->Records());

    probe->click(at("Texas"));
    EXPECT_EQ(window->currentSelection->count(), 0);
    EXPECT_FALSE(window->details->isVisibleTo(window.get()));
    EXPECT_FALSE(
        window->dynamicQuery().queryChanged);  // this selection redrew from the base layer up
    // The first click after the filter change draws both layers, layer 1 before layer 0, which
    // puts the passing states on top. The second click finds the flag lowered and redraws layer 0
    // alone.
    EXPECT_EQ(window->Map1->lastDrawnLayers(), (std::vector<int>{1, 0}));
    probe->click(at("Texas"));
    EXPECT_EQ(window->Map1->lastDrawnLayers(), (std::vector<int>{0}));

    // A drag over the whole map takes exactly the passing features.
    probe->drag({1, 1}, {window->Map1->width() - 2, window->Map1->height() - 2});
    const int passing = window->Map1->layer(0)->Records().count();
    // Without a fair number of passing states the comparisons below could hold trivially, for
    // instance with 0 equal to 0.
    ASSERT_GT(passing, 10);
    EXPECT_EQ(window->currentSelection->count(), passing);
    // The two extra rows are the empty row 0 and the header.
    EXPECT_EQ(grid().rows(), passing + 2);
    EXPECT_FALSE(probe->blueOnMap(id("Texas")));
    EXPECT_TRUE(probe->blueOnMap(id("Utah")));
    probe->expectAgree("after the drag");
}

TEST_F(SelectionTest, CtrlClicksCollectAndNavigationKeepsTheCollection) {
    open();
    probe->click(at("Texas"));
    probe->click(at("California"), Qt::ControlModifier);
    EXPECT_EQ(window->multiSelect, 1);
    // Four rows are the empty one, the header and two records. The later counts in this test
    // follow the same sum: 5 for three states, 6 for four.
    EXPECT_EQ(grid().rows(), 4);
    EXPECT_EQ(grid().text(2, 2), "Texas");
    EXPECT_EQ(grid().text(3, 2), "California");
    EXPECT_TRUE(probe->blueOnMap(id("Texas")));
    EXPECT_TRUE(probe->blueOnMap(id("California")));
    EXPECT_TRUE(probe->blueInPlot(id("Texas")));
    EXPECT_TRUE(probe->blueInPlot(id("California")));
    probe->expectAgree("after Ctrl+click");

    // Ctrl+click on empty area: the about text shows, the map keeps the collected shapes.
    probe->click(empty(), Qt::ControlModifier);
    EXPECT_FALSE(window->details->isVisibleTo(window.get()));
    EXPECT_TRUE(window->cpyright->isVisibleTo(window.get()));
    EXPECT_TRUE(probe->blueOnMap(id("Texas")));
    EXPECT_TRUE(probe->blueOnMap(id("California")));
    probe->expectAgree("after Ctrl+click on empty area");

    // Another Ctrl+click goes on collecting.
    probe->click(at("Nevada"), Qt::ControlModifier);
    EXPECT_EQ(grid().rows(), 5);
    probe->expectAgree("after the third Ctrl+click");

    // A right-button zoom ends the collection but changes no selection: map, plot and grid
    // keep showing every collected feature.
    const QPoint corner(window->Map1->width() - 2, window->Map1->height() - 2);
    // The rectangle spans almost the whole map, so the view hardly changes and the states checked
    // below still have pixels to look at.
    probe->drag({1, 1}, corner, Qt::RightButton);
    EXPECT_EQ(window->multiSelect, 0);
    EXPECT_EQ(grid().rows(), 5);
    for (const QString state : {"Texas", "California", "Nevada"}) {
        EXPECT_TRUE(probe->blueOnMap(id(state))) << state.toStdString();
        EXPECT_TRUE(probe->blueInPlot(id(state))) << state.toStdString();
    }
    probe->expectAgree("after the right-button zoom");
    // A pan with Shift and a second zoom keep it as well.
    probe->drag({40, 40}, {60, 50}, Qt::RightButton, Qt::ShiftModifier);
    probe->drag({1, 1}, corner, Qt::RightButton);
    EXPECT_EQ(grid().rows(), 5);
    EXPECT_TRUE(probe->blueOnMap(id("Texas")));
    probe->expectAgree("after a pan and a second zoom");

    // A Ctrl+click adds to what is shown.
    probe->click(at("Utah"), Qt::ControlModifier);
    // multiSelect went back to 0 at the zoom, yet the three states shown are kept and Utah becomes
    // the fourth: 2 + 4 rows.
    EXPECT_EQ(grid().rows(), 6);
    for (const QString state : {"Texas", "California", "Nevada", "Utah"})
        EXPECT_TRUE(probe->blueOnMap(id(state))) << state.toStdString();
    probe->expectAgree("after the Ctrl+click that follows");

    // A plain click replaces it all.
    probe->click(at("Ohio"));
    EXPECT_EQ(grid().rows(), 3);
    EXPECT_FALSE(probe->blueOnMap(id("Texas")));
    EXPECT_TRUE(probe->blueOnMap(id("Ohio")));
    probe->expectAgree("after a plain click");
}

TEST_F(SelectionTest, PlotSelectionsReachMapAndGrid) {
    open();
    // Two states are collected first so that the plot's selection has something to replace.
    probe->click(at("Texas"));
    probe->click(at("Ohio"), Qt::ControlModifier);
    // A rectangle around the plot's lower-left quarter.
    QWidget* surface = probe->plotSurface();
    // Pixel y grows downwards, so the lower half runs from height / 2 to the bottom edge. The
    // margins of one and two pixels keep the drag inside the surface.
    probe->plotDrag({1, surface->height() / 2}, {surface->width() / 2, surface->height() - 2});
    ASSERT_TRUE(window->currentSelection);
    const int n = window->currentSelection->count();
    // More than two, so the result cannot be the two states collected before the drag.
    ASSERT_GT(n, 2);
    EXPECT_EQ(window->multiSelect, 0);  // the plot's selection replaces the collection
    EXPECT_EQ(grid().rows(), n + 2);
    for (uint32_t f : window->currentSelection->rows())
        EXPECT_TRUE(probe->blueInPlot(f));
    probe->expectAgree("after the plot drag");

    // A click on a box selects it everywhere; a click on white selects nothing.
    const uint32_t ca = id("California");
    QTest::mouseClick(surface, Qt::LeftButton, {}, probe->plotCentre(ca));
    ASSERT_TRUE(window->currentSelection);
    EXPECT_TRUE(probe->blueOnMap(ca));
    EXPECT_EQ(probe->gridFeatures(), std::set<uint32_t>{ca});
    probe->expectAgree("after the plot click");
    // This is the upper right corner of the plot, three pixels in from both edges.
    QTest::mouseClick(surface, Qt::LeftButton, {}, {surface->width() - 3, 3});
    EXPECT_FALSE(window->currentSelection);
    EXPECT_FALSE(window->details->isVisibleTo(window.get()));
    EXPECT_FALSE(probe->blueOnMap(ca));
}

TEST_F(SelectionTest, GridHeaderFollowsTheFieldsOfEachFill) {
    QTemporaryDir dir;
    writeSquares(dir.path(), "squares", {{"P", {1, 2, 3}}, {"Q", {4, 5, 6}}});
    open();
    // Fills the grid from the states first, so that there is an older header which the next fill
    // has to replace.
    probe->click(at("Texas"));
    EXPECT_EQ(grid().text(1, 2), "STATE_NAME");
    window->loadGeography(dir.path(), "squares");
    // Loading another geography must empty the grid and hide it, since the old feature numbers
    // mean nothing in the new table.
    EXPECT_TRUE(probe->gridFeatures().empty());
    EXPECT_FALSE(window->details->isVisibleTo(window.get()));
    // The view covers x from -1 to 6 and y from -1 to 2, which holds all three squares with a
    // margin around them.
    window->Map1->setExtent({-1, 2, 6, -1});
    window->Map1->Refresh();
    // x = 2.5 lies in the second square, whose P is 2, the value expected in row 2 below.
    const QPointF inside = window->Map1->fromMapPoint({2.5, 0.5});
    probe->click(inside.toPoint());
    ASSERT_EQ(window->currentSelection->count(), 1);
    // Four columns: the empty one, Shape, P and Q.
    EXPECT_EQ(grid().cols(), 4);
    EXPECT_EQ(grid().text(1, 2), "P");
    EXPECT_EQ(grid().text(1, 3), "Q");
    EXPECT_EQ(grid().text(2, 2), "2");
}

TEST_F(SelectionTest, TinyFeaturesArePickedByTheNearestWithinAFewPixels) {
    open();
    // The District of Columbia covers hardly a pixel at full view.
    const uint32_t dc = id("District of Columbia");
    const mapcomponent::Rectangle b = probe->geometry().bounds[dc];
    // The test depends on DC having no pixel of its own at this size. If it had one, an ordinary
    // hit would do and the search nearby would go untested.
    ASSERT_FALSE(probe->insidePixel(dc));
    const QPointF centre = window->Map1->fromMapPoint(b.centre());
    // One pixel right and down of the centre. Only the number of features is checked, because the
    // pointer may already be inside a neighbouring state.
    probe->click((centre + QPointF(1, 1)).toPoint());
    ASSERT_EQ(window->currentSelection->count(), 1);
    // Either DC or the state the pointer is in: never nothing.
    probe->click((centre).toPoint());
    ASSERT_EQ(window->currentSelection->count(), 1);
}

TEST_F(SelectionTest, TooltipNamesTheFeatureUnderThePointer) {
    open();
    QTest::mouseMove(window->Map1, at("Texas"));
    EXPECT_EQ(window->Map1->ToolTipText(), "Texas");
    QTest::mouseMove(window->Map1, empty());
    EXPECT_EQ(window->Map1->ToolTipText(), "");

    // Other geographies: NAME(STATE_NAME), a name alone, the first text field with NAME in it,
    // else the first text field.
    QTemporaryDir dir;
    // Bute's empty STATE_NAME is stored as missing, so its tooltip must be the bare name without
    // brackets.
    writeNamedSquares(dir.path(), "counties",
                      {{"NAME", {"Ada", "Bute", "Cole"}}, {"STATE_NAME", {"Idaho", "", "Ohio"}}});
    // CODE comes before PLACENAME, so "Elm" and not "b2" shows that a field with NAME in it wins
    // over an earlier text field.
    writeNamedSquares(dir.path(), "places",
                      {{"CODE", {"a1", "b2"}}, {"PLACENAME", {"Ash", "Elm"}}});
    // The numeric V is the first field here too, so "a1" also shows that fields which are not text
    // are passed over.
    writeNamedSquares(dir.path(), "codes", {{"CODE", {"a1", "b2"}}});
    struct Case {
        const char* geography;
        double x;
        const char* expected;
    };
    // x = 0.5 points into square 0 and x = 2.5 into square 1, so "Bute" and "Elm" are the second
    // values of their lists.
    for (const Case& c : {Case{"counties", 0.5, "Ada(Idaho)"}, Case{"counties", 2.5, "Bute"},
                          Case{"places", 2.5, "Elm"}, Case{"codes", 0.5, "a1"}}) {
        window->loadGeography(dir.path(), c.geography);
        window->Map1->setExtent({-1, 2, 6, -1});
        window->Map1->Refresh();
        // Going over empty map first clears the tooltip, so text left from the case before cannot
        // satisfy the check.
        QTest::mouseMove(window->Map1, empty());
        QTest::mouseMove(window->Map1, window->Map1->fromMapPoint({c.x, 0.5}).toPoint());
        EXPECT_EQ(window->Map1->ToolTipText(), c.expected) << c.geography;
    }
}

TEST_F(SelectionTest, NcCountiesSelectAndNameThemselves) {
    REQUIRE_SHARED("geo/nc/nc.shp");
    open();
    window->loadGeography(testdata::shared() + "/geo/nc", "nc");
    ASSERT_EQ(window->geographyName, "nc");
    QApplication::processEvents();
    const uint32_t wake = probe->feature("NAME", "Wake");
    const QPoint p = *probe->insidePixel(wake);
    QTest::mouseMove(window->Map1, p);
    EXPECT_EQ(window->Map1->ToolTipText(), "Wake");
    probe->click(p);
    EXPECT_EQ(window->currentSelection->rows(), std::vector<uint32_t>{wake});
    EXPECT_EQ(grid().rows(), 3);
    EXPECT_TRUE(probe->blueOnMap(wake));
    const uint32_t ashe = probe->feature("NAME", "Ashe");
    probe->click(*probe->insidePixel(ashe), Qt::ControlModifier);
    EXPECT_EQ(grid().rows(), 4);
    probe->expectAgree("nc after Ctrl+click");
}

TEST_F(SelectionTest, ZoomStepsAndTheWheel) {
    open();
    const mapcomponent::Rectangle first = window->Map1->extent();
    window->zoom->click();
    window->zoomout->click();
    const mapcomponent::Rectangle back = window->Map1->extent();
    // A step in multiplies the extent by 0.75 and a step out by 1.25. One of each gives 0.9375, so
    // the view does not return to its first size.
    EXPECT_NEAR(back.width(), first.width() * 0.9375, 1e-9 * first.width());
    EXPECT_NEAR(back.height(), first.height() * 0.9375, 1e-9 * first.height());
    EXPECT_NEAR(back.centre().x, first.centre().x, 1e-9 * first.width());

    // One notch forward zooms in one step about the pointer; one back zooms out.
    const QPoint p = at("Texas");
    // Taken before the wheel turns: zooming about the pointer means that this map point stays
    // under the same pixel.
    const mapcomponent::Point under = window->Map1->toMapPoint(p.x(), p.y());
    // Sends a wheel event at p with the given vertical angle, where 120 is one notch. sendEvent
    // returns after the event is handled, so the extent can be checked at once.
    const auto turn = [&](int delta) {
        QWheelEvent wheel(QPointF(p), window->Map1->mapToGlobal(QPointF(p)), {}, {0, delta},
                          Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(window->Map1, &wheel);
    };
    turn(120);
    EXPECT_NEAR(window->Map1->extent().width(), back.width() * 0.75, 1e-9 * first.width());
    const mapcomponent::Point still = window->Map1->toMapPoint(p.x(), p.y());
    EXPECT_NEAR(still.x, under.x, 1e-9 * first.width());
    EXPECT_NEAR(still.y, under.y, 1e-9 * first.width());
    turn(60);  // half a notch does nothing yet
    EXPECT_NEAR(window->Map1->extent().width(), back.width() * 0.75, 1e-9 * first.width());
    // The half notch is carried over: 60 - 180 = -120, exactly one step out. If it were forgotten,
    // -180 alone would leave half a notch behind.
    turn(-180);
    EXPECT_NEAR(window->Map1->extent().width(), back.width() * 0.75 * 1.25, 1e-9 * first.width());

    // The wheel over the slider panel scrolls it.
    const int before = window->VScroll1->value();
    QWheelEvent down(QPointF(5, 5), window->Picture1->mapToGlobal(QPointF(5, 5)), {}, {0, -120},
                     Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(window->Picture1, &down);
    // Turning the wheel back moves the panel down, so the scroll bar's value rises.
    EXPECT_GT(window->VScroll1->value(), before);
}

TEST_F(SelectionTest, ColourByBreaksLegendAndNoColor) {
    QTemporaryDir dir;
    std::vector<double> values;
    // Gives 0, 2, 4 up to 96, and with the 99 added below there are 50 different values.
    for (int i = 0; i < 49; ++i)
        values.push_back(2.0 * i);
    values.push_back(99);
    writeSquares(dir.path(), "fifty", {{"V", values}});
    open();
    window->loadGeography(dir.path(), "fifty");
    // The entry's text starts with a space. It is item 0, which the test picks further down to
    // take the colours away.
    ASSERT_EQ(window->colorby->itemText(0), " No Color");
    window->colorby->setCurrentIndex(window->colorby->findText("V"));
    window->colorbyClick();
    const auto& renderer = window->Map1->layer(0)->Renderer;
    ASSERT_TRUE(renderer);
    // 49 breaks part the features into 50 classes. They run evenly from 2 to 98, and the last one
    // is not itself a value of the field, which goes from 96 to 99.
    ASSERT_EQ(renderer->BreakCount(), 49);
    for (int i = 0; i < 49; ++i)
        EXPECT_DOUBLE_EQ(renderer->Break(i), 2.0 * (i + 1));
    EXPECT_EQ(renderer->SymbolType, 2);
    EXPECT_TRUE(window->Picture3->isVisibleTo(window.get()));
    // The legend's ends show the smallest and largest value, not the first and last break.
    EXPECT_EQ(window->Label4->text(), "0");
    EXPECT_EQ(window->Label5->text(), "99");

    window->colorby->setCurrentIndex(0);
    window->colorbyClick();
    EXPECT_FALSE(window->Map1->layer(0)->Renderer);
    EXPECT_FALSE(window->Picture3->isVisibleTo(window.get()));
    EXPECT_EQ(window->Map1->layer(0)->Name, "fifty");
    EXPECT_EQ(window->Map1->layer(1)->Name, "fifty1");
    // Redraws the map before its picture is read, so the pixel shows the state without a renderer.
    window->Map1->Refresh();
    const QPoint p = mapPicturePixelAt({0.5, 0.5});
    // The mask drops the alpha byte and leaves red, green and blue.
    EXPECT_EQ(window->Map1->picture().pixel(p) & 0xFFFFFFu, 0xFF8000u);  // orange
}

// Legend and slider labels write numbers alike: the locale's decimal separator in both.
TEST_F(SelectionTest, LegendNumbersUseTheLocalesSeparator) {
    // A default-constructed QLocale is a copy of the current default, so it has to be taken before
    // the next line changes that.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The destructor puts the old locale back however the test ends, including the early return of
    // a failed assertion. The default is shared by the whole process and would otherwise carry
    // over into later tests.
    struct Restore {
        QLocale locale;
        ~Restore() { QLocale::setDefault(locale); }
    } restore{before};
    QTemporaryDir dir;
    writeSquares(dir.path(), "decimals", {{"V", {0.5, 12, 178.21}}});
    open();
    window->loadGeography(dir.path(), "decimals");
    window->colorby->setCurrentIndex(window->colorby->findText("V"));
    window->colorbyClick();
    // The slider's label joins the smallest and largest value, 0.5 and 178.21, and the legend must
    // write the same two numbers in the same way.
    EXPECT_EQ(window->Label2[0]->text(), "0,5 - 178,21");
    EXPECT_EQ(window->Label4->text(), "0,5");
    EXPECT_EQ(window->Label5->text(), "178,21");
}

TEST_F(SelectionTest, WithoutLayersTheMouseChangesNothing) {
    QTemporaryDir dir;
    // Opens the window on an empty folder, so no geography is loaded. open() is not used, since it
    // takes no folder.
    openWindow(dir.path());
    probe = std::make_unique<SelectionProbe>(*window);
    ASSERT_EQ(window->Map1->layerCount(), 0);
    const mapcomponent::Rectangle before = window->Map1->extent();
    probe->click({50, 50});
    probe->drag({10, 10}, {80, 60}, Qt::RightButton);
    probe->click({50, 50}, Qt::ControlModifier);
    // The pointer is still null: with no layer, the clicks do not even create an empty selection.
    EXPECT_FALSE(window->currentSelection);
    EXPECT_EQ(window->multiSelect, 0);
    EXPECT_FALSE(window->details->isVisibleTo(window.get()));
    // The right-button drag would zoom a map that has layers; here the extent must keep its exact
    // values, so no tolerance is allowed.
    EXPECT_EQ(window->Map1->extent().left, before.left);
    EXPECT_EQ(window->Map1->extent().right, before.right);
    QTest::mouseMove(window->Map1, {40, 40});
    EXPECT_EQ(window->Map1->ToolTipText(), "");
}
