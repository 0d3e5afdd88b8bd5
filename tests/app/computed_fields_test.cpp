// Computed fields in the window: the new row after the others with every other row's ranges
// kept, its slider filtering on both scales, colour-by, plot axes, the details grid and
// exports; refusals that change nothing; relates, unloads and other geographies.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cmath>
#include <optional>

#include "AppFixture.h"
#include "DetailsGrid.h"
#include "FixtureShapefile.h"
#include "MSSlider.h"
#include "NumberFormat.h"
#include "ScatterPlot.h"
#include "WindowDriver.h"

using namespace veltan;

namespace {

// A number field of a file as OGR reads it, feature by feature.
std::vector<std::optional<double>> readNumbers(const QString& path, const char* field) {
    // The drivers have to be registered before GDALOpenEx can recognise a shapefile; calling this
    // again on later reads does no harm.
    GDALAllRegister();
    std::vector<std::optional<double>> values;
    GDALDataset* ds = static_cast<GDALDataset*>(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
    // A file that does not open gives an empty vector, so a caller sees no values rather than a
    // failure here.
    if (!ds)
        return values;
    OGRLayer* layer = ds->GetLayer(0);
    // The field is looked up once in the layer's definition, which all its features share.
    const int index = layer->GetLayerDefn()->GetFieldIndex(field);
    layer->ResetReading();
    while (OGRFeature* f = layer->GetNextFeature()) {
        // GetFieldAsDouble gives 0 for a null field, so the null test comes first and keeps a
        // missing number apart from a real 0.
        values.push_back(f->IsFieldSetAndNotNull(index) ? std::optional(f->GetFieldAsDouble(index))
                                                        : std::nullopt);
        // The caller owns what GetNextFeature returns and must destroy it while the dataset is
        // still open.
        OGRFeature::DestroyFeature(f);
    }
    GDALClose(ds);
    return values;
}

QString statesPath() {
    return testdata::appData() + "/states.shp";
}

// Keeps the window's results comparable with values worked out from the file itself. The layers
// are fetched from the map on each call, so the helpers stay right after another geography has
// replaced them.
class ComputedFieldsTest : public MainWindowTest {
protected:
    // Layer 0 holds the areas that pass the sliders; layer 1 beneath it shows those that fail.
    mapcomponent::MapLayerPtr query() const { return window->Map1->layer(0); }
    mapcomponent::MapLayerPtr base() const { return window->Map1->layer(1); }
    // The same index serves fieldList, MSSlider1, Label1 and Label2. A field that is not there
    // gives -1, which must not be used as a row.
    int rowOf(const QString& field) const { return int(window->fieldList.indexOf(field)); }
    // The panel scrolled to its last rows, as a user brings the new ones into view.
    void scrollToEnd() {
        // WindowDriver refuses a thumb that is scrolled out of sight, so a drag on one of the last
        // rows needs this first.
        window->VScroll1->setValue(window->VScroll1->maximum());
        QApplication::processEvents();
    }
    // POP2010 / AREA_KM2 of each state, worked out here.
    std::vector<std::optional<double>> density() const {
        const auto pop = readNumbers(statesPath(), "POP2010");
        const auto area = readNumbers(statesPath(), "AREA_KM2");
        std::vector<std::optional<double>> out;
        // Both vectors follow the file's feature order, so index i is the same state in each. A
        // missing number or a zero area gives no value instead of an infinity.
        for (size_t i = 0; i < pop.size(); ++i)
            out.push_back(pop[i] && area[i] && *area[i] != 0 ? std::optional(*pop[i] / *area[i])
                                                             : std::nullopt);
        return out;
    }
    // A snapshot of one row. The defaulted comparison covers all four members, so a changed label
    // or touched flag fails a test just as a moved thumb does.
    struct SliderState {
        int ranges;
        msslider::SliderValue value;
        bool touched;
        QString label;
        bool operator==(const SliderState&) const = default;
    };
    std::vector<SliderState> sliderStates() const {
        std::vector<SliderState> states;
        // The count comes from fieldList, not from MSSlider1, which can hold hidden sliders beyond
        // the last row.
        for (int r = 0; r < int(window->fieldList.size()); ++r) {
            const msslider::MSSlider* s = window->MSSlider1[size_t(r)];
            states.push_back(
                {s->NumSliders(), s->ValueCopy(), s->Touched(), window->Label2[size_t(r)]->text()});
        }
        return states;
    }
};

TEST_F(ComputedFieldsTest, ANewRowComesAfterTheOthersWhichKeepTheirRanges) {
    openWindow();
    WindowDriver driver(window.get(), &dialogs);
    ASSERT_TRUE(driver.bringUp());
    const int pop = rowOf("POP2010");
    // Two rows are changed in different ways, one by pulling in its upper thumb and one by gaining
    // a second range, so that both kinds of state have to survive the new row.
    ASSERT_TRUE(driver.dragThumb(pop, 1, true, -60));
    ASSERT_TRUE(driver.rightClickTrack(rowOf("MED_INC10"),
                                       driver.bareTrackColumns(rowOf("MED_INC10")).back()));
    const std::vector<SliderState> before = sliderStates();
    const QString inside = query()->FilterExpression();
    const QString outside = base()->FilterExpression();
    const int passing = query()->Records().count();
    // Without a filter that really excludes something, the comparisons after the new row is added
    // would prove nothing.
    ASSERT_LT(passing, 51);
    const QString count = window->passCountText();

    QString error;
    ASSERT_TRUE(window->addComputedField("Density per km²", "POP2010 / AREA_KM2", &error))
        << error.toStdString();
    const int row = int(window->fieldList.size()) - 1;
    EXPECT_EQ(window->fieldList.last(), "Density per km²");
    EXPECT_EQ(window->sliderCount, row + 1);
    // Rows are 51 pixels apart and the first is at 32, so row 2 would be at 32 + 2 * 51 = 134.
    // This 51 is the row height, not the number of states.
    EXPECT_EQ(window->MSSlider1[size_t(row)]->y(), 32 + row * 51);
    // Asks whether the slider is shown within Picture1, which does not depend on how far the panel
    // is scrolled.
    EXPECT_TRUE(window->MSSlider1[size_t(row)]->isVisibleTo(window->Picture1));
    EXPECT_EQ(window->Label1[size_t(row)]->text(), "Density per km²:");
    std::vector<SliderState> after = sliderStates();
    // The new row is last, so dropping the last entry leaves the rows that existed before, in the
    // same order.
    after.pop_back();
    EXPECT_EQ(after, before) << "every other row keeps its ranges and label";
    EXPECT_EQ(query()->FilterExpression(), inside);
    EXPECT_EQ(base()->FilterExpression(), outside);
    EXPECT_EQ(query()->Records().count(), passing);
    EXPECT_EQ(window->passCountText(), count);

    // Its range is that of the values worked out here.
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& v : density()) {
        lo = std::min(lo, *v);
        hi = std::max(hi, *v);
    }
    EXPECT_EQ(window->Label2[size_t(row)]->text(),
              numfmt::plain(lo) + QStringLiteral(" - ") + numfmt::plain(hi));
    // findText gives -1 for a missing entry; at least 1 also means that the field is not the first
    // entry.
    EXPECT_GE(window->colorby->findText("Density per km²"), 1);
    // The loop below would pass without checking anything if the plot had no combo boxes.
    EXPECT_TRUE(window->ScatterPlot1->findChild<QComboBox*>() != nullptr);
    for (QComboBox* axis : window->ScatterPlot1->findChildren<QComboBox*>())
        EXPECT_GE(axis->findText("Density per km²"), 0);
    EXPECT_TRUE(window->menuRemoveComputedField->isEnabled());
    ASSERT_EQ(window->computedFields().size(), 1);
    EXPECT_EQ(window->computedFields()[0].expression, "POP2010 / AREA_KM2");
}

// The new row filters as every row does, on the linear and the rank scale: the areas that pass
// are those whose worked-out value lies within the bounds the slider stands for.
TEST_F(ComputedFieldsTest, TheNewSliderFiltersOnBothScales) {
    openWindow();
    WindowDriver driver(window.get(), &dialogs);
    ASSERT_TRUE(driver.bringUp());
    ASSERT_TRUE(window->addComputedField("DENS", "POP2010 / AREA_KM2"));
    const int row = rowOf("DENS");
    const auto values = density();
    for (const bool rank : {false, true}) {
        SCOPED_TRACE(rank ? "rank" : "linear");
        if (rank)
            driver.choose(window->uniform);
        else
            driver.choose(window->lineardis);
        for (const int dx : {-40, -20}) {
            // Without the reset the second drag would start where the first one left the thumb,
            // and the two distances would add up to 60 pixels.
            window->dynamicQuery().resetAction();
            scrollToEnd();
            ASSERT_TRUE(driver.dragThumb(row, 1, true, dx));
            // The bounds are read after the drag, so the expected count uses the values the query
            // really applied, not ones worked out from pixels.
            const double upper = window->dynamicQuery().upperValue;
            const double lower = window->dynamicQuery().lowerValue;
            int expected = 0;
            // Each comparison adds 0 or 1. A missing value stops at the first test, so it is not
            // dereferenced and does not count; both bounds are inclusive.
            for (const auto& v : values)
                expected += v && *v <= upper && *v >= lower;
            EXPECT_EQ(query()->Records().count(), expected) << upper;
            // A drag that let through nothing or everything could match by accident, so both
            // extremes are ruled out.
            EXPECT_GT(expected, 0);
            EXPECT_LT(expected, 51);
            EXPECT_EQ(window->passCountText(), QString("%1 of 51").arg(expected));
        }
    }
}

// Missing values (a zero divisor, the root of a negative number) fail a moved slider and are
// in the base layer, never counted as 0.
TEST_F(ComputedFieldsTest, MissingValuesFailAMovedSlider) {
    // Row by row, sqrt(A) / B gives 0, missing (B is 0), about 11.18, about 7.91 and missing (A is
    // -4). The maximum therefore comes from A = 500, not from A = 1000.
    QTemporaryDir dir;
    writeSquares(dir.path(), "ramp", {{"A", {0, 250, 500, 1000, -4}}, {"B", {1, 0, 2, 4, 1}}});
    openWindow();
    window->loadGeography(dir.path(), "ramp");
    WindowDriver driver(window.get(), &dialogs);
    ASSERT_TRUE(driver.bringUp());
    ASSERT_TRUE(window->addComputedField("R", "sqrt(A) / B"));
    const mapcomponent::Statistics stats =
        query()->Records().CalculateStatistics(QStringLiteral("R"));
    EXPECT_EQ(stats.count, 3) << "B = 0 and A < 0 give missing values";
    EXPECT_EQ(stats.Min, 0);
    EXPECT_EQ(window->Label2[size_t(rowOf("R"))]->text(),
              "0 - " + numfmt::plain(std::sqrt(500.0) / 2));
    // A drag of two pixels is enough to make the slider filter, yet small enough to keep the
    // largest value inside its range. What drops out is then just the two missing values.
    ASSERT_TRUE(driver.dragThumb(rowOf("R"), 1, true, -2));
    EXPECT_EQ(query()->Records().count(), 3) << "the thumb's first step still holds every value";
    // Only the first six characters are compared, so text after the count does not matter.
    EXPECT_EQ(window->passCountText().left(6), "3 of 5");
    // Indexes 1 and 4 are the rows with B = 0 and A = -4.
    const auto& inBase = base()->passing();
    EXPECT_TRUE(inBase[1] && inBase[4]) << "the missing ones are grey";
}

// The state is recorded once and compared after all the refusals, so a trace left by any of them
// shows at the end.
TEST_F(ComputedFieldsTest, RefusalsChangeNothing) {
    openWindow();
    const QStringList fields = window->fieldList;
    const int entries = window->colorby->count();
    struct Bad {
        QString name;
        QString expression;
        QString reason;
    };
    // Positions count from 1: in "POP2010 + * 2" the name takes 1 to 7, the plus sign is at 9 and
    // the star at 11. The "pop2010" case shows that names clash whatever their letter case.
    const Bad cases[] = {
        {"X", "POP2010 + * 2", "At position 11: '*' needs a value before it."},
        {"X", "POP2010 / NOPE", "At position 11: there is no field NOPE."},
        {"X", "STATE_NAME * 2", "At position 1: STATE_NAME is a text field"},
        {"pop2010", "POP2010 * 2", "There is a field POP2010 already."},
        {"", "1", "needs a name"},
    };
    for (const Bad& c : cases) {
        QString error;
        EXPECT_FALSE(window->addComputedField(c.name, c.expression, &error));
        EXPECT_TRUE(error.startsWith(c.reason) || error.contains(c.reason)) << error.toStdString();
    }
    // Through the menu: the reason is shown, with its position.
    dialogs.inputAnswers = {"BAD", "POP2010 /"};
    // The two queued answers are the name and then the expression. "POP2010 /" has nine
    // characters, so position 10 is just past its end, where a value is wanted.
    window->menuNewComputedField->trigger();
    ASSERT_FALSE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.messages.last().contains("At position 10"))
        << dialogs.messages.last().toStdString();
    EXPECT_EQ(window->fieldList, fields);
    EXPECT_EQ(window->colorby->count(), entries);
    EXPECT_TRUE(window->computedFields().isEmpty());
    EXPECT_FALSE(window->menuRemoveComputedField->isEnabled());
}

