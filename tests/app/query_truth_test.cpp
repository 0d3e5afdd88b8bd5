// The query stays what the sliders and labels show, through loads, panel toggles, missing
// values, extra ranges and odd field names. Driven through the real window with mouse and key
// events wherever a user would act.
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cmath>
#include <limits>

#include "AppFixture.h"
#include "DetailsGrid.h"
#include "FixtureShapefile.h"
#include "WindowDriver.h"

using namespace veltan;

namespace {
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

std::vector<uint8_t> maskOf(const mapcomponent::MapLayerPtr& layer) {
    const auto& m = layer->passing();
    return {m.begin(), m.end()};
}
}  // namespace

class QueryTruthTest : public MainWindowTest {
protected:
    void SetUp() override {
        openWindow();
        driver = std::make_unique<WindowDriver>(window.get(), &dialogs);
        ASSERT_TRUE(driver->bringUp());
    }
    int row(const QString& field) const { return int(window->fieldList.indexOf(field)); }
    QString filter(int layer) const { return window->Map1->layer(layer)->FilterExpression(); }
    QString label(int r) const { return window->Label2.at(size_t(r))->text(); }
    QString fixture(const QString& name, const std::vector<FixtureField>& fields) {
        return writeSquares(dir.path(), name, fields);
    }
    // Every feature is in exactly one of the two geography layers.
    void expectComplement() const {
        const auto query = maskOf(window->Map1->layer(0));
        const auto base = maskOf(window->Map1->layer(1));
        ASSERT_EQ(query.size(), base.size());
        for (size_t i = 0; i < query.size(); ++i)
            EXPECT_EQ(int(query[i]) + int(base[i]), 1) << "feature " << i;
    }

    QTemporaryDir dir;
    std::unique_ptr<WindowDriver> driver;
};

// A slider that had the focus before a load: the next press works on the new geography's
// rows, with no stale field and no stale range of the old one.
TEST_F(QueryTruthTest, FocusedSliderBeforeALoadStartsAfreshOnTheNewRows) {
    const int pop = row("POP2010");
    ASSERT_TRUE(driver->dragThumb(pop, 1, true, -40));
    ASSERT_TRUE(filter(0).contains("POP2010"));

    driver->loadGeography(fixture("other", {{"PERIMETER", {1, 2, 3, 4}}, {"KIDS", {5, 6, 7, 8}}}));
    ASSERT_EQ(window->fieldList, QStringList({"PERIMETER", "KIDS"}));
    dialogs.messages.clear();
    ASSERT_TRUE(driver->dragThumb(1, 1, true, -60));
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
    EXPECT_TRUE(filter(0).startsWith("( ")) << filter(0).toStdString();
    EXPECT_TRUE(filter(0).contains("KIDS"));
    EXPECT_FALSE(filter(0).contains("PERIMETER"));

    // The same geography again, with two sliders moved before: only the dragged one filters.
    driver->loadGeography(testdata::appData() + "/states.shp");
    const int inc = row("MED_INC10");
    ASSERT_TRUE(driver->dragThumb(inc, 1, false, 60));
    ASSERT_TRUE(driver->dragThumb(pop, 1, true, -40));
    driver->loadGeography(testdata::appData() + "/states.shp");
    ASSERT_TRUE(driver->dragThumb(pop, 1, true, -30));
    EXPECT_FALSE(filter(0).contains("MED_INC10")) << filter(0).toStdString();
    EXPECT_TRUE(filter(0).contains("POP2010"));
}

// Hiding and showing the panel leaves every slider, label and filter as it was.
TEST_F(QueryTruthTest, PanelToggleKeepsSlidersLabelsAndFilters) {
    const int pop = row("POP2010");
    ASSERT_TRUE(driver->dragThumb(pop, 1, true, -40));
    const int high = window->MSSlider1[size_t(pop)]->Value(1, 2);
    const QString text = label(pop), query = filter(0);
    ASSERT_LT(high, 60);

    ASSERT_TRUE(driver->click(window->show_controls));
    ASSERT_EQ(window->show_controls->text(), "Show Control Panel");
    ASSERT_TRUE(driver->click(window->show_controls));
    EXPECT_EQ(window->MSSlider1[size_t(pop)]->Value(1, 2), high);
    EXPECT_EQ(label(pop), text);
    EXPECT_EQ(filter(0), query);

    // Another slider's drag keeps POP2010's range in the query.
    ASSERT_TRUE(driver->dragThumb(row("AREA_KM2"), 1, true, -10));
    EXPECT_TRUE(filter(0).contains("POP2010")) << filter(0).toStdString();
}

