/*
 * Builds the main window of a map program with range sliders, connects its controls to their
 * handlers, and runs start-up and closing. The constructor makes the child controls, then the
 * menus, then the connections, which need the pointers the first two steps set. Load follows as a
 * separate call: it resets the run's state, opens a geography and shows the window. After that
 * control arrives through Qt signals, and several handlers run inside guarded, which hands a
 * std::exception to reportFailure to become a message. Each drawing of layer 0 leads to
 * updatePassCount, which refreshes the badge on the map and two tooltips.
 */
#include "VeltanSliders.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>

#include "DetailsGrid.h"
#include "MSSlider.h"
#include "NumberFormat.h"
#include "PassCount.h"
#include "ScatterPlot.h"
#include "Widgets.h"

namespace veltan {

namespace {
// Turns a length in twips into pixels at 96 dpi, where 1440 twips per inch make 15 twips per
// pixel: px(255) is 17 and px(-240) is -16. The integer division drops a remainder, so px(100) is
// 6.
constexpr int px(int twips) {
    return twips / 15;
}

// The style hint lets Qt pick another sans-serif face when the family is not installed. Sizes go
// through setPointSizeF because they are fractional; 8.25 points is 11 pixels at 96 dpi.
QFont makeFont(const QString& family, double points, bool bold) {
    QFont f(family);
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

QStringList aboutLinesOfMainWindow() {
    return {
        QStringLiteral(" Veltan"),
        QStringLiteral(" Copyright (C) 2026 the Veltan contributors"),
        QStringLiteral(" The Veltan project"),
        QStringLiteral(" An open project of its contributors"),
        QStringLiteral(" See the README that comes with the program"),
        QString(),
        QStringLiteral(" by: the Veltan contributors"),
    };
}
}  // namespace

// The options are moved into m_options and kept, since Load reads the start path and program
// folder from them later. The window is not shown here; that is left to Load.
VeltanSliders::VeltanSliders(MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("veltanSliders"));
    setWindowTitle(QStringLiteral("Veltans"));
    setFont(makeFont(QStringLiteral("Arial"), 8.25, true));
    if (m_options.dialogs) {
        // Dialogs passed in are borrowed, not owned, so they must outlive the window. m_ownDialogs
        // stays empty in this case.
        m_dialogs = m_options.dialogs;
    } else {
        // The unique_ptr owns the window's own dialogs, while m_dialogs is the pointer the rest of
        // the class calls through in both cases.
        m_ownDialogs = std::make_unique<QtDialogs>(this);
        m_dialogs = m_ownDialogs.get();
    }
    // Without this Qt would not deliver drags to dragEnterEvent and dropEvent.
    setAcceptDrops(true);
    createControls();
    createMenus();
    connectSignals();
    // The 800 by 600 pixels include the menu bar, so its height is taken off. This has to follow
    // createMenus, because the size hint depends on the bar's entries.
    resize(px(12000), px(9000) - menuBar()->sizeHint().height());
}

VeltanSliders::~VeltanSliders() = default;

// Creates the widgets as children of the client area, so Qt deletes them with it. Siblings made
// later lie above earlier ones, which makes the order of creation the first stacking order; the
// raise calls near the end then adjust it. The client area has to come first, as it is the parent
// of the others.
void VeltanSliders::createControls() {
    client = new ClientArea(this, this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);

    Map1 = new mapcomponent::Map(client);
    Map1->setObjectName(QStringLiteral("Map1"));
    Map1->setGeometry(0, px(360), px(7935), px(5655));
    passCount = new PassCountBadge(Map1);

    ScatterPlot1 = new scatterplot::ScatterPlot(client);
    ScatterPlot1->setObjectName(QStringLiteral("ScatterPlot1"));
    ScatterPlot1->setGeometry(px(1320), px(6000), px(4695), px(3015));

    createSliderPanel();

    VScroll1 = new QScrollBar(Qt::Vertical, client);
    VScroll1->setObjectName(QStringLiteral("VScroll1"));
    VScroll1->setGeometry(px(11760), px(360), px(255), px(7695));
    VScroll1->setRange(0, 40);

    show_controls = new QPushButton(QStringLiteral("Hide Control Panel"), client);
    show_controls->setObjectName(QStringLiteral("show_controls"));
    show_controls->setGeometry(px(7440), px(5640), px(4095), px(255));

    details = new DetailsGrid(client);
    details->setObjectName(QStringLiteral("details"));
    details->setGeometry(px(7560), px(6360), px(615), px(495));
    // An explicit hide is remembered by Qt, so showing the window later does not bring the grid up
    // with it.
    details->hide();

    cpyright = new QPlainTextEdit(client);
    cpyright->setObjectName(QStringLiteral("cpyright"));
    cpyright->setGeometry(px(7920), px(5400), px(4095), px(3615));

    createToolbar();

    // Panes that may overlap the control panel stay above it.
    show_controls->raise();
    details->raise();
    // Raised last, so the about text covers the details grid where their rectangles overlap.
    cpyright->raise();

    auto* pointerReset = new PointerReset(this);
    for (QWidget* pane :
         {static_cast<QWidget*>(details), static_cast<QWidget*>(cpyright), Picture1}) {
        pane->setMouseTracking(true);
        pane->installEventFilter(pointerReset);
    }
    // Scroll areas receive mouse events on their viewport, not on the outer widget, so a filter on
    // the pane alone would miss movements over its contents.
    details->viewport()->installEventFilter(pointerReset);
    cpyright->viewport()->installEventFilter(pointerReset);
}

// Positions inside the toolbar count from its own left edge, which lies 16 pixels left of the
// client area. The combo box at px(1680) = 112 therefore appears at 96 in the client area.
void VeltanSliders::createToolbar() {
    Picture2 = new QWidget(client);
    Picture2->setObjectName(QStringLiteral("Picture2"));
    Picture2->setGeometry(px(-240), 0, px(12120), px(375));
    Picture2->setFont(makeFont(QStringLiteral("Arial"), 8.25, false));
    const QFont buttonFont = makeFont(QStringLiteral("Arial"), 9.75, true);

    fullview = new QPushButton(QStringLiteral("Full View"), Picture2);
    fullview->setObjectName(QStringLiteral("fullview"));
    fullview->setGeometry(0, 0, px(1695), px(330));
    fullview->setFont(buttonFont);

    colorby = new QComboBox(Picture2);
    colorby->setObjectName(QStringLiteral("colorby"));
    colorby->setGeometry(px(1680), 0, px(2055), px(360));
    colorby->setFont(buttonFont);
    colorby->setEditable(false);

    Picture3 = new QWidget(Picture2);
    Picture3->setObjectName(QStringLiteral("Picture3"));
    Picture3->setGeometry(px(3840), 0, px(4095), px(330));
    Picture3->setAutoFillBackground(true);
    {
        // Automatic background filling paints with the Window colour, so the Base colour is copied
        // into that role to give the legend the background of an entry field.
        QPalette pal = Picture3->palette();
        pal.setColor(QPalette::Window, pal.color(QPalette::Base));
        Picture3->setPalette(pal);
    }
    // `left` is in twips, while the swatch's size of 31 by 16 is already in pixels: the second
    // swatch, at 2040, starts at pixel 136 of the legend.
    auto swatch = [this](const char* name, int left, QColor colour) {
        auto* w = new QWidget(Picture3);
        w->setObjectName(QLatin1String(name));
        w->setGeometry(px(left), 0, 31, 16);
        w->setAutoFillBackground(true);
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, colour);
        w->setPalette(pal);
        return w;
    };
    Picture4 = swatch("Picture4", 0, QColor(0, 98, 96));
    Picture5 = swatch("Picture5", 2040, QColor(255, 255, 221));
    // Each label is 105 pixels wide. The first runs from pixel 24 up to 129 and so ends before the
    // second swatch at 136.
    auto legendLabel = [this](const char* name, int left) {
        auto* l = new QLabel(Picture3);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(px(left), 0, px(1575), px(330));
        l->setFont(makeFont(QStringLiteral("Arial"), 8.25, false));
        return l;
    };
    Label4 = legendLabel("Label4", 360);
    Label5 = legendLabel("Label5", 2400);
    // The legend starts hidden and needs an explicit show, since showing the window does not
    // reveal it.
    Picture3->hide();

