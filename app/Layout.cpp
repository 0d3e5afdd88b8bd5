// Placing the panes, the movable borders between them, and the control panel.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <cmath>
#include "DetailsGrid.h"

#include "MSSlider.h"
#include "ScatterPlot.h"
#include "VeltanSliders.h"
#include "Widgets.h"

namespace veltan {

namespace {
// Qt keeps override cursors as a stack, so the whole stack is emptied before one is pushed;
// otherwise every mouse move over a border would add another entry.
void setPointer(Qt::CursorShape shape) {
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    if (shape != Qt::ArrowCursor)
        QApplication::setOverrideCursor(shape);
}
void setLeft(QWidget* w, int left) {
    w->move(left, w->y());
}
void setTop(QWidget* w, int top) {
    w->move(w->x(), top);
}
void setWidth(QWidget* w, int width) {
    w->resize(std::max(0, width), w->height());
}
void setHeight(QWidget* w, int height) {
    w->resize(w->width(), std::max(0, height));
}
int scaled(int value, double ratio) {
    return int(std::lround(value * ratio));
}
}  // namespace

void VeltanSliders::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    layoutPanes();
}

// Map1 is sized first, from the client, and the other panes are derived from it, so the statements
// depend on their order. While the window is minimised no pane but Map1 changes.
void VeltanSliders::layoutPanes() {
    if (!client)
        return;
    const int clientW = client->width();
    const int clientH = client->height();
    toolbarHeight = Picture2->height();
    Map1->resize(std::max(0, int(0.7 * clientW)), std::max(0, int(0.6 * clientH)));
    if (isMinimized())
        return;
    // In a small client the map takes the height below the toolbar or the full width, and the
    // other panes are only moved to its far edges, keeping their sizes.
    if (clientH <= 300 || clientW <= 400) {
        if (clientH < 300)
            setHeight(Map1, clientH - int(toolbarHeight));
        if (clientW < 400)
            setWidth(Map1, clientW);
        setTop(ScatterPlot1, Map1->y() + Map1->height() + 6);
        setLeft(Picture1, Map1->width() + 6);
        details->move(Picture1->x(), ScatterPlot1->y());
        cpyright->move(Picture1->x(), ScatterPlot1->y());
        return;
    }
    Picture1->move(Map1->x() + Map1->width() + 6, int(toolbarHeight));
    setPanelSize(clientW - Picture1->x() - VScroll1->width(), Picture1->height());
    Map1->move(0, int(toolbarHeight));

    // Picture2 still has its previous width here, so r is the growth since then: from 800 to 1000
    // it is 1.25, and an 80 pixel button becomes 100. Setting Picture2's width before this would
    // make r 1.
    const double r = Picture2->width() > 0 ? double(clientW) / Picture2->width() : 1.0;
    for (QWidget* w : {static_cast<QWidget*>(fullview), static_cast<QWidget*>(colorby),
                       static_cast<QWidget*>(Image2), static_cast<QWidget*>(reset),
                       static_cast<QWidget*>(zoom), static_cast<QWidget*>(zoomout)})
        setWidth(w, scaled(w->width(), r));
    // The strip is packed from both ends, each widget placed by its neighbour's new position, and
    // Picture3 takes what is left between colorby and reset.
    setLeft(colorby, fullview->x() + fullview->width());
    setLeft(Image2, clientW - Image2->width());
    setLeft(zoomout, Image2->x() - zoomout->width());
    setLeft(zoom, zoomout->x() - zoom->width());
    setLeft(reset, zoom->x() - reset->width());
    setLeft(Picture3, colorby->x() + colorby->width());
    setWidth(Picture3, reset->x() - Picture3->x());
    setWidth(Picture2, clientW);

    ScatterPlot1->setGeometry(0, Map1->y() + Map1->height() + 6, Map1->width(),
                              std::max(0, clientH - Map1->height() - Map1->y()));
    show_controls->setGeometry(ScatterPlot1->width() + 7, ScatterPlot1->y() - 6,
                               std::max(0, clientW - ScatterPlot1->width() - 6),
                               show_controls->height());
    // The height makes details end level with the plot: for a plot at 516, 290 high, and a 25
    // pixel button at 510, details starts at 535 and is 271 high, so both end at 806.
    details->setGeometry(ScatterPlot1->width() + 6, show_controls->y() + show_controls->height(),
                         show_controls->width(),
                         std::max(0, ScatterPlot1->height() + 6 - show_controls->height()));
    // cpyright covers exactly the same place as details because showAbout swaps one for the other.
    cpyright->setGeometry(details->geometry());
    VScroll1->setGeometry(clientW - VScroll1->width(), int(toolbarHeight), VScroll1->width(),
                          Map1->height());
    // A page is the number of whole rows that fit above details, at least 1: (800 - 30 - 271) / 40
    // gives 12.
    if (rowSpacing > 0)
        VScroll1->setPageStep(std::max(
            1,
            int(std::floor((clientH - toolbarHeight - details->height()) / double(rowSpacing)))));
}

