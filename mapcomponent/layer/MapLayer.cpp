#include "MapLayer.h"

#include <mutex>

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>

#include "EngineCache.h"
#include "JoinKeys.h"
#include "NumberFormat.h"
#include "Prefetch.h"

namespace mapcomponent {

namespace {

GeoDatasetPtr orEmptyDataset(GeoDatasetPtr dataset) {
    if (dataset && dataset->attributes)
        return dataset;
    auto empty = dataset ? std::make_shared<GeoDataset>(*dataset) : std::make_shared<GeoDataset>();
    empty->attributes = std::make_shared<AttributeTable>();
    if (empty->geometry.partStart.empty())
        empty->geometry.partStart.push_back(0);
    if (empty->geometry.featurePartStart.empty() && empty->geometry.featureCount() == 0)
        empty->geometry.featurePartStart.push_back(0);
    return empty;
}

// The rows a mask passes, in order; counted first so the list is allocated once.
std::vector<uint32_t> rowsWhere(const RowMask& pass) {
    size_t count = 0;
    for (uint8_t p : pass)
        count += p;
    std::vector<uint32_t> rows;
    rows.reserve(count);
    for (size_t r = 0; r < pass.size(); ++r) {
        if (pass[r])
            rows.push_back(uint32_t(r));
    }
    return rows;
}

std::shared_ptr<const RowList> rowListOf(std::vector<uint32_t> rows) {
    return std::make_shared<RowList>(std::move(rows));
}

// Every layer without a filter passes every feature: the layers of one table share that mask
// (ten megabytes at ten million features) rather than each holding its own.
std::shared_ptr<const RowMask> everyRowPassing(size_t rows) {
    static std::mutex mutex;
    static std::weak_ptr<const RowMask> last;
    const std::lock_guard lock(mutex);
    if (auto mask = last.lock(); mask && mask->size() == rows)
        return mask;
    auto mask = std::make_shared<const RowMask>(rows, 1);
    last = mask;
    return mask;
}

// For each layer row, the matching table row or a row past the end (read as null).
std::vector<uint32_t> joinRows(const Column& layerColumn, const AttributeTable& table,
                               const Column& tableColumn) {
    const JoinKeys keys(layerColumn, tableColumn);
    std::unordered_map<std::string, uint32_t> firstRowOf;
    for (size_t r = 0; r < table.rowCount; ++r) {
        if (!tableColumn.isNull(r))
            firstRowOf.emplace(keys.key(tableColumn, r), uint32_t(r));
    }
    const uint32_t none = uint32_t(table.rowCount);
    std::vector<uint32_t> matches(layerColumn.size(), none);
    for (size_t r = 0; r < layerColumn.size(); ++r) {
        if (layerColumn.isNull(r))
            continue;
        const auto it = firstRowOf.find(keys.key(layerColumn, r));
        if (it != firstRowOf.end())
            matches[r] = it->second;
    }
    return matches;
}

}  // namespace

MapLayer::MapLayer(GeoDatasetPtr dataset) {
    dataset = orEmptyDataset(std::move(dataset));
    Name = dataset->name;
    auto data = std::make_shared<LayerData>();
    data->engine = engineFor(dataset->attributes);
    data->attributes = dataset->attributes;
    data->dataset = std::move(dataset);
    m_data = std::move(data);
    m_base = m_data->attributes;
    m_allPass = everyRowPassing(m_data->attributes->rowCount);
    m_passing = m_allPass;
}

int MapLayer::shapeType() const {
    return m_data->dataset->shapeType();
}

namespace {

// The rows where two masks of one table differ, ascending; nullptr when they differ in more
// than a sixteenth of the rows, where following them one by one is no longer worth it.
RowNumbers differingRows(const RowMask& a, const RowMask& b) {
    if (a.size() != b.size())
        return nullptr;
    const size_t limit = a.size() / 16;
    auto rows = std::make_shared<std::vector<uint32_t>>();
    const size_t whole = a.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x == y)
            continue;
        for (size_t k = i; k < i + 8; ++k)
            if (a[k] != b[k])
                rows->push_back(uint32_t(k));
        if (rows->size() > limit)
            return nullptr;
    }
    for (size_t k = whole; k < a.size(); ++k)
        if (a[k] != b[k])
            rows->push_back(uint32_t(k));
    return rows->size() > limit ? nullptr : rows;
}

}  // namespace

