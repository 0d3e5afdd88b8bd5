// Keeping the question: the window's query as a state that undo steps through, and the
// whole window as a session file that puts it back.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <cmath>

#include "DataConnection.h"
#include "MSSlider.h"
#include "ScatterPlot.h"
#include "VectorLoader.h"
#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

namespace {

const QString kSessionFilter = QStringLiteral("Veltan session (*.veltan)|*.veltan");
// The leading space is part of the text: applyQueryState looks this entry up in the colour list by
// its exact words.
const QString kNoColour = QStringLiteral(" No Color");

// Every feature ascending by a field, whatever the layer's filter: what the sliders' bounds
// are measured over (the focus handling clears the filters before it sorts, too).
Recordset sortedAll(const MapLayer& layer, const QString& field) {
    const int column = layer.data()->attributes->fieldIndex(field);
    // A field the geography does not have gives an empty set rather than an error.
    if (column < 0)
        return Recordset();
    return Recordset(layer.data(),
                     std::make_shared<RowList>(layer.data()->engine->sortedRows(column)));
}

QString listed(const QStringList& lines) {
    QStringList out;
    for (const QString& line : lines)
        out << QStringLiteral("- ") + line;
    return out.join(QLatin1Char('\n'));
}

}  // namespace

namespace {
QList<QPair<double, double>> asTyped(const std::vector<std::pair<double, double>>& ranges) {
    QList<QPair<double, double>> out;
    for (const auto& [lo, hi] : ranges)
        out.append({lo, hi});
    return out;
}
}  // namespace

// ---- menu items and the signals that end a step

void VeltanSliders::createSessionItems(QMenu* menuFile) {
    // The object names given here let the items be found by name, whatever their captions say.
    menuFile->addSeparator()->setObjectName(QStringLiteral("menusepSession"));
    auto item = [&](const char* name, const QString& caption) {
        QAction* action = menuFile->addAction(caption);
        action->setObjectName(QLatin1String(name));
        return action;
    };
    menuSaveSession = item("menuSaveSession", QStringLiteral("Save Session..."));
    menuOpenSession = item("menuOpenSession", QStringLiteral("Open Session..."));
    menuUndo = item("menuUndo", QStringLiteral("Undo"));
    menuUndo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    menuRedo = item("menuRedo", QStringLiteral("Redo"));
    menuRedo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    // The window's own keys: a focused slider or grid must not swallow them.
    for (QAction* action : {menuUndo, menuRedo}) {
        action->setShortcutContext(Qt::WindowShortcut);
        // The action is added to the window besides the menu, so that its window-wide shortcut is
        // tied to the window itself.
        addAction(action);
    }
    connect(menuSaveSession, &QAction::triggered, this,
            [this] { guarded([this] { saveSessionClick(); }); });
    connect(menuOpenSession, &QAction::triggered, this,
            [this] { guarded([this] { openSessionClick(); }); });
    connect(menuUndo, &QAction::triggered, this, [this] { guarded([this] { undoStep(); }); });
    connect(menuRedo, &QAction::triggered, this, [this] { guarded([this] { redoStep(); }); });
    updateUndoItems();
}

// After the handlers of these controls have run (they were connected before), their change
// is one step.
void VeltanSliders::connectSessionSignals() {
    // Qt calls slots in the order they were connected. Were this called before the controls' own
    // handlers are connected, recordStep would compare the state from before the change and find
    // nothing new.
    const auto step = [this] { guarded([this] { recordStep(); }); };
    connect(reset, &QPushButton::clicked, this, step);
    connect(lineardis, &QAction::triggered, this, step);
    connect(uniform, &QAction::triggered, this, step);
    // These signals come from the user's own act. setChecked and setCurrentIndex do not send them,
    // so applyQueryState can move the same controls without making a step.
    connect(colorby, &QComboBox::activated, this, step);
}

// ---- the query state