    reset = new QPushButton(QStringLiteral("Reset"), Picture2);
    reset->setObjectName(QStringLiteral("reset"));
    reset->setGeometry(px(7920), 0, px(1215), px(405));
    reset->setFont(buttonFont);

    zoom = new QPushButton(QStringLiteral("Zoom In"), Picture2);
    zoom->setObjectName(QStringLiteral("zoom"));
    zoom->setGeometry(px(9120), 0, px(1095), px(375));

    zoomout = new QPushButton(QStringLiteral("Zoom Out"), Picture2);
    zoomout->setObjectName(QStringLiteral("zoomout"));
    zoomout->setGeometry(px(10200), 0, px(1095), px(375));

    Image2 = new LogoImage(Picture2);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(px(11280), 0, px(675), px(315));
    Image2->setToolTip(QStringLiteral("Click to view help below"));
}

void VeltanSliders::createSliderPanel() {
    Picture1 = new QWidget(client);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(px(7920), px(360), px(3885), px(10530));
    Picture1->setFont(makeFont(QStringLiteral("MS Sans Serif"), 8.25, false));
    // Row 0 has to be created before the lines below, which index the three row vectors; these are
    // empty until then.
    createSliderRow(0);
    MSSlider1[0]->setGeometry(px(600), px(480), px(2415), px(255));
    Label1[0]->setGeometry(px(120), px(120), px(1215), px(255));
    Label2[0]->setGeometry(px(1440), px(120), px(2295), px(255));
}

