// Opening a geography and putting it on the map as the query and base layers.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <chrono>
#include <future>

#include "DataConnection.h"
#include "DetailsGrid.h"
#include "LoadProgress.h"
#include "LoadingWindow.h"
#include "ScatterPlot.h"
#include "VectorLoader.h"
#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

namespace {
const QString kShapefileFilter = QStringLiteral("ESRI Shapefiles (*.shp)|*.shp");
constexpr Colour baseColour = 0x00404040;
constexpr Colour queryColour = 0x000080FF;

MapLayerPtr makeGeographyLayer(const GeoDatasetPtr& dataset, const QString& name, Colour colour) {
    auto layer = std::make_shared<MapLayer>(dataset);
    layer->Name = name;
    layer->symbol.colour = colour;
    layer->symbol.kind = 2;
    return layer;
}
}  // namespace

GeoDatasetPtr VeltanSliders::openGeoDataset(QString& folder, QString& name, bool anyVectorFormat) {
    if (name.isEmpty()) {
        const QString path = m_dialogs->openFile(
            anyVectorFormat ? geographyFileFilter() : kShapefileFilter, QString());
        if (path.isEmpty())
            return nullptr;
        if (!isShapefilePath(path))
            return openVectorGeography(path, QString(), folder, name);
        const QFileInfo file(path);
        // Without at least one character before the extension there is no name to open.
        if (file.fileName().size() <= 4) {
            m_dialogs->message(QStringLiteral("Not a shapefile name: ") + path, programTitle());
            return nullptr;
        }
        folder = QDir::toNativeSeparators(file.absolutePath());
        name = file.fileName().chopped(4);
    }
    DataConnection connection;
    connection.Database = folder;
    if (connection.Connect()) {
        bool cancelled = false;
        if (GeoDatasetPtr dataset = readWithProgress(connection, name, cancelled))
            return dataset;
        if (cancelled)
            return nullptr;  // as if the dialog had been cancelled: nothing changes
        QString text = QStringLiteral("Failed to open GeoDataset  ") + name;
        // A file that is there but cannot be read deserves the reason, so the user can mend it.
        const bool fileIsThere =
            !QDir(folder).entryList({name + QStringLiteral(".shp")}, QDir::Files).isEmpty();
        if (fileIsThere && !connection.lastError().isEmpty())
            text += QStringLiteral("\n\n") + connection.lastError();
        m_dialogs->message(text, programTitle());
    } else {
        m_dialogs->message(QStringLiteral("Failed to connect to GeoDataset Dir  ") + folder,
                           programTitle());
    }
    return nullptr;
}

GeoDatasetPtr VeltanSliders::readWithProgress(DataConnection& connection, const QString& name,
                                              bool& cancelled) {
    // The reading runs on a thread of its own so that the screen keeps repainting; a read
    // that takes longer than a moment shows its progress, with Cancel, in a window of its
    // own over the main window. The main window stays as it is until the read has
    // succeeded: showing it again would put its sliders back to their full ranges, and a
    // cancelled load must leave them as they were.
    auto progress = std::make_shared<LoadProgress>();
    auto reading = std::async(std::launch::async, [&connection, name, progress] {
        const LoadProgress::Scope scope(progress.get());
        return connection.FindGeoDataset(name);
    });
    setBusy(true);
    const auto finished = [&reading](std::chrono::milliseconds wait) {
        return reading.wait_for(wait) == std::future_status::ready;
    };
    const bool userCancelled =
        waitShowingProgress(name + QStringLiteral(".shp"), isVisible() ? this : nullptr,
                            m_options.progressDelayMs, *progress, true, finished);
    GeoDatasetPtr dataset;
    try {
        dataset = reading.get();
    } catch (const LoadCancelled&) {
    }
    setBusy(false);
    // A cancelled load is dropped even when the reading finished meanwhile.
    cancelled = userCancelled;
    return cancelled ? nullptr : dataset;
}

void VeltanSliders::loadGeography(QString folder, QString name) {
    const GeoDatasetPtr dataset = openGeoDataset(folder, name, true);
    if (!dataset)
        return;
    showGeography(dataset, name);
}

