/*
 * Walks a window through random user gestures and, after each step that acted, compares what it
 * shows with an expectation worked out separately from the shapefile. Step kinds and checks sit in
 * two registries, filled by static initialisers before a walk begins. `Run::walk` draws a step by
 * weight, lets it act through the driver, rejects unexpected messages and then runs the checks.
 * The checks read `Run::truth`, which layers related tables and then extra fields over the file's
 * own values and caches the stages. Steps that change the geography or its tables must tell the
 * `Run`, or truth and window drift apart.
 */
#include "SequenceHarness.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QFileInfo>
#include <QLocale>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "DetailsGrid.h"
#include "NumberFormat.h"
#include "ScatterPlot.h"

namespace sequence {

// Missing values are left out and duplicates stay, because the rank scale in `valueOf` counts
// areas, not distinct values. The result is empty for a field without values, so callers test for
// that before they use `front()` or `back()`.
std::vector<double> Truth::sortedValues(int field) const {
    std::vector<double> out;
    for (const std::optional<double>& v : values.at(size_t(field)))
        if (v)
            out.push_back(*v);
    std::sort(out.begin(), out.end());
    return out;
}

// `fields`, `numeric` and `values` run in parallel, one entry per field that is not text. Text
// fields go to `texts` by name but also appear in `allFields`, so later name clashes are noticed
// for them too. A field that is neither text nor number, such as a date, keeps its place in
// `fields` with missing values throughout.
Truth readTruth(const QString& shpPath) {
    GDALAllRegister();
    Truth t;
    t.path = shpPath;
    t.name = QFileInfo(shpPath).completeBaseName();
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpenEx(shpPath.toUtf8().constData(),
                                                           GDAL_OF_VECTOR | GDAL_OF_READONLY,
                                                           nullptr, nullptr, nullptr));
    // A file that does not open yields a `Truth` with a path and a name but no fields.
    if (!ds)
        return t;
    OGRLayer* layer = ds->GetLayer(0);
    OGRFeatureDefn* defn = layer->GetLayerDefn();
    std::vector<int> columns;
    std::vector<int> textColumns;
    for (int i = 0; i < defn->GetFieldCount(); ++i) {
        const OGRFieldDefn* f = defn->GetFieldDefn(i);
        const QString name = QString::fromUtf8(f->GetNameRef());
        if (name == QStringLiteral("Shape"))
            continue;
        t.allFields << name;
        if (f->GetType() == OFTString) {
            textColumns.push_back(i);
            continue;
        }
        t.fields << name;
        t.numeric.push_back(f->GetType() == OFTInteger || f->GetType() == OFTInteger64 ||
                            f->GetType() == OFTReal);
        columns.push_back(i);
    }
    // Sized before the features are read, so a layer without features still has one, empty, column
    // per field and indexing by row stays valid.
    t.values.resize(columns.size());
    layer->ResetReading();
    while (OGRFeature* feature = layer->GetNextFeature()) {
        for (size_t c = 0; c < columns.size(); ++c) {
            const int i = columns[c];
            std::optional<double> v;
            if (t.numeric[c] && feature->IsFieldSetAndNotNull(i))
                v = feature->GetFieldAsDouble(i);
            // A missing value is pushed as well. Position f in a column therefore belongs to
            // feature f in all of them.
            t.values[c].push_back(v);
        }
        for (const int i : textColumns) {
            std::optional<QString> v;
            if (feature->IsFieldSetAndNotNull(i))
                v = QString::fromUtf8(feature->GetFieldAsString(i));
            t.texts[QString::fromUtf8(defn->GetFieldDefn(i)->GetNameRef())].push_back(v);
        }
        // `GetNextFeature` hands over ownership of the feature, so it has to be destroyed here.
        OGRFeature::DestroyFeature(feature);
        ++t.features;
    }
    GDALClose(ds);
    return t;
}

namespace {

// A key as the join compares it: text by its characters, numbers by value.
std::optional<QString> keyOf(const Truth& t, const QString& field, size_t feature) {
    if (const auto text = t.texts.find(field); text != t.texts.end())
        return text->second.at(feature);
    // Seventeen significant digits tell any two different doubles apart, so equal text means equal
    // value. Negative zero is replaced by zero first, since the two are equal as numbers but could
    // be written differently.
    const std::optional<double> v = t.values.at(size_t(t.fieldIndex(field))).at(feature);
    return v ? std::optional<QString>(QString::number(*v == 0 ? 0.0 : *v, 'g', 17)) : std::nullopt;
}

std::optional<QString> keyOf(const TableColumn& column, size_t row) {
    if (column.text)
        return column.texts.at(row);
    const std::optional<double> v = column.numbers.at(row);
    return v ? std::optional<QString>(QString::number(*v == 0 ? 0.0 : *v, 'g', 17)) : std::nullopt;
}

bool hasName(const QStringList& names, const QString& name) {
    return names.contains(name, Qt::CaseInsensitive);
}

}  // namespace

