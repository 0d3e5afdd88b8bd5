/*
 * Checks where the main window puts its panes, to the pixel, for given client sizes, and how they
 * move when the user drags a border, scrolls the slider panel, hides it or asks for the full view.
 * Most tests first fix the client size through the fixture, then act and compare widget geometry
 * with numbers worked out from that size. The toolbar height is read from the window, so the
 * expected positions hold whatever its value. Some tests write the window's own state, such as the
 * split flags, row spacing and field list, to reach a case directly.
 */
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include "DetailsGrid.h"

#include "AppFixture.h"
#include "MSSlider.h"
#include "ScatterPlot.h"
#include "Widgets.h"

using namespace veltan;

class LayoutTest : public MainWindowTest {
protected:
    // The window has to be shown here, because isVisible() on a child widget is false while its
    // window is hidden, and several tests check it.
    void SetUp() override {
        openWindow();
        window->show();
    }
    // Gives the client area an exact size and runs the resize handling.
    void setClientSize(int w, int h) {
        // A fixed size sets both minimum and maximum, so the client keeps exactly these numbers.
        window->client->setFixedSize(w, h);
        // Called directly, so the panes are placed when this returns, whether or not a resize
        // event has been delivered.
        window->layoutPanes();
    }
    int toolbar() const { return int(window->toolbarHeight); }
};

TEST_F(LayoutTest, NormalWindowPlacesThePanes) {
    setClientSize(1000, 700);
    const int tb = toolbar();
    EXPECT_GT(tb, 0);
    // The map takes 0.7 of the width and 0.6 of the height: 700 of 1000 and 420 of 700. A gap of 6
    // pixels follows it on both sides, hence 426 and 706 below.
    EXPECT_EQ(window->Map1->geometry(), QRect(0, tb, 700, 420));
    EXPECT_EQ(window->ScatterPlot1->y(), tb + 426);
    // The plot's bottom edge lies 6 pixels past the client's, at 706.
    EXPECT_EQ(window->ScatterPlot1->y() + window->ScatterPlot1->height(), 700 + 6);
    EXPECT_EQ(window->ScatterPlot1->width(), 700);
    EXPECT_EQ(window->Picture1->x(), 706);
    EXPECT_EQ(window->Picture1->x() + window->Picture1->width(), 1000 - window->VScroll1->width());
    EXPECT_EQ(window->VScroll1->x(), 1000 - window->VScroll1->width());
    EXPECT_EQ(window->VScroll1->height(), 420);
    // The right column below the panel: button, then grid and text box sharing one place.
    EXPECT_EQ(window->show_controls->geometry(),
              QRect(707, window->ScatterPlot1->y() - 6, 294, window->show_controls->height()));
    EXPECT_EQ(window->details->geometry(), window->cpyright->geometry());
    EXPECT_EQ(window->details->x(), 706);
    EXPECT_EQ(window->details->y(), window->show_controls->y() + window->show_controls->height());
    // Sliders span the panel less their margins.
    EXPECT_EQ(window->MSSlider1[0]->x(), 8);
    EXPECT_EQ(window->MSSlider1[0]->width(), window->Picture1->width() - 16);
    // Integer division: a page is the number of whole rows that fit between the toolbar and the
    // height taken by the grid.
    EXPECT_EQ(window->VScroll1->pageStep(),
              (700 - tb - window->details->height()) / window->rowSpacing);
}

TEST_F(LayoutTest, SmallWindowBranch) {
    setClientSize(800, 300);  // exactly 300 is small but keeps 0.6 of the height
    EXPECT_EQ(window->Map1->height(), 180);
    EXPECT_EQ(window->ScatterPlot1->y(), window->Map1->y() + 180 + 6);
    EXPECT_EQ(window->Picture1->x(), window->Map1->width() + 6);
    EXPECT_EQ(window->details->pos(), QPoint(window->Picture1->x(), window->ScatterPlot1->y()));

    setClientSize(350, 250);
    // Below the small-window size the map takes the whole client area under the toolbar, leaving
    // no share for the other panes.
    EXPECT_EQ(window->Map1->height(), 250 - toolbar());
    EXPECT_EQ(window->Map1->width(), 350);
}