QueryState VeltanSliders::captureQueryState() const {
    // The state is read from the live window rather than from the history, so it also holds
    // changes that no step has recorded yet. recordStep, startHistory and currentSession all build
    // on it.
    QueryState state;
    state.linearScale = m_query.linearScale;
    state.relates = m_keeping.relates;
    for (const ComputedField& field : computedFields())
        state.computedFields.emplace_back(field.name, field.expression);
    const QMap<QString, QStringList> texts = m_query.textFilters();
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        state.textFilters[it.key()] = it.value();
    // Rows pair the field list with the sliders by position, so the loop ends with the shorter of
    // the two.
    for (int row = 0; row < int(fieldList.size()) && row < int(MSSlider1.size()); ++row) {
        const msslider::MSSlider* slider = MSSlider1[size_t(row)];
        SliderState s{fieldList[row], slider->Touched(), {}, {}};
        // Sliders count from 1, and side 1 is the low thumb, side 2 the high one. At least the
        // first slider is asked for, and the catch supplies a full range, so positions holds at
        // least one entry for each row.
        try {
            for (int r = 1; r <= std::max(1, slider->NumSliders()); ++r)
                s.positions.emplace_back(slider->Value(r, 1), slider->Value(r, 2));
        } catch (const std::out_of_range&) {
            // Never shown yet: one slider over the whole scale.
            s.positions = {{slider->Min(), slider->Max()}};
        }
        for (const auto& [lo, hi] : m_query.typedBounds(row))
            s.typed.emplace_back(lo, hi);
        state.sliders.push_back(s);
    }
    // Index 0 and "nothing chosen" both mean no colouring and are stored as an empty text.
    state.colourBy = colorby->currentIndex() >= 1 ? colorby->currentText() : QString();
    return state;
}

