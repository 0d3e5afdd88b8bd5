#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "PlotModel.h"
#include "TableSource.h"

using namespace scatterplot;
using namespace scatterplot::testing;

namespace {

class Plot : public ::testing::Test {
protected:
    void SetUp() override { model.setLocale(QLocale::c()); }

    // What loading and the first redraw of the control do, without the widget.
    void load(const std::shared_ptr<TableSource>& table, const QString& x = "X",
              const QString& y = "Y", int width = 400, int height = 200, double ratio = 1) {
        search.layer = table;
        model.LoadData(table, QString());
        model.setSearch(search);
        model.setXField(x);
        model.setYField(y);
        redraw(width, height, ratio);
    }
    void redraw(int width = 400, int height = 200, double ratio = 1) {
        model.CacheRange(model.xField());
        model.CacheRange(model.yField());
        model.setSurfaceSize(width, height, ratio);
        model.updateCoordinates();
        model.RedrawPoints();
    }
    // The middle of the box a record with these values gets.
    QPointF boxCentre(double x, double y) const {
        const BoxMapping m = model.boxMapping();
        const QPoint a = *m.anchor(x, y);
        return QPointF(a.x() + m.boxWidth / 2, a.y() + m.boxHeight / 2);
    }
    QRgb pixel(QPointF p) const { return *model.surface().pixel(int(p.x()), int(p.y())); }
    std::vector<uint32_t> selectedRows() const {
        return model.selection() ? model.selection()->rows() : std::vector<uint32_t>{};
    }
    // A left press and release in surface pixels; returns the status line text afterwards
    // (the readout when the release leaves it alone).
    QString leftDrag(QPointF from, QPointF to) {
        model.mouseDown(1, from);
        QString status = model.mouseMove(1, to);
        if (model.mouseUp(1, to).raiseSelect)
            if (const std::optional<QString> s = model.finishRelease())
                status = *s;
        return status;
    }