// Works on a copy and joins the tables in order, each onto the result of the one before. A later
// table may therefore use a field that an earlier one brought in as its `geographyField`.
// Reordering the tables can change both the matches and the names given on a clash.
Truth withRelates(const Truth& geography, const std::vector<RelatedTable>& tables) {
    Truth t = geography;
    for (const RelatedTable& table : tables) {
        const TableColumn& key = table.columns.at(size_t(table.key));
        // `emplace` leaves an existing entry alone, so when a key occurs in several rows the first
        // row wins. Rows with a missing key are not entered, which keeps a missing key from
        // matching another missing key.
        std::map<QString, size_t> firstRow;
        for (size_t r = 0; r < table.rows; ++r)
            if (const auto k = keyOf(key, r))
                firstRow.emplace(*k, r);
        // An entry stays empty when the feature has no key or the table lacks it. The joined
        // columns then get a missing value for that feature, so they keep one entry per feature.
        std::vector<std::optional<size_t>> match(t.features);
        for (size_t f = 0; f < t.features; ++f)
            if (const auto k = keyOf(t, table.geographyField, f))
                if (const auto found = firstRow.find(*k); found != firstRow.end())
                    match[f] = found->second;
        for (size_t c = 0; c < table.columns.size(); ++c) {
            const TableColumn& column = table.columns[c];
            const bool clashes = hasName(t.allFields, column.name);
            // The key column is left out when its name is already taken, and joined like the
            // others when it is not.
            if (int(c) == table.key && clashes)
                continue;
            QString name = column.name;
            // With POP taken, the column becomes POP_1, and with that taken too, POP_2. Names are
            // compared without regard to case, so pop also clashes with POP.
            for (int i = 1; clashes && hasName(t.allFields, name); ++i)
                name = column.name + QLatin1Char('_') + QString::number(i);
            // Entered at once, so that the next column or table sees this name as taken.
            t.allFields << name;
            t.joined << name;
            if (column.text) {
                auto& values = t.texts[name];
                for (size_t f = 0; f < t.features; ++f)
                    values.push_back(match[f] ? column.texts[*match[f]] : std::nullopt);
                continue;
            }
            t.fields << name;
            t.numeric.push_back(true);
            auto& values = t.values.emplace_back();
            for (size_t f = 0; f < t.features; ++f)
                values.push_back(match[f] ? column.numbers[*match[f]] : std::nullopt);
        }
    }
    return t;
}

// The list is built on the first call. A static initialiser in another source file can therefore
// register a step whatever order the files are initialised in, which a plain global would not
// allow.
std::vector<StepKind>& stepKinds() {
    static std::vector<StepKind> kinds;
    return kinds;
}

// Built on first use for the same reason as `stepKinds`. The order of the list matters, because
// `runChecks` stops at the first check that finds a problem.
std::vector<Check>& checks() {
    static std::vector<Check> list;
    return list;
}

Run::Run(uint32_t seed, veltan::VeltanSliders* window, ScriptedDialogs* dialogs,
         QStringList geographies)
    : m_seed(seed),
      m_rng(seed),
      m_window(window),
      m_dialogs(dialogs),
      m_driver(window, dialogs),
      m_geographies(std::move(geographies)) {}

// The window knows its geography by name, so the path is found by comparing base names.
// Geographies in one run need different base names, even in different folders, or the first one is
// returned. The result is empty when nothing is loaded or the name is not in the list.
QString Run::currentPath() const {
    if (m_window->geographyName.isEmpty())
        return QString();
    for (const QString& path : m_geographies)
        if (QFileInfo(path).completeBaseName() == m_window->geographyName)
            return path;
    return QString();
}

// Each predicate gets the text of a message and returns true if a step may bring it up. `walk`
// drops such messages before it looks for unexpected ones.
std::vector<std::function<bool(const QString&)>>& expectedMessages() {
    static std::vector<std::function<bool(const QString&)>> kinds;
    return kinds;
}

// Returns null when no known geography is loaded. The pointer belongs to the caches of this `Run`,
// so fetch it again after a step or a call to `addRelated` or `forgetRelated` instead of keeping
// it.
const Truth* Run::truth() {
    const QString path = currentPath();
    if (path.isEmpty())
        return nullptr;
    // The file is read once per path and kept, so going back to an earlier geography costs no
    // second read.
    auto& slot = m_truths[path];
    if (!slot)
        slot = std::make_shared<Truth>(readTruth(path));
    std::shared_ptr<Truth> base = slot;
    if (!m_related.empty()) {
        // The joined truth is made again when the path changes. A change to the tables themselves
        // is not noticed here; `addRelated` and `forgetRelated` reset the pointer for that.
        if (!m_withRelates || m_withRelates->path != path)
            m_withRelates = std::make_shared<Truth>(withRelates(*slot, m_related));
        base = m_withRelates;
    }
    return withExtras(base);
}