// Fills the menu bar from top to bottom in the order of the calls, so moving a call moves its
// entry. Items that need something loaded start disabled and have to be enabled elsewhere.
void VeltanSliders::createMenus() {
    QMenu* menuFile = menuBar()->addMenu(QStringLiteral("File"));
    // createMenuKeys finds the menu by this object name, so the two must change together.
    menuFile->setObjectName(QStringLiteral("menuFile"));
    auto item = [&](QMenu* menu, const char* name, const QString& caption) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        return action;
    };
    auto separator = [&](const char* name) {
        menuFile->addSeparator()->setObjectName(QLatin1String(name));
    };
    menuLoadGeo = item(menuFile, "menuLoadGeo", QStringLiteral("Load Geography..."));
    separator("menusep1");
    menuLoadTable = item(menuFile, "menuLoadTable", QStringLiteral("Load Data Table..."));
    menuUnloadTables = item(menuFile, "menuUnloadTables", QStringLiteral("Unload Data Tables"));
    menuUnloadTables->setEnabled(false);
    separator("menusep2");
    menuLoadGeoBkgd =
        item(menuFile, "menuLoadGeoBkgd", QStringLiteral("Load Geography Background..."));
    menuRemoveGeoBkgd =
        item(menuFile, "menuRemoveGeoBkgd", QStringLiteral("Remove Geography Backgrounds"));
    menuRemoveGeoBkgd->setEnabled(false);
    scale = menuFile->addMenu(QStringLiteral("Change Slider Scale "));
    scale->setObjectName(QStringLiteral("scale"));
    scale->menuAction()->setObjectName(QStringLiteral("scale"));
    // No QActionGroup ties the two scale items together. A click toggles only the clicked item's
    // mark, before its triggered signal is sent, so code has to keep the marks exclusive.
    lineardis = item(scale, "lineardis", QStringLiteral("Linear"));
    lineardis->setCheckable(true);
    uniform = item(scale, "uniform", QStringLiteral("Uniform Data Distribution"));
    uniform->setCheckable(true);
    // Called at this point so that the entries it appends come between the slider scale and Exit.
    createKeepingItems(menuFile);
    separator("menusep3");
    menuExit = item(menuFile, "menuExit", QStringLiteral("Exit"));
    // An action placed directly on the menu bar, without a submenu, so choosing it triggers at
    // once.
    menuHelp = menuBar()->addAction(QStringLiteral("Help"));
    menuHelp->setObjectName(QStringLiteral("menuHelp"));
}