    PlotModel model;
    LayerSearch search;
};

TEST(PlotLoading, NameFieldIsTheFirstContainingNameElseTheFirstField) {
    struct Case {
        std::vector<const char*> fields;
        const char* expected;
    };
    const Case cases[] = {
        {{"AREA", "STATE_NAME", "POP"}, "STATE_NAME"},
        {{"AREA", "POP"}, "AREA"},
        {{"POP", "name", "SUB_NAME"}, "name"},
        {{"Name"}, "Name"},
        {{"ID", "SURNAMES"}, "SURNAMES"},
    };
    for (const Case& c : cases) {
        std::vector<FieldInfo> fields;
        std::vector<QVariant> row;
        for (const char* f : c.fields) {
            fields.push_back({f, kDouble});
            row.push_back(1.0);
        }
        PlotModel model;
        model.LoadData(makeTable(fields, {row}), QString());
        EXPECT_EQ(model.nameField(), c.expected) << c.fields.front();
    }
    PlotModel model;
    model.LoadData(makeTable({{"STATE_NAME", kText}}, {}), "ABBR");
    EXPECT_EQ(model.nameField(), "ABBR");
}

TEST(PlotLoading, AxisListsHoldTheNumericFieldsSortedWithoutCase) {
    const auto table = makeTable({{"POP", kDouble},
                                  {"STATE_NAME", kText},
                                  {"area", kInteger},
                                  {"INCOME", kDouble},
                                  {"FIPS", 7}},
                                 {});
    const QStringList list = PlotModel::numericFieldNames(*table);
    EXPECT_EQ(list, QStringList({"area", "INCOME", "POP"}));

    struct Case {
        QStringList entries;
        const char* attribute;
        int defaultIndex;
        const char* expected;
    };
    const Case cases[] = {
        {list, "", 0, "area"},         {list, "", 1, "INCOME"}, {list, "POP", 0, "POP"},
        {list, "NOSUCH", 1, "NOSUCH"}, {{"POP"}, "", 1, ""},    {{}, "", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlotModel::initialAxisField(c.entries, c.attribute, c.defaultIndex), c.expected)
            << c.attribute << " " << c.defaultIndex;
}

TEST(PlotLoading, LoadingFlagIgnoresListNotifications) {
    PlotModel model;
    EXPECT_TRUE(model.acceptsAxisChoice(0));
    EXPECT_FALSE(model.acceptsAxisChoice(-1));
    model.setLoading(true);
    EXPECT_FALSE(model.acceptsAxisChoice(0));
}

// 50 records: X = row, Z = 1000 + row; the query passes rows 20..29.
TEST_F(Plot, RangesAreCachedOnceFromTheRecordsPlottedAtThatMoment) {
    std::vector<std::vector<QVariant>> rows;
    for (int i = 0; i < 50; ++i)
        rows.push_back({QString("r%1").arg(i), i, 1000.0 + i, i});
    const auto table =
        makeTable({{"NAME", kText}, {"X", kDouble}, {"Z", kDouble}, {"Y", kDouble}}, rows);
    load(table);
    std::vector<uint32_t> passing;
    for (uint32_t r = 20; r < 30; ++r)
        passing.push_back(r);
    model.DoDQ(table->subset(passing));

    model.setXField("Z");
    redraw();
    EXPECT_EQ(model.minByField("Z"), 1020.0);
    EXPECT_EQ(model.maxByField("Z"), 1029.0);
    EXPECT_EQ(model.xLabels()->min, "1,020.00");

    model.setXField("x");  // keys ignore case: the full range cached at loading
    redraw();
    EXPECT_EQ(model.minByField("X"), 0.0);
    EXPECT_EQ(model.maxByField("X"), 49.0);
    EXPECT_EQ(model.xLabels()->max, "49.00");

    model.LoadData(table->subset(passing), QString());
    EXPECT_FALSE(model.isCached("X"));
}

// The range is that of the values there are, wherever a missing one stands; a field without
// any value has no range, so there is nothing to read out under the pointer.
TEST_F(Plot, MissingValuesNeverBecomeTheRange) {
    const QVariant null;
    const auto table = makeTable(
        {{"NAME", kText}, {"X", kDouble}, {"Y", kDouble}, {"E", kDouble}},
        {{"a", null, 5, null}, {"b", 3, null, null}, {"c", 7, 1, null}, {"d", -2, 9, null}});
    load(table);
    EXPECT_EQ(model.minByField("X"), -2.0);
    EXPECT_EQ(model.maxByField("X"), 7.0);
    EXPECT_EQ(model.minByField("Y"), 1.0);
    EXPECT_EQ(model.maxByField("Y"), 9.0);
    EXPECT_EQ(model.mouseMove(0, {200, 100}).left(1), "(");

    load(table, "E", "Y");
    EXPECT_TRUE(model.isCached("E"));
    EXPECT_FALSE(model.minByField("E"));
    EXPECT_FALSE(model.xLabels());
    EXPECT_EQ(model.mouseMove(0, {200, 100}), "");
}

// A new record set starts from the initial axes, not from the previous one's.
TEST_F(Plot, LoadingForgetsThePreviousAxes) {
    load(makePoints({{1000, 5000}, {3000, 9000}}));
    ASSERT_EQ(model.xAxis().high, 3000);
    load(makeTable({{"NAME", kText}}, {{"a"}, {"b"}}), "", "");
    EXPECT_EQ(model.xAxis().low, 0);
    EXPECT_EQ(model.xAxis().high, 100);
    EXPECT_EQ(model.yAxis().high, 100);
    EXPECT_EQ(model.mouseMove(0, {200, 100}), "");
    EXPECT_FALSE(model.mouseUp(1, {200, 100}).searched);
}

TEST_F(Plot, AFieldThatCannotBeReadIsTriedAgainLater) {
    const auto table = makePoints({{1, 2}, {3, 4}});
    load(table->subset({}));  // no records: nothing to cache
    EXPECT_FALSE(model.isCached("X"));
    EXPECT_FALSE(model.xLabels());

    model.DoDQ(table);
    redraw();
    EXPECT_EQ(model.maxByField("X"), 3.0);

    model.setXField("NAME");  // text
    model.setYField("NOSUCH");
    redraw();
    EXPECT_FALSE(model.isCached("NAME"));
    EXPECT_FALSE(model.isCached("NOSUCH"));
}

TEST_F(Plot, AxisLabelsInStandardFormat) {
    struct Case {
        double low, high;
        const char* min;
        const char* mid;
        const char* max;
    };
    const Case cases[] = {
        {0, 100, "0.00", "50.00", "100.00"},
        {100, 300, "100.00", "200.00", "300.00"},
        {-3, 0.5, "-3.00", "-1.25", "0.50"},
        {0.125, 1234567.125, "0.13", "617,283.63", "1,234,567.13"},  // halves away from zero
        {5, 5, "4.50", "5.00", "5.50"},  // one value: widened, never a zero-width axis
        {0, 0, "-1.00", "0.00", "1.00"},
    };
    for (const Case& c : cases) {
        load(makePoints({{c.low, 0}, {c.high, 1}}));
        ASSERT_TRUE(model.xLabels());
        EXPECT_EQ(model.xLabels()->min, c.min) << c.low << ".." << c.high;
        EXPECT_EQ(model.xLabels()->mid, c.mid) << c.low << ".." << c.high;
        EXPECT_EQ(model.xLabels()->max, c.max) << c.low << ".." << c.high;
    }
    model.setLocale(QLocale(QLocale::German, QLocale::Germany));
    load(makePoints({{0, 0}, {1234567.125, 1}}));
    EXPECT_EQ(model.xLabels()->max, "1.234.567,13");
}

TEST_F(Plot, BoxesOfTheExtremeValuesTouchTheEdges) {
    const int w = 400;
    const int h = 200;
    load(makePoints({{0, 100}, {100, 0}}), "X", "Y", w, h);
    EXPECT_FLOAT_EQ(model.pointWidth(), 2.5f);  // ten pixels over the bare range
    EXPECT_FLOAT_EQ(model.pointHeight(), 5.0f);
    const QRgb outline = 0xff000000u;
    // (100, 0): the right and bottom edges; (0, 100): the left and top edges.
    EXPECT_EQ(pixel({w - 1.0, h - 1.0}), outline);
    EXPECT_EQ(pixel({0, 0}), outline);
    const BoxMapping m = model.boxMapping();
    EXPECT_EQ(m.boxWidth, 10);
    EXPECT_EQ(m.boxHeight, 10);
    EXPECT_EQ(pixel({w - 3.0, h - 3.0}), kPlotted);  // beside the ticks drawn over the boxes
    EXPECT_EQ(pixel({w - 11.0, h - 3.0}), kBackground);
    EXPECT_EQ(pixel({3, 3}), kPlotted);
}

TEST_F(Plot, TicksMarkTheLargestValuesAndTheMiddles) {
    const int w = 400;
    const int h = 200;
    const auto table = makePoints({{100, 50}, {300, 150}});
    load(table->subset({}), "X", "Y", w, h);  // no records: no range, no ticks
    EXPECT_EQ(pixel({w / 2.0, h - 1.0}), kBackground);
    load(table, "X", "Y", w, h);
    model.DoDQ(table->subset({}));  // leaves only the ticks
    const QRgb tick = 0xff000000u;
    EXPECT_EQ(pixel({w / 2.0, h - 1.0}), tick);  // under the middle label
    EXPECT_EQ(pixel({w / 2.0, h - 5.0}), tick);
    EXPECT_EQ(pixel({w / 2.0, h - 12.0}), kBackground);  // one box high
    EXPECT_EQ(pixel({w - 5.0, h - 1.0}), tick);          // centre of the largest x value's box
    EXPECT_EQ(pixel({0, h / 2.0}), tick);                // middle of the left edge
    EXPECT_EQ(pixel({5, 5}), tick);                      // beside the largest y value's box
    EXPECT_EQ(pixel({12, h / 2.0}), kBackground);
    EXPECT_EQ(pixel({w / 2.0 + 1, h - 1.0}), kBackground);
}

TEST_F(Plot, DegenerateDataAndSurfacesGiveAUsablePlot) {
    // One record, one value on both axes.
    load(makePoints({{7, 7}}));
    EXPECT_GT(model.pointWidth(), 0);
    EXPECT_TRUE(std::isfinite(model.pointWidth()));
    EXPECT_EQ(pixel(boxCentre(7, 7)), kPlotted);
    EXPECT_NEAR(boxCentre(7, 7).x(), 200, 6);  // in the middle
    // No surface at all, then a surface again.
    model.setSurfaceSize(0, 0);
    model.updateCoordinates();
    model.RedrawPoints();
    EXPECT_TRUE(std::isfinite(model.pointWidth()));
    redraw(50, 30);
    EXPECT_EQ(pixel(boxCentre(7, 7)), kPlotted);
    // Nothing to plot: the default axes, a blank surface.
    PlotModel empty;
    empty.setSurfaceSize(100, 100);
    empty.updateCoordinates();
    empty.RedrawPoints();
    EXPECT_FLOAT_EQ(empty.pointWidth(), 10.0f);
    EXPECT_EQ(*empty.surface().pixel(50, 99), kBackground);
}

TEST(PlotTexts, Summaries) {
    EXPECT_EQ(PlotModel::summaryText(0, "Alpha", "1", "2"), "");
    EXPECT_EQ(PlotModel::summaryText(1, "Alpha", "120.00", "3.50"), "Alpha = (120.00, 3.50)");
    EXPECT_EQ(PlotModel::summaryText(7, "", "", ""), "7 selections");
    EXPECT_EQ(PlotModel::summaryText(-1, "", "", ""), "unknown");
}

TEST(PlotTexts, SearchExpressionBoundsInFixedFormat) {
    EXPECT_EQ(PlotModel::searchExpression("POP", 20.5, 10, "AREA", 2, 1),
              "POP <= 20.50 and POP >= 10.00 and AREA <= 2.00 and AREA >= 1.00");
    EXPECT_EQ(PlotModel::searchExpression("A", 12345.675, -0.125, "B", 1e6, 0.004),
              "A <= 12345.68 and A >= -0.13 and B <= 1000000.00 and B >= 0.00");
    EXPECT_EQ(PlotModel::searchExpression("A", 0.0125, 0.0025, "B", 1, 0, 4, 2),
              "A <= 0.0125 and A >= 0.0025 and B <= 1.00 and B >= 0.00");
    // Names that are not plain identifiers are quoted, so each still names its field.
    EXPECT_EQ(PlotModel::searchExpression("MY FIELD", 2, 1, "[POP]", 2, 1),
              "\"MY FIELD\" <= 2.00 and \"MY FIELD\" >= 1.00 and \"[POP]\" <= 2.00 and "
              "\"[POP]\" >= 1.00");
}

TEST(PlotTexts, BoundsGetMoreDecimalsOnlyWhereTwoWouldMissTheBoxes) {
    EXPECT_EQ(PlotModel::boundDecimals(2.5f), 2);
    EXPECT_EQ(PlotModel::boundDecimals(750000.f), 2);
    EXPECT_EQ(PlotModel::boundDecimals(0.5f), 2);
    EXPECT_EQ(PlotModel::boundDecimals(0.25f), 3);
    EXPECT_EQ(PlotModel::boundDecimals(0.000125f), 6);
    EXPECT_EQ(PlotModel::boundDecimals(0.f), 2);
}

TEST_F(Plot, ReadoutIsTheBoxCentredUnderThePointer) {
    load(makePoints({{0, 0}, {100, 100}}));  // pointWidth 2.5, pointHeight 5
    EXPECT_EQ(model.mouseMove(0, {200, 100}), "(50.00, 50.00)");
    EXPECT_EQ(model.readout({1000.5, -2}), "(999.25, -4.50)");
}

TEST_F(Plot, AReleaseUpToFourPixelsAwayIsAClickFromSixADrag) {
    load(makePoints({{0, 0}, {1000, 1000}}), "X", "Y", 800, 400);
    const QPointF press(300, 200);
    const struct {
        double dx, dy;
        bool click;
    } cases[] = {{0, 0, true},  {4, 0, true},   {0, 4, true},   {-4, -4, true}, {4, -4, true},
                 {6, 0, false}, {0, -6, false}, {-6, 6, false}, {4, 6, false}};
    for (const auto& c : cases)
        EXPECT_EQ(PlotModel::isClick(model.toData(press), model.toData(press + QPointF(c.dx, c.dy)),
                                     model.pointWidth(), model.pointHeight()),
                  c.click)
            << c.dx << "," << c.dy;
}

TEST_F(Plot, ClickingABoxSelectsTheRecordsUnderIt) {
    const auto table =
        makeTable({{"NAME", kText}, {"X", kDouble}, {"Y", kDouble}},
                  {{"Alpha", 120, 3.5}, {"Beta", 0, 0}, {"Gamma", 200, 10}, {"Delta", 0, 0}});
    load(table);
    EXPECT_EQ(leftDrag(boxCentre(120, 3.5), boxCentre(120, 3.5)), "Alpha = (120.00, 3.50)");
    EXPECT_EQ(selectedRows(), std::vector<uint32_t>({0}));
    EXPECT_EQ(pixel(boxCentre(120, 3.5)), kSelected);
    EXPECT_TRUE(search.expressions->back().startsWith("X <= "));

    EXPECT_EQ(leftDrag(boxCentre(0, 0), boxCentre(0, 0)), "2 selections");
    EXPECT_EQ(selectedRows(), std::vector<uint32_t>({1, 3}));
    EXPECT_EQ(pixel(boxCentre(120, 3.5)), kPlotted);

    // A white spot: no search, no selection, the readout stays.
    const size_t searches = search.expressions->size();
    const QPointF white(300, 20);
    ASSERT_EQ(pixel(white), kBackground);
    model.mouseDown(1, white);
    const QString readout = model.mouseMove(0, white);
    const ReleaseOutcome out = model.mouseUp(1, white);
    EXPECT_TRUE(out.raiseSelect);
    EXPECT_FALSE(model.selection());
    EXPECT_FALSE(model.finishRelease());
    EXPECT_EQ(search.expressions->size(), searches);
    EXPECT_EQ(readout.left(1), "(");
    EXPECT_EQ(pixel(boxCentre(0, 0)), kPlotted);
}

TEST_F(Plot, DraggingABandSelectsByBoxCentresInEitherDirection) {
    const auto table = makePoints({{10, 10}, {20, 20}, {30, 30}, {40, 40}, {90, 90}});
    load(table);
    const QImage before = model.surface().image().copy();
    const QPointF a = boxCentre(15, 45);
    const QPointF b = boxCentre(35, 15);
    EXPECT_EQ(leftDrag(a, b), "2 selections");  // 20 and 30
    EXPECT_EQ(selectedRows(), std::vector<uint32_t>({1, 2}));
    EXPECT_EQ(leftDrag(b, a), "2 selections");
    EXPECT_EQ(selectedRows(), std::vector<uint32_t>({1, 2}));
    EXPECT_EQ(leftDrag(boxCentre(32, 15), boxCentre(18, 45)), "2 selections");

    // Around nothing: an empty set and an empty summary; the band is gone.
    EXPECT_EQ(leftDrag(boxCentre(50, 50), boxCentre(80, 80)), "");
    ASSERT_TRUE(model.selection());
    EXPECT_TRUE(selectedRows().empty());
    EXPECT_EQ(model.surface().image(), before);
}

TEST_F(Plot, TheBandIsDrawnInvertedAndErasedByDrawingItAgain) {
    load(makePoints({{0, 0}, {100, 100}}));  // nothing inside the band
    const QImage before = model.surface().image().copy();
    model.mouseDown(1, {100, 50});
    model.mouseMove(1, {150, 120});
    EXPECT_TRUE(model.bandDrawn());
    EXPECT_EQ(pixel({150, 80}), 0xff000000u);  // white inverted
    EXPECT_EQ(pixel({120, 80}), kBackground);  // inside the band: untouched
    model.mouseMove(1, {300, 190});
    EXPECT_EQ(pixel({150, 80}), kBackground);  // the first band is erased
    model.mouseUp(1, {300, 190});
    EXPECT_EQ(model.surface().image(), before);
}

TEST_F(Plot, OtherButtonsNeitherDrawNorSelect) {
    load(makePoints({{0, 0}, {50, 50}, {100, 100}}));
    const QImage before = model.surface().image().copy();
    model.mouseDown(2, {100, 50});
    const QString status = model.mouseMove(2, {150, 120});
    EXPECT_TRUE(status.startsWith("("));
    EXPECT_FALSE(model.mouseUp(2, {150, 120}).raiseSelect);
    model.mouseMove(3, {160, 130});  // left and right together is not "left"
    EXPECT_EQ(model.surface().image(), before);
    EXPECT_TRUE(search.expressions->empty());
}

// Values 0.100 .. 0.109: two decimals cannot tell them apart.
TEST_F(Plot, ClicksSelectTheRightRecordOnFieldsFinerThanTwoDecimals) {
    std::vector<std::pair<double, double>> xy;
    for (int i = 0; i < 10; ++i)
        xy.push_back({0.100 + 0.001 * i, 0.5 + 0.001 * i});
    load(makePoints(xy), "X", "Y", 800, 400);
    for (int i : {0, 4, 9}) {
        leftDrag(boxCentre(xy[i].first, xy[i].second), boxCentre(xy[i].first, xy[i].second));
        EXPECT_EQ(selectedRows(), std::vector<uint32_t>({uint32_t(i)}))
            << search.expressions->back().toStdString();
    }
}

TEST_F(Plot, ARejectedSearchKeepsOrDropsTheSelection) {
    load(makePoints({{10, 10}, {50, 50}, {90, 90}}));
    leftDrag(boxCentre(50, 50), boxCentre(50, 50));
    ASSERT_EQ(selectedRows(), std::vector<uint32_t>({1}));
    search.fail = true;
    model.setSearch(search);
    // A click on a box keeps the previous selection, highlighted again.
    model.mouseDown(1, boxCentre(10, 10));
    EXPECT_TRUE(model.mouseUp(1, boxCentre(10, 10)).raiseSelect);
    EXPECT_EQ(selectedRows(), std::vector<uint32_t>({1}));
    EXPECT_EQ(pixel(boxCentre(50, 50)), kSelected);
    // A drag ends with none.
    model.mouseDown(1, {10, 10});
    EXPECT_TRUE(model.mouseUp(1, {300, 150}).raiseSelect);
    EXPECT_FALSE(model.selection());
}

// On a high-density screen the picture has the screen's pixels; everything measured on the
// plot (boxes, clicks, the band) stays in widget pixels, so a click hits what it hit before.
class TwoRatios : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::pair<double, double>> xy;
        for (int i = 0; i < 14; ++i)
            xy.push_back({7.0 * i, double((i * 37) % 100)});
        xy.push_back({7.0 * 3 + 0.4, 37 * 3 % 100 + 0.3});  // overlapping the box of row 3
        table = makePoints(xy);
        for (size_t k = 0; k < 2; ++k) {
            PlotModel& m = models[k];
            searches[k].layer = table;
            m.setLocale(QLocale::c());
            m.LoadData(table, QString());
            m.setSearch(searches[k]);
            m.setXField("X");
            m.setYField("Y");
            m.CacheRange("X");
            m.CacheRange("Y");
            m.setSurfaceSize(401, 203, k == 0 ? 1.0 : 2.0);
            m.updateCoordinates();
            m.RedrawPoints();
        }
    }
    // The middle of a record's box, in widget pixels (the same at both ratios).
    QPointF centre(size_t row) const {
        const BoxMapping m = models[0].boxMapping();
        const QPoint a = *m.anchor(table->data()->numbers[1][row], table->data()->numbers[2][row]);
        return QPointF(a.x() + m.boxWidth / 2.0, a.y() + m.boxHeight / 2.0);
    }
    // Every pixel of ratio 1 amid eight of its own colour has that colour in all four of its
    // pixels at ratio 2. Returns how many of each colour were compared.
    std::map<QRgb, int> expectSameWhereBoxesAreLarge() const {
        const PlotSurface& one = models[0].surface();
        const PlotSurface& two = models[1].surface();
        std::map<QRgb, int> compared;
        for (int y = 1; y + 1 < one.height(); ++y) {
            for (int x = 1; x + 1 < one.width(); ++x) {
                const QRgb c = *one.pixel(x, y);
                bool uniform = true;
                for (int dy = -1; dy <= 1 && uniform; ++dy)
                    for (int dx = -1; dx <= 1 && uniform; ++dx)
                        uniform = *one.pixel(x + dx, y + dy) == c;
                if (!uniform)
                    continue;
                ++compared[c];
                for (int k = 0; k < 4; ++k) {
                    EXPECT_EQ(*two.pixel(2 * x + k % 2, 2 * y + k / 2), c)
                        << "at " << x << ", " << y;
                }
            }
        }
        return compared;
    }
    std::vector<uint32_t> selectedRows(size_t k) const {
        return models[k].selection() ? models[k].selection()->rows() : std::vector<uint32_t>{};
    }