// Puts a whole state into the window, in an order that matters: tables and computed fields make
// the rows, the scale gives thumb positions their meaning, then come text filters, thumbs, labels,
// colouring and last the typed bounds. What cannot be put back is gathered as problems while the
// rest goes on. Without a geography nothing happens.
void VeltanSliders::applyQueryState(const QueryState& state, QStringList* problemsOut) {
    const MapLayerPtr query = hasGeography() ? queryLayer() : nullptr;
    if (!query)
        return;
    // While this is set recordStep returns at once, so the changes made here do not become steps
    // of their own.
    m_keeping.applying = true;
    setBusy(true);
    QStringList problems;
    // Against what the layers hold now, which a step that recorded nothing may have changed.
    QueryState now;
    // Relates and computed fields are all that is filled in, as they are what changesTables is
    // asked about here.
    now.relates = m_keeping.relates;
    for (const ComputedField& field : computedFields())
        now.computedFields.emplace_back(field.name, field.expression);
    const bool tablesChange = changesTables(now, state);
    if (tablesChange) {
        // The geography is shown by two layers, the query layer and this one, and both must carry
        // the same relates and fields.
        const MapLayerPtr base = Map1->layer(1);
        query->RemoveRelates();
        base->RemoveRelates();
        // The list is built anew from the relates that both layers accept, so afterwards it may be
        // shorter than the state's.
        m_keeping.relates.clear();
        for (RelateState relate : state.relates) {
            QString reason;
            // A session's relate on keys written alike rewrites the table's keys against the
            // geography's (and the tables' related before it) once; undo states keep the
            // rewritten table.
            if (relate.keysAlike && !relate.keysRewritten) {
                relate.table = tableWithKeysAlike(*query, relate.table, relate.geographyField,
                                                  relate.tableField);
                relate.keysRewritten = true;
            }
            if (!query->AddRelate(relate.geographyField, relate.table, relate.tableField,
                                  &reason)) {
                problems << reason;
                continue;
            }
            if (!base->AddRelate(relate.geographyField, relate.table, relate.tableField, &reason)) {
                // Taken off the query layer again because the base layer refused it; otherwise one
                // layer would have fields the other lacks.
                query->RemoveLastRelate();
                problems << reason;
                continue;
            }
            m_keeping.relates.push_back(relate);
        }
        // The computed fields after the tables whose fields they may read, before the rows
        // are made, so each gets its row.
        std::vector<ComputedField> fields;
        for (const auto& [name, expression] : state.computedFields)
            fields.push_back({name, expression});
        // What was dropped before is taken and thrown away; the reasons worth telling are the ones
        // setComputedFields returns next.
        query->takeDroppedComputedFields();
        for (const DroppedComputedField& d : query->setComputedFields(fields))
            problems << QStringLiteral("The computed field %1 (%2) cannot be made: %3")
                            .arg(d.field.name, d.field.expression, d.reason);
        // The base layer gets the fields the query layer kept, not the state's list, so a field
        // that could not be made is missing from both.
        base->setComputedFields(query->computedFields());
        base->takeDroppedComputedFields();
        menuRemoveComputedField->setEnabled(!query->computedFields().empty());
        menuUnloadTables->setEnabled(!m_keeping.relates.empty());
        // The sources a stamped output names are the tables related now.
        relatedSources.clear();
        for (const RelateState& relate : m_keeping.relates)
            relatedSources << tableSource(relate.table);
        // The plot keeps its axes when their fields are still there.
        const QString x = ScatterPlot1->model().xField();
        // Both axes are read before setUpGeography and given back after it, provided the new
        // records still have the two fields.
        const QString y = ScatterPlot1->model().yField();
        setUpGeography();
        const Recordset all = query->Records();
        if (!x.isEmpty() && !y.isEmpty() && all.hasField(x) && all.hasField(y))
            ScatterPlot1->LoadData(query, all, QString(), x, y);
        rebindSelection();
    }
    // The scale goes in before any thumb is placed: the same position can stand for another value
    // on the other scale.
    m_query.linearScale = state.linearScale;
    m_query.uniformPending = false;
    lineardis->setChecked(state.linearScale);
    uniform->setChecked(!state.linearScale);
    // Text filters: those of the state, in place of the ones set.
    {
        // This copy is taken before anything is cleared, so the loop is not disturbed by its own
        // removals and the comparison below still sees the earlier filters.
        const QMap<QString, QStringList> texts = m_query.textFilters();
        for (auto it = texts.cbegin(); it != texts.cend(); ++it)
            if (!state.textFilters.count(it.key()))
                m_query.clearTextFilter(it.key());
        for (const auto& [field, values] : state.textFilters) {
            // Both tests are needed. For a field without a filter, value() gives an empty list,
            // which equals the list of a filter with no values; without contains() that filter
            // would be skipped instead of set.
            if (texts.value(field) == values && texts.contains(field))
                continue;
            try {
                m_query.setTextFilter(field, values);
            } catch (const std::invalid_argument& error) {
                problems << QStringLiteral("The filter on %1 by its values is not applied: %2")
                                .arg(field, QString::fromStdString(error.what()));
            }
        }
    }
    // Bounds typed for the earlier state must go before the thumbs move; those of the new state
    // are set at the very end.
    m_query.clearTypedBounds();
    for (int row = 0; row < int(fieldList.size()) && row < int(MSSlider1.size()); ++row) {
        msslider::MSSlider* slider = MSSlider1[size_t(row)];
        // A saved slider is used only if its row still shows the same field. Tables coming or
        // going can shift the rows, and a position placed on another field would filter by
        // something nobody asked for. Rows without a match go back to an untouched slider.
        const SliderState* s =
            row < int(state.sliders.size()) && state.sliders[size_t(row)].field == fieldList[row]
                ? &state.sliders[size_t(row)]
                : nullptr;
        if (!s || s->positions.empty()) {
            slider->Init_Slider();
            slider->setTouched(false);
            continue;
        }
        // Copy_Slider asks for each thumb by slider number, counted from 1, and side, so the
        // stored ranges are read at r - 1.
        slider->Copy_Slider(int(s->positions.size()), [&](int r, int side) {
            const auto& range = s->positions.at(size_t(r - 1));
            return double(side == 1 ? range.first : range.second);
        });
        // Set once the thumbs are in place, so the state's own flag is the one that stays.
        slider->setTouched(s->touched);
    }
    // The labels are measured over every feature, as a drag measures them.
    m_query.applyLayerFilters(QString(), QString());
    showFieldRanges();
    for (int row = 0; row < int(fieldList.size()) && row < int(MSSlider1.size()); ++row) {
        // Untouched rows keep the label showFieldRanges has just given them.
        if (!MSSlider1[size_t(row)]->Touched())
            continue;
        Recordset sorted = sortedAll(*query, fieldList[row]);
        setRangeLabel(row, m_query.rangeLabelText(sorted, row));
    }
    // The colouring is measured once per field; its handling ends by setting the filters of
    // every moved slider, once.
    const int entry = colorby->findText(state.colourBy.isEmpty() ? kNoColour : state.colourBy);
    if (tablesChange || entry != colorby->currentIndex()) {
        {
            // The blocker ends with this inner block, so the list changes silently and
            // colorbyClick then runs exactly once, by the call below.
            const QSignalBlocker block(colorby);
            colorby->setCurrentIndex(std::max(0, entry));
        }
        colorbyClick();
        if (entry < 0 && !state.colourBy.isEmpty())
            problems << QStringLiteral(
                            "The map cannot be coloured by %1: there is no such "
                            "number field.")
                            .arg(state.colourBy);
    } else {
        // With the colouring unchanged colorbyClick does not run, so the filters of the moved
        // sliders must be set from here.
        m_query.focusHandling(0);
    }
    // Typed bounds last: they place the thumbs and re-filter with the values typed.
    for (int row = 0; row < int(state.sliders.size()) && row < int(fieldList.size()); ++row) {
        // Rows are matched by field here too, so typed bounds cannot land on another field that
        // has moved into the row.
        const SliderState& s = state.sliders[size_t(row)];
        if (s.typed.empty() || s.field != fieldList[row])
            continue;
        QString reason;
        if (!m_query.setTypedBounds(row, asTyped(s.typed), &reason))
            problems << QStringLiteral("The bounds typed for %1 are not applied: %2")
                            .arg(s.field, reason);
    }
    // The plot gets the records that pass now, after the last change to the filters.
    if (const MapLayerPtr layer = queryLayer())
        ScatterPlot1->DoDQ(layer->Records());
    m_query.queryChanged = true;
    setBusy(false);
    m_keeping.applying = false;
    // openSession passes a list, so that everything it meets ends up in one message. Undo and redo
    // pass none, and their problems are shown at once.
    if (problemsOut)
        *problemsOut << problems;
    else if (!problems.isEmpty())
        m_dialogs->message(listed(problems), programTitle());
}