// Gives the map 0.6 of the width where layoutPanes gives it 0.7, and brings a hidden control panel
// back.
void VeltanSliders::applyFullViewLayout() {
    const int clientW = client->width();
    const int clientH = client->height();
    Map1->resize(int(0.6 * clientW), int(0.6 * clientH));
    ScatterPlot1->setGeometry(ScatterPlot1->x(), Map1->height() + int(toolbarHeight) + 6,
                              Map1->width(),
                              std::max(0, clientH - int(toolbarHeight) - Map1->height() - 6));
    setLeft(Picture1, Map1->width() + 6);
    setPanelSize(clientW - Picture1->x() - VScroll1->width(), Picture1->height());
    setLeft(details, ScatterPlot1->width() + 6);
    setTop(show_controls, ScatterPlot1->y() + 6);
    setTop(details, show_controls->y() + show_controls->height());
    setWidth(details, clientW - ScatterPlot1->width() - 6);
    cpyright->setGeometry(details->x(), details->y(), details->width(), cpyright->height());
    // With its top at toolbarHeight, the bar ends at the plot's top plus 6, where show_controls
    // begins.
    setHeight(VScroll1, ScatterPlot1->y() - int(toolbarHeight) + 6);
    VScroll1->show();
    Picture1->show();
    // The panel is shown again, so the button offers to hide it.
    show_controls->setText(QStringLiteral("Hide Control Panel"));
}

// Notes which gap the pointer is over, for the press and release handlers. With a plot 700 wide
// and details and cpyright at 706, x from 701 to 705 counts. During a drag both flags stay frozen,
// so the border that was grabbed is the one that moves, even though the pointer has left the gap.
void VeltanSliders::windowMouseMove(int x, int y) {
    if (splitDragging)
        return;
    overVSplit = ScatterPlot1->width() < x && x < details->x() && x < cpyright->x();
    overHSplit = Map1->y() + Map1->height() < y && y < ScatterPlot1->y();
    if (overVSplit && overHSplit)
        setPointer(Qt::SizeAllCursor);
    else if (overHSplit)
        setPointer(Qt::SizeVerCursor);
    else if (overVSplit)
        setPointer(Qt::SizeHorCursor);
    else
        setPointer(Qt::ArrowCursor);
}

void VeltanSliders::windowMouseDown() {
    if (overVSplit || overHSplit)
        splitDragging = true;
}

// The panes move once, on release; a drag in progress resizes nothing.
void VeltanSliders::windowMouseUp(int x, int y) {
    applySplit(x, y);
    splitDragging = false;
    setPointer(Qt::ArrowCursor);
}

// The client area hands the mouse over the gaps between the panes to the border handlers above.
ClientArea::ClientArea(VeltanSliders* window, QWidget* parent) : QWidget(parent), m_window(window) {
    // Without tracking, Qt reports moves only while a button is held, and the border cursors would
    // not appear on hovering.
    setMouseTracking(true);
}

void ClientArea::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    m_window->windowMouseMove(p.x(), p.y());
}

void ClientArea::mousePressEvent(QMouseEvent*) {
    m_window->windowMouseDown();
}

void ClientArea::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    m_window->windowMouseUp(p.x(), p.y());
}

