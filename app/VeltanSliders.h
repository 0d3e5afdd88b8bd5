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
#include "Map.h"
#include "PassCount.h"
#include "Recordset.h"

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

    // --- dynamic query
    void focusHandling(int row);
    void scrollHandling(int row);
    // A slider's ranges changed without a movement (a range added, removed or merged, or the
    // end of a drag): the query follows as it does for a movement.
    void sliderChanged(int row);
    double upperValueAt(mapcomponent::Recordset& records, int row);
    double lowerValueAt(mapcomponent::Recordset& records, int row);
    void bringLayerToTop(const QString& name);
    void resetAction();
    void resetSliders();
    void chooseLinear();
    void chooseUniform();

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
    mapcomponent::Map* Map1 = nullptr;
    QWidget* Picture1 = nullptr;  // slider panel
    std::vector<msslider::MSSlider*> MSSlider1;
    std::vector<QLabel*> Label1;
    std::vector<QLabel*> Label2;
    QScrollBar* VScroll1 = nullptr;
    QPushButton* show_controls = nullptr;
    scatterplot::ScatterPlot* ScatterPlot1 = nullptr;
    DetailsGrid* details = nullptr;
    QPlainTextEdit* cpyright = nullptr;
    QWidget* Picture2 = nullptr;  // toolbar
    QPushButton* fullview = nullptr;
    QComboBox* colorby = nullptr;
    QWidget* Picture3 = nullptr;  // colour legend
    QWidget* Picture4 = nullptr;
    QWidget* Picture5 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QPushButton* reset = nullptr;
    QPushButton* zoom = nullptr;
    QPushButton* zoomout = nullptr;
    LogoImage* Image2 = nullptr;
    PassCountBadge* passCount = nullptr;  // "23 of 51" in a corner of the map
    QWidget* client = nullptr;            // the window's client area

    QAction* menuLoadGeo = nullptr;
    QAction* menuLoadTable = nullptr;
    QAction* menuUnloadTables = nullptr;
    QAction* menuLoadGeoBkgd = nullptr;
    QAction* menuRemoveGeoBkgd = nullptr;
    QMenu* scale = nullptr;
    QAction* lineardis = nullptr;
    QAction* uniform = nullptr;
    QMenu* menuRecent = nullptr;
    QAction* menuExportPassing = nullptr;
    QAction* menuSaveMapImage = nullptr;
    QAction* menuExit = nullptr;
    QAction* menuHelp = nullptr;

    // State of a run.
    QString geographyName;
    QStringList fieldList;  // entry i belongs to slider row i (the list is addressed from 0 here)
    int16_t sliderCount = 0;
    int16_t rowSpacing = 0;
    int16_t panelTop = 0;
    bool linearScale = true;
    bool uniformPending = false;
    double upperValue = 0, lowerValue = 0;
    double shownUpper = 0;
    int32_t shownLower = 0;
    double prevUpper = 0, prevLower = 0;
    QString otherInside;
    QString otherOutside;
    mapcomponent::Recordset focusRecords;
    int focusRow = -1;  // the row whose focus handling made the stored conditions; -1: none
    int32_t scrollCount = 0, plottedCount = 0;
    bool queryChanged = false;
    std::optional<mapcomponent::Recordset> currentSelection;
    int16_t multiSelect = 0;
    std::vector<mapcomponent::Shape> selectedShapes;
    int16_t gridHeaderDone = 0;
    QString aboutText;
    QString helpText;
    // layout
    double toolbarHeight = 0;
    bool overHSplit = false;
    bool overVSplit = false;
    bool splitDragging = false;

    Dialogs& dialogs() { return *m_dialogs; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class ClientArea;
    void createControls();
    void createToolbar();
    void createSliderPanel();
    void createMenus();
    void connectSignals();
    void createKeepingItems(QMenu* menuFile);
    void createMenuKeys();
    void installGridCopy();
    void showGeography(const mapcomponent::GeoDatasetPtr& dataset, const QString& name);
    mapcomponent::GeoDatasetPtr openVectorGeography(const QString& path, QString layer,
                                                    QString& folder, QString& name);
    void rememberRecent(const mapcomponent::GeoDatasetPtr& dataset);
    void rebuildRecentMenu();
    void connectSliderRow(int row);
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
    struct RowTerms {
        QString inside;
        QString outside;
    };
    QString insideTerm(const QString& field, double hi, double lo) const;
    QString outsideTerm(const QString& field, double hi, double lo) const;
    double valueAt(mapcomponent::Recordset& records, int row, int side, int range = 1);
    double boundAbove(int row, double upper, const mapcomponent::Recordset& records);
    double boundBelow(int row, double fallback, const mapcomponent::Recordset& records);
    RowTerms rowTerms(mapcomponent::Recordset& records, int row, double lowAtMin, double firstHi,
                      double firstLo);
    QString rangeLabelText(mapcomponent::Recordset& records, int row);
    void setFilters(const RowTerms& own, bool ownTakesPart);
    void applyLayerFilters(const QString& inside, const QString& outside);
    void requery(int row);
    void forgetQueryState();
    void setNameLabel(int row, const QString& text);
    void setRangeLabel(int row, const QString& text);
    void fitRowLabels();
    void setPanelSize(int width, int height);

    MainWindowOptions m_options;
    PassCounter m_passCounter;
    std::unique_ptr<Dialogs> m_ownDialogs;
    Dialogs* m_dialogs = nullptr;
    int m_wheelDelta = 0;  // wheel turns not yet worth a whole notch
};

}  // namespace veltan