// Adds the extra fields to a copy of `base`, or returns `base` itself when there are none. The
// copy is reused while the base object and the list of extra names, in order, stay the same.
const Truth* Run::withExtras(const std::shared_ptr<Truth>& base) {
    QStringList names;
    for (const ExtraField& extra : extraFields)
        names << extra.name;
    if (extraFields.empty())
        return base.get();
    if (m_withExtras && m_extrasOn == base && m_extrasMade == names)
        return m_withExtras.get();
    auto t = std::make_shared<Truth>(*base);
    // Extra fields join `fields` only: `allFields` stays the file's and the tables', which the
    // table steps relate on (the truth relates before it adds the extra fields).
    const auto has = [&t](const QString& name) {
        // Looks in `fields` as well as `allFields`. As `fields` grows in the loop below, an extra
        // field may read one that stands before it in the list.
        for (const QStringList* names : {&t->allFields, &t->fields})
            for (const QString& field : *names)
                if (field.compare(name, Qt::CaseInsensitive) == 0)
                    return true;
        return false;
    };
    for (auto it = extraFields.begin(); it != extraFields.end();) {
        const bool readable = std::all_of(it->reads.begin(), it->reads.end(), has);
        // An extra whose source fields are gone, say after another geography was loaded, is
        // removed for good, and so is one whose name is already in use. `erase` returns the next
        // element, so the iterator must not be advanced as well.
        if (!readable || has(it->name)) {
            it = extraFields.erase(it);
            continue;
        }
        std::vector<std::optional<double>> values(t->features);
        for (size_t f = 0; f < t->features; ++f)
            values[f] = it->value(*t, f);
        t->fields << it->name;
        t->numeric.push_back(true);
        t->values.push_back(std::move(values));
        ++it;
    }
    // The names are collected again because the loop may have removed some. With the old list as
    // the cache key, the next call would not recognise this result and would build it once more.
    names.clear();
    for (const ExtraField& extra : extraFields)
        names << extra.name;
    m_withExtras = std::move(t);
    // Holding the base as well as comparing it keeps it alive, so a newly made truth cannot turn
    // up at the same address and pass for the old one.
    m_extrasOn = base;
    m_extrasMade = names;
    return m_withExtras.get();
}

// Call this once the window has joined the table. The joined truth is dropped, and the next
// `truth()` builds it again with all tables.
void Run::addRelated(RelatedTable table) {
    m_related.push_back(std::move(table));
    m_withRelates.reset();
}

void Run::forgetRelated() {
    m_related.clear();
    m_withRelates.reset();
}

// Returns false at the first failure and describes it in `report`; later steps are not tried. The
// checks also run once before any step, so a fault in the starting state is not blamed on the
// first gesture.
bool Run::walk(int steps, QString& report) {
    int total = 0;
    for (const StepKind& kind : stepKinds())
        total += std::max(0, kind.weight);
    if (!runChecks(report))
        return false;
    for (int s = 0; s < steps; ++s) {
        std::optional<QString> done;
        // A step kind that cannot act now gives way to another draw.
        for (int attempt = 0; attempt < 20 && !done; ++attempt) {
            // With weights 30, 8 and 8 the ticket lies between 0 and 45. Ticket 35 leaves 5 after
            // the first kind and -3 after the second, so the second kind acts. A weight of zero or
            // less is never drawn, and when all are so, no kind acts.
            int ticket = pick(0, std::max(0, total - 1));
            for (const StepKind& kind : stepKinds()) {
                ticket -= std::max(0, kind.weight);
                if (ticket < 0) {
                    // Emptied before the act, so that what an earlier step or check left behind is
                    // not held against this one.
                    m_dialogs->messages.clear();
                    m_dialogs->messageTitles.clear();
                    m_dialogs->messageDetails.clear();
                    done = kind.act(*this);
                    if (done)
                        m_log << QStringLiteral("%1. %2: %3").arg(s + 1).arg(kind.name, *done);
                    break;
                }
            }
        }
        // After twenty draws without an action the step is passed over, and since nothing was done
        // the checks are skipped too.
        if (!done)
            continue;
        // No step of a user's sort may bring up a message, but the notice that a text filter
        // went with its field (a load, an unload) is what such a step must show.
        auto expected = expectedMessages();
        // `expected` is a copy of the registered list. Adding to the list itself would make it
        // longer with each step.
        expected.push_back([](const QString& message) {
            return message.startsWith(QStringLiteral("The filter on the text field "));
        });
        for (const auto& isExpected : expected) {
            // Goes backwards, so that removing an entry does not shift those still to be looked
            // at. Texts and titles are recorded in pairs, so the title at the same index goes too.
            for (qsizetype i = m_dialogs->messages.size() - 1; i >= 0; --i) {
                if (isExpected(m_dialogs->messages[i])) {
                    m_dialogs->messages.removeAt(i);
                    if (i < m_dialogs->messageTitles.size())
                        m_dialogs->messageTitles.removeAt(i);
                }
            }
        }
        if (!m_dialogs->messages.isEmpty()) {
            report = QStringLiteral("a message appeared: ") + m_dialogs->messages.join(" | ");
            if (!m_dialogs->messageDetails.isEmpty())
                report += QStringLiteral(" (details: ") + m_dialogs->messageDetails.join(" | ") +
                          QLatin1Char(')');
            return false;
        }
        // A step can note a fault it sees while acting, which the checks could not see afterwards.
        // It ends the walk even if the final state is right.
        if (!stepProblems.isEmpty()) {
            report = QStringLiteral("while acting: ") + stepProblems.join(QStringLiteral("\n    "));
            return false;
        }
        if (!runChecks(report))
            return false;
    }
    return true;
}

// Each check gets an empty list and passes by leaving it empty. The first one to add something
// ends the round, so a report names a single check.
bool Run::runChecks(QString& report) {
    for (const Check& check : checks()) {
        QStringList problems;
        check.check(*this, problems);
        if (!problems.isEmpty()) {
            report = check.name + QStringLiteral(": ") + problems.join(QStringLiteral("\n    "));
            return false;
        }
    }
    return true;
}

// ---- The default step kinds ---------------------------------------------------------------