    std::shared_ptr<TableSource> table;
    PlotModel models[2];
    LayerSearch searches[2];
};

TEST_F(TwoRatios, APictureAtRatioTwoHasTwiceThePixelsAndTheSameColoursWhereBoxesAreLarge) {
    EXPECT_EQ(models[1].surface().width(), 2 * 401);
    EXPECT_EQ(models[1].surface().height(), 2 * 203);
    EXPECT_EQ(models[1].surface().image().devicePixelRatio(), 2.0);
    EXPECT_EQ(models[1].boxMapping().boxWidth, models[0].boxMapping().boxWidth);
    for (size_t k = 0; k < 2; ++k)
        models[k].DoSelect(table->subset({5, 9}), false);
    const std::map<QRgb, int> compared = expectSameWhereBoxesAreLarge();
    EXPECT_GT(compared.count(kPlotted) ? compared.at(kPlotted) : 0, 14 * 30);
    EXPECT_GT(compared.count(kSelected) ? compared.at(kSelected) : 0, 2 * 30);
    EXPECT_GT(compared.count(kBackground) ? compared.at(kBackground) : 0, 401 * 150);
}

TEST_F(TwoRatios, ClicksAndBandsSelectTheSameRecordsAtBothRatios) {
    const auto drag = [&](QPointF from, QPointF to) {
        for (PlotModel& m : models) {
            m.mouseDown(1, from);
            m.mouseMove(1, to);
            m.mouseUp(1, to);
        }
        EXPECT_EQ(selectedRows(1), selectedRows(0));
        EXPECT_EQ(models[1].selection() != nullptr, models[0].selection() != nullptr);
    };
    drag(centre(3), centre(3));  // the box of row 3 and the one lying over it
    EXPECT_EQ(selectedRows(0), std::vector<uint32_t>({3, 14}));
    drag(centre(7), centre(7) + QPointF(3, -2));
    EXPECT_EQ(selectedRows(0), std::vector<uint32_t>({7}));
    // On white, just beside a box's outline: nothing at either ratio.
    const QPointF beside = centre(7) + QPointF(models[0].boxMapping().boxWidth / 2.0 + 1.5, 0);
    ASSERT_EQ(*models[0].surface().pixel(int(beside.x()), int(beside.y())), kBackground);
    drag(beside, beside);
    EXPECT_FALSE(models[0].selection());
    drag(centre(2) - QPointF(20, 20), centre(6) + QPointF(1, 1));
    EXPECT_FALSE(selectedRows(0).empty());
    // The band is gone from both pictures once the button is up.
    expectSameWhereBoxesAreLarge();
}