// With the panel hidden, the button follows the vertical border.
TEST_F(QueryTruthTest, HiddenPanelButtonFollowsTheBorder) {
    ASSERT_TRUE(driver->click(window->show_controls));
    ASSERT_FALSE(window->Picture1->isVisible());
    const QPoint from = driver->verticalGap();
    ASSERT_TRUE(driver->dragBorder(from, from - QPoint(120, 0)));
    EXPECT_EQ(window->details->x(), window->ScatterPlot1->width() + 6);
    EXPECT_EQ(window->show_controls->x(), window->details->x());
    EXPECT_EQ(window->show_controls->x() + window->show_controls->width(), window->client->width());
}

// A missing value fails the query once its field's slider is moved and is drawn grey; an
// unmoved slider restricts nothing, so Reset and a load show every feature orange.
TEST_F(QueryTruthTest, MissingValuesAreInExactlyOneLayer) {
    driver->loadGeography(
        fixture("holes", {{"V", {kMissing, 1, 2, kMissing, 5, 9}}, {"W", {1, 2, 3, 4, 5, 6}}}));
    expectComplement();
    EXPECT_EQ(maskOf(window->Map1->layer(0)), std::vector<uint8_t>(6, 1));

    ASSERT_TRUE(driver->dragThumb(0, 1, true, -1));  // V still over its whole range
    expectComplement();
    EXPECT_EQ(maskOf(window->Map1->layer(0)), (std::vector<uint8_t>{0, 1, 1, 0, 1, 1}));

    ASSERT_TRUE(driver->click(window->reset));
    expectComplement();
    EXPECT_EQ(maskOf(window->Map1->layer(0)), std::vector<uint8_t>(6, 1));
    EXPECT_EQ(label(0), "1 - 9");
}

// The rank scale walks the values only: missing values have no rank.
TEST_F(QueryTruthTest, RankScaleSkipsMissingValues) {
    driver->loadGeography(
        fixture("ranked", {{"V", {kMissing, 40, kMissing, 10, 30, kMissing, 20, 50, 60}}}));
    driver->choose(window->uniform);
    msslider::MSSlider* slider = window->MSSlider1[0];
    struct Case {
        int lo, hi;
        double lower, upper;
    };
    // Six values; n = p * 6 / 60 rounded half to even, the value of rank n + 1.
    for (const Case c :
         {Case{0, 60, 10, 60}, Case{10, 30, 20, 40}, Case{15, 25, 30, 30}, Case{5, 55, 10, 60}}) {
        slider->Copy_Slider(1, [&](int, int side) { return side == 1 ? c.lo : c.hi; });
        window->dynamicQuery().focusHandling(0);
        EXPECT_EQ(window->dynamicQuery().lowerValueAt(window->dynamicQuery().focusRecords, 0),
                  c.lower)
            << c.lo;
        EXPECT_EQ(window->dynamicQuery().upperValueAt(window->dynamicQuery().focusRecords, 0),
                  c.upper)
            << c.hi;
    }
    ASSERT_TRUE(driver->dragThumb(0, 1, true, -40));
    const QStringList bounds = label(0).split(" - ");
    ASSERT_EQ(bounds.size(), 2);
    EXPECT_EQ(bounds[0], "10");
    EXPECT_GE(bounds[1].toDouble(), 10);
}