TEST_F(ComputedFieldsTest, ColourByPlotGridAndExportShowTheField) {
    QTemporaryDir dir;
    openWindow();
    ASSERT_TRUE(window->addComputedField("DENS", "POP2010 / AREA_KM2"));
    window->colorby->setCurrentIndex(window->colorby->findText("DENS"));
    // Setting the index from code does not emit the combo box's activated signal, so the handler
    // is called directly.
    window->colorbyClick();
    EXPECT_EQ(query()->Renderer->Field, "DENS");
    const auto values = density();
    double lo = INFINITY;
    for (const auto& v : values)
        lo = std::min(lo, *v);
    EXPECT_EQ(window->Label4->text(), numfmt::plain(lo));

    for (QComboBox* axis : window->ScatterPlot1->findChildren<QComboBox*>()) {
        axis->setCurrentIndex(axis->findText("DENS"));
        // Emitted by hand for the same reason: setCurrentIndex alone does not act as a user's
        // choice.
        axis->activated(axis->currentIndex());
    }
    EXPECT_EQ(window->ScatterPlot1->model().xField(), "DENS");

    // The details grid of a selection has the field, with the value worked out here.
    window->currentSelection = query()->SearchExpression("STATE_NAME = 'Texas'");
    // The grid is filled from currentSelection, so the selection has to be set first.
    window->fillDetailsGrid();
    int column = -1;
    // Row 1 of the grid holds the field names and row 2 the values of the selected state; the
    // column is searched for because its place depends on the other fields.
    for (int c = 0; c < 40; ++c)
        if (window->details->grid().text(1, c) == "DENS")
            column = c;
    ASSERT_GE(column, 0);
    // The row number in the layer also indexes the worked-out values, since those keep the file's
    // feature order.
    const uint32_t texas = window->currentSelection->rows().at(0);
    EXPECT_EQ(window->details->grid().text(2, column), numfmt::plain(*values[texas]));

    // The answer must be queued before the menu item is triggered, because the save dialog is
    // answered during the trigger.
    dialogs.saveAnswers.push_back(dir.path() + "/out.csv");
    window->menuExportPassing->trigger();
    QFile csv(dir.path() + "/out.csv");
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // The first line of the export is its header, so this checks the field's name and not its
    // values.
    EXPECT_TRUE(csv.readLine().contains("DENS"));
}