// Needs menuHelp, so it can run only after createMenus.
void VeltanSliders::createMenuKeys() {
    // The captions stay exactly "File" and "Help"; the keys come as shortcuts instead of
    // mnemonics in the captions.
    auto* fileKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F), this);
    fileKey->setObjectName(QStringLiteral("fileMenuKey"));
    connect(fileKey, &QShortcut::activated, this, [this] {
        // The menu is looked up at each key press because createMenus keeps no member pointer to
        // it. Making its action the active one opens the menu.
        if (QMenu* file = findChild<QMenu*>(QStringLiteral("menuFile")))
            menuBar()->setActiveAction(file->menuAction());
    });
    auto* helpKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_H), this);
    helpKey->setObjectName(QStringLiteral("helpMenuKey"));
    // Goes through the action itself, so the key and a click take the same path to showHelp, and a
    // disabled item would ignore both.
    connect(helpKey, &QShortcut::activated, menuHelp, &QAction::trigger);
}

// Runs once, after all controls and menu items exist, since a second run would connect each
// handler twice. Handlers wrapped in guarded turn a std::exception into a message instead of
// letting it escape into Qt's event delivery.
void VeltanSliders::connectSignals() {
    connect(menuLoadGeo, &QAction::triggered, this,
            [this] { guarded([this] { loadGeography(QString(), QString()); }); });
    connect(menuLoadTable, &QAction::triggered, this,
            [this] { guarded([this] { menuLoadTableClick(); }); });
    connect(menuUnloadTables, &QAction::triggered, this,
            [this] { guarded([this] { menuUnloadTablesClick(); }); });
    connect(menuLoadGeoBkgd, &QAction::triggered, this,
            [this] { guarded([this] { menuLoadGeoBkgdClick(); }); });
    connect(menuRemoveGeoBkgd, &QAction::triggered, this,
            [this] { guarded([this] { menuRemoveGeoBkgdClick(); }); });
    connect(menuExit, &QAction::triggered, this, [] { QApplication::exit(0); });
    connect(menuHelp, &QAction::triggered, this, [this] { showHelp(); });
    connect(lineardis, &QAction::triggered, this, [this] { m_query.chooseLinear(); });
    connect(uniform, &QAction::triggered, this, [this] { m_query.chooseUniform(); });
    connect(reset, &QPushButton::clicked, this, [this] { m_query.resetAction(); });
    // activated is sent only when the user picks an entry; filling the list or setting its index
    // from code does not call colorbyClick.
    connect(colorby, &QComboBox::activated, this, [this] { colorbyClick(); });
    connect(show_controls, &QPushButton::clicked, this, [this] { showControlsClick(); });
    // valueChanged is also sent when code changes the bar's value, so such a change scrolls the
    // panel too.
    connect(VScroll1, &QScrollBar::valueChanged, this, [this] { scrollPanel(); });
    connect(Image2, &LogoImage::clicked, this, [this] { showAbout(); });
    // The two zoom factors are not reciprocals: 0.75 times 1.25 is 0.9375, not 1.
    connect(zoom, &QPushButton::clicked, this, [this] { zoomBy(0.75); });
    connect(zoomout, &QPushButton::clicked, this, [this] { zoomBy(1.25); });
    connect(fullview, &QPushButton::clicked, this, [this] { fullViewClick(); });
    connect(Map1, &mapcomponent::Map::mouseDown, this,
            [this](int button, int shift, double x, double y) {
                guarded([&] { mapMouseDown(button, shift, x, y); });
            });
    connect(Map1, &mapcomponent::Map::mouseMove, this,
            [this](int, int, double x, double y) { guarded([&] { mapMouseMove(x, y); }); });
    connect(Map1, &mapcomponent::Map::afterLayerDraw, this,
            [this](int index) { guarded([&] { mapAfterLayerDraw(index); }); });
    connect(Map1, &mapcomponent::Map::mouseWheel, this,
            [this](int delta, double x, double y) { guarded([&] { mapWheel(delta, x, y); }); });
    // The selection is optional, so plotSelected has to cope with none. Capturing it by reference
    // is valid because guarded runs the body before it returns.
    connect(ScatterPlot1, &scatterplot::ScatterPlot::onSelect, this,
            [this](std::optional<mapcomponent::Recordset> selection) {
                guarded([&] { plotSelected(std::move(selection)); });
            });
    Picture1->installEventFilter(new WheelForwarder(this, VScroll1));
    // Qt calls slots in the order they were connected, so for the same drawing this one runs after
    // mapAfterLayerDraw. Other layers are skipped, as the count concerns only the query layer at
    // index 0.
    connect(Map1, &mapcomponent::Map::afterLayerDraw, this, [this](int index) {
        if (index == 0)
            updatePassCount();
    });
    createMenuKeys();
    installGridCopy();
    connectSessionSignals();
}

