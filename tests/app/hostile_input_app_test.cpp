// Hostile values and files met through the main window: numbers at the ends of the doubles
// in sliders, filters and the plot; a code page that cannot be used.
#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>

#include "AppFixture.h"
#include "MSSlider.h"
#include "ScatterPlot.h"
#include "mapcomponent/hostile_fixtures.h"

using namespace veltan;

namespace {

QString writeExtremes(const QString& folder) {
    hostile::DbfLayout layout;
    layout.fields = {{"X", 'N', 30, 5}, {"Y", 'N', 10, 2}};
    layout.records = {
        {"-1.7976931348623157e308", "1"}, {"0", "2"}, {"1.7976931348623157e308", "3"}};
    return hostile::writeShapefile(folder, "extremes", hostile::polygonFiles(hostile::squares(3)),
                                   hostile::dbfBytes(layout));
}

TEST_F(MainWindowTest, ValuesAtTheEndsOfTheDoublesStayFinite) {
    QTemporaryDir dir;
    writeExtremes(dir.path());
    openWindow();
    window->loadGeography(dir.path(), "extremes");
    ASSERT_EQ(window->geographyName, "extremes");
    ASSERT_EQ(window->fieldList.first(), "X");
    EXPECT_FALSE(window->Label2[0]->text().contains("inf"))
        << window->Label2[0]->text().toStdString();

    // Both thumbs dragged to every pair of ends: never "inf" in a filter, and at the full
    // range every feature passes.
    msslider::MSSlider* slider = window->MSSlider1[0];
    for (const auto& [lo, hi] :
         {std::pair{0, 60}, std::pair{30, 60}, std::pair{0, 30}, std::pair{60, 60}}) {
        SCOPED_TRACE(testing::Message() << lo << ".." << hi);
        slider->setValue(1, 1, lo);
        slider->setValue(1, 2, hi);
        slider->setTouched(true);
        window->dynamicQuery().focusHandling(0);
        window->dynamicQuery().scrollHandling(0);
        const QString filter = window->Map1->layer(0)->FilterExpression();
        EXPECT_FALSE(filter.contains("inf")) << filter.toStdString();
        EXPECT_FALSE(window->Label2[0]->text().contains("inf"));
        const auto& passing = window->Map1->layer(0)->passing();
        const auto& outside = window->Map1->layer(1)->passing();
        for (size_t f = 0; f < 3; ++f)
            EXPECT_NE(passing[f], outside[f]) << "feature " << f << " in both or no layer";
        if (lo == 0 && hi == 60) {
            EXPECT_EQ(std::count(passing.begin(), passing.end(), 1), 3);
        }
    }

    // The plot on that field: an axis it cannot scale is left out, nothing else happens.
    auto* comboX = window->ScatterPlot1->findChild<QComboBox*>("ComboX");
    auto* comboY = window->ScatterPlot1->findChild<QComboBox*>("ComboY");
    ASSERT_TRUE(comboX && comboY);
    comboX->setCurrentText("X");
    comboY->setCurrentText("Y");
    QApplication::processEvents();
    window->ScatterPlot1->grab();
    window->Map1->grab();
}

TEST_F(MainWindowTest, UnusableCodePageIsReported) {
    QTemporaryDir dir;
    writeExtremes(dir.path());
    datatest::writeAll(dir.path() + "/extremes.cpg", "NO-SUCH-CODEPAGE");
    openWindow();
    dialogs.messages.clear();
    window->loadGeography(dir.path(), "extremes");
    EXPECT_EQ(window->geographyName, "extremes");
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains("NO-SUCH-CODEPAGE"))
        << dialogs.messages[0].toStdString();
}

}  // namespace
