#pragma once
// The main window. It owns the state of a run under the names the rest of the program uses
// and the child controls; its behaviour is split by concern over several source files
// (geography loading, slider panel, dynamic query, colour-by, layout).
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "Dialogs.h"
#include "DynamicQuery.h"
#include "Map.h"
#include "PassCount.h"
#include "Recordset.h"
#include "Session.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;

namespace msslider {
class MSSlider;
}
namespace scatterplot {
class ScatterPlot;
}

namespace veltan {

class ClientArea;
class DetailsGrid;
class LogoImage;

struct MainWindowOptions {
    QString programFolder;       // where the default geography is looked for
    Dialogs* dialogs = nullptr;  // nullptr: real Qt dialogs
    QString startPath;           // a geography to open at start in place of "states"
    int progressDelayMs = 300;   // a read taking longer shows the progress window
};

class VeltanSliders : public QMainWindow {
    Q_OBJECT
public:
    explicit VeltanSliders(MainWindowOptions options, QWidget* parent = nullptr);
    ~VeltanSliders() override;

    // The start-up steps: state, texts, the default geography, then show. `startUp` is the
    // start-up window to close first (may be null).
    void Load(QWidget* startUp);

    static QString programTitle() { return QStringLiteral("Veltan"); }
    static QString buildAboutText();
    static QString buildHelpText();

    // --- geography loading
    // With `anyVectorFormat` (Load Geography) the dialog also offers the other vector formats.
    mapcomponent::GeoDatasetPtr openGeoDataset(QString& folder, QString& name,
                                               bool anyVectorFormat = false);
    // Reads the named geodataset off the window thread, showing a progress window with Cancel
    // once the reading takes longer than a moment. `cancelled` tells a cancelled read from
    // a failed one (nullptr both).
    mapcomponent::GeoDatasetPtr readWithProgress(mapcomponent::DataConnection& connection,
                                                 const QString& name, bool& cancelled);
    void loadGeography(QString folder, QString name);
    void setUpGeography();

    // --- opening files and the recent list
    static QString geographyFileFilter();
    // Loads the geography of a file (any vector format; a shapefile's .dbf or .shx stands for
    // its .shp). `layer` names the layer of a file with several; empty asks when needed.
    void loadGeographyFile(const QString& path, const QString& layer = QString());
    void openRecent(int index);
    struct RecentEntry {
        QString path;
        QString layer;
    };
    QList<RecentEntry> recentGeographies() const;

    // --- keeping the result
    void exportPassingAreas();
    void saveMapImage();
    // The details grid's rows (the rows selected in it, or all), with the header row, as
    // tab-separated text on the clipboard.
    void copyDetailsRows();

    // --- the pass count shown on the map
    QString passCountText() const;
    void updatePassCount();

    // --- slider panel
    void buildSliders();
    void showFieldRanges();
    int createdRowCount() const { return int(MSSlider1.size()); }

    // --- dynamic query (its state and handlers are an object of their own)
    DynamicQuery& dynamicQuery() { return m_query; }
    const DynamicQuery& dynamicQuery() const { return m_query; }

    // --- colour-by
    void colorbyClick();

    // --- selection and the details grid
    void mapMouseDown(int button, int shift, double x, double y);
    void mapAfterLayerDraw(int index);
    void mapMouseMove(double x, double y);
    void plotSelected(std::optional<mapcomponent::Recordset> selectionSet);
    void fillDetailsGrid();
    // The name the map's tooltip gives a record of a layer called `layerName`.
    static QString tooltipText(const QString& layerName, const mapcomponent::Recordset& record);

    // --- data tables
    void menuLoadTableClick();
    void menuUnloadTablesClick();

    // --- backgrounds
    void menuLoadGeoBkgdClick();
    void menuRemoveGeoBkgdClick();
    // True while the query and base layers of a geography are at indexes 0 and 1.
    bool hasGeography() const;

    // --- navigation
    void zoomBy(double factor);
    // Zooms by `factor` keeping the map point under the pixel (x, y) where it is.
    void zoomAbout(double factor, double x, double y);
    void mapWheel(int delta, double x, double y);
    void fullViewClick();
    void mapRightButtonDown(int shift, double x, double y);

