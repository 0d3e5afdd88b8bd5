// Show Distributions and the colour classes in the real window: the histograms after drags
// on both scales against a direct count, the rows' look while they are off, and the class
// legend's bounds and counts.
#include <QActionGroup>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <cmath>
#include <limits>
#include <random>

#include "AppFixture.h"
#include "DistributionTruth.h"
#include "Distributions.h"
#include "FixtureShapefile.h"
#include "MSSlider.h"

using namespace veltan;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

class DistributionsTest : public MainWindowTest {
protected:
    void TearDown() override {
        // The choices are remembered: later tests start from the plain look.
        if (window) {
            window->setDistributionsShown(false);
            window->setColourClassMethod(mapcomponent::ClassMethod::EqualInterval);
            window->setColourPalette(mapcomponent::Palette::Classic);
        }
    }
    void openFixture() {
        std::mt19937 rng(11);
        std::vector<double> a, b, c;
        std::vector<QString> t;
        for (int r = 0; r < 45; ++r) {
            t.push_back(r % 5 == 2 ? QString() : QStringLiteral("t%1").arg(r % 4));
            a.push_back(r % 9 == 4 ? kNaN : std::uniform_real_distribution<double>(0, 100)(rng));
            b.push_back(double(std::uniform_int_distribution<int>(1, 6)(rng)));  // ties
            c.push_back(r == 3        ? -5000
                        : r % 11 == 7 ? kNaN
                                      : std::round(std::normal_distribution<double>(50, 20)(rng)));
        }
        writeSquares(m_dir.path(), "mix", {{"A", a}, {"B", b}, {"C", c}, {"T", {}, OFTString, t}});
        openWindow();
        window->loadGeography(m_dir.path(), "mix");
        ASSERT_EQ(window->fieldList, QStringList({"A", "B", "C"}));
    }
    // A drag as the bench makes it: positions set, then the movement handled.
    void drag(int row, int lo, int hi) {
        msslider::MSSlider* slider = window->MSSlider1.at(size_t(row));
        if (window->dynamicQuery().focusRow != row)
            window->dynamicQuery().focusHandling(row);
        slider->setValue(1, 1, lo);
        slider->setValue(1, 2, hi);
        slider->setTouched(true);
        window->dynamicQuery().scrollHandling(row);
    }
    QTemporaryDir m_dir;
};

TEST_F(DistributionsTest, MenuItemsStartWithThePlainLook) {
    openWindow();
    ASSERT_NE(window->menuShowDistributions, nullptr);
    EXPECT_EQ(window->menuShowDistributions->objectName(), "menuShowDistributions");
    EXPECT_TRUE(window->menuShowDistributions->isCheckable());
    EXPECT_FALSE(window->menuShowDistributions->isChecked());
    EXPECT_EQ(window->menuColourClasses->objectName(), "menuColourClasses");
    EXPECT_EQ(window->menuPalette->objectName(), "menuPalette");
    QStringList methods, palettes;
    for (QAction* a : window->menuColourClasses->actions())
        methods << a->text() + (a->isChecked() ? "*" : "");
    for (QAction* a : window->menuPalette->actions())
        palettes << a->text() + (a->isChecked() ? "*" : "");
    EXPECT_EQ(methods, QStringList({"Equal Interval*", "Quantile", "Natural Breaks (Jenks)"}));
    EXPECT_EQ(palettes.size(), 3);
    EXPECT_TRUE(palettes.front().endsWith('*'));
    // The rows as they always were: nothing added to the panel.
    const QRect label = window->Label2[1]->geometry();
    const QRect slider = window->MSSlider1[1]->geometry();
    EXPECT_TRUE(window->Picture1->findChildren<DistributionStrip*>().isEmpty());
    window->setDistributionsShown(true);
    EXPECT_TRUE(window->menuShowDistributions->isChecked());
    QApplication::processEvents();
    for (int i = 0; i < int(window->fieldList.size()); ++i) {
        auto* strip =
            window->findChild<DistributionStrip*>(QStringLiteral("distribution_%1").arg(i));
        ASSERT_NE(strip, nullptr);
        EXPECT_TRUE(strip->isVisible());
        // Between the labels and the slider, over the slider's width, covering neither.
        EXPECT_GE(strip->y(), window->Label2[size_t(i)]->geometry().bottom() + 1);
        EXPECT_LE(strip->geometry().bottom(), window->MSSlider1[size_t(i)]->y() - 1);
        EXPECT_EQ(strip->x(), window->MSSlider1[size_t(i)]->x());
        EXPECT_EQ(strip->width(), window->MSSlider1[size_t(i)]->width());
    }
    EXPECT_EQ(window->Label2[1]->geometry(), label);
    EXPECT_EQ(window->MSSlider1[1]->geometry(), slider);
    EXPECT_TRUE(disttruth::problems(*window).isEmpty());
    window->setDistributionsShown(false);
    for (auto* strip : window->Picture1->findChildren<DistributionStrip*>())
        EXPECT_FALSE(strip->isVisible());
    EXPECT_EQ(window->distributions(), nullptr);
}