// The pass count shown on the map follows every drawing of the query layer.
QString VeltanSliders::passCountText() const {
    // The badge pointer is null until createControls has made it; the text is empty until then.
    return passCount ? passCount->text() : QString();
}

// With no geography, or no layer of that name on the map, the text is empty. It is still passed
// on, so that an old count is cleared from the badge and both tooltips.
void VeltanSliders::updatePassCount() {
    const mapcomponent::MapLayerPtr layer = geographyName.isEmpty() ? nullptr : queryLayer();
    const QString text = layer ? m_passCounter.count(*layer).text() : QString();
    passCount->showText(text, Map1->picture(), Map1->pixelRatio(), Map1->extent());
    // The details area shows it too, where it takes no room.
    details->setToolTip(text);
    cpyright->setToolTip(text);
}

// The steps depend on their order: the state and row measures are set before a geography is
// loaded, and the window appears only after the load attempts are over.
void VeltanSliders::Load(QWidget* startUp) {
    // 1. The start-up window goes first.
    if (startUp)
        startUp->close();
    // 2.–3. Hidden while the state is set up.
    hide();
    multiSelect = 0;
    m_query.linearScale = true;
    m_query.uniformPending = false;
    overHSplit = overVSplit = splitDragging = false;
    // setChecked does not send triggered, so setting the marks here does not run chooseLinear or
    // chooseUniform; the matching m_query values are set directly above.
    lineardis->setChecked(true);
    uniform->setChecked(false);
    // 4. The template row's slider is hidden; its labels stay.
    MSSlider1[0]->hide();
    // 5. Row geometry.
    panelTop = numfmt::toInt16(Picture1->y());
    // Hiding the slider leaves its height intact. With the 17 pixels createSliderPanel gives both
    // slider and label, the spacing is (17 + 17) * 1.5 = 51.
    rowSpacing = numfmt::toInt16((MSSlider1[0]->height() + Label1[0]->height()) * 1.5);
    // 6.
    VScroll1->setSingleStep(1);
    // 7.
    aboutText = buildAboutText();
    cpyright->setPlainText(aboutText);
    // 8. The default geography, or the one named at start; failures are reported by the load
    // itself, and a geography named at start that cannot be shown gives way to the default.
    if (!m_options.startPath.isEmpty())
        guarded([this] { loadGeographyFile(m_options.startPath); });
    // Testing the name rather than the path covers both a run without a start path and a start
    // path that failed. Each load has its own guarded call, so an exception in one skips neither
    // this test nor show().
    if (geographyName.isEmpty())
        guarded([this] { loadGeography(m_options.programFolder, QStringLiteral("states")); });
    // 9.
    show();
    // 10.
    helpText = buildHelpText();
}