// A bound is exact at its edge: a rank bound is the value of an area, and its 15-digit text
// must still admit that area (values of 16 and 17 significant digits round either way); a
// linear bound of a field too narrow for two decimals takes as many as tell the positions
// apart. Each case: the positions, the label it must show, the features that pass.
TEST_F(QueryTruthTest, BoundsAdmitTheAreasAtTheirEdges) {
    // Ascending, as the file order: 15-digit texts round down, down, up, up, down, down.
    const std::vector<double> longDigits{401335.9163947885, 987654.3210987654, 1234567.891234567,
                                         2345678.912345678, 4772743.046455792, 5123456.789012345};
    // A proportion from 0 to 0.007, and a field from 0.042 to 0.241.
    const std::vector<double> tiny{0, 0.001, 0.002, 0.003, 0.004, 0.005, 0.006, 0.007};
    const std::vector<double> narrow{0.042, 0.07, 0.1, 0.13, 0.16, 0.19, 0.22, 0.241};
    struct Case {
        bool uniform;
        int lo, hi;
        const char* label;
        std::vector<uint8_t> passing;
    };
    const auto run = [&](const QString& name, const std::vector<double>& values,
                         const std::vector<Case>& cases) {
        driver->loadGeography(fixture(name, {{"V", values, OFTReal, {}, 10}}));
        for (const Case& c : cases) {
            driver->choose(c.uniform ? window->uniform : window->lineardis);
            msslider::MSSlider* slider = window->MSSlider1[0];
            slider->Copy_Slider(1, [&](int, int side) { return side == 1 ? c.lo : c.hi; });
            slider->setTouched(true);
            window->dynamicQuery().sliderChanged(0);
            const std::string what = name.toStdString() + (c.uniform ? " uniform " : " linear ") +
                                     std::to_string(c.lo) + "-" + std::to_string(c.hi);
            EXPECT_EQ(label(0), c.label) << what;
            EXPECT_EQ(maskOf(window->Map1->layer(0)), c.passing)
                << what << ": " << filter(0).toStdString();
            expectComplement();
        }
    };
    // Six values: position p takes rank round(p / 10) + 1.
    run("longdigits", longDigits,
        {{true, 20, 40, "1234567.89123456 - 4772743.0464558", {0, 0, 1, 1, 1, 0}},
         {true, 30, 50, "2345678.91234567 - 5123456.78901235", {0, 0, 0, 1, 1, 1}},
         {true, 0, 10, "401335.916394788 - 987654.321098766", {1, 1, 0, 0, 0, 0}},
         {true, 20, 60, "1234567.89123456 - 5123456.78901235", {0, 0, 1, 1, 1, 1}},
         // Linear bounds are no area's value: two decimals as ever.
         {false, 0, 30, "401335.92 - 2762396.35", {1, 1, 1, 1, 0, 0}}});
    run("tiny", tiny,
        {{false, 0, 30, "0 - 0.0035", {1, 1, 1, 1, 0, 0, 0, 0}},
         {false, 0, 45, "0 - 0.0052", {1, 1, 1, 1, 1, 1, 0, 0}},
         {false, 20, 60, "0.0023 - 0.007", {0, 0, 0, 1, 1, 1, 1, 1}}});
    run("narrow", narrow,
        {{false, 0, 30, "0.042 - 0.142", {1, 1, 1, 1, 0, 0, 0, 0}},
         {false, 31, 60, "0.145 - 0.241", {0, 0, 0, 0, 1, 1, 1, 1}}});

    // Every step of the tiny field's scale moves its bound.
    driver->loadGeography(dir.path() + "/tiny.shp");
    msslider::MSSlider* slider = window->MSSlider1[0];
    DynamicQuery& query = window->dynamicQuery();
    query.focusHandling(0);
    double previous = -1;
    for (int p = 0; p <= 60; ++p) {
        slider->Copy_Slider(1, [&](int, int side) { return side == 1 ? 0 : p; });
        const double bound = query.upperValueAt(query.focusRecords, 0);
        EXPECT_GT(bound, previous) << "position " << p;
        previous = bound;
    }
}

// Reloading the geography with a slider moved starts unfiltered, labels from every feature.
TEST_F(QueryTruthTest, ReloadStartsUnfiltered) {
    const int pop = row("POP2010");
    ASSERT_TRUE(driver->dragThumb(pop, 1, true, -60));
    driver->loadGeography(testdata::appData() + "/states.shp");
    EXPECT_EQ(filter(0), "");
    EXPECT_EQ(maskOf(window->Map1->layer(0)), std::vector<uint8_t>(51, 1));
    EXPECT_EQ(label(pop), "545579 - 36637290");
    EXPECT_EQ(window->MSSlider1[size_t(pop)]->Value(1, 2), 60);
}

// Every range of a slider takes part: OR within a field, AND across fields.
TEST_F(QueryTruthTest, EveryRangeOfASliderFilters) {
    std::vector<double> values;
    for (int v = 0; v <= 60; ++v)
        values.push_back(v);
    driver->loadGeography(fixture("scale", {{"V", values}, {"W", values}}));
    msslider::MSSlider* slider = window->MSSlider1[0];
    // Narrow the only range to its low end, then add a range on the bare track to its right.
    ASSERT_TRUE(driver->dragThumb(0, 1, true, -120, 6));
    const int high = slider->Value(1, 2);
    ASSERT_LT(high, 40);
    const std::vector<int> bare = driver->bareTrackColumns(0);
    ASSERT_FALSE(bare.empty());
    ASSERT_TRUE(driver->rightClickTrack(0, bare[bare.size() * 3 / 4]));
    ASSERT_EQ(slider->NumSliders(), 2);
    const int lo2 = slider->Value(2, 1), hi2 = slider->Value(2, 2);

    auto expected = [&](int lowHigh, int lo, int hi) {
        std::vector<uint8_t> pass;
        for (int v = 0; v <= 60; ++v)
            pass.push_back(v <= lowHigh || (v >= lo && v <= hi));
        return pass;
    };
    EXPECT_EQ(maskOf(window->Map1->layer(0)), expected(high, lo2, hi2)) << filter(0).toStdString();
    expectComplement();
    EXPECT_EQ(label(0), QStringLiteral("0 - %1; %2 - %3").arg(high).arg(lo2).arg(hi2));

    // Dragging the second range's high thumb follows live.
    ASSERT_TRUE(driver->dragThumb(0, 2, true, 15));
    const int hi2b = slider->Value(2, 2);
    ASSERT_GT(hi2b, hi2);
    EXPECT_EQ(maskOf(window->Map1->layer(0)), expected(high, lo2, hi2b));

    // Another field's slider: AND across fields.
    ASSERT_TRUE(driver->dragThumb(1, 1, false, 30));
    const int wLow = window->MSSlider1[1]->Value(1, 1);
    auto both = expected(high, lo2, hi2b);
    for (int v = 0; v <= 60; ++v)
        both[size_t(v)] = both[size_t(v)] && v >= wLow;
    EXPECT_EQ(maskOf(window->Map1->layer(0)), both);

    // Deleting the second range: the first alone again, with the plain texts.
    ASSERT_TRUE(driver->deleteRange(0, 2));
    ASSERT_EQ(slider->NumSliders(), 1);
    EXPECT_EQ(label(0), QStringLiteral("0 - %1").arg(high));
    EXPECT_TRUE(filter(0).endsWith(QStringLiteral("( %1 >= V and V >= -1000 )").arg(high)))
        << filter(0).toStdString();
}