// ---- undo and redo

void VeltanSliders::startHistory() {
    // Forgets every step and makes the window as it stands the starting point, so undo cannot
    // reach back beyond this call.
    m_keeping.undo.clear();
    m_keeping.redo.clear();
    m_keeping.current = captureQueryState();
    m_keeping.started = true;
    updateUndoItems();
}

// Compares the window with the last recorded state and keeps the earlier one as a step if they
// differ. It may be called after any action, even one that changed nothing.
void VeltanSliders::recordStep() {
    if (m_keeping.applying || !hasGeography())
        return;
    // The first call has nothing to compare with, so it sets the starting point and adds no step.
    if (!m_keeping.started) {
        startHistory();
        return;
    }
    QueryState now = captureQueryState();
    // An action without effect must stop here: going on would add an empty step and throw away
    // what redo could still bring back.
    if (now == m_keeping.current)
        return;
    m_keeping.undo.push_back(std::move(m_keeping.current));
    // Past the limit the oldest step goes, so the list keeps its length and the newest steps.
    if (m_keeping.undo.size() > SessionKeeping::kMostSteps)
        m_keeping.undo.erase(m_keeping.undo.begin());
    // After a new change the undone states no longer follow from the present one. With steps A, B,
    // C, undoing once and then changing to D leaves A and B to undo and nothing to redo.
    m_keeping.redo.clear();
    m_keeping.current = std::move(now);
    updateUndoItems();
}

void VeltanSliders::undoStep() {
    // A change that ended no step yet (a thumb moved by keys) is the step undo takes back.
    recordStep();
    if (m_keeping.undo.empty())
        return;
    // The three places shift by one: with A and B to undo and C current, afterwards A is left to
    // undo, B is current and C waits in redo.
    m_keeping.redo.push_back(std::move(m_keeping.current));
    m_keeping.current = std::move(m_keeping.undo.back());
    m_keeping.undo.pop_back();
    applyQueryState(m_keeping.current);
    updateUndoItems();
}

void VeltanSliders::redoStep() {
    // If something changed since the last step, this call records it and empties the redo list, so
    // the redo then does nothing rather than overwrite the change.
    recordStep();
    if (m_keeping.redo.empty())
        return;
    m_keeping.undo.push_back(std::move(m_keeping.current));
    m_keeping.current = std::move(m_keeping.redo.back());
    m_keeping.redo.pop_back();
    applyQueryState(m_keeping.current);
    updateUndoItems();
}

int VeltanSliders::undoCount() const {
    return int(m_keeping.undo.size());
}

int VeltanSliders::redoCount() const {
    return int(m_keeping.redo.size());
}

// Tells whether the next undo would relate tables or make computed fields anew, judged from
// recorded states; a change not yet recorded is not counted.
bool VeltanSliders::undoChangesTables() const {
    return !m_keeping.undo.empty() && changesTables(m_keeping.current, m_keeping.undo.back());
}

bool VeltanSliders::redoChangesTables() const {
    return !m_keeping.redo.empty() && changesTables(m_keeping.current, m_keeping.redo.back());
}

// The items are tested because they are null until createSessionItems has made them, and the
// history may be started without them.
void VeltanSliders::updateUndoItems() {
    if (menuUndo)
        menuUndo->setEnabled(!m_keeping.undo.empty());
    if (menuRedo)
        menuRedo->setEnabled(!m_keeping.redo.empty());
}

void VeltanSliders::noteRelate(const Table& table, const QString& geographyField,
                               const QString& tableField, bool keysAlike) {
    // keysAlike is given twice on purpose: the second is the keysRewritten flag. A table noted
    // here as alike already has its keys rewritten, and applyQueryState must not rewrite them
    // again when a later undo relates it.
    RelateState relate{table, QString(), geographyField, tableField, keysAlike, keysAlike};
    QString driver;
    describeTable(table, relate.path, driver);
    m_keeping.relates.push_back(relate);
    // The relate has to be in the list before this call, since the captured state takes its
    // relates from there.
    recordStep();
}

