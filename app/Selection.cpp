// Selection on the map and in the plot, its blue highlight, the details grid and the map's
// tooltip. Map, plot and grid always show the same selected features.
#include <QApplication>
#include <QPlainTextEdit>

#include "DetailsGrid.h"
#include "ScatterPlot.h"
#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

namespace {

constexpr Colour kHighlightColour = 0x00FF0000;  // pure blue
constexpr int kHighlightStyle = 10;
// Areas smaller than a pixel at full view cannot be hit exactly; a click this close still
// takes the nearest one.
constexpr int kHitTolerancePixels = 3;
constexpr int kNoField = -1;

Recordset recordsOf(const MapLayer& layer, std::vector<uint32_t> rows) {
    return Recordset(layer.data(), std::make_shared<RowList>(std::move(rows)));
}

void appendShapes(Recordset records, std::vector<Shape>& shapes) {
    const GeoDatasetPtr& dataset = records.data() ? records.data()->dataset : nullptr;
    for (uint32_t row : records.rows())
        shapes.emplace_back(dataset, row);
}

// The field that names a feature: NAME, else the first text field whose name holds NAME,
// else the first text field, else the first field after the geometry.
int namingField(const Recordset& record) {
    int firstText = kNoField, holdingName = kNoField;
    for (int f = 1; f < record.fieldCount(); ++f) {
        const Field field = record.Fields(f);
        const QString name = field.Name();
        if (name.compare(QLatin1String("NAME"), Qt::CaseInsensitive) == 0)
            return f;
        if (field.Type() != TypeText)
            continue;
        if (firstText == kNoField)
            firstText = f;
        if (holdingName == kNoField && name.contains(QLatin1String("NAME"), Qt::CaseInsensitive))
            holdingName = f;
    }
    if (holdingName != kNoField)
        return holdingName;
    if (firstText != kNoField)
        return firstText;
    return record.fieldCount() > 1 ? 1 : kNoField;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Map mouse

void VeltanSliders::mapMouseDown(int button, int shift, double x, double y) {
    // A plain left press replaces the selection and any collection. A collection a right
    // press ended stays on screen through zooming and panning, and a Ctrl press goes on from
    // it; after a plain selection there is none, and a Ctrl press starts one.
    if (button == 1 && shift != 2)
        selectedShapes.clear();
    if (Map1->layerCount() == 0)
        return;
    if (button == 2) {
        endMultiSelection();
        mapRightButtonDown(shift, x, y);
        return;
    }
    if (button != 1)
        return;
    const bool ctrl = shift == 2;
    if (!ctrl)
        multiSelect = 0;
    Map1->TrackRectangle([this, ctrl](const Rectangle& tracked) {
        guarded([&] { finishMapSelection(tracked, ctrl); });
    });
}

void VeltanSliders::finishMapSelection(const Rectangle& tracked, bool ctrl) {
    if (ctrl && currentSelection)
        appendShapes(*currentSelection, selectedShapes);
    currentSelection = searchUnder(tracked);
    if (ctrl) {
        multiSelect = 1;
        appendShapes(*currentSelection, selectedShapes);
    }
    redrawForSelection();
    int plotCtrl = multiSelect;
    ScatterPlot1->DoSelect(&*currentSelection, plotCtrl);
    fillDetailsGrid();
}

Recordset VeltanSliders::searchUnder(const Rectangle& tracked) const {
    const MapLayerPtr layer = Map1->layer(0);
    if (!layer)
        return {};
    Recordset found = layer->SearchShape(tracked, 6, QString());
    const Rectangle view = Map1->extent();
    if (found.count() > 0 || Map1->width() < 1 || view.isEmpty())
        return found;
    // A click (or a drag of a pixel or two) that hits no area: the nearest passing area within
    // a few pixels, so that areas too small to hit at this scale can still be picked.
    const double pixel = view.width() / Map1->width();
    const double reach = kHitTolerancePixels * pixel;
    if (tracked.width() > reach || tracked.height() > reach)
        return found;
    const Point at = tracked.centre();
    const auto& dataset = *layer->GeoDataset();
    // Only a point that no area contains looks for a neighbour: a click on a failing area
    // selects nothing, however close a passing one lies.
    for (uint32_t feature : dataset.featuresNear({at.x, at.y, at.x, at.y})) {
        if (dataset.geometry.featureContains(feature, at))
            return found;
    }
    const Rectangle near{at.x - reach, at.y + reach, at.x + reach, at.y - reach};
    // The record set owns its row list: keep it alive while its rows are walked.
    const Recordset nearby = layer->SearchShape(near, 6, QString());
    const std::vector<uint32_t>& candidates = nearby.rows();
    const Geometry& geometry = dataset.geometry;
    for (int step = 1; step <= kHitTolerancePixels; ++step) {
        for (uint32_t feature : candidates) {
            if (geometry.featureContains(feature, at, step * pixel))
                return recordsOf(*layer, {feature});
        }
    }
    return found;
}

void VeltanSliders::redrawForSelection() {
    if (m_query.queryChanged) {
        Map1->redrawFromLayer(1);
        m_query.queryChanged = false;
    } else {
        Map1->redrawFromLayer(0);
    }
}

// The right button ends a multi-selection: the next Ctrl press no longer adds to it by
// itself. Navigation changes no selection, so map, plot and grid keep showing the collection.
void VeltanSliders::endMultiSelection() {
    multiSelect = 0;
}

void VeltanSliders::mapAfterLayerDraw(int index) {
    if (index != 0)
        return;
    if (currentSelection) {
        Symbol highlight;
        highlight.colour = kHighlightColour;
        highlight.outline = false;
        highlight.kind = 2;
        highlight.style = kHighlightStyle;
        if (collectionShown())
            Map1->drawShapes(selectedShapes, highlight);
        else
            Map1->drawRecordset(*currentSelection, highlight);
    }
    setBusy(false);
}

void VeltanSliders::mapMouseMove(double x, double y) {
    setBusy(false);
    const MapLayerPtr query = Map1->layer(0);
    if (!query)
        return;
    // Over a map where nothing passes the query, the base layer names the features.
    MapLayerPtr searched = query;
    if (query->Records().count() == 0) {
        searched = Map1->layer(1);
        if (!searched || searched->Records().count() == 0)
            return;
    }
    const Point at = Map1->toMapPoint(x, y);
    const Recordset under = searched->SearchShape({at.x, at.y, at.x, at.y}, 6, QString());
    const Geometry& geometry = searched->GeoDataset()->geometry;
    for (uint32_t feature : under.rows()) {
        if (geometry.featureContains(feature, at)) {
            Map1->setToolTipText(tooltipText(query->Name, recordsOf(*searched, {feature})));
            return;
        }
    }
    Map1->setToolTipText(QString());
}

QString VeltanSliders::tooltipText(const QString& layerName, const Recordset& record) {
    const QString stateField = QStringLiteral("STATE_NAME");
    const bool hasState = record.hasField(stateField);
    if (layerName == QLatin1String("states") && hasState)
        return record.Fields(stateField).ValueAsString();
    const int nameField = namingField(record);
    if (nameField == kNoField)
        return {};
    const Field name = record.Fields(nameField);
    if (!hasState || name.Name().compare(stateField, Qt::CaseInsensitive) == 0)
        return name.ValueAsString();
    // A feature without a state value is named alone rather than with an empty "()".
    const QString state = record.Fields(stateField).ValueAsString();
    return state.isEmpty() ? name.ValueAsString()
                           : name.ValueAsString() + QLatin1Char('(') + state + QLatin1Char(')');
}

// ---------------------------------------------------------------------------------------------
// Plot selection

void VeltanSliders::plotSelected(std::optional<Recordset> selectionSet) {
    setBusy(true);
    currentSelection = std::move(selectionSet);
    // A selection made in the plot replaces a multi-selection on the map as well: the map then
    // highlights exactly the plot's records, and the grid lists exactly them.
    multiSelect = 0;
    selectedShapes.clear();
    if (m_query.queryChanged) {
        Map1->redrawFromLayer(1);
        m_query.queryChanged = false;
    } else {
        Map1->redrawFromLayer(0);
        details->hide();
        cpyright->show();
    }
    fillDetailsGrid();
    setBusy(false);
}

// ---------------------------------------------------------------------------------------------
// Details grid

void VeltanSliders::fillDetailsGrid() {
    DetailsGridModel& grid = details->grid();
    if (!currentSelection || currentSelection->count() == 0) {
        details->hide();
        cpyright->show();
        // A replaced selection leaves no rows behind for a later Ctrl selection to append to;
        // a Ctrl selection of nothing keeps the collected rows.
        if (multiSelect == 0)
            grid.setRows(std::min(grid.rows(), 2));
        return;
    }
    cpyright->hide();
    details->show();
    const Recordset& records = *currentSelection;
    const int fields = records.fieldCount();
    grid.setCols(fields + 1);
    // The names follow the selection's fields on every fill: after another geography or a
    // related table the columns would otherwise carry the old names.
    QStringList names;
    for (int f = 0; f < fields; ++f)
        names << records.Fields(f).Name();
    grid.setHeader(names);
    gridHeaderDone = 1;
    int count = records.count();
    try {
        count = records.CalculateStatistics(QStringLiteral("FeatureId")).count;
    } catch (const std::exception&) {
        // A table field called FeatureId that holds text: the records are counted directly.
    }
    // Appended records go below the header even when the grid held nothing yet.
    const int first = multiSelect == 1 ? std::max(grid.rows(), 2) : 2;
    grid.setRows(first + count);
    details->setColumnWidth(0, 12);
    details->setRowHeight(0, 8);
    if (multiSelect == 1 && selectedShapes.empty())
        return;
    grid.writeRecords(first, records);
    details->scrollTo(grid.index(multiSelect == 1 ? first : 0, 0));
}

}  // namespace veltan