TEST_F(ComputedFieldsTest, RemovingMovesTheLaterRowsUpWithTheirRanges) {
    openWindow();
    WindowDriver driver(window.get(), &dialogs);
    ASSERT_TRUE(driver.bringUp());
    // DENS2 is built on DENS while GROWTH stands alone, so one removal has to be refused and
    // another has to shift a filtered row.
    ASSERT_TRUE(window->addComputedField("DENS", "POP2010 / AREA_KM2"));
    ASSERT_TRUE(window->addComputedField("GROWTH", "POP2015 / POP2010 - 1"));
    ASSERT_TRUE(window->addComputedField("DENS2", "DENS * 2"));
    scrollToEnd();
    ASSERT_TRUE(driver.dragThumb(rowOf("GROWTH"), 1, true, -30));
    const int passing = query()->Records().count();
    ASSERT_LT(passing, 51);
    // Taken after the drag, so it holds the narrowed range that must follow GROWTH to its new row.
    const SliderState growth = sliderStates()[size_t(rowOf("GROWTH"))];

    QString error;
    EXPECT_FALSE(window->removeComputedField("DENS", &error));
    EXPECT_TRUE(error.contains("DENS2 uses DENS")) << error.toStdString();
    EXPECT_EQ(window->computedFields().size(), 3);

    // DENS can go only once nothing uses it, so DENS2 is removed first.
    ASSERT_TRUE(window->removeComputedField("DENS2"));
    dialogs.choiceAnswers.push_back(0);  // DENS, first in the list
    window->menuRemoveComputedField->trigger();
    ASSERT_EQ(window->computedFields().size(), 1);
    EXPECT_EQ(window->fieldList.last(), "GROWTH");
    EXPECT_EQ(sliderStates().back(), growth) << "the row moved up with its range";
    // The index just past the last field is the row that GROWTH left; its slider still exists but
    // must be hidden.
    EXPECT_FALSE(window->MSSlider1[window->fieldList.size()]->isVisibleTo(window->Picture1));
    EXPECT_EQ(query()->Records().count(), passing) << "its filter holds";
    EXPECT_EQ(window->colorby->findText("DENS"), -1);
}