// To be called once the tables are off the layers: the emptied list then makes the removal a step
// that undo can take back.
void VeltanSliders::noteRelatesRemoved() {
    m_keeping.relates.clear();
    recordStep();
}

// ---- sessions

SessionFile VeltanSliders::currentSession() const {
    // Gathers the window into the form the file stores. Thumb positions become field values here,
    // because positions depend on the scale and the data, while values still mean something when
    // the data has changed.
    SessionFile session;
    const MapLayerPtr query = hasGeography() ? queryLayer() : nullptr;
    const QueryState state = captureQueryState();
    session.linearScale = state.linearScale;
    session.colourBy = state.colourBy;
    session.computedFields = state.computedFields;
    // With a geography loaded, layers 0 and 1 are its own and are passed over; without one, every
    // layer is a background.
    for (int i = 0; i < Map1->layerCount(); ++i) {
        const MapLayerPtr layer = Map1->layer(i);
        if (!layer || (query && i < 2))
            continue;
        const GeoDatasetPtr& dataset = layer->GeoDataset();
        // Bottom first: the map's last layer is drawn first.
        session.backgrounds.insert(
            session.backgrounds.begin(),
            SessionFileRef{dataset->sourcePath, dataset->sourceLayer, dataset->sourceFiles});
    }
    if (!query)
        return session;
    const GeoDatasetPtr& dataset = query->GeoDataset();
    session.geography = {dataset->sourcePath, dataset->sourceLayer, dataset->sourceFiles};
    for (const RelateState& relate : m_keeping.relates) {
        SessionTable t;
        // Path and driver are worked out again from the table, so the file is named as it is
        // spelled on the disk.
        describeTable(relate.table, t.path, t.driver);
        t.table = relate.table.Name;
        t.geographyField = relate.geographyField;
        t.tableField = relate.tableField;
        t.keysAlike = relate.keysAlike;
        // Tables are stamped at the moment of saving, whereas the geography and the backgrounds
        // bring the stamps kept with their datasets.
        t.stamps = {stampOf(t.path)};
        session.tables.push_back(t);
    }
    // This method is const but valueAtPosition is not, hence the cast.
    auto& dq = const_cast<DynamicQuery&>(m_query);
    for (size_t row = 0; row < state.sliders.size(); ++row) {
        const SliderState& s = state.sliders[row];
        // An untouched slider holds nothing back, so it leaves no filter in the file.
        if (!s.touched)
            continue;
        Recordset sorted = sortedAll(*query, s.field);
        // Thumbs over a field without values have no numbers to be saved as.
        if (sorted.CalculateStatistics(s.field).count == 0)
            continue;
        SessionFilter filter{s.field, {}, std::nullopt};
        // Typed bounds are saved as typed; the thumbs stand merely near them and would give other
        // numbers.
        if (!s.typed.empty()) {
            filter.ranges = s.typed;
            session.filters.push_back(filter);
            continue;
        }
        // The last argument says which end is asked for, false for the low one and true for the
        // high one. positionsOf uses the same flags, which is how it finds the same thumbs again.
        for (const auto& [lo, hi] : s.positions)
            filter.ranges.emplace_back(dq.valueAtPosition(sorted, int(row), lo, false),
                                       dq.valueAtPosition(sorted, int(row), hi, true));
        session.filters.push_back(filter);
    }
    for (const auto& [field, values] : state.textFilters)
        session.filters.push_back({field, {}, values});
    session.plotX = ScatterPlot1->model().xField();
    session.plotY = ScatterPlot1->model().yField();
    // Left unset when nothing is selected, so the file then has no "selection" key at all.
    if (currentSelection) {
        session.selection = currentSelection->rows();
    }
    // An empty extent is not saved; openSession then leaves the view as loading the geography made
    // it.
    const Rectangle view = Map1->extent();
    if (!view.isEmpty())
        session.view = SessionView{view.left, view.bottom, view.right, view.top};
    return session;
}

QString VeltanSliders::writeSession(const QString& path) const {
    return writeSessionFile(path, currentSession());
}

void VeltanSliders::saveSessionClick() {
    if (!hasGeography()) {
        m_dialogs->message(QStringLiteral("Load a geography first."), programTitle());
        return;
    }
    int filterIndex = 1;
    const QString folder = QFileInfo(queryLayer()->GeoDataset()->sourcePath).absolutePath();
    QString path = m_dialogs->saveFile(
        kSessionFilter, QStringLiteral("Save Session"),
        folder + QLatin1Char('/') + geographyName + QStringLiteral(".veltan"), &filterIndex);
    if (path.isEmpty())
        return;
    // Adding the suffix can name a file other than the one chosen in the dialog, so the question
    // about replacing it has to be asked here.
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QStringLiteral(".veltan");
        if (QFileInfo::exists(path) &&
            !m_dialogs->yesNo(QStringLiteral("%1 already exists. Do you want to replace it?")
                                  .arg(QDir::toNativeSeparators(path)),
                              programTitle()))
            return;
    }
    // An empty text means success.
    const QString failure = writeSession(path);
    if (!failure.isEmpty())
        m_dialogs->message(QStringLiteral("The session could not be saved.\n\n") + failure,
                           programTitle());
}