// Range labels show all their digits: in the row's free width, else in a smaller font, and
// always in their tooltip. Names of ten letters keep their colon.
TEST_F(QueryTruthTest, RangeLabelsShowEveryDigit) {
    // The fixture's fields keep six decimals.
    driver->loadGeography(fixture("wide", {{"LONGITUDES", {-84.0766123456789, 17098246.41}},
                                           {"B", {-179.123456789012, 179.987654321098}}}));
    for (int r = 0; r < 2; ++r) {
        for (QLabel* l : {window->Label1[size_t(r)], window->Label2[size_t(r)]}) {
            EXPECT_EQ(l->toolTip(), l->text());
            EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), l->width())
                << l->text().toStdString();
            EXPECT_LE(l->x() + l->width(), window->Picture1->width());
        }
    }
    EXPECT_EQ(window->Label1[0]->text(), "LONGITUDES:");
    EXPECT_EQ(label(0), "-84.076612 - 17098246.41");
    EXPECT_EQ(label(1), "-179.123457 - 179.987654");
}

// Each slider filters its own field, whatever its name looks like in an expression.
TEST_F(QueryTruthTest, OddFieldNamesFilterTheirOwnField) {
    const std::vector<FixtureField> fields = {{"[POP]", {1, 2, 3, 4}},
                                              {"POP", {4, 3, 2, 1}},
                                              {"AND", {1, 3, 2, 4}},
                                              {"POP-2010", {4, 1, 3, 2}},
                                              {"MY FIELD", {2, 4, 1, 3}}};
    driver->loadGeography(fixture("odd", fields));
    ASSERT_EQ(window->fieldList, QStringList({"[POP]", "POP", "AND", "POP-2010", "MY FIELD"}));
    for (int r = 0; r < int(fields.size()); ++r) {
        SCOPED_TRACE(fields[size_t(r)].name);
        ASSERT_TRUE(driver->click(window->reset));
        ASSERT_TRUE(driver->dragThumb(r, 1, true, -200, 4));  // down to the smallest value
        std::vector<uint8_t> expected;
        for (double v : fields[size_t(r)].values)
            expected.push_back(v <= 1);
        EXPECT_EQ(maskOf(window->Map1->layer(0)), expected) << filter(0).toStdString();
        // Plain names stay as they are.
        if (fields[size_t(r)].name == std::string("POP")) {
            EXPECT_TRUE(filter(0).contains(">= POP and POP >= ")) << filter(0).toStdString();
        }
    }
}

// The plot's axes belong to the geography on the map: one without numeric fields, or whose
// plotted fields hold no value, shows the initial axis texts, not the previous ones.
TEST_F(QueryTruthTest, PlotAxesFollowTheGeography) {
    auto axisTexts = [&] {
        QStringList texts;
        for (const char* name :
             {"LabelXmin", "LabelXmid", "LabelXmax", "LabelYmin", "LabelYmid", "LabelYmax"})
            texts << window->ScatterPlot1->findChild<QLabel*>(QLatin1String(name))->text();
        return texts;
    };
    const QStringList initial = {"0", "50", "100", "0", "50", "100"};
    ASSERT_NE(axisTexts(), initial);
    driver->loadGeography(fixture(
        "words", {{"NAME", {}, OFTString, {"a", "b"}}, {"KIND", {}, OFTString, {"x", "y"}}}));
    EXPECT_EQ(axisTexts(), initial);
    driver->loadGeography(testdata::appData() + "/states.shp");
    ASSERT_NE(axisTexts(), initial);
    driver->loadGeography(
        fixture("empty", {{"A", {kMissing, kMissing}}, {"B", {kMissing, kMissing}}}));
    EXPECT_EQ(axisTexts(), initial);
    EXPECT_EQ(label(0), "");
}
