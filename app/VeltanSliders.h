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
#include <utility>
#include <vector>

#include "ColourClasses.h"
#include "Dialogs.h"
#include "DynamicQuery.h"
#include "Map.h"
#include "PassCount.h"
#include "Recordset.h"
#include "Session.h"
#include "Stamp.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;

namespace mapcomponent {
class Crossfilter;
class ExpressionEngine;
}  // namespace mapcomponent
namespace msslider {
class MSSlider;
}
namespace scatterplot {
class ScatterPlot;
}

namespace veltan {

class ClientArea;
class DetailsGrid;
struct ColourClassRow;
struct ColourClassState;
struct DistributionState;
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
    // The query's part of each field that takes part, in words; other kinds of condition add
    // their phrases here.
    QList<QueryPhrase> queryPhrases() const;
    // The title, legend, query, count, data files and date a shared map carries.
    MapStamp mapStamp();
    // The same as lines of text, for files of data.
    QString queryNote();
    // Writes the map's picture as the options say (PNG, SVG or PDF by the suffix), whole or
    // not at all; empty, or what failed and why.
    QString writeMapPicture(const QString& path, const ImageOptions& options);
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

    // --- filters on text fields (TextFilterDialog.cpp)
    // Opens (or brings up) the dialog of ticked values, on `field` when given.
    void openTextFilterDialog(const QString& field = QString());
    // One line per text filter in use below the slider rows; none while no filter is in use.
    void showTextFilterLines();

    // --- typed bounds (TypedBoundsDialog.cpp)
    // Opens the dialog that takes typed bounds for the ranges of slider row `row`.
    void typeBounds(int row);

    // --- colour-by
    void colorbyClick();

    // --- the distribution behind each slider, and colour classes (Distributions.cpp)
    bool distributionsShown() const;
    void setDistributionsShown(bool shown);
    // The histograms the panel shows; nullptr while hidden or nothing is loaded.
    const mapcomponent::Crossfilter* distributions() const;
    mapcomponent::ClassMethod colourClassMethod() const;
    void setColourClassMethod(mapcomponent::ClassMethod method);
    mapcomponent::Palette colourPalette() const;
    void setColourPalette(mapcomponent::Palette palette);
    // The classes the map's class legend lists; empty while colour-by colours as it always
    // did (or not at all).
    const std::vector<ColourClassRow>& colourClassRows() const;
    // The layer filters changed: the histograms and the class counts follow.
    void followQuery();
    // Row `row`'s condition now uses these (lo, hi) bounds, one pair per range, as read back
    // from the filter's text.
    void noteRowBounds(int row, std::vector<std::pair<double, double>> bounds);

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
    // The tables related now, as the files a user knows them by, oldest first.
    QStringList relatedSources;

    // --- computed fields: number fields made from an expression, with rows after the others
    QList<mapcomponent::ComputedField> computedFields() const;
    // Why this name and expression cannot make a computed field now (for a bad expression
    // "At position N: reason."); empty when they can.
    QString computedFieldProblem(const QString& name, const QString& expression) const;
    // Adds the field and its slider row after the others; every other row keeps its ranges.
    // False with the reason in `error`, and nothing changed, when it cannot.
    bool addComputedField(const QString& name, const QString& expression, QString* error = nullptr);
    // False with the reason when there is no such computed field or another one uses it.
    bool removeComputedField(const QString& name, QString* error = nullptr);
    void newComputedFieldClick();
    void removeComputedFieldClick();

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
    // The step undo (redo) would take back (do again) changes the related tables or the
    // computed fields, so the layers' tables are made again.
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
    QAction* menuLoadGeo = nullptr;              // "Load Geography..."
    QAction* menuLoadTable = nullptr;            // "Load Data Table...": relates a table's fields
    QAction* menuUnloadTables = nullptr;         // "Unload Data Tables"
    QAction* menuLoadGeoBkgd = nullptr;          // "Load Geography Background..."
    QAction* menuRemoveGeoBkgd = nullptr;        // "Remove Geography Backgrounds"
    QMenu* scale = nullptr;                      // "Change Slider Scale": linear or by rank
    QAction* lineardis = nullptr;                // the linear slider scale
    QAction* uniform = nullptr;                  // the slider scale by rank (uniform distribution)
    QMenu* menuRecent = nullptr;                 // the geographies opened lately
    QAction* menuExportPassing = nullptr;        // writes the passing areas to a file
    QAction* menuSaveMapImage = nullptr;         // writes the map's picture to a file
    QAction* menuNewComputedField = nullptr;     // "New Computed Field..."
    QAction* menuRemoveComputedField = nullptr;  // "Remove Computed Field..."
    QAction* menuFilterText = nullptr;   // "Filter by Text Field...": ticks values of a text field
    QAction* menuSaveSession = nullptr;  // writes the whole question to a .veltan file
    QAction* menuOpenSession = nullptr;  // puts a saved question back
    QAction* menuUndo = nullptr;         // steps back through the query's states
    QAction* menuRedo = nullptr;         // ... and forth again
    QAction* menuExit = nullptr;         // "Exit"
    QAction* menuHelp = nullptr;         // "Help": the help text in a message box