TEST_F(LayoutTest, WideningScalesTheToolbar) {
    setClientSize(800, 600);
    const int fullview = window->fullview->width();
    const int zoom = window->zoom->width();
    setClientSize(1000, 600);
    // 1000 / 800 = 1.25; the tolerance of one pixel allows for rounding to whole widths.
    EXPECT_NEAR(window->fullview->width(), fullview * 1.25, 1);
    EXPECT_NEAR(window->zoom->width(), zoom * 1.25, 1);
    EXPECT_EQ(window->Picture2->width(), 1000);
    EXPECT_EQ(window->Image2->x() + window->Image2->width(), 1000);
    // From here the buttons are checked as a chain from the right edge inwards, each ending where
    // the next begins, so a gap or overlap after scaling shows up.
    EXPECT_EQ(window->zoomout->x() + window->zoomout->width(), window->Image2->x());
    EXPECT_EQ(window->zoom->x() + window->zoom->width(), window->zoomout->x());
    EXPECT_EQ(window->reset->x() + window->reset->width(), window->zoom->x());
    EXPECT_EQ(window->colorby->x(), window->fullview->x() + window->fullview->width());
    EXPECT_EQ(window->Picture3->x() + window->Picture3->width(), window->reset->x());
}

TEST_F(LayoutTest, DraggingTheGapBelowTheMapMovesTheBorder) {
    setClientSize(1000, 700);
    // Three pixels below the map is the middle of the 6-pixel gap.
    const int gapY = window->Map1->y() + window->Map1->height() + 3;
    QWidget* client = window->client;
    // Through the window, as the system delivers a move: moving the cursor itself misses the
    // window where it reaches past the offscreen screen, as it does on a scaled-up screen.
    QTest::mouseMove(window->windowHandle(), client->mapTo(window.get(), QPoint(300, gapY)));
    EXPECT_TRUE(window->overHSplit);
    EXPECT_FALSE(window->overVSplit);
    QTest::mousePress(client, Qt::LeftButton, Qt::NoModifier, QPoint(300, gapY));
    EXPECT_TRUE(window->splitDragging);
    // No move is sent between press and release, so the release position alone must set the
    // border: the plot starts at 600 and the map ends 6 pixels above it.
    QTest::mouseRelease(client, Qt::LeftButton, Qt::NoModifier, QPoint(300, 600));
    EXPECT_FALSE(window->splitDragging);
    EXPECT_EQ(window->ScatterPlot1->y(), 600);
    EXPECT_EQ(window->ScatterPlot1->y() + window->ScatterPlot1->height(), 700);
    EXPECT_EQ(window->Map1->y() + window->Map1->height(), 600 - 6);

    // A release beyond the window keeps every pane at zero size or more.
    window->overHSplit = true;
    // applySplit acts on the border whose flag is set, so the flags are set by hand here and only
    // one is on at a time.
    window->applySplit(300, 5000);
    EXPECT_GE(window->ScatterPlot1->height(), 0);
    EXPECT_GE(window->Map1->height(), 0);
    window->overHSplit = false;
    window->overVSplit = true;
    window->applySplit(-200, 300);
    EXPECT_GE(window->Map1->width(), 0);
    window->applySplit(5000, 300);
    EXPECT_GE(window->Picture1->width(), 0);
    EXPECT_GE(window->details->width(), 0);
}

TEST_F(LayoutTest, ScrollingThePanelMovesRows) {
    setClientSize(1000, 700);
    // 30 rows of which 12 fit: value 20 of 40 moves the panel up by 9 rows.
    while (window->fieldList.size() < 30)
        window->fieldList << "F";
    // The height left for slider rows once toolbar, grid and button are taken off.
    const int fixedPart =
        700 - toolbar() - window->details->height() - window->show_controls->height();
    window->rowSpacing = int16_t(fixedPart / 12);
    // Rounding the spacing down can let an extra row fit: 143 / 12 gives 11, and 143 / 11 is 13.
    // The expected 9 rows, half of the 18 that don't fit, depend on exactly 12.
    ASSERT_EQ(fixedPart / window->rowSpacing, 12);
    window->VScroll1->setValue(20);
    EXPECT_EQ(window->Picture1->y(), window->panelTop - 9 * window->rowSpacing);
}