// Random drags of the three rows, a scale switch and a reset between them: after each, the
// histograms equal the direct count, missing values beside them.
TEST_F(DistributionsTest, HistogramsFollowDragsOnBothScales) {
    openFixture();
    window->setDistributionsShown(true);
    std::mt19937 rng(3);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "linear" : "rank");
        if (round == 1)
            window->dynamicQuery().chooseUniform();
        ASSERT_NE(window->distributions(), nullptr);
        EXPECT_EQ(window->distributions()->scale(),
                  round == 0 ? mapcomponent::BinScale::Linear : mapcomponent::BinScale::Rank);
        for (int step = 0; step < 40; ++step) {
            const int row = std::uniform_int_distribution<int>(0, 2)(rng);
            const int lo = std::uniform_int_distribution<int>(0, 40)(rng);
            const int hi = std::uniform_int_distribution<int>(lo + 1, 60)(rng);
            drag(row, lo, hi);
            const QStringList problems = disttruth::problems(*window);
            ASSERT_TRUE(problems.isEmpty()) << step << ": " << problems.join("; ").toStdString();
        }
        // The missing values of A are counted beside its row, never in a bin.
        EXPECT_EQ(window->distributions()->histogram(0).missing, 5u);
        auto* note = window->findChild<QLabel*>("missingNote_0");
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text(), QString::fromUtf8("\u00b7 5 missing"));
        // Beside the range label's text while it fits the row (a rank bound's long text may
        // leave no room; the tooltip says it then).
        EXPECT_EQ(note->isVisible(), note->x() + note->width() <= window->Picture1->width());
        EXPECT_GT(note->x(), window->Label2[0]->x());
        EXPECT_FALSE(window->findChild<QLabel*>("missingNote_1")->isVisible());  // B has all
        window->dynamicQuery().resetAction();
        EXPECT_TRUE(disttruth::problems(*window).isEmpty());
        const auto& h = window->distributions()->histogram(2);
        EXPECT_EQ(h.others, h.all);  // nothing moved: every area passes the others
    }
}

// A text filter is another filter of every row: the strong bars leave out the areas it leaves
// out (the map does too), and follow its ticks and the drags after them.
TEST_F(DistributionsTest, TextFiltersAreOtherFiltersOfEveryRow) {
    openFixture();
    window->setDistributionsShown(true);
    drag(0, 10, 45);
    const QStringList ticks[] = {{"t1", "t3"}, {"t0", QString()}, {"t2"}};
    for (const QStringList& ticked : ticks) {
        SCOPED_TRACE(ticked.join(",").toStdString());
        window->dynamicQuery().setTextFilter("T", ticked);
        QStringList problems = disttruth::problems(*window);
        ASSERT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
        const auto& h = window->distributions()->histogram(2);
        EXPECT_NE(h.others, h.all);
        drag(1, 1, 40);
        problems = disttruth::problems(*window);
        ASSERT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
    }
    window->dynamicQuery().clearTextFilters();
    window->dynamicQuery().resetAction();
    EXPECT_TRUE(disttruth::problems(*window).isEmpty());
    const auto& h = window->distributions()->histogram(2);
    EXPECT_EQ(h.others, h.all);
}

TEST_F(DistributionsTest, ColourClassesLegendShowsBoundsAndPassingCounts) {
    openWindow();
    const int pop = window->colorby->findText("POP2010");
    ASSERT_GT(pop, 0);
    window->colorby->setCurrentIndex(pop);
    window->colorbyClick();
    const int areas = window->Map1->layer(0)->Records().count();
    ASSERT_EQ(window->Map1->layer(0)->Renderer->BreakCount(), areas - 1);  // as always
    EXPECT_TRUE(window->colourClassRows().empty());
    EXPECT_FALSE(window->Picture3->isHidden());

    window->setColourClassMethod(mapcomponent::ClassMethod::Quantile);
    ASSERT_EQ(window->colourClassRows().size(), 5u);
    EXPECT_EQ(window->Map1->layer(0)->Renderer->BreakCount(), 4);
    EXPECT_FALSE(window->Picture3->isHidden());  // the field's minimum and maximum stay
    auto* legend = window->Map1->findChild<QWidget*>("classLegend");
    ASSERT_NE(legend, nullptr);
    EXPECT_FALSE(legend->isHidden());
    size_t total = 0;
    for (const ColourClassRow& row : window->colourClassRows()) {
        EXPECT_LE(row.low, row.high);
        EXPECT_EQ(row.passing, row.all);  // nothing filtered yet
        total += row.all;
    }
    EXPECT_EQ(int(total), areas);

    // After a drag each class counts the passing areas whose value lies in its bounds.
    window->setColourPalette(mapcomponent::Palette::Viridis);
    msslider::MSSlider* slider = window->MSSlider1[1];
    window->dynamicQuery().focusHandling(1);
    slider->setValue(1, 2, 20);
    slider->setTouched(true);
    window->dynamicQuery().scrollHandling(1);
    const auto rows = window->colourClassRows();
    const mapcomponent::Recordset passing = window->Map1->layer(0)->Records();
    const auto& table = *window->Map1->layer(0)->data()->attributes;
    const auto& column = table.columns[size_t(table.fieldIndex("POP2010"))];
    std::vector<size_t> want(rows.size(), 0);
    for (uint32_t r : passing.rows())
        for (size_t k = 0; k < rows.size(); ++k)
            if (column.number(r) >= rows[k].low && column.number(r) <= rows[k].high)
                ++want[k];
    for (size_t k = 0; k < rows.size(); ++k)
        EXPECT_EQ(rows[k].passing, want[k]) << k;
    EXPECT_EQ(rows.front().colour, mapcomponent::rgbColour(0x44, 0x01, 0x54));
    EXPECT_EQ(window->Map1->layer(0)->Renderer->classColour(4),
              mapcomponent::rgbColour(0xfd, 0xe7, 0x25));

    // Back to the defaults: the legend and renderer as they always were.
    window->setColourClassMethod(mapcomponent::ClassMethod::EqualInterval);
    window->setColourPalette(mapcomponent::Palette::Classic);
    EXPECT_TRUE(legend->isHidden());
    EXPECT_FALSE(window->Picture3->isHidden());
    EXPECT_EQ(window->Map1->layer(0)->Renderer->BreakCount(), areas - 1);
    EXPECT_EQ(window->Label4->text(), "545579");
}