void VeltanSliders::applySplit(int x, int y) {
    const int clientW = client->width();
    const int clientH = client->height();
    if (overHSplit) {
        // Keep every pane at a size of zero or more when the release lies outside.
        y = std::clamp(y, Map1->y() + 6, std::max(Map1->y() + 6, clientH));
        // The plot reaches from y to the client's bottom and the map ends 6 pixels above it: with
        // Map1 at 30 and a client 800 high, y = 400 gives a plot of 400 and a map of 364.
        ScatterPlot1->setGeometry(ScatterPlot1->x(), y, ScatterPlot1->width(), clientH - y);
        setHeight(Map1, clientH - Map1->y() - ScatterPlot1->height() - 6);
    }
    if (overVSplit) {
        // The upper limit leaves room for the gap and the scroll bar: a client 1000 wide with a 16
        // pixel bar allows 978, which leaves a panel of width 0. The inner max keeps the limit
        // from dropping below 0, since std::clamp is undefined with reversed bounds.
        x = std::clamp(x, 0, std::max(0, clientW - 6 - VScroll1->width()));
        setWidth(ScatterPlot1, x);
        setWidth(Map1, x);
        setLeft(Picture1, x + 6);
        // Picture1 must have moved before this call, as controlPanelResized places show_controls
        // by its position.
        setPanelSize(clientW - x - 6 - VScroll1->width(), Picture1->height());
        setLeft(details, x + 6);
        setWidth(details, clientW - details->x());
        setLeft(cpyright, x + 6);
        setWidth(cpyright, clientW - cpyright->x());
    }
}

// The button's caption serves as the state, so the text compared here must match, letter for
// letter, what applyFullViewLayout and this method set.
void VeltanSliders::showControlsClick() {
    const int clientH = client->height();
    if (show_controls->text() != QStringLiteral("Hide Control Panel")) {
        show_controls->setText(QStringLiteral("Hide Control Panel"));
        Picture1->show();
        VScroll1->show();
        setTop(show_controls, ScatterPlot1->y());
        setTop(details, show_controls->y() + show_controls->height());
        setTop(cpyright, details->y());
        setHeight(details, clientH - show_controls->y() - show_controls->height());
        setHeight(cpyright, details->height());
        setTop(VScroll1, int(toolbarHeight));
        // details must have its new height by now. With a client 800 high, a toolbar of 30 and a
        // 25 pixel button at 516, details is 259 and the bar 486, ending at the button.
        setHeight(VScroll1,
                  clientH - int(toolbarHeight) - (details->height() + show_controls->height()));
    } else {
        setTop(show_controls, int(toolbarHeight));
        show_controls->setText(QStringLiteral("Show Control Panel"));
        setTop(details, show_controls->y() + show_controls->height());
        setHeight(details, clientH - int(toolbarHeight) - show_controls->height());
        setTop(cpyright, details->y());
        setHeight(cpyright, details->height());
        setHeight(VScroll1, cpyright->height());
        VScroll1->hide();
        Picture1->hide();
    }
}

// Qt holds back the resize events of a hidden widget, so the panel's own resize handling is
// run from here whenever the panel's size is set, shown or not.
void VeltanSliders::setPanelSize(int width, int height) {
    const QSize size(std::max(0, width), std::max(0, height));
    // An unchanged size skips the sliders, the labels and the placing of show_controls as well.
    if (Picture1->size() == size)
        return;
    Picture1->resize(size);
    controlPanelResized();
}

void VeltanSliders::controlPanelResized() {
    for (msslider::MSSlider* slider : MSSlider1)
        slider->setGeometry(8, slider->y(), std::max(0, Picture1->width() - 16), slider->height());
    show_controls->setGeometry(Picture1->x(), show_controls->y(),
                               VScroll1->width() + Picture1->width(), show_controls->height());
    fitRowLabels();
}

void VeltanSliders::scrollPanel() {
    if (rowSpacing <= 0)
        return;
    const int clientH = client->height();
    const int visibleRows = int(std::floor(
        (clientH - toolbarHeight - details->height() - show_controls->height()) / rowSpacing));
    // At the end of the bar the panel has moved up by the rows that do not fit: 20 rows with 11
    // visible and a spacing of 40 give 360, and half way 180.
    const double offset = double(int(fieldList.size()) - visibleRows) *
                          (double(VScroll1->value()) / VScroll1->maximum() * rowSpacing);
    setTop(Picture1, int(std::lround(panelTop - offset)));
    Picture1->update();
}

void VeltanSliders::showAbout() {
    cpyright->show();
    details->hide();
    cpyright->setPlainText(aboutText);
}

void VeltanSliders::showHelp() {
    m_dialogs->message(helpText, programTitle());
}

}  // namespace veltan