    // --- sessions, undo and redo (Sessions.cpp)
    // The query as the window holds it now, and putting one back: the filters are applied
    // once, nothing is read again from the disk.
    QueryState captureQueryState() const;
    // What could not be put back goes to `problems`, or else into a message.
    void applyQueryState(const QueryState& state, QStringList* problems = nullptr);
    // The whole window as a session: files, query as field values, plot axes, selection, view.
    SessionFile currentSession() const;
    // Writes the session; empty text, or what failed and why.
    QString writeSession(const QString& path) const;
    // Opens a session (the menu, the command line, a dropped file); what could not be put
    // back is said in one message.
    void openSession(const QString& path);
    void saveSessionClick();
    void openSessionClick();
    // A step of the query is complete (a drag released, Reset, ...): it becomes one undo step.
    void recordStep();
    void undoStep();
    void redoStep();
    int undoCount() const;
    int redoCount() const;
    // The step undo (redo) would take back (do again) changes the related tables.
    bool undoChangesTables() const;
    bool redoChangesTables() const;

    // --- layout
    void layoutPanes();
    void applySplit(int x, int y);
    void applyFullViewLayout();
    void showControlsClick();
    void controlPanelResized();
    void scrollPanel();
    void showAbout();
    void showHelp();
    void windowMouseMove(int x, int y);
    void windowMouseDown();
    void windowMouseUp(int x, int y);

    // Child controls, by the names the program uses.
    mapcomponent::Map* Map1 = nullptr;  // the map: query layer 0, base layer 1, backgrounds below
    QWidget* Picture1 = nullptr;        // slider panel
    std::vector<msslider::MSSlider*> MSSlider1;  // one range slider per field; 0 is the template
    std::vector<QLabel*> Label1;                 // each slider row's field name
    std::vector<QLabel*> Label2;                 // each slider row's range, "low - high"
    QScrollBar* VScroll1 = nullptr;              // scrolls the slider panel
    QPushButton* show_controls = nullptr;        // hides and shows the slider panel
    scatterplot::ScatterPlot* ScatterPlot1 = nullptr;  // the passing records over two fields
    DetailsGrid* details = nullptr;                    // the selected records' values
    QPlainTextEdit* cpyright = nullptr;   // the about text, where the details grid sits
    QWidget* Picture2 = nullptr;          // toolbar
    QPushButton* fullview = nullptr;      // "Full View": the whole geography
    QComboBox* colorby = nullptr;         // the field the map's areas are coloured by
    QWidget* Picture3 = nullptr;          // colour legend, shown while a field colours the map
    QWidget* Picture4 = nullptr;          // the legend's teal swatch: the low end of the ramp
    QWidget* Picture5 = nullptr;          // the legend's pale yellow swatch: the high end
    QLabel* Label4 = nullptr;             // the legend's lowest value
    QLabel* Label5 = nullptr;             // the legend's highest value
    QPushButton* reset = nullptr;         // "Reset": every slider back to its whole range
    QPushButton* zoom = nullptr;          // "Zoom In"
    QPushButton* zoomout = nullptr;       // "Zoom Out"
    LogoImage* Image2 = nullptr;          // the program's picture; a click shows the about text
    PassCountBadge* passCount = nullptr;  // "23 of 51" in a corner of the map
    QWidget* client = nullptr;            // the window's client area

    // Menu items.
    QAction* menuLoadGeo = nullptr;        // "Load Geography..."
    QAction* menuLoadTable = nullptr;      // "Load Data Table...": relates a table's fields
    QAction* menuUnloadTables = nullptr;   // "Unload Data Tables"
    QAction* menuLoadGeoBkgd = nullptr;    // "Load Geography Background..."
    QAction* menuRemoveGeoBkgd = nullptr;  // "Remove Geography Backgrounds"
    QMenu* scale = nullptr;                // "Change Slider Scale": linear or by rank
    QAction* lineardis = nullptr;          // the linear slider scale
    QAction* uniform = nullptr;            // the slider scale by rank (uniform distribution)
    QMenu* menuRecent = nullptr;           // the geographies opened lately
    QAction* menuExportPassing = nullptr;  // writes the passing areas to a file
    QAction* menuSaveMapImage = nullptr;   // writes the map's picture to a file
    QAction* menuSaveSession = nullptr;    // writes the whole question to a .veltan file
    QAction* menuOpenSession = nullptr;    // puts a saved question back
    QAction* menuUndo = nullptr;           // steps back through the query's states
    QAction* menuRedo = nullptr;           // ... and forth again
    QAction* menuExit = nullptr;           // "Exit"
    QAction* menuHelp = nullptr;           // "Help": the help text in a message box

