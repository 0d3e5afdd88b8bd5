/*
 * Drives a live ScatterPlot widget from the outside and checks what a user would get: rendered
 * pixels, label texts and emitted signals. Most tests build a small in-memory layer and load it
 * through the fixture, which keeps the layer so that a test can filter or search it later. Pixel
 * positions are then worked out from the plot's own box mapping, so loading has to come before any
 * position is asked for. Mouse input goes straight to the picture child, and the fixture's signal
 * handler collects the resulting selections in order.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "DataConnection.h"
#include "MapLayer.h"
#include "ScatterPlot.h"
#include "TestData.h"

using namespace scatterplot;
using mapcomponent::Recordset;

namespace {

// A layer of points with fields NAME, POP and AREA, held in memory.
mapcomponent::MapLayerPtr pointLayer(
    const std::vector<std::tuple<const char*, double, double>>& rows) {
    auto table = std::make_shared<mapcomponent::AttributeTable>();
    table->name = QStringLiteral("towns");
    mapcomponent::Column name(QStringLiteral("NAME"), mapcomponent::TypeText);
    mapcomponent::Column pop(QStringLiteral("POP"), mapcomponent::TypeDouble);
    mapcomponent::Column area(QStringLiteral("AREA"), mapcomponent::TypeDouble);
    auto dataset = std::make_shared<mapcomponent::GeoDataset>();
    dataset->name = QStringLiteral("towns");
    mapcomponent::Geometry& g = dataset->geometry;
    g.kind = mapcomponent::GeometryKind::Point;
    // Both start arrays carry one closing entry beyond their last item. Each feature has one part
    // with one point, so two rows give featurePartStart {0, 1, 2} and partStart {0, 1, 2}; the
    // closing entry of partStart is added after the loop.
    g.featurePartStart.push_back(0);
    for (const auto& [n, p, a] : rows) {
        name.appendText(n);
        pop.appendNumber(p);
        area.appendNumber(a);
        // Taken before the point is appended, so it is that point's index: xy holds two numbers
        // per point, hence the halving. The third row sees size 4 and stores 2.
        g.partStart.push_back(uint32_t(g.xy.size() / 2));
        g.xy.insert(g.xy.end(), {p, a});
        g.featurePartStart.push_back(uint32_t(g.partStart.size()));
        // A point's bounding box has no extent, so its minimum and maximum corners coincide.
        g.bounds.push_back({p, a, p, a});
    }
    g.partStart.push_back(uint32_t(g.xy.size() / 2));
    table->columns = {name, pop, area};
    table->rowCount = rows.size();
    dataset->attributes = table;
    return std::make_shared<mapcomponent::MapLayer>(dataset);
}

// No recordset and an empty recordset both come out as an empty vector. A test that cares about
// the difference must check the optional itself.
std::vector<uint32_t> rowsOf(const std::optional<Recordset>& r) {
    return r ? r->rows() : std::vector<uint32_t>{};
}

class PlotWidget : public ::testing::Test {
protected:
    // The locale is process-wide and is set before the plot exists, because the tests compare
    // number texts such as "120.00" literally. TearDown puts the system locale back.
    void SetUp() override {
        QLocale::setDefault(QLocale::c());
        plot = std::make_unique<ScatterPlot>();
        plot->resize(400, 260);
        plot->show();
        picture = plot->findChild<QWidget*>(QStringLiteral("Picture1"));
        label1 = plot->findChild<QLabel*>(QStringLiteral("Label1"));
        QObject::connect(plot.get(), &ScatterPlot::onSelect,
                         [this](std::optional<Recordset> s) { raised.push_back(std::move(s)); });
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // The three names are the name, x and y fields, in that order. Left empty, they leave the
    // choice of fields to the plot.
    void load(const mapcomponent::MapLayerPtr& l) {
        layer = l;
        plot->LoadData(layer, layer->Records(), QString(), QString(), QString());
    }
    // The middle of a record's box, in the plot surface's pixels.
    QPoint boxCentre(double x, double y) const {
        // The mapping is read afresh on each call because it changes with axes, data and size. The
        // coordinates need not belong to a record, but they must be ones the mapping can place,
        // since the anchor is dereferenced unchecked. Half a box is added because the anchor is
        // the box's corner.
        const BoxMapping m = plot->model().boxMapping();
        return *m.anchor(x, y) + QPoint(m.boxWidth / 2, m.boxHeight / 2);
    }
    // What the screen shows at a widget pixel (its top-left device pixel on a dense screen).
    QRgb shown(QPoint p) const {
        // Grabbing renders the widget at once, so no event loop has to run before a pixel is read.
        // At a ratio of 2, widget pixel (10, 5) is read at image pixel (20, 10).
        const QImage image = picture->grab().toImage();
        return image.pixel(QPointF(p * image.devicePixelRatio()).toPoint());
    }
    // Delivery is synchronous, so effects can be checked right after the call. `button` is the one
    // that caused the event and `buttons` those still held, which is why a move passes no button
    // and a release passes none held.
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), picture->mapToGlobal(QPointF(at)), button, buttons,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(picture, &e);
    }
    // With equal end points this amounts to a click, as the moves never leave the spot.
    void drag(QPoint from, QPoint to) {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    std::unique_ptr<ScatterPlot> plot;
    QWidget* picture = nullptr;
    QLabel* label1 = nullptr;
    mapcomponent::MapLayerPtr layer;
    // One entry per emitted signal: nullopt after a click that hits no box, an empty set after a
    // band around nothing.
    std::vector<std::optional<Recordset>> raised;
};

TEST_F(PlotWidget, LoadingFillsTheAxisListsAndDrawsTheRecords) {
    load(pointLayer({{"Alpha", 120, 3.5}, {"Beta", 20, 1}, {"Gamma", 220, 6}}));
    auto* comboX = plot->findChild<QComboBox*>(QStringLiteral("ComboX"));
    auto* comboY = plot->findChild<QComboBox*>(QStringLiteral("ComboY"));
    // NAME is text and is not offered as an axis. AREA is listed before POP although the table has
    // them the other way round, so index 1 below is POP.
    ASSERT_EQ(comboX->count(), 2);
    EXPECT_EQ(comboX->itemText(0), "AREA");
    EXPECT_EQ(comboX->currentText(), "AREA");
    EXPECT_EQ(comboY->currentText(), "POP");
    EXPECT_EQ(plot->findChild<QLabel*>(QStringLiteral("LabelXmax"))->text(), "6.00");
    // Halfway between the smallest and largest POP: (20 + 220) / 2 = 120.
    EXPECT_EQ(plot->findChild<QLabel*>(QStringLiteral("LabelYmid"))->text(), "120.00");
    EXPECT_EQ(plot->model().nameField(), "NAME");
    EXPECT_EQ(shown(boxCentre(3.5, 120)), kPlotted);

    // Choosing an axis redraws with it; the labels follow.
    comboX->setCurrentIndex(1);
    EXPECT_EQ(plot->model().xField(), "POP");
    EXPECT_EQ(plot->findChild<QLabel*>(QStringLiteral("LabelXmin"))->text(), "20.00");
    // Both axes now show POP, so Gamma sits at (220, 220).
    EXPECT_EQ(shown(boxCentre(220, 220)), kPlotted);

    // Named axes, also one the table lacks.
    plot->LoadData(layer, layer->Records(), QString(), "POP", "NOSUCH");
    EXPECT_EQ(comboX->currentText(), "POP");
    // An unknown field leaves the list without a current item, while the model still keeps the
    // name it was given.
    EXPECT_EQ(comboY->currentIndex(), -1);
    EXPECT_EQ(plot->model().yField(), "NOSUCH");
}

TEST_F(PlotWidget, ClickingABoxRaisesOnSelectAndHighlightsIt) {
    load(pointLayer({{"Alpha", 120, 3.5}, {"Beta", 20, 1}, {"Gamma", 220, 6}}));
    const QPoint alpha = boxCentre(3.5, 120);
    drag(alpha, alpha);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(rowsOf(raised[0]), std::vector<uint32_t>({0}));
    EXPECT_EQ(label1->text(), "Alpha = (3.50, 120.00)");
    EXPECT_EQ(shown(alpha), kSelected);

    // A white spot: none, the highlight goes, the status line keeps the readout.
    const QPoint white(picture->width() / 2, 5);
    // Guards the premise of the following steps: in this middle column only Alpha is plotted, and
    // it lies at half height, well below this spot.
    ASSERT_EQ(shown(white), kBackground);
    send(QEvent::MouseButtonPress, white, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, white, Qt::NoButton, Qt::NoButton);
    // Read after the move and before the release, so that the comparison below covers the release
    // alone.
    const QString readout = label1->text();
    send(QEvent::MouseButtonRelease, white, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_FALSE(raised[1]);
    EXPECT_EQ(label1->text(), readout);
    EXPECT_TRUE(readout.startsWith("("));
    EXPECT_EQ(shown(alpha), kPlotted);
}

TEST_F(PlotWidget, DraggingABandSelectsTheBoxesInsideAndLeavesNoBand) {
    load(pointLayer({{"A", 10, 10}, {"B", 20, 20}, {"C", 30, 30}, {"D", 90, 90}}));
    // Taken with nothing selected; the final comparison with it proves that both the band and the
    // earlier highlight are gone.
    const QImage before = picture->grab().toImage();
    // Dragged backwards, from lower right to upper left. The band spans 15 to 35 on both axes,
    // which takes in B (20) and C (30) but not A (10) or D (90).
    drag(boxCentre(35, 15), boxCentre(15, 35));
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(rowsOf(raised[0]), std::vector<uint32_t>({1, 2}));
    EXPECT_EQ(label1->text(), "2 selections");
    EXPECT_EQ(shown(boxCentre(20, 20)), kSelected);
    EXPECT_EQ(shown(boxCentre(90, 90)), kPlotted);

    drag(boxCentre(50, 50), boxCentre(70, 70));  // around nothing: an empty set
    ASSERT_EQ(raised.size(), 2u);
    ASSERT_TRUE(raised[1]);
    EXPECT_EQ(raised[1]->count(), 0);
    EXPECT_EQ(label1->text(), "");
    EXPECT_EQ(picture->grab().toImage(), before);
}

TEST_F(PlotWidget, FollowsTheQueryAndSelectionsFromTheMap) {
    load(pointLayer({{"A", 10, 10}, {"B", 20, 20}, {"C", 30, 30}, {"D", 90, 90}}));
    layer->setFilterExpression("POP >= 15 and POP <= 35");
    plot->DoDQ(layer->Records());
    EXPECT_EQ(shown(boxCentre(10, 10)), kBackground);
    EXPECT_EQ(shown(boxCentre(20, 20)), kPlotted);
    // The query does not shrink the axes: D is filtered out, yet the maximum stays 90. That is
    // also why the place where A was drawn can still be looked up above.
    EXPECT_EQ(plot->findChild<QLabel*>(QStringLiteral("LabelXmax"))->text(), "90.00");

    // D meets this expression too but fails the layer's filter, so C alone is expected in the
    // label.
    Recordset found = layer->SearchExpression("POP >= 25");
    int ctrl = 0;
    plot->DoSelect(&found, ctrl);
    EXPECT_EQ(shown(boxCentre(30, 30)), kSelected);
    EXPECT_EQ(label1->text(), "C = (30.00, 30.00)");
    // A null recordset clears the highlight but leaves the label's last text.
    plot->DoSelect(nullptr, ctrl);
    EXPECT_EQ(shown(boxCentre(30, 30)), kPlotted);
    EXPECT_EQ(label1->text(), "C = (30.00, 30.00)");

    // After the query a drag over everything finds only what passes it.
    drag(QPoint(1, 1), QPoint(picture->width() - 2, picture->height() - 2));
    // A count of one also shows that DoDQ and DoSelect raised no onSelect of their own.
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(rowsOf(raised[0]), std::vector<uint32_t>({1, 2}));
}

TEST_F(PlotWidget, ResizingLaysOutAgainAndBackgroundMouseEventsPassOn) {
    load(pointLayer({{"A", 10, 10}, {"B", 2000, 3000}}));
    plot->resize(500, 300);
    const QRect p = picture->geometry();
    // QRect::right() is left + width - 1, so 498 leaves one pixel column free at the edge of the
    // 500 pixel wide plot.
    EXPECT_EQ(p.right(), 500 - 2);
    // The picture is made at the screen's pixel ratio.
    EXPECT_EQ(plot->model().pixelRatio(), picture->devicePixelRatioF());
    EXPECT_EQ(plot->model().surface().width(), qRound(p.width() * picture->devicePixelRatioF()));
    // The largest values' box outlines the top-right corner in the window-text colour.
    EXPECT_EQ(shown(QPoint(p.width() - 1, 0)), plot->palette().color(QPalette::WindowText).rgb());
    EXPECT_EQ(shown(QPoint(p.width() - 4, 3)), kPlotted);

    QSignalSpy down(plot.get(), &ScatterPlot::MouseDown);
    QSignalSpy up(plot.get(), &ScatterPlot::MouseUp);
    const QPoint background(plot->width() - 3, 2);  // right of ComboY, above the plot
    // A child widget at this point would receive the press in the plot's place, and the counts
    // below would mean nothing.
    ASSERT_EQ(plot->childAt(background), nullptr);
    QTest::mousePress(plot.get(), Qt::RightButton, Qt::ShiftModifier, background);
    QTest::mouseRelease(plot.get(), Qt::RightButton, Qt::ShiftModifier, background);
    ASSERT_EQ(down.count(), 1);
    // The right button arrives as 2 and, in the next argument, Shift as 1.
    EXPECT_EQ(down[0][0].value<short>(), 2);
    EXPECT_EQ(down[0][1].value<short>(), 1);
    EXPECT_FLOAT_EQ(down[0][2].toFloat(), float(background.x()));
    EXPECT_EQ(up.count(), 1);
    QTest::mouseClick(picture, Qt::RightButton);  // the plot surface is not background
    EXPECT_EQ(down.count(), 1);
    EXPECT_TRUE(raised.empty());
}

TEST_F(PlotWidget, PlotsTheStatesGeography) {
    const auto dataset = mapcomponent::loadShapefile(testdata::appData() + "/states.shp");
    load(std::make_shared<mapcomponent::MapLayer>(dataset));
    EXPECT_EQ(plot->model().nameField(), "STATE_NAME");
    EXPECT_FALSE(plot->model().xField().isEmpty());
    EXPECT_FALSE(plot->model().yField().isEmpty());
    const QImage image = picture->grab().toImage();
    // Counts pixels in the plotted colour; the loose threshold shows that records were drawn
    // without depending on the exact layout.
    int orange = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            orange += image.pixel(x, y) == kPlotted;
    EXPECT_GT(orange, 100);
}

}  // namespace