void VeltanSliders::openSessionClick() {
    const QString path = m_dialogs->openFile(kSessionFilter, QStringLiteral("Open Session"));
    if (!path.isEmpty())
        openSession(path);
}

namespace {
// The positions of one range of a row: the thumbs whose values are the range's ends. An end
// beyond the field's values takes the end of the scale, which admits every value on that side.
std::optional<std::pair<int, int>> positionsOf(DynamicQuery& dq, Recordset& sorted, int row,
                                               const QString& field, int scaleMin, int scaleMax,
                                               double lo, double hi, bool& exact) {
    const Statistics stats = sorted.CalculateStatistics(field);
    // A field without values has nothing a thumb could stand for; the caller reports it.
    if (stats.count == 0)
        return std::nullopt;
    // -1 stands for "not found yet", which works as long as the scale has no negative positions.
    int low = -1, high = -1;
    if (lo <= stats.Min) {
        low = scaleMin;
    } else {
        // Equality is right here: a session saved from the same data holds the very numbers
        // valueAtPosition gives. Several positions may share a value, so the low end is searched
        // upwards and the high end downwards, which gives the widest span with these values.
        for (int p = scaleMin; p <= scaleMax && low < 0; ++p)
            if (dq.valueAtPosition(sorted, row, p, false) == lo)
                low = p;
    }
    if (hi >= stats.Max) {
        high = scaleMax;
    } else {
        for (int p = scaleMax; p >= scaleMin && high < 0; --p)
            if (dq.valueAtPosition(sorted, row, p, true) == hi)
                high = p;
    }
    // Ends that were found but lie crosswise do not count as exact either.
    exact = low >= 0 && high >= 0 && low <= high;
    if (!exact) {
        // The nearest positions that still admit the whole range.
        if (low < 0) {
            // The loop runs to the end, so the last position at or below the bound wins. If
            // positions 0 to 4 stand for 0, 10, 20, 30 and 40, a low bound of 25 ends at position
            // 2.
            low = scaleMin;
            for (int p = scaleMin; p <= scaleMax; ++p)
                if (dq.valueAtPosition(sorted, row, p, false) <= lo)
                    low = p;
        }
        if (high < 0) {
            // The mirror of the search above: with the same positions, a high bound of 25 ends at
            // position 3, so the thumbs span 20 to 30 around it.
            high = scaleMax;
            for (int p = scaleMax; p >= scaleMin; --p)
                if (dq.valueAtPosition(sorted, row, p, true) >= hi)
                    high = p;
        }
        if (high < low)
            std::swap(low, high);
    }
    return std::make_pair(low, high);
}
}  // namespace