// A source whose records are the rows a mask passes, as a map layer gives them during a drag.
class MaskSource : public TableSource {
public:
    MaskSource(std::shared_ptr<const TableData> data, std::vector<uint8_t> mask)
        : TableSource(data, rowsOf(mask)), m_mask(std::move(mask)) {}
    const std::vector<uint8_t>* rowMask() const override { return &m_mask; }

private:
    static std::vector<uint32_t> rowsOf(const std::vector<uint8_t>& mask) {
        std::vector<uint32_t> rows;
        for (size_t r = 0; r < mask.size(); ++r)
            if (mask[r])
                rows.push_back(uint32_t(r));
        return rows;
    }
    std::vector<uint8_t> m_mask;
};

TEST_F(Plot, FollowingAQueryDrawsWhatAFullRedrawDrawsAtBothRatios) {
    std::vector<std::pair<double, double>> xy;
    std::mt19937 gen(11);
    for (int i = 0; i < 3000; ++i)
        xy.push_back({double(gen() % 1000) / 10, double(gen() % 1000) / 10});
    const auto table = makePoints(xy);
    for (const double ratio : {1.0, 2.0, 1.5}) {
        SCOPED_TRACE(::testing::Message() << "ratio " << ratio);
        load(table, "X", "Y", 300, 170, ratio);
        PlotModel fresh;
        fresh.LoadData(table, QString());
        fresh.setXField("X");
        fresh.setYField("Y");
        fresh.CacheRange("X");
        fresh.CacheRange("Y");
        fresh.setSurfaceSize(300, 170, ratio);
        fresh.updateCoordinates();
        std::vector<uint8_t> mask(xy.size(), 1);
        for (int step = 0; step < 10; ++step) {
            // A slider's bound moving through the x values, and now and then a jump.
            for (size_t r = 0; r < xy.size(); ++r)
                mask[r] = step % 5 == 4 ? gen() % 2 : xy[r].first >= 8.0 * step;
            model.DoDQ(std::make_shared<MaskSource>(table->data(), mask));
            fresh.DoDQ(std::make_shared<TableSource>(table->data(),
                                                     MaskSource(table->data(), mask).rows()));
            ASSERT_EQ(model.surface().image(), fresh.surface().image()) << "step " << step;
        }
    }
}