    // Menu items of the distributions and colour classes.
    QAction* menuShowDistributions = nullptr;  // a histogram behind each slider
    QMenu* menuColourClasses = nullptr;        // colour-by's class method
    QMenu* menuPalette = nullptr;              // colour-by's colours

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
    void createComputedFieldItems(QMenu* menuFile);
    // The computed fields `fields` on both layers of the geography. Returns the message that
    // tells the ones that cannot be made there and why (`occasion` first), or an empty text.
    QString putComputedFields(const QList<mapcomponent::ComputedField>& fields,
                              const QString& occasion);
    void tellDroppedComputedFields(const QString& occasion);
    void afterComputedFieldsChanged();
    void createTextFilterItems(QMenu* menuFile);
    void connectTypedBounds(int row);
    // After the rows are rebuilt: filters on fields that went are dropped with a message.
    void keepTextFiltersAfterRebuild();
    void createDistributionItems(QMenu* menuFile);
    void followDistributions();
    // Whether the fields' sorted orders are made, or few enough rows are left to sort that
    // making them now does not keep the user waiting.
    static bool sortedOrdersAtHand(mapcomponent::ExpressionEngine& engine,
                                   const std::vector<int>& columns);
    // followDistributions() again a little later, once.
    void followDistributionsLater();
    static constexpr int kDistributionRetryMs = 150;
    void placeMissingNote(int row);
    // Sets a class method's breaks and a palette's colours on colour-by's renderer when one
    // is chosen; false leaves the renderer as colour-by made it.
    bool applyColourClasses(mapcomponent::ClassBreaksRenderer& renderer, const QString& field);
    void hideColourClasses();
    void followColourClasses();
    void createSessionItems(QMenu* menuFile);
    void connectSessionSignals();
    // The related tables as the session keeps them; a new geography starts a new history.
    void noteRelate(const mapcomponent::Table& table, const QString& geographyField,
                    const QString& tableField, bool keysAlike = false);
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
    // False (and told) when the relate could not be made; nothing has changed then.
    // `keysAlike`: the table's keys were rewritten to match keys written alike.
    bool relateTable(mapcomponent::Table& table, const QString& geographyField,
                     const QString& tableField, bool keysAlike = false);
    // The join report after a relate of `table`, and the relate again on keys written alike
    // when the user takes that offer.
    void reportRelate(mapcomponent::Table& table, const QString& geographyField,
                      const QString& tableField);
    void setBusy(bool busy);
    ImageOptions proposedImageOptions() const;
    void rememberImageOptions(const ImageOptions& options);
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
    std::shared_ptr<DistributionState> m_distributions;
    std::shared_ptr<ColourClassState> m_colourClasses;
    SessionKeeping m_keeping;
};

}  // namespace veltan