void MapLayer::setFilterExpression(const QString& text) {
    const EvaluatedExpression evaluated =
        m_data->engine->evaluate(text);  // throws: old filter stays
    RowNumbers rows;
    if (evaluated.changedRows && evaluated.madeFrom == m_passing) {
        rows = evaluated.changedRows;
    } else if (evaluated.mask && evaluated.mask != m_passing) {
        // Not made from this layer's mask, as when a drag comes back to where it began and
        // finds that filter's result kept, or takes the step after it. When the two differ in
        // few rows, the map and the plot follow those rows instead of the whole table.
        rows = differingRows(*m_passing, *evaluated.mask);
    }
    applyFilter(text, evaluated.mask, std::move(rows));
}

void MapLayer::setFilterComplementOf(const QString& text, const MapLayer& other) {
    const RowMask& theirs = other.passing();
    if (theirs.size() != m_passing->size()) {
        setFilterExpression(text);  // not the same features: the text alone decides
        return;
    }
    m_filterText = text;
    if (complementByChanges(other))
        return;
    auto mine = std::make_shared<RowMask>(theirs.size());
    for (size_t r = 0; r < theirs.size(); ++r)
        (*mine)[r] = theirs[r] ? 0 : 1;
    applyFilter(text, std::move(mine));
    m_complementOf = other.m_serial;
}

// During a drag the other layer's mask changes in a few rows per movement: the complement
// follows it by those rows. When nobody else holds this layer's mask it is changed where it
// lies, which spares a copy of a byte per feature.
bool MapLayer::complementByChanges(const MapLayer& other) {
    std::vector<RowNumbers> steps;
    if (m_complementOf == 0 || !other.m_history->between(m_complementOf, other.m_serial, steps))
        return false;
    if (!m_passingCount && m_recordsCache)
        m_passingCount = m_recordsCache->knownSize();
    const RowMask& theirs = other.passing();
    std::shared_ptr<RowMask> mine;
    if (m_passing.use_count() == 1 && !m_recordsCache)
        mine = std::const_pointer_cast<RowMask>(m_passing);
    else
        mine = std::make_shared<RowMask>(*m_passing);
    auto rows = steps.size() == 1 ? steps.front() : nullptr;
    if (!rows) {
        auto joined = std::make_shared<std::vector<uint32_t>>();
        for (const RowNumbers& step : steps)
            joined->insert(joined->end(), step->begin(), step->end());
        rows = std::move(joined);
    }
    const bool counted = m_passingCount.has_value();
    size_t count = m_passingCount.value_or(0);
    uint8_t* bytes = mine->data();
    const uint8_t* theirBytes = theirs.data();
    // The rows lie far apart in tables of millions: both bytes are fetched a few rows ahead.
    constexpr size_t kAhead = 8;
    const std::vector<uint32_t>& list = *rows;
    for (size_t k = 0; k < list.size(); ++k) {
        if (k + kAhead < list.size()) {
            mapcomponent::prefetch(theirBytes + list[k + kAhead]);
            mapcomponent::prefetch(bytes + list[k + kAhead]);
        }
        const uint32_t r = list[k];
        const uint8_t now = theirBytes[r] ? 0 : 1;
        count = count + now - bytes[r];
        bytes[r] = now;
    }
    const uint64_t from = m_serial;
    m_passing = std::move(mine);
    m_serial = PassingHistory::newSerial();
    m_history->add(from, m_serial, std::move(rows));
    m_passingCount = counted ? std::optional<size_t>(count) : std::nullopt;
    m_complementOf = other.m_serial;
    ++m_filterRevision;
    ++m_revision;
    m_recordsCache.reset();
    return true;
}