    // State of a run.
    QString geographyName;    // the query layer's name; the base layer's is it followed by "1"
    QStringList fieldList;    // entry i belongs to slider row i (the list is addressed from 0 here)
    int16_t sliderCount = 0;  // slider rows set up by the build before
    int16_t rowSpacing = 0;   // pixels from one slider row to the next
    int16_t panelTop = 0;     // the slider panel's top as laid out, where scrolling starts
    std::optional<mapcomponent::Recordset> currentSelection;  // none, or the selected records
    int16_t multiSelect = 0;  // 1 while a Ctrl multi-selection is being built
    // The shapes of a Ctrl collection. A right press ends the collection but leaves it on
    // screen, so they stay until the next plain or plot selection replaces them.
    std::vector<mapcomponent::Shape> selectedShapes;
    // The map highlights the collected shapes rather than the current selection alone.
    bool collectionShown() const { return multiSelect == 1 || !selectedShapes.empty(); }
    int16_t gridHeaderDone = 0;  // the details grid's header row is written
    QString aboutText;           // the mouse hints and about lines
    QString helpText;            // shown by the Help menu
    // layout
    double toolbarHeight = 0;    // the toolbar's height: the top of the map and of the panel
    bool overHSplit = false;     // the pointer is over the border between map and plot
    bool overVSplit = false;     // the pointer is over the border left of the right column
    bool splitDragging = false;  // a border is being dragged

    Dialogs& dialogs() { return *m_dialogs; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class ClientArea;
    friend class DynamicQuery;
    void createControls();
    void createToolbar();
    void createSliderPanel();
    void createMenus();
    void connectSignals();
    void createKeepingItems(QMenu* menuFile);
    void createSessionItems(QMenu* menuFile);
    void connectSessionSignals();
    // The related tables as the session keeps them; a new geography starts a new history.
    void noteRelate(const mapcomponent::Table& table, const QString& geographyField,
                    const QString& tableField);
    void noteRelatesRemoved();
    void startHistory();
    void updateUndoItems();
    void createMenuKeys();
    void installGridCopy();
    void showGeography(const mapcomponent::GeoDatasetPtr& dataset, const QString& name);
    mapcomponent::GeoDatasetPtr openVectorGeography(const QString& path, QString layer,
                                                    QString& folder, QString& name);
    void rememberRecent(const mapcomponent::GeoDatasetPtr& dataset);
    void rebuildRecentMenu();
    void connectSliderRow(int row);
    void showNothingToFilter();
    void fitNothingToFilter();
    bool createSliderRow(int row);
    void rebindSelection();
    void relateTable(mapcomponent::Table& table, const QString& geographyField,
                     const QString& tableField);
    void setBusy(bool busy);
    void finishMapSelection(const mapcomponent::Rectangle& tracked, bool ctrl);
    mapcomponent::Recordset searchUnder(const mapcomponent::Rectangle& tracked) const;
    void redrawForSelection();
    void endMultiSelection();
    // Runs a handler body and turns a failure into a message, so no exception leaves a slot.
    template <typename F>
    void guarded(F&& body) {
        try {
            body();
        } catch (const std::exception& error) {
            reportFailure(error);
        }
    }
    void reportFailure(const std::exception& error);
    mapcomponent::MapLayerPtr queryLayer() const;
    void setNameLabel(int row, const QString& text);
    void setRangeLabel(int row, const QString& text);
    void fitRowLabels();
    void setPanelSize(int width, int height);

    MainWindowOptions m_options;
    PassCounter m_passCounter;
    std::unique_ptr<Dialogs> m_ownDialogs;
    Dialogs* m_dialogs = nullptr;
    int m_wheelDelta = 0;  // wheel turns not yet worth a whole notch
    DynamicQuery m_query{*this};
    SessionKeeping m_keeping;
};

}  // namespace veltan