void VeltanSliders::showGeography(const GeoDatasetPtr& dataset, const QString& name) {
    // Some window systems place a window shown again anew: it comes back where it was.
    const QRect placed = geometry();
    const bool wasVisible = isVisible();
    // Computed fields go along to a geography that has the fields they read.
    const QList<ComputedField> computed = computedFields();
    hide();
    setBusy(true);
    // Only the old geography's two layers go; backgrounds stay, also when no geography was
    // loaded before them.
    if (hasGeography()) {
        Map1->removeLayer(0);
        Map1->removeLayer(0);
    }
    // Backgrounds keep the map where it was; the user asked to see this geography.
    const bool amongBackgrounds = Map1->layerCount() > 0;
    auto base = makeGeographyLayer(dataset, dataset->name + QLatin1Char('1'), baseColour);
    auto query = makeGeographyLayer(dataset, dataset->name, queryColour);
    if (!Map1->addLayer(base) || !Map1->addLayer(query)) {
        // A geography that cannot be shown in the map's coordinate system leaves no half
        // geography behind.
        if (Map1->layer(base->Name) == base)
            Map1->removeLayer(0);
        setBusy(false);
        show();
        if (wasVisible)
            setGeometry(placed);
        m_dialogs->message(QStringLiteral("Failed to open GeoDataset  ") + name, programTitle());
        return;
    }
    base->Visible = true;
    query->Visible = true;
    if (amongBackgrounds)
        Map1->setExtent(Map1->layerExtent(0));
    geographyName = query->Name;
    setWindowTitle(QStringLiteral("Veltan - ") + geographyName);
    details->hide();
    cpyright->show();
    currentSelection.reset();
    // A new geography starts a new collection: shapes and rows of the old one cannot be
    // highlighted on this map.
    multiSelect = 0;
    selectedShapes.clear();
    fillDetailsGrid();
    menuLoadTable->setEnabled(true);
    menuUnloadTables->setEnabled(false);
    const QString computedDropped = putComputedFields(
        computed, QStringLiteral("These computed fields were not made for %1:").arg(name));
    relatedSources.clear();
    m_keeping.relates.clear();
    setUpGeography();
    show();
    if (wasVisible)
        setGeometry(placed);
    Map1->Refresh();
    // A press on a slider wants its field's range (and, on the uniform scale, its sorted
    // order): they are made in the background, but only once the map is on screen, so that
    // the first map waits for nothing else.
    QTimer::singleShot(0, this, [engine = std::weak_ptr(query->data()->engine)] {
        if (const auto held = engine.lock())
            held->prepareInBackground();
    });
    setBusy(false);
    // A new geography starts a new history.
    startHistory();
    // How the file was read when it was not read as it says (an unusable code page).
    if (!dataset->warnings.isEmpty())
        m_dialogs->message(dataset->warnings.join(QLatin1Char('\n')), programTitle());
    if (!computedDropped.isEmpty())
        m_dialogs->message(computedDropped, programTitle());
    rememberRecent(dataset);
}

void VeltanSliders::setUpGeography() {
    // The colour-by handling below ends with the focus handling; it must not run with the old
    // rows' fields and ranges, so the new geography starts unfiltered.
    m_query.forgetQueryState();
    const MapLayerPtr layer = Map1->layer(0);
    // The list sorts itself; the leading blank keeps " No Color" first.
    QStringList entries;
    const Recordset records = layer ? layer->Records() : Recordset();
    for (int f = 0; layer && f < records.fieldCount(); ++f) {
        const Field field = records.Fields(f);
        if (isNumericType(field.Type()))
            entries << field.Name();
    }
    entries << QStringLiteral(" No Color");
    entries.sort(Qt::CaseInsensitive);
    {
        const QSignalBlocker block(colorby);
        colorby->clear();
        colorby->addItems(entries);
        colorby->setCurrentIndex(0);
    }
    colorbyClick();
    Picture3->hide();
    buildSliders();
    keepTextFiltersAfterRebuild();
    // New rows start at their first one: the panel may still be scrolled for the old rows.
    VScroll1->setValue(0);
    scrollPanel();
    // The plot takes the records as they are now, unfiltered like the map: a filter that was
    // on when the fields changed (a table related) went with the rebuilt rows.
    if (layer)
        guarded([&] {
            ScatterPlot1->LoadData(layer, layer->Records(), QString(), QString(), QString());
        });
}

}  // namespace veltan