void MapLayer::applyFilter(const QString& text, std::shared_ptr<const RowMask> mask,
                           RowNumbers rows) {
    if (!m_passingCount && m_recordsCache)
        m_passingCount = m_recordsCache->knownSize();
    std::shared_ptr<const RowMask> before = std::move(m_passing);
    m_filterText = text;
    m_passing = mask ? std::move(mask) : m_allPass;
    const uint64_t from = m_serial;
    m_serial = PassingHistory::newSerial();
    if (rows && before->size() == m_passing->size()) {
        // The count follows the change too: a pass over the mask costs as much as the change.
        if (m_passingCount) {
            size_t count = *m_passingCount;
            for (uint32_t r : *rows)
                count = count + ((*m_passing)[r] != 0) - ((*before)[r] != 0);
            m_passingCount = count;
        }
        m_history->add(from, m_serial, std::move(rows));
    } else {
        m_passingCount.reset();
    }
    m_complementOf = 0;
    ++m_filterRevision;
    ++m_revision;
    m_recordsCache.reset();
}

Recordset MapLayer::Records() const {
    if (!m_recordsCache) {
        // Without a filter the records are always the same; keeping their list keeps the
        // statistics computed on it (colour-by and reset clear the filters every time). A
        // filter's records keep its mask and list their rows only when walked.
        if (m_passing == m_allPass) {
            if (!m_allRecords)
                m_allRecords = std::make_shared<RowList>(m_allPass);
            m_recordsCache = m_allRecords;
        } else {
            m_recordsCache =
                std::make_shared<RowList>(m_passing, m_serial, m_history, m_passingCount);
        }
    }
    return Recordset(m_data, m_recordsCache);
}

RowMask MapLayer::combinedWith(const EvaluatedExpression& evaluated) const {
    RowMask both = *m_passing;
    if (evaluated.mask) {
        const RowMask& other = *evaluated.mask;
        for (size_t r = 0; r < both.size() && r < other.size(); ++r)
            both[r] &= other[r];
    }
    return both;
}

Recordset MapLayer::SearchExpression(const QString& text) const {
    const EvaluatedExpression evaluated = m_data->engine->evaluate(text);
    const RowMask pass = combinedWith(evaluated);
    if (evaluated.order.column < 0)
        return Recordset(m_data, rowListOf(rowsWhere(pass)));
    std::vector<uint32_t> rows;
    const size_t passing = size_t(std::count(pass.begin(), pass.end(), 1));
    if (!evaluated.order.descending && passing == pass.size()) {
        // Every row in the column's order: that order itself, made when the rows are walked.
        // Until then the set answers its count and ranges, all a press on a slider needs.
        const std::shared_ptr<ExpressionEngine> engine = m_data->engine;
        const int by = evaluated.order.column;
        return Recordset(m_data, std::make_shared<RowList>(
                                     passing, [engine, by] { return engine->sortedRows(by); }));
    }
    // The sorted order of the column is made once; filtering it is one pass.
    const auto sorted = m_data->engine->sortedRows(evaluated.order.column);
    const Column& column = m_data->attributes->columns[size_t(evaluated.order.column)];
    rows.reserve(passing);
    if (!evaluated.order.descending) {
        for (uint32_t r : *sorted) {
            if (pass[r])
                rows.push_back(r);
        }
        return Recordset(m_data, rowListOf(std::move(rows)));
    }
    // Descending: runs of equal values are taken from the end but kept in row order.
    const auto same = [&column](uint32_t a, uint32_t b) {
        if (column.isNull(a) || column.isNull(b))
            return column.isNull(a) == column.isNull(b);
        return column.isText() ? column.textView(a) == column.textView(b)
                               : column.number(a) == column.number(b);
    };
    size_t end = sorted->size();
    while (end > 0) {
        size_t begin = end - 1;
        while (begin > 0 && same((*sorted)[begin - 1], (*sorted)[end - 1]))
            --begin;
        for (size_t i = begin; i < end; ++i) {
            if (pass[(*sorted)[i]])
                rows.push_back((*sorted)[i]);
        }
        end = begin;
    }
    return Recordset(m_data, rowListOf(std::move(rows)));
}