class Selections : public Plot {
protected:
    void SetUp() override {
        Plot::SetUp();
        table = makePoints({{10, 10}, {30, 30}, {50, 50}, {70, 70}, {90, 90}});
        load(table);
    }
    QRgb colourOf(int row) const {
        const auto& [x, y] = points[size_t(row)];
        return pixel(boxCentre(x, y));
    }
    std::shared_ptr<TableSource> table;
    const std::vector<std::pair<double, double>> points{
        {10, 10}, {30, 30}, {50, 50}, {70, 70}, {90, 90}};
};

TEST_F(Selections, CtrlKeepsEarlierSetsBlueUntilAPlainSelection) {
    EXPECT_EQ(model.DoSelect(table->subset({0}), false), "r0 = (10.00, 10.00)");
    EXPECT_EQ(model.DoSelect(table->subset({1, 2}), true), "2 selections");
    EXPECT_EQ(colourOf(0), kSelected);
    EXPECT_EQ(colourOf(1), kSelected);
    EXPECT_EQ(colourOf(2), kSelected);

    // A redraw of the points keeps every set of the Ctrl selection blue.
    model.DoDQ(table->subset({0, 1, 2, 3, 4}));
    EXPECT_EQ(colourOf(0), kSelected);
    EXPECT_EQ(colourOf(2), kSelected);

    // A plain selection replaces all of them.
    EXPECT_EQ(model.DoSelect(table->subset({3}), false), "r3 = (70.00, 70.00)");
    EXPECT_EQ(colourOf(0), kPlotted);
    EXPECT_EQ(colourOf(1), kPlotted);
    EXPECT_EQ(colourOf(2), kPlotted);
    EXPECT_EQ(colourOf(3), kSelected);

    // None: the highlight goes and the status line stays.
    EXPECT_FALSE(model.DoSelect(nullptr, false));
    EXPECT_EQ(colourOf(3), kPlotted);
    EXPECT_EQ(model.selectionText(), "r3 = (70.00, 70.00)");
}