// Replaces what the window shows with a session. The geography is loaded first and a failure there
// ends the matter; later failures are collected and told together. The state is then applied
// twice, first for tables and computed fields, since the rows they bring must exist before filters
// can be turned into thumb positions, and then whole.
void VeltanSliders::openSession(const QString& path) {
    SessionFile session;
    QString error;
    // Up to the check that the geography exists nothing in the window has been touched, so
    // returning early leaves the earlier work as it was.
    if (!readSessionFile(path, session, &error)) {
        m_dialogs->message(QStringLiteral("The session %1 could not be opened.\n\n%2")
                               .arg(QDir::toNativeSeparators(path), error),
                           programTitle());
        return;
    }
    QStringList problems = missingOrChanged(session.geography, QStringLiteral("The geography"));
    if (!QFileInfo::exists(session.geography.path)) {
        problems << QStringLiteral("Nothing of the session could be opened.");
        m_dialogs->message(listed(problems), programTitle());
        return;
    }
    // loadGeographyFile reports no result here, so success is told by the query layer holding
    // another dataset than before.
    const GeoDatasetPtr previous = hasGeography() ? queryLayer()->GeoDataset() : nullptr;
    loadGeographyFile(session.geography.path, session.geography.layer);
    if (!hasGeography() || queryLayer()->GeoDataset() == previous) {
        m_dialogs->message(QStringLiteral("The session's geography %1 could not be opened.")
                               .arg(QDir::toNativeSeparators(session.geography.path)),
                           programTitle());
        return;
    }
    // Keeps recordStep quiet while the window is half way between two sessions.
    m_keeping.applying = true;
    setBusy(true);
    // Backgrounds: the session's, in its order, in place of the ones shown.
    while (Map1->layerCount() > 2)
        Map1->removeLayer(2);
    for (const SessionFileRef& background : session.backgrounds) {
        // A background that changed is reported and still loaded; just a missing one is passed
        // over.
        problems << missingOrChanged(background, QStringLiteral("The background"));
        if (!QFileInfo::exists(background.path))
            continue;
        GeoDatasetPtr dataset;
        try {
            // Shapefiles are found through a connection to their folder, by base name; other
            // formats are read straight from the file, with the layer the session names.
            if (isShapefilePath(background.path)) {
                DataConnection connection;
                connection.Database = QFileInfo(background.path).absolutePath();
                if (connection.Connect())
                    dataset =
                        connection.FindGeoDataset(QFileInfo(background.path).completeBaseName());
            } else {
                dataset = loadVectorLayer(background.path, background.layer);
            }
        } catch (const std::exception& e) {
            problems << QStringLiteral("The background %1 could not be read: %2")
                            .arg(QDir::toNativeSeparators(background.path),
                                 QString::fromUtf8(e.what()));
            continue;
        }
        auto layer = dataset ? std::make_shared<MapLayer>(dataset) : nullptr;
        // The new layer arrives at index 0 and is then moved to 2, just under the geography's two.
        // With backgrounds A and B this gives geography, base, A and then geography, base, B, A,
        // so the first one listed stays at the bottom, as currentSession wrote them.
        if (!layer || !Map1->addLayer(layer)) {
            problems << QStringLiteral("The background %1 could not be shown.")
                            .arg(QDir::toNativeSeparators(background.path));
            continue;
        }
        // Beneath the geography, above the backgrounds before it (the first is the bottom one).
        Map1->moveLayer(0, 2);
    }
    menuRemoveGeoBkgd->setEnabled(Map1->layerCount() > 2);
    // The related tables, read once each; the fields they bring come before the filters.
    QueryState state;
    state.linearScale = session.linearScale;
    state.colourBy = session.colourBy;
    state.computedFields = session.computedFields;
    for (const SessionTable& t : session.tables) {
        // Wrapped as a file reference so that missingOrChanged can check tables as it does the
        // other files.
        SessionFileRef file{t.path, QString(), t.stamps};
        const QStringList wrong = missingOrChanged(file, QStringLiteral("The table"));
        problems << wrong;
        if (!QFileInfo::exists(t.path)) {
            problems << QStringLiteral(
                "The table's fields are not there, so filters on them are "
                "not applied.");
            continue;
        }
        // The last flag is false because the keys are not rewritten yet; applyQueryState does that
        // once the geography's own keys are at hand.
        RelateState relate{tableOfSession(t), t.path,      t.geographyField,
                           t.tableField,      t.keysAlike, false};
        try {
            // Read now, so a table that cannot be read is named and left out before any relate is
            // tried.
            relate.table.Records();
        } catch (const std::exception& e) {
            problems << QStringLiteral("The table %1 could not be read: %2")
                            .arg(QDir::toNativeSeparators(t.path), QString::fromUtf8(e.what()));
            continue;
        }
        state.relates.push_back(relate);
    }
    {
        // Relating and making fields, with an unfiltered state, so the rows exist.
        QueryState fields = state;
        // Colouring waits for the second call, when the filters are known as well.
        fields.colourBy.clear();
        m_keeping.applying = false;
        applyQueryState(fields, &problems);
        // applyQueryState ends by clearing this flag, so it has to be set again for the steps that
        // follow.
        m_keeping.applying = true;
    }
    // The plot's axes, over every feature as a new geography gives them.
    if (!session.plotX.isEmpty() || !session.plotY.isEmpty()) {
        const MapLayerPtr layer = queryLayer();
        m_query.applyLayerFilters(QString(), QString());
        guarded([&] {
            ScatterPlot1->LoadData(layer, layer->Records(), QString(), session.plotX,
                                   session.plotY);
        });
    }
    // The filters: each range as the thumb positions whose values they are.
    const MapLayerPtr query = queryLayer();
    // Takes the relates as they came out, without the refused ones and with their keys already
    // rewritten. The computed fields are read back likewise, so the second applyQueryState
    // compares equal and need not relate the tables again.
    state.relates = m_keeping.relates;
    state.computedFields.clear();
    for (const ComputedField& field : computedFields())
        state.computedFields.emplace_back(field.name, field.expression);
    const bool linear = m_query.linearScale;
    // positionsOf asks m_query for values, which depend on the scale, so the session's scale must
    // be in force while the ranges are turned into positions.
    m_query.linearScale = session.linearScale;
    // Each row gets an entry, untouched and over the whole scale, because applyQueryState looks
    // sliders up by row number. Filters then replace the entries they name.
    for (int row = 0; row < int(fieldList.size()); ++row)
        state.sliders.push_back(
            {fieldList[row], false, {{MSSlider1[0]->Min(), MSSlider1[0]->Max()}}, {}});
    for (const SessionFilter& filter : session.filters) {
        if (filter.values) {
            state.textFilters[filter.field] = *filter.values;
            continue;
        }
        // Case is ignored, but an exact spelling wins: with fields Pop and POP, a filter on "POP"
        // takes the second and one on "pop" the first.
        int row = -1;
        for (int r = 0; r < int(fieldList.size()); ++r)
            if (fieldList[r].compare(filter.field, Qt::CaseInsensitive) == 0 &&
                (row < 0 || fieldList[r] == filter.field))
                row = r;
        if (row < 0) {
            problems << QStringLiteral(
                            "The filter on %1 is not applied: the geography and its "
                            "tables have no number field of that name.")
                            .arg(filter.field);
            continue;
        }
        Recordset sorted = sortedAll(*query, fieldList[row]);
        SliderState& s = state.sliders[size_t(row)];
        // The full range put in above has to go, or it would stand beside the filter's ranges and
        // let everything pass.
        s.positions.clear();
        s.touched = true;
        // One range that no thumbs match exactly makes all ranges of the field typed, since typed
        // bounds are set for a row as a whole.
        bool allExact = true;
        for (const auto& [lo, hi] : filter.ranges) {
            bool exact = true;
            const auto positions =
                positionsOf(m_query, sorted, row, fieldList[row], MSSlider1[0]->Min(),
                            MSSlider1[0]->Max(), lo, hi, exact);
            if (!positions) {
                problems << QStringLiteral(
                                "The filter on %1 lets no area pass: the field has "
                                "no values.")
                                .arg(filter.field);
                continue;
            }
            allExact = allExact && exact;
            s.positions.push_back(*positions);
        }
        // With no range placed the slider takes the whole scale, as applyQueryState would treat an
        // empty list as an untouched slider.
        if (s.positions.empty())
            s.positions = {{MSSlider1[0]->Min(), MSSlider1[0]->Max()}};
        // A bound between positions: the thumbs go near it and the filter uses it exactly.
        if (!allExact && s.positions.size() == filter.ranges.size())
            s.typed = filter.ranges;
    }
    // The earlier scale is put back because applyQueryState switches to the session's scale
    // itself, controls included.
    m_query.linearScale = linear;
    m_keeping.applying = false;
    applyQueryState(state, &problems);
    m_keeping.applying = true;
    // The selection and the view.
    if (session.selection) {
        // Rows are checked against the geography as loaded now, which may have fewer features than
        // when the session was saved; the number dropped is reported.
        std::vector<uint32_t> rows;
        for (const uint32_t row : *session.selection)
            if (row < query->GeoDataset()->featureCount())
                rows.push_back(row);
        if (rows.size() != session.selection->size())
            problems << QStringLiteral("%1 selected areas are not in the geography.")
                            .arg(session.selection->size() - rows.size());
        multiSelect = 0;
        selectedShapes.clear();
        // An empty selection, saved as such or left empty by the check above, clears the grid and
        // the plot's marks instead of showing a set without rows.
        if (rows.empty()) {
            currentSelection.reset();
            fillDetailsGrid();
            int ctrl = 0;
            ScatterPlot1->DoSelect(nullptr, ctrl);
        } else {
            currentSelection = Recordset(query->data(), std::make_shared<RowList>(rows));
            fillDetailsGrid();
            int ctrl = 0;
            Recordset shown = *currentSelection;
            ScatterPlot1->DoSelect(&shown, ctrl);
        }
        m_query.queryChanged = false;
    }
    // Rectangle takes left, top, right, bottom, while SessionView is filled as left, bottom,
    // right, top, so top and bottom change places here.
    if (session.view)
        Map1->setExtent(Rectangle{session.view->left, session.view->top, session.view->right,
                                  session.view->bottom});
    Map1->Refresh();
    setBusy(false);
    m_keeping.applying = false;
    // The opened session becomes the starting point; undo does not lead back to what was shown
    // before it.
    startHistory();
    // The state was applied twice, so the same problem can have been noted twice.
    problems.removeDuplicates();
    if (!problems.isEmpty())
        m_dialogs->message(QStringLiteral("The session %1 could not be put back whole:\n\n")
                                   .arg(QFileInfo(path).fileName()) +
                               listed(problems),
                           programTitle());
}

}  // namespace veltan