Recordset MapLayer::SearchShape(const Rectangle& rect, int /*method*/,
                                const QString& expression) const {
    // Every search method is answered as "intersects", the one callers use.
    const EvaluatedExpression evaluated = m_data->engine->evaluate(expression);
    const RowMask& pass = *m_passing;
    std::vector<uint32_t> rows = m_data->dataset->featuresIntersecting(rect);
    std::erase_if(rows, [&](uint32_t r) {
        return r >= pass.size() || !pass[r] || (evaluated.mask && !(*evaluated.mask)[r]);
    });
    return Recordset(m_data, rowListOf(std::move(rows)));
}

bool MapLayer::AddRelate(const QString& layerField, Table& table, const QString& tableField,
                         QString* error) {
    const auto failWith = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    const AttributeTable& own = *m_base;
    // The key may be any field shown, a computed one too.
    const AttributeTable& shown = *m_data->attributes;
    const int layerColumn = shown.fieldIndex(layerField);
    if (layerColumn < 0)
        return failWith(QStringLiteral("The layer %1 has no field %2.").arg(Name, layerField));
    std::shared_ptr<const AttributeTable> records;
    try {
        records = table.Records();
    } catch (const LoadError& e) {
        return failWith(QString::fromStdString(e.what()));
    }
    const int tableColumn = records->fieldIndex(tableField);
    if (tableColumn < 0)
        return failWith(
            QStringLiteral("The table %1 has no field %2.").arg(table.Name, tableField));

    const std::vector<uint32_t> matches = joinRows(shown.columns[size_t(layerColumn)], *records,
                                                   records->columns[size_t(tableColumn)]);
    auto joined = std::make_shared<AttributeTable>(own);
    // A computed field keeps its name: a table field called so comes in as NAME_1 as well.
    const auto taken = [&](const QString& name) {
        return joined->fieldIndex(name) >= 0 || shown.fieldIndex(name) >= 0;
    };
    for (size_t c = 0; c < records->columns.size(); ++c) {
        const Column& column = records->columns[c];
        const bool clashes = taken(column.name());
        // The table's key says nothing the layer's key does not; keep it only if it is new.
        if (int(c) == tableColumn && clashes)
            continue;
        Column added = column.gathered(matches);
        if (clashes) {
            QString name = joined->unusedFieldName(column.name());
            for (int n = 1; taken(name); ++n)
                name = column.name() + QLatin1Char('_') + QString::number(n);
            added.setName(name);
        }
        joined->columns.push_back(std::move(added));
    }
    m_beforeRelate.push_back(m_base);
    rebuildData(std::move(joined));
    if (error)
        error->clear();
    return true;
}

void MapLayer::RemoveRelates() {
    m_beforeRelate.clear();
    if (m_base != m_data->dataset->attributes)
        rebuildData(m_data->dataset->attributes);
}

bool MapLayer::RemoveLastRelate() {
    if (m_beforeRelate.empty())
        return false;
    std::shared_ptr<const AttributeTable> previous = std::move(m_beforeRelate.back());
    m_beforeRelate.pop_back();
    rebuildData(m_beforeRelate.empty() ? m_data->dataset->attributes : std::move(previous));
    return true;
}

std::vector<DroppedComputedField> MapLayer::setComputedFields(std::vector<ComputedField> fields) {
    m_computed = std::move(fields);
    rebuildData(m_base);
    return takeDroppedComputedFields();
}

std::vector<DroppedComputedField> MapLayer::takeDroppedComputedFields() {
    return std::exchange(m_dropped, {});
}