TEST_F(Selections, TheFirstUnhighlightAfterAQueryRedrawsTheQueryResult) {
    model.DoSelect(table->subset({4}), false);
    model.DoDQ(table->subset({0, 1, 4}));
    EXPECT_TRUE(model.queryApplied());
    EXPECT_EQ(colourOf(2), kBackground);  // filtered out
    EXPECT_EQ(colourOf(4), kSelected);    // the selection stays on top

    model.DoSelect(table->subset({2}), false);
    EXPECT_FALSE(model.queryApplied());
    EXPECT_EQ(colourOf(4), kPlotted);
    EXPECT_EQ(colourOf(2), kSelected);  // highlighted though the query removed it

    model.DoSelect(table->subset({0}), false);
    EXPECT_EQ(colourOf(2), kPlotted);  // repainted orange: it now looks plotted
    EXPECT_EQ(colourOf(3), kBackground);
}

TEST_F(Selections, AfterAQueryAClickSelectsOnlyWhatTheLayerPasses) {
    model.DoDQ(table->subset({0, 1}));
    search.layer = table->subset({0, 1});  // the layer's filter follows the query
    model.setSearch(search);
    leftDrag(boxCentre(5, 5), boxCentre(95, 95));
    EXPECT_EQ(selectedRows(), std::vector<uint32_t>({0, 1}));
}

TEST_F(Selections, ASummaryThatCannotBeReadLeavesTheLineEmpty) {
    model.DoSelect(table->subset({1}), false);
    model.setYField("NOSUCH");
    EXPECT_EQ(model.DoSelect(table->subset({2}), false), "");
    // Missing values read as empty parts.
    const auto withNull =
        makeTable({{"NAME", kText}, {"X", kDouble}, {"Y", kDouble}}, {{QVariant(), QVariant(), 2}});
    model.setYField("Y");
    EXPECT_EQ(model.DoSelect(withNull, false), " = (, 2.00)");
}

}  // namespace