TEST_F(ComputedFieldsTest, RelatesKeepThemAndUnloadsAndOtherGeographiesSayWhatGoes) {
    QTemporaryDir dir;
    QFile file(dir.path() + "/bonus.csv");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Utah's BONUS is empty and the other states have no line at all, so only Texas and Ohio can
    // give BOOST a value.
    file.write("STATE_NAME,BONUS\nTexas,2\nOhio,3\nUtah,\n");
    file.close();
    openWindow();
    ASSERT_TRUE(window->addComputedField("DENS", "POP2010 / AREA_KM2"));
    dialogs.fileAnswers.push_back(dir.path() + "/bonus.csv");
    dialogs.filterIndexAnswers.push_back(5);
    // Answers yes only to a question that mentions STATE_NAME, the field shared by the table and
    // the states.
    dialogs.yesNoRule = [](const QString& q) { return q.contains("STATE_NAME"); };
    window->menuLoadTable->trigger();
    ASSERT_TRUE(window->fieldList.contains("BONUS")) << dialogs.messages.join('\n').toStdString();
    EXPECT_EQ(window->fieldList.last(), "DENS") << "computed rows stay last";
    ASSERT_TRUE(window->addComputedField("BOOST", "DENS * BONUS"));
    EXPECT_EQ(query()->Records().CalculateStatistics("BOOST").count, 2);

    // Cleared so that the single message expected below can only come from the unload.
    dialogs.messages.clear();
    window->menuUnloadTables->trigger();
    EXPECT_FALSE(window->fieldList.contains("BOOST"));
    // DENS uses fields of the geography itself, so it outlives the table, while BOOST goes with
    // BONUS.
    EXPECT_EQ(window->fieldList.last(), "DENS");
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains("BOOST = DENS * BONUS"));
    EXPECT_TRUE(dialogs.messages[0].contains("it uses BONUS"));

    // Another geography keeps what it can make and says what it cannot.
    QTemporaryDir other;
    // These fields are enough for DENS but not for HALF, which needs POP2015. DENS is 1 / 2 = 0.5
    // for the first square and missing for the second, whose area is 0, hence the count of 1 at
    // the end.
    writeSquares(other.path(), "pops", {{"POP2010", {1, 2}}, {"AREA_KM2", {2, 0}}});
    ASSERT_TRUE(window->addComputedField("HALF", "POP2015 / 2"));
    dialogs.messages.clear();
    window->loadGeography(other.path(), "pops");
    ASSERT_EQ(window->geographyName, "pops");
    EXPECT_EQ(window->fieldList, QStringList({"POP2010", "AREA_KM2", "DENS"}));
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains("HALF = POP2015 / 2"));
    EXPECT_TRUE(dialogs.messages[0].contains("POP2015"));
    EXPECT_EQ(query()->Records().CalculateStatistics("DENS").count, 1);
}

}  // namespace