void MapLayer::rebuildData(std::shared_ptr<const AttributeTable> base) {
    const std::shared_ptr<const AttributeTable> oldBase = std::move(m_base);
    const std::vector<ComputedField> oldComputed = m_computed;
    m_base = std::move(base);
    std::vector<DroppedComputedField> dropped;
    std::shared_ptr<const AttributeTable> attributes =
        withComputedFields(m_base, m_computed, &dropped);
    for (const DroppedComputedField& d : dropped)
        std::erase(m_computed, d.field);
    m_dropped.insert(m_dropped.end(), dropped.begin(), dropped.end());
    auto data = std::make_shared<LayerData>();
    data->dataset = m_data->dataset;
    data->engine = engineFor(attributes);
    // The columns both tables have in front hold the same values: their sorted orders,
    // made or being made, are kept. A relate and its taking back add or drop columns after
    // the dataset's own; computed fields come after all of them.
    size_t same = std::min(oldBase->columns.size(), m_base->columns.size());
    if (oldBase == m_base) {
        size_t k = 0;
        while (k < oldComputed.size() && k < m_computed.size() && oldComputed[k] == m_computed[k])
            ++k;
        same += k;
    }
    if (data->engine != m_data->engine)
        data->engine->adoptSortedColumns(*m_data->engine, int(same));
    data->attributes = std::move(attributes);
    m_data = std::move(data);
    // Fields only added after the ones there were: the filter cannot name them, so its mask,
    // its count and the statistics of its columns hold as they are, and the picture with them.
    const bool onlyAdded = oldBase == m_base && oldComputed.size() <= m_computed.size() &&
                           std::equal(oldComputed.begin(), oldComputed.end(), m_computed.begin());
    if (!onlyAdded)
        refilterAfterDataChange();
}

void MapLayer::replaceDataset(GeoDatasetPtr dataset) {
    dataset = orEmptyDataset(std::move(dataset));
    const bool related = m_data->attributes != m_data->dataset->attributes;
    const bool sameRows = dataset->attributes->rowCount == m_data->attributes->rowCount;
    auto data = std::make_shared<LayerData>();
    if (related && sameRows) {
        // A reprojected copy: the joined and computed attributes still fit its features.
        data->attributes = m_data->attributes;
        data->engine = m_data->engine;
    } else {
        m_base = dataset->attributes;
        data->attributes = dataset->attributes;
        m_beforeRelate.clear();
        if (!m_computed.empty()) {
            std::vector<DroppedComputedField> dropped;
            data->attributes = withComputedFields(m_base, m_computed, &dropped);
            for (const DroppedComputedField& d : dropped)
                std::erase(m_computed, d.field);
            m_dropped.insert(m_dropped.end(), dropped.begin(), dropped.end());
        }
        data->engine = engineFor(data->attributes);
    }
    data->dataset = std::move(dataset);
    m_data = std::move(data);
    refilterAfterDataChange();
}

// The filter is kept when it still makes sense for the new attributes, and dropped when it
// names a field that is gone.
void MapLayer::refilterAfterDataChange() {
    m_allPass = everyRowPassing(m_data->attributes->rowCount);
    m_allRecords.reset();
    try {
        applyFilter(m_filterText, m_data->engine->evaluate(m_filterText).mask);
    } catch (const ExpressionError&) {
        applyFilter(QString(), nullptr);
    }
}

uint64_t MapLayer::pictureHash() const {
    size_t h = 0;
    const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(symbol.colour);
    mix(size_t(symbol.kind));
    mix(symbol.outline);
    mix(symbol.outlineColour);
    mix(size_t(symbol.size));
    mix(size_t(symbol.style));
    mix(Visible);
    mix(std::hash<const void*>{}(Renderer.get()));
    if (Renderer)
        mix(Renderer->contentHash());
    return h;
}

uint64_t MapLayer::revision() const {
    const uint64_t h = pictureHash();
    if (h != m_lastPictureHash) {
        m_lastPictureHash = h;
        ++m_revision;
    }
    return m_revision;
}

}  // namespace mapcomponent