namespace {

// Rows a user can reach now: shown, in view and not covered.
std::vector<int> reachableRows(Run& run) {
    std::vector<int> rows;
    WindowDriver& d = run.driver();
    for (int r = 0; r < int(run.window().fieldList.size()); ++r) {
        msslider::MSSlider* s = d.slider(r);
        // Both points, close to opposite corners, must be reachable. A row that is partly scrolled
        // out of view or covered at one end is therefore left out.
        if (d.reachable(s, {2, 2}) && d.reachable(s, {s->width() - 3, s->height() - 3}))
            rows.push_back(r);
    }
    return rows;
}

// An empty result means that no drag took place, and `walk` then draws again. Ranges count from 1,
// and `std::max` keeps the bounds given to `pick` in order even for a slider that reports no
// ranges.
std::optional<QString> dragThumb(Run& run) {
    const std::vector<int> rows = reachableRows(run);
    if (rows.empty())
        return std::nullopt;
    const int row = run.pickOf(rows);
    const int range = run.pick(1, std::max(1, run.driver().slider(row)->NumSliders()));
    const bool high = run.pick(0, 1) == 1;
    const int dx = run.pick(-90, 90);
    const int moves = run.pick(1, 4);
    if (!run.driver().dragThumb(row, range, high, dx, moves))
        return std::nullopt;
    return QStringLiteral("row %1 range %2 %3 thumb by %4 px in %5 moves")
        .arg(row)
        .arg(range)
        .arg(high ? "high" : "low")
        .arg(dx)
        .arg(moves);
}

std::optional<QString> dragBar(Run& run) {
    const std::vector<int> rows = reachableRows(run);
    if (rows.empty())
        return std::nullopt;
    const int row = run.pickOf(rows);
    const int range = run.pick(1, std::max(1, run.driver().slider(row)->NumSliders()));
    const int dx = run.pick(-60, 60);
    if (!run.driver().dragBar(row, range, dx, run.pick(1, 3)))
        return std::nullopt;
    return QStringLiteral("row %1 range %2 bar by %3 px").arg(row).arg(range).arg(dx);
}

std::optional<QString> addRange(Run& run) {
    // Rows whose ranges leave some of the scale bare, where a right-click can add one.
    std::vector<int> rows;
    for (int r : reachableRows(run)) {
        const msslider::MSSlider* s = run.driver().slider(r);
        // A single range counts when it leaves more than two positions bare at either end: on a
        // scale from 0, a low thumb at 3 qualifies and one at 2 does not. Several ranges are taken
        // without measuring, since `bareTrackColumns` decides below whether there is room.
        if (s->NumSliders() > 1 || s->Value(1, 1) > s->Min() + 2 || s->Value(1, 2) < s->Max() - 2)
            rows.push_back(r);
    }
    if (rows.empty())
        return std::nullopt;
    const int row = run.pickOf(rows);
    const std::vector<int> bare = run.driver().bareTrackColumns(row);
    if (bare.empty())
        return std::nullopt;
    const int x = run.pickOf(bare);
    if (!run.driver().rightClickTrack(row, x))
        return std::nullopt;
    return QStringLiteral("row %1 right-click at %2 px (now %3 ranges)")
        .arg(row)
        .arg(x)
        .arg(run.driver().slider(row)->NumSliders());
}

std::optional<QString> deleteRange(Run& run) {
    std::vector<int> rows;
    // Rows with a single range are not offered, so this step leaves at least one range on a
    // slider.
    for (int r : reachableRows(run))
        if (run.driver().slider(r)->NumSliders() > 1)
            rows.push_back(r);
    if (rows.empty())
        return std::nullopt;
    const int row = run.pickOf(rows);
    const int range = run.pick(1, run.driver().slider(row)->NumSliders());
    if (!run.driver().deleteRange(row, range))
        return std::nullopt;
    return QStringLiteral("row %1 range %2 deleted").arg(row).arg(range);
}

std::optional<QString> loadGeography(Run& run) {
    if (run.geographies().isEmpty())
        return std::nullopt;
    // The draw may hit the geography already shown, which is then loaded again.
    const QString path = run.geographies().at(run.pick(0, int(run.geographies().size()) - 1));
    run.driver().loadGeography(path);
    // The new layers carry no relates.
    run.forgetRelated();
    return QFileInfo(path).completeBaseName();
}

std::optional<QString> reloadGeography(Run& run) {
    const QString path = run.currentPath();
    if (path.isEmpty())
        return std::nullopt;
    // The path was taken before loading, because it is derived from the name the window holds at
    // that moment.
    run.driver().loadGeography(path);
    run.forgetRelated();
    return QFileInfo(path).completeBaseName();
}

std::optional<QString> togglePanel(Run& run) {
    // Read before the click, as the click changes the caption. The log then says what was asked
    // for, such as hiding the panel.
    const QString before = run.window().show_controls->text();
    if (!run.driver().click(run.window().show_controls))
        return std::nullopt;
    return before;
}

std::optional<QString> dragBorder(Run& run) {
    WindowDriver& d = run.driver();
    const bool vertical = run.pick(0, 1) == 1;
    const QPoint from = vertical ? d.verticalGap() : d.horizontalGap();
    const QPoint to =
        from + (vertical ? QPoint(run.pick(-250, 250), 0) : QPoint(0, run.pick(-200, 200)));
    if (!d.dragBorder(from, to))
        return std::nullopt;
    return QStringLiteral("%1 border to (%2, %3)")
        .arg(vertical ? "vertical" : "horizontal")
        .arg(to.x())
        .arg(to.y());
}

// A click on the panel's scroll bar (an arrow or the track), so that rows further down, such
// as the fields of related tables, come into reach.
std::optional<QString> scrollPanel(Run& run) {
    QScrollBar* bar = run.window().VScroll1;
    // A bar without a range to scroll gives the step nothing to do, and a height below 1 would
    // hand `pick` an upper bound below its lower one.
    if (!bar || bar->maximum() <= bar->minimum() || bar->height() < 1)
        return std::nullopt;
    const QPoint local(bar->width() / 2, run.pick(0, bar->height() - 1));
    const std::optional<QPoint> at = run.driver().reachable(bar, local);
    if (!at)
        return std::nullopt;
    const int before = bar->value();
    run.driver().press(*at);
    run.driver().release(*at);
    return QStringLiteral("click at %1 px: %2 to %3").arg(local.y()).arg(before).arg(bar->value());
}

std::optional<QString> resetButton(Run& run) {
    if (!run.driver().click(run.window().reset))
        return std::nullopt;
    return QStringLiteral("Reset");
}

std::optional<QString> switchScale(Run& run) {
    QAction* item = run.pick(0, 1) ? run.window().uniform : run.window().lineardis;
    run.driver().choose(item);
    return item->text();
}

std::optional<QString> resizeWindow(Run& run) {
    const QSize size(run.pick(720, 1300), run.pick(560, 950));
    run.window().resize(size);
    WindowDriver::settle();
    return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
}

// The constant exists for its initialiser, which registers the steps. Weights are relative: these
// add up to 84, so with no other kinds a thumb drag gets 30 of 84 draws, and raising one weight
// makes the others rarer.
const bool defaultSteps = [] {
    addStepKind({QStringLiteral("drag a thumb"), 30, dragThumb});
    addStepKind({QStringLiteral("drag a bar"), 8, dragBar});
    addStepKind({QStringLiteral("add a range"), 8, addRange});
    addStepKind({QStringLiteral("delete a range"), 5, deleteRange});
    addStepKind({QStringLiteral("load a geography"), 5, loadGeography});
    addStepKind({QStringLiteral("reload the geography"), 3, reloadGeography});
    addStepKind({QStringLiteral("hide or show the panel"), 6, togglePanel});
    addStepKind({QStringLiteral("drag a pane border"), 5, dragBorder});
    addStepKind({QStringLiteral("scroll the panel"), 4, scrollPanel});
    addStepKind({QStringLiteral("reset"), 4, resetButton});
    addStepKind({QStringLiteral("switch the scale"), 4, switchScale});
    addStepKind({QStringLiteral("resize the window"), 2, resizeWindow});
    return true;
}();

// ---- The default checks -------------------------------------------------------------------

constexpr double kNear = 1e-7;

// The tolerance grows with `b`, the expected value: about 0.0000001 up to 1, and 0.2 at 2,000,000.
// `slack` is an absolute allowance on top. The arguments are not interchangeable, so pass the
// expected value second.
bool near(double a, double b, double slack = 0) {
    return std::fabs(a - b) <= slack + kNear * std::max(1.0, std::fabs(b));
}

double linearAt(int p, double min, double max, int scaleMax) {
    return min + (max - min) * (double(p) / scaleMax);
}

// `nearbyint` follows the current rounding mode, by default halves to even: 0.125 at two decimals
// becomes 12.5, then 12, then 0.12.
double roundTo(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::nearbyint(value * scale) / scale;
}

// Linear bounds keep two decimals unless neighbouring positions would share a bound; then
// as many more as part them all.
int linearDecimals(double min, double max, int scaleMax) {
    const double largest = std::max(std::fabs(min), std::fabs(max));
    // With a single value, or only zeros, all positions share one bound and no number of decimals
    // could part them.
    if (!(max > min) || largest == 0)
        return 2;
    // Limits the result to about 15 significant digits, what a double holds reliably. For
    // 1,234,567 the logarithm rounds down to 6, which allows 8 decimals after the 7 digits in
    // front.
    const int most = std::max(2, 14 - int(std::floor(std::log10(largest))));
    // For 0 to 0.5 on a scale of 100, positions 0 and 1 stand for 0 and 0.005. Two decimals make
    // both 0, three keep them apart, so the result is 3. Comparing neighbours is enough because
    // the values rise with the position.
    for (int decimals = 2; decimals < most; ++decimals) {
        bool apart = true;
        for (int p = 1; p <= scaleMax && apart; ++p)
            apart = roundTo(linearAt(p, min, max, scaleMax), decimals) !=
                    roundTo(linearAt(p - 1, min, max, scaleMax), decimals);
        if (apart)
            return decimals;
    }
    return most;
}

// The data value of a thumb position, as the scale in use maps it.
double valueOf(int p, const std::vector<double>& sorted, bool linear, int scaleMax) {
    // `sorted` must not be empty. Positions are taken to run from 0 to `scaleMax`.
    const double min = sorted.front(), max = sorted.back();
    if (linear)
        return roundTo(linearAt(p, min, max, scaleMax), linearDecimals(min, max, scaleMax));
    if (p == scaleMax)
        return max;
    if (p == 0)
        return min;
    // With 5 values on a scale of 100, position 30 gives 1.5, rounded to 2, the third value.
    // Position 99 gives 4.95, rounded to 5, which is past the end and is therefore held at the
    // last index.
    const double n = std::nearbyint(double(p) * double(sorted.size()) / scaleMax);
    return sorted[std::min(size_t(std::max(0.0, n)), sorted.size() - 1)];
}

struct Bounds {
    double lo, hi;
    bool openBelow, openAbove;  // a thumb at the end of the scale admits every value there
};

std::vector<Bounds> boundsOf(Run& run, int row, const std::vector<double>& sorted) {
    msslider::MSSlider* slider = run.window().MSSlider1.at(size_t(row));
    const bool linear = run.window().lineardis->isChecked();
    std::vector<Bounds> out;
    // Typed bounds are used as typed, whatever the thumbs' positions are worth.
    const auto typed = run.window().dynamicQuery().typedBounds(row);
    // Typed bounds are closed at both ends, so a value beyond them fails even where a thumb stands
    // at the end of the scale.
    if (!typed.isEmpty()) {
        for (const auto& [lo, hi] : typed)
            out.push_back(Bounds{lo, hi, false, false});
        return out;
    }
    for (int r = 1; r <= slider->NumSliders(); ++r) {
        const int lo = slider->Value(r, 1), hi = slider->Value(r, 2);
        // The open ends matter because linear bounds are rounded. A highest value of 3.454 may
        // give the bound 3.45, which would shut out the very area that holds it. Without values,
        // `lo` and `hi` stay 0 and only the open flags mean something.
        Bounds b{0, 0, lo == slider->Min(), hi == slider->Max()};
        if (!sorted.empty()) {
            b.lo = valueOf(lo, sorted, linear, slider->Max());
            b.hi = valueOf(hi, sorted, linear, slider->Max());
        }
        out.push_back(b);
    }
    return out;
}

void checkLayers(Run& run, QStringList& problems) {
    const veltan::VeltanSliders& w = run.window();
    if (w.geographyName.isEmpty() || w.Map1->layerCount() < 2)
        return;
    const auto& query = w.Map1->layer(0)->passing();
    const auto& base = w.Map1->layer(1)->passing();
    if (w.Map1->layer(0)->Name != w.geographyName ||
        w.Map1->layer(1)->Name != w.geographyName + "1")
        problems << "layers 0 and 1 are not the query and base layers";
    // The flags of a feature must add up to 1: a sum of 0 means it is drawn in neither layer, 2
    // that it is in both.
    for (size_t i = 0; i < query.size() && i < base.size(); ++i)
        if (int(query[i]) + int(base[i]) != 1)
            problems << QStringLiteral("feature %1 is in %2 layers").arg(i).arg(query[i] + base[i]);
}

void checkRows(Run& run, QStringList& problems) {
    const Truth* t = run.truth();
    if (!t)
        return;
    // Order and spelling count, since the other checks use the row number as an index into
    // `fields`. `checkQuery` and `checkLabels` return silently on a mismatch and leave the report
    // to this check.
    if (run.window().fieldList != t->fields)
        problems << "rows " + run.window().fieldList.join(',') + " for fields " +
                        t->fields.join(',');
}

// Works out for each feature whether it should pass and compares that with the query layer. The
// ranges of one row are alternatives, while rows and text filters must all be met.
void checkQuery(Run& run, QStringList& problems) {
    const Truth* t = run.truth();
    veltan::VeltanSliders& w = run.window();
    if (!t || w.fieldList != t->fields || w.Map1->layerCount() < 2)
        return;
    const auto& passing = w.Map1->layer(0)->passing();
    // Has to come before the comparison below, which indexes `passing` by the features of the
    // truth.
    if (passing.size() != t->features) {
        problems << "the query layer has another number of features";
        return;
    }
    std::vector<int> verdict(t->features, 1);  // 1 passes, 0 fails, -1 too near a bound
    // A rank bound is an area's own value, however many digits it has: that area passes.
    const bool linear = w.lineardis->isChecked();
    // On the linear scale a value very close to a bound is left undecided, as rounding may put it
    // on either side. On the rank scale a value exactly equal to the bound is decided, and only
    // one that is close but different is not.
    const auto tooNear = [linear](double v, double bound) {
        return near(v, bound) && (linear || v != bound);
    };
    for (int row = 0; row < int(t->fields.size()); ++row) {
        if (!w.MSSlider1.at(size_t(row))->Touched())
            continue;  // an unmoved slider restricts nothing
        const std::vector<double> sorted = t->sortedValues(row);
        const std::vector<Bounds> bounds = boundsOf(run, row, sorted);
        for (size_t f = 0; f < t->features; ++f) {
            const std::optional<double> v = t->values[size_t(row)][f];
            // 1 inside a range, -1 too near an edge to tell, 0 outside every range.
            int inAny = 0;
            // A missing value skips the loop and so fails any row that was moved. With ranges 10 -
            // 20 and 30 - 40, the value 20 ends at -1 on the linear scale and at 1 on the rank
            // scale. A later range can still turn -1 into 1.
            for (size_t r = 0; v && r < bounds.size() && inAny != 1; ++r) {
                const Bounds& b = bounds[r];
                const bool atEdge =
                    (!b.openBelow && tooNear(*v, b.lo)) || (!b.openAbove && tooNear(*v, b.hi));
                const bool inside = (b.openBelow || *v >= b.lo) && (b.openAbove || *v <= b.hi);
                if (atEdge)
                    inAny = -1;
                else if (inside)
                    inAny = 1;
            }
            // A clear failure in one row settles the feature, even if another row was undecided.
            // An undecided row only weakens a pass.
            if (inAny == 0)
                verdict[f] = 0;
            else if (inAny == -1 && verdict[f] == 1)
                verdict[f] = -1;
        }
    }
    // A text filter passes the areas holding a ticked value; blank or null text is "(missing)",
    // the empty text among the ticked values.
    const QMap<QString, QStringList> textFilters = w.dynamicQuery().textFilters();
    for (auto it = textFilters.cbegin(); it != textFilters.cend(); ++it) {
        const auto texts = t->texts.find(it.key());
        if (texts == t->texts.end()) {
            problems << "a text filter on " + it.key() + ", which is no text field";
            continue;
        }
        const bool missingTicked =
            std::any_of(it.value().begin(), it.value().end(),
                        [](const QString& v) { return v.trimmed().isEmpty(); });
        for (size_t f = 0; f < t->features && f < texts->second.size(); ++f) {
            const std::optional<QString>& v = texts->second[f];
            const bool missing = !v || v->trimmed().isEmpty();
            // Blanks are trimmed only to recognise missing text. Other values must match a ticked
            // one exactly, including case and surrounding spaces.
            if (missing ? !missingTicked : !it.value().contains(*v))
                verdict[f] = 0;
        }
    }
    for (size_t f = 0; f < t->features; ++f) {
        // Undecided features, marked -1, are not compared.
        if (verdict[f] >= 0 && bool(passing[f]) != bool(verdict[f]))
            problems << QStringLiteral("feature %1 is %2 but should be %3 (filter: %4)")
                            .arg(f)
                            .arg(passing[f] ? "orange" : "grey")
                            .arg(verdict[f] ? "orange" : "grey")
                            .arg(w.Map1->layer(0)->FilterExpression());
        // One wrong bound can affect a great many features, so the list is cut once it holds more
        // than five problems.
        if (problems.size() > 5)
            return;
    }
}

// Reads a label back into numbers in the default locale, the low end first. One part that cannot
// be read voids the whole label, and so does an empty text.
std::optional<std::vector<std::pair<double, double>>> parseRanges(const QString& text) {
    std::vector<std::pair<double, double>> out;
    const QLocale locale;
    for (const QString& part : text.split(QStringLiteral("; "))) {
        // The low end may be negative: split at the " - " between the two numbers.
        const int at = int(part.indexOf(QStringLiteral(" - ")));
        if (at < 0)
            return std::nullopt;
        bool ok1 = false, ok2 = false;
        // For "-5 - -2" the separator is found at index 2, which leaves "-5" before it and "-2"
        // from index 5 on. A bare minus sign is not taken for the separator, because that includes
        // the spaces.
        const double a = locale.toDouble(part.left(at), &ok1);
        const double b = locale.toDouble(part.mid(at + 3), &ok2);
        if (!ok1 || !ok2)
            return std::nullopt;
        out.emplace_back(a, b);
    }
    return out;
}

void checkLabels(Run& run, QStringList& problems) {
    const Truth* t = run.truth();
    veltan::VeltanSliders& w = run.window();
    if (!t || w.fieldList != t->fields)
        return;
    for (int row = 0; row < int(t->fields.size()); ++row) {
        const QString name = w.Label1.at(size_t(row))->text();
        const QString text = w.Label2.at(size_t(row))->text();
        if (name != t->fields[row] + ':')
            problems << QStringLiteral("row %1 is named %2").arg(row).arg(name);
        const std::vector<double> sorted = t->sortedValues(row);
        // Covers fields with nothing but missing values, including those that are not numeric. It
        // also protects the calls to `front()` and `back()` further down.
        if (sorted.empty()) {
            if (!text.isEmpty())
                problems << QStringLiteral("row %1 without values shows \"%2\"").arg(row).arg(text);
            continue;
        }
        const auto shown = parseRanges(text);
        msslider::MSSlider* slider = w.MSSlider1.at(size_t(row));
        if (!shown || int(shown->size()) != slider->NumSliders()) {
            problems << QStringLiteral("row %1 shows \"%2\" for %3 ranges")
                            .arg(row)
                            .arg(text)
                            .arg(slider->NumSliders());
            continue;
        }
        if (!slider->Touched()) {
            // The whole range, as the build writes it or as a drag back to the ends does.
            const auto [lo, hi] = shown->front();
            // 0.005 is half a unit of the second decimal, so 3.454 may be shown as 3.45.
            if (!near(lo, sorted.front(), 0.005) || !near(hi, sorted.back(), 0.005))
                problems << QStringLiteral("unmoved row %1 shows \"%2\"").arg(row).arg(text);
            continue;
        }
        const std::vector<Bounds> bounds = boundsOf(run, row, sorted);
        // A linear bound at a half of its last decimal may round to either neighbour,
        // depending on how the product of the scale came out in binary. A rank bound is a
        // value written in 15 digits.
        const double slack =
            w.lineardis->isChecked()
                ? 1.00001 *
                      std::pow(10.0, -linearDecimals(sorted.front(), sorted.back(), slider->Max()))
                : 0;
        // With two linear decimals `slack` is just over 0.01, so 0.13 is accepted for a bound of
        // 0.12. On the rank scale it is 0, and only the tolerance in `near` remains.
        for (size_t r = 0; r < bounds.size(); ++r) {
            const auto [lo, hi] = (*shown)[r];
            if (!near(lo, bounds[r].lo, slack) || !near(hi, bounds[r].hi, slack))
                problems << QStringLiteral("row %1 shows \"%2\"; range %3 is %4 - %5")
                                .arg(row)
                                .arg(text)
                                .arg(r + 1)
                                .arg(bounds[r].lo)
                                .arg(bounds[r].hi);
        }
    }
}

void checkPlot(Run& run, QStringList& problems) {
    veltan::VeltanSliders& w = run.window();
    const Truth* t = run.truth();
    if (!t)
        return;
    const scatterplot::PlotModel& plot = w.ScatterPlot1->model();
    QStringList numeric;
    for (int i = 0; i < int(t->fields.size()); ++i)
        if (t->numeric[size_t(i)])
            numeric << t->fields[i];
    // The axes are expected to be the first two numeric fields by name, ignoring case. A stable
    // sort keeps names that differ only in case in field order.
    std::stable_sort(numeric.begin(), numeric.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    // `value` returns an empty string beyond the end, so with fewer than two numeric fields the
    // plot must report an empty axis name.
    const QString x = numeric.value(0), y = numeric.value(1);
    if (plot.xField() != x || plot.yField() != y)
        problems << QStringLiteral("plot axes %1, %2 for fields %3")
                        .arg(plot.xField(), plot.yField(), numeric.join(','));
    const QStringList names = {"LabelXmin", "LabelXmid", "LabelXmax",
                               "LabelYmin", "LabelYmid", "LabelYmax"};
    const QStringList initial = {"0", "50", "100", "0", "50", "100"};
    for (int axis = 0; axis < 2; ++axis) {
        const QString field = axis == 0 ? x : y;
        QStringList expected = initial.mid(axis * 3, 3);
        const int index = t->fieldIndex(field);
        if (index >= 0 && !t->sortedValues(index).empty()) {
            const std::vector<double> v = t->sortedValues(index);
            double low = v.front(), high = v.back();
            // When all values are equal the axis is widened by a tenth on both sides: 50 gives 45,
            // 50 and 55. Zero has no tenth, so it gives -1, 0 and 1.
            if (!(low < high)) {
                const double margin = low == 0 ? 1.0 : std::fabs(low) / 10;
                low -= margin;
                high += margin;
            }
            expected = {numfmt::standard(low), numfmt::standard((low + high) / 2),
                        numfmt::standard(high)};
        }
        for (int k = 0; k < 3; ++k) {
            // The labels are found by object name and used without a null test, so a label renamed
            // in the window has to be renamed in `names` too.
            const QString shown = w.ScatterPlot1->findChild<QLabel*>(names[axis * 3 + k])->text();
            if (shown != expected[k])
                problems << QStringLiteral("%1 shows %2, not %3")
                                .arg(names[axis * 3 + k], shown, expected[k]);
        }
    }
    // The plot shows the features the map shows orange.
    if (w.Map1->layerCount() > 0 && plot.plotRecords()) {
        std::vector<uint32_t> orange;
        const auto& passing = w.Map1->layer(0)->passing();
        for (size_t i = 0; i < passing.size(); ++i)
            if (passing[i])
                orange.push_back(uint32_t(i));
        std::vector<uint32_t> plotted = plot.plotRecords()->rows();
        // `orange` is built in ascending order, while the records of the plot may come in another.
        // Sorting makes the comparison independent of order, but a record listed twice still shows
        // up as a difference.
        std::sort(plotted.begin(), plotted.end());
        if (plotted != orange)
            problems << QStringLiteral("the plot holds %1 records, the map shows %2 orange")
                            .arg(plotted.size())
                            .arg(orange.size());
    }
}

void checkPanelButton(Run& run, QStringList& problems) {
    veltan::VeltanSliders& w = run.window();
    // One pixel of difference is allowed between the left edges.
    if (std::abs(w.show_controls->x() - w.details->x()) > 1)
        problems << QStringLiteral("\"%1\" at x %2, the grid at %3")
                        .arg(w.show_controls->text())
                        .arg(w.show_controls->x())
                        .arg(w.details->x());
    // The caption names what a click would do, so "Hide Control Panel" means that the panel is
    // showing. `isVisible` is also false while the window itself is hidden, so this check needs a
    // window that is shown.
    const bool shown = w.show_controls->text() == QStringLiteral("Hide Control Panel");
    if (shown != w.Picture1->isVisible())
        problems << "the panel's visibility and the button's caption disagree";
}

// Registered from the basic to the dependent. A wrong set of rows is thus reported by the row
// check before the query and label checks, which would pass over it.
const bool defaultChecks = [] {
    addCheck({QStringLiteral("every feature in exactly one layer"), checkLayers});
    addCheck({QStringLiteral("one row per field"), checkRows});
    addCheck({QStringLiteral("the query is what the sliders show"), checkQuery});
    addCheck({QStringLiteral("labels show the ranges in use"), checkLabels});
    addCheck({QStringLiteral("the plot belongs to the geography and the query"), checkPlot});
    addCheck({QStringLiteral("the panel button stays with the right column"), checkPanelButton});
    return true;
}();

}  // namespace

}  // namespace sequence