TEST_F(LayoutTest, AGeographyLoadShowsItsFirstRow) {
    setClientSize(1000, 500);
    ASSERT_GT(window->fieldList.size(), 2);
    window->VScroll1->setValue(40);
    // Proves the panel really was scrolled; otherwise the final checks would pass even if loading
    // reset nothing.
    ASSERT_NE(window->Picture1->y(), window->panelTop);
    // The same rows again: a panel left scrolled would hide the first of them.
    window->loadGeography(testdata::appData(), "states");
    EXPECT_EQ(window->VScroll1->value(), 0);
    EXPECT_EQ(window->Picture1->y(), window->panelTop);
}

TEST_F(LayoutTest, HidingAndShowingTheControlPanel) {
    setClientSize(1000, 700);
    QTest::mouseClick(window->show_controls, Qt::LeftButton);
    EXPECT_EQ(window->show_controls->text(), "Show Control Panel");
    EXPECT_EQ(window->show_controls->y(), toolbar());
    EXPECT_FALSE(window->Picture1->isVisible());
    EXPECT_FALSE(window->VScroll1->isVisible());
    // With the panel hidden, the button moves up under the toolbar and the grid fills the column
    // from there to the bottom.
    EXPECT_EQ(window->details->y(), toolbar() + window->show_controls->height());
    EXPECT_EQ(window->details->y() + window->details->height(), 700);

    QTest::mouseClick(window->show_controls, Qt::LeftButton);
    EXPECT_EQ(window->show_controls->text(), "Hide Control Panel");
    EXPECT_EQ(window->show_controls->y(), window->ScatterPlot1->y());
    EXPECT_TRUE(window->Picture1->isVisible());
}

TEST_F(LayoutTest, LogoAndHelp) {
    // Different text first, so the comparison below can only succeed if the click replaced it.
    window->cpyright->setPlainText("typed by the user");
    window->details->show();
    emit window->Image2->clicked();
    // The text box returns lines ending in \n alone, so a copy of the expected text is converted
    // before comparing.
    EXPECT_EQ(window->cpyright->toPlainText(), QString(window->aboutText).replace("\r\n", "\n"));
    // Grid and text box share one place, so the grid has to go for the text to be seen.
    EXPECT_FALSE(window->details->isVisible());
    EXPECT_EQ(window->Image2->toolTip(), "Click to view help below");

    window->menuHelp->trigger();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0], window->helpText);
    EXPECT_EQ(dialogs.messageTitles[0], VeltanSliders::programTitle());
}

// Full View puts back the default proportions and shows a hidden panel, whose button then
// offers to hide it again.
TEST_F(LayoutTest, FullViewRestoresProportionsAndThePanel) {
    setClientSize(1000, 700);
    QTest::mouseClick(window->show_controls, Qt::LeftButton);
    window->overVSplit = true;
    // Moves the vertical border to 400, away from the default, so the map width checked below must
    // come from the button.
    window->applySplit(400, 300);
    window->overVSplit = false;
    QTest::mouseClick(window->fullview, Qt::LeftButton);
    // Full View gives the map 0.6 of the width, 600 of 1000, not the 0.7 that setClientSize leads
    // to.
    EXPECT_EQ(window->Map1->size(), QSize(600, 420));
    EXPECT_EQ(window->ScatterPlot1->y(), 420 + toolbar() + 6);
    EXPECT_EQ(window->Picture1->x(), 606);
    EXPECT_TRUE(window->Picture1->isVisible());
    EXPECT_TRUE(window->VScroll1->isVisible());
    EXPECT_EQ(window->show_controls->text(), "Hide Control Panel");
    const auto full = window->Map1->fullExtent();
    const auto shown = window->Map1->extent();
    // The view may reach beyond the full extent but not cut it off at left or right; 1e-9 absorbs
    // floating-point error.
    EXPECT_LE(shown.left, full.left + 1e-9);
    EXPECT_GE(shown.right, full.right - 1e-9);
}