// Static and free of window state, so it can be called without a window. The empty string at the
// end of the hints becomes a blank line before the about lines.
QString VeltanSliders::buildAboutText() {
    QStringList lines = {
        QStringLiteral(" Left click to view details."),
        QStringLiteral(" Left click and drag to crosstab."),
        QStringLiteral(" Right click and drag to zoom."),
        QStringLiteral(" Shift Right click and drag to pan."),
        QString(),
    };
    lines += aboutLinesOfMainWindow();
    return lines.join(QStringLiteral("\r\n"));
}

// Each list entry is one line of the text, however it is wrapped here, because adjacent literals
// are joined by the compiler. Empty entries give the blank lines between topics.
QString VeltanSliders::buildHelpText() {
    const QStringList lines = {
        QString(),
        QStringLiteral("Veltans Help"),
        QString(),
        QStringLiteral("Load Geography - loads .dbf data file"),
        QString(),
        QStringLiteral("Load Data Table - add data to the existing sliders, does not need to be "
                       "in .dbf  format"),
        QString(),
        QStringLiteral("Load Geography Background  - loads specific backgrounds without the "
                       "states, ex. State capitols just shows the capitols on a map"),
        QString(),
        QStringLiteral("Change Slider Scale - changes the scale of the sliders, this is useful if "
                       "the data is grouped at the endpoints, after changing the scale each "
                       "increment of the sliders with be and equal amount"),
        QString(),
        QStringLiteral("Scatter plot - left click and select to highlight the states on the map, "
                       "data is shown to the right of the scatter plot"),
        QString(),
        QStringLiteral("To Multiselect states on the map: left click the desired states, click "
                       "and drag an rectangle around the states desired, or you can press "
                       "CONTROL while clicking"),
        QString(),
        QStringLiteral("To Zoom in right click on the area you would like to zoom in on, to "
                       "change to zoom out use the buttons at the top.  Once you have zoomed, "
                       "you can pan using the scroll bars at the bottom and the right."),
        QString(),
        QStringLiteral("Select RESET to reset all sliders to their original home position."),
        QString(),
        QStringLiteral("Select FULL VIEW to zoom out completely, this shows you the start up "
                       "view."),
        QString(),
        QStringLiteral("The color by drop box next to FULL VIEW gives a legend with the min and "
                       "max values."),
        QString(),
        QStringLiteral("The SHOW / HIDE control panel toggles between showing the sliders."),
        QStringLiteral("The Korvo button  displays the copyright information."),
    };
    return lines.join(QStringLiteral("\r\n"));
}

// The close is accepted without a question, so nothing here can hold it back. exit(0) makes the
// event loop return even while other windows are open.
void VeltanSliders::closeEvent(QCloseEvent* event) {
    event->accept();
    // Closing the main window ends the run, as Exit does.
    QApplication::exit(0);
}

// Qt keeps override cursors on a stack. Each true pushes one, but a single false empties the whole
// stack: after two calls with true, one with false brings the normal cursor back. An inner false
// therefore also ends the wait cursor of an outer operation.
void VeltanSliders::setBusy(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
}

// The cursor is restored first, because the exception may have skipped the setBusy(false) of the
// work that failed, and the message would then appear under a wait cursor. The exception's text is
// read as UTF-8.
void VeltanSliders::reportFailure(const std::exception& error) {
    setBusy(false);
    m_dialogs->message(QString::fromUtf8(error.what()), programTitle());
}

// Looks the layer up by name at each call instead of keeping a pointer, so it follows changes to
// geographyName. The result can be null, which updatePassCount checks for.
mapcomponent::MapLayerPtr VeltanSliders::queryLayer() const {
    return Map1->layer(geographyName);
}

}  // namespace veltan
