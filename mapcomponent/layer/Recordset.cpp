/*
 * Reads a layer's features as records: a Recordset pairs the layer's data with a RowList, and a
 * Field reads one column at the Recordset's current row. The RowList may start from a mask, a
 * shared list or an ordering function, and its count and row numbers are worked out on first need
 * and then kept. Names become column numbers in columnOf(), and the readers treat the geometry and
 * the feature number as special columns beside the attribute table's own. Statistics are cached in
 * the RowList, so recordsets that share one share the results too.
 */
#include "Recordset.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace mapcomponent {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kNoColumn = -2;

const QString kShapeName = QStringLiteral("Shape");
const QString kFeatureIdName = QStringLiteral("FeatureId");

QString shapeKindName(const GeoDataset& dataset) {
    switch (dataset.geometry.kind) {
        case GeometryKind::Point:
            return QStringLiteral("Point");
        case GeometryKind::Line:
            return QStringLiteral("Line");
        default:
            return QStringLiteral("Polygon");
    }
}

}  // namespace

bool Shape::IsPointIn(Point p) const {
    return m_dataset && m_dataset->geometry.featureContains(m_feature, p);
}

Rectangle Shape::Extent() const {
    // A default Shape has no dataset, and a feature number past the end would index outside the
    // bounds, so both give the empty rectangle.
    if (!m_dataset || m_feature >= m_dataset->featureCount())
        return Rectangle::empty();
    return m_dataset->geometry.bounds[m_feature];
}

// --- Field ------------------------------------------------------------------------------

QString Field::Name() const {
    if (m_column == kShapeColumn)
        return kShapeName;
    if (m_column == kFeatureIdColumn)
        return kFeatureIdName;
    return m_owner->m_data->attributes->columns[size_t(m_column)].name();
}

int Field::Type() const {
    if (m_column == kShapeColumn)
        return TypeShape;
    if (m_column == kFeatureIdColumn)
        return TypeInteger;
    return m_owner->m_data->attributes->columns[size_t(m_column)].type();
}

QVariant Field::Value() const {
    // currentRow() gives 0 for an empty recordset, which is also a real feature's number, so the
    // count has to be tested before the row is used.
    if (m_owner->count() == 0)
        return {};
    const uint32_t row = m_owner->currentRow();
    if (m_column == kShapeColumn)
        return QVariant::fromValue(shape());
    if (m_column == kFeatureIdColumn)
        return QVariant(qlonglong(row));
    return m_owner->m_data->attributes->columns[size_t(m_column)].value(row);
}

QString Field::ValueAsString() const {
    if (m_owner->count() == 0)
        return {};
    return m_owner->textOfRow(m_column, m_owner->currentRow());
}

// NaN stands for everything without a number: no records, the geometry, a text column or a null
// value.
double Field::number() const {
    if (m_owner->count() == 0 || m_column == kShapeColumn)
        return kNaN;
    const uint32_t row = m_owner->currentRow();
    if (m_column == kFeatureIdColumn)
        return double(row);
    const Column& column = m_owner->m_data->attributes->columns[size_t(m_column)];
    return column.isText() || column.isNull(row) ? kNaN : column.number(row);
}

Shape Field::shape() const {
    if (m_owner->count() == 0 || !m_owner->m_data)
        return {};
    return Shape(m_owner->m_data->dataset, m_owner->currentRow());
}

// --- RowList ----------------------------------------------------------------------------

namespace {
size_t passingCount(const RowMask& mask) {
    // Bytes are 0 or 1: eight at a time in a word, the words' bytes summed at the end.
    size_t count = 0;
    size_t i = 0;
    const size_t n = mask.size();
    // Twenty rows, for example, take two words here (16 rows), and the loop after this one counts
    // the remaining four.
    while (n - i >= 8) {
        // At most 255 words per partial sum, so that no byte of it overflows.
        const size_t words = std::min<size_t>((n - i) / 8, 255);
        uint64_t sum = 0;
        for (size_t k = 0; k < words; ++k, i += 8) {
            uint64_t w;
            std::memcpy(&w, mask.data() + i, 8);
            sum += w;
        }
        // All eight byte totals are added together, so the machine's byte order does not matter.
        for (int b = 0; b < 8; ++b)
            count += (sum >> (8 * b)) & 0xFF;
    }
    for (; i < n; ++i)
        count += mask[i];
    return count;
}
}  // namespace

RowList::RowList(std::shared_ptr<const RowMask> mask, uint64_t serial,
                 std::shared_ptr<const PassingHistory> history, std::optional<size_t> count)
    : m_mask(std::move(mask)), m_serial(serial), m_history(std::move(history)) {
    if (count) {
        // Using up the once flag here keeps size() from counting the mask again over the given
        // count.
        std::call_once(m_countOnce, [this, count] { m_count = *count; });
        m_counted = true;
    }
}

size_t RowList::size() const {
    // The ordering is asked first because its count is known beforehand: the size can be told
    // without running it.
    if (m_order)
        return m_orderCount;
    if (m_shared)
        return m_shared->size();
    if (!m_mask)
        return m_rows.size();
    std::call_once(m_countOnce, [this] { m_count = passingCount(*m_mask); });
    m_counted = true;
    return m_count;
}

std::optional<size_t> RowList::knownSize() const {
    if (!m_mask)
        return size();
    // A mask that has not been counted yet gives no answer, so asking here never costs a pass over
    // the mask.
    if (!m_counted)
        return std::nullopt;
    return size();
}

bool RowList::maskChangesSince(uint64_t since, std::vector<RowNumbers>& steps) const {
    steps.clear();
    return m_history && m_serial != 0 && m_history->between(since, m_serial, steps);
}

// True only when it can be told from the counts. A plain or shared list without an ordering gives
// false even if it names every row, so callers need a slower way that works for it.
bool RowList::holdsEveryRow(size_t tableRows) const {
    if (m_order)
        return m_orderCount == tableRows;
    // A mask has one entry per row of the table.
    return m_mask && m_mask->size() == tableRows && size() == tableRows;
}

const std::vector<uint32_t>& RowList::rows() const {
    if (m_order) {
        // The ordering runs at the first request for the rows, once even when several threads ask
        // together; its result is kept for later calls.
        std::call_once(m_listOnce, [this] { m_shared = m_order(); });
        return *m_shared;
    }
    if (m_shared)
        return *m_shared;
    if (m_listed || !m_mask)
        return m_rows;
    // Lists the passing rows in ascending order: the mask 1, 0, 1, 1 becomes 0, 2, 3. size() is
    // called first to reserve the exact room.
    std::call_once(m_listOnce, [this] {
        const RowMask& pass = *m_mask;
        m_rows.reserve(size());
        for (size_t r = 0; r < pass.size(); ++r)
            if (pass[r])
                m_rows.push_back(uint32_t(r));
    });
    return m_rows;
}

// --- Recordset --------------------------------------------------------------------------

Recordset::Recordset(std::shared_ptr<const LayerData> data, std::shared_ptr<const RowList> rows)
    : m_data(std::move(data)), m_rows(std::move(rows)) {}

int Recordset::fieldCount() const {
    // The geometry is field 0 and the table's columns follow, so a table of three columns gives
    // four fields. The feature number is not counted and can be reached by name only.
    return m_data && m_data->attributes ? 1 + int(m_data->attributes->columns.size()) : 0;
}

Field Recordset::Fields(int index) const {
    if (index < 0 || index >= fieldCount())
        throw ExpressionError("There is no field number " + std::to_string(index) + ".");
    return Field(this, index == 0 ? Field::kShapeColumn : index - 1);
}

Field Recordset::Fields(const QString& name) const {
    const int column = columnOf(name);
    if (column == kNoColumn)
        throw ExpressionError("Unknown field \"" + name.toStdString() + "\".");
    return Field(this, column);
}

bool Recordset::hasField(const QString& name) const {
    return columnOf(name) != kNoColumn;
}

int Recordset::columnOf(const QString& name) const {
    if (!m_data || !m_data->attributes)
        return kNoColumn;
    const AttributeTable& table = *m_data->attributes;
    // The exact spelling wins, so a table field "SHAPE" stays reachable beside the geometry.
    if (name == kShapeName)
        return Field::kShapeColumn;
    // Exact spellings are tried over the whole table before any looser match. A column "shape" is
    // therefore found by "shape", while the same name gives the geometry when no column is spelled
    // so.
    for (size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].name() == name)
            return int(i);
    }
    if (name.compare(kShapeName, Qt::CaseInsensitive) == 0)
        return Field::kShapeColumn;
    const int column = table.fieldIndex(name);
    if (column >= 0)
        return column;
    // Tried last, so a column of the table that answers to this name hides the feature number.
    if (name.compare(kFeatureIdName, Qt::CaseInsensitive) == 0)
        return Field::kFeatureIdColumn;
    return kNoColumn;
}

QString Recordset::textOfRow(int column, uint32_t row) const {
    if (column == Field::kShapeColumn) {
        const GeoDataset& dataset = *m_data->dataset;
        return row < dataset.featureCount() && !dataset.geometry.isNull(row)
                   ? shapeKindName(dataset)
                   : QString();
    }
    if (column == Field::kFeatureIdColumn)
        return QString::number(row);
    return m_data->attributes->columns[size_t(column)].valueText(row);
}

QString Recordset::textAt(int field, int record) const {
    if (record < 0 || record >= count() || field < 0 || field >= fieldCount())
        return {};
    return textOfRow(field == 0 ? Field::kShapeColumn : field - 1, m_rows->rows()[size_t(record)]);
}

const std::vector<uint32_t>& Recordset::rows() const {
    // Static because a reference is returned, which must stay valid after the call.
    static const std::vector<uint32_t> kNone;
    return m_rows ? m_rows->rows() : kNone;
}

uint32_t Recordset::currentRow() const {
    const int n = count();
    if (n == 0)
        return 0;
    // A cursor past the end reads the last record: with three records, cursor 3 gives the row at
    // position 2.
    return m_rows->rows()[size_t(std::min(m_cursor, n - 1))];
}

Statistics Recordset::CalculateStatistics(const QString& field) const {
    const int column = columnOf(field);
    if (column == kNoColumn)
        throw ExpressionError("Unknown field \"" + field.toStdString() + "\".");
    if (column == Field::kShapeColumn ||
        (column >= 0 && m_data->attributes->columns[size_t(column)].isText()))
        throw ExpressionError("Statistics need a number field; \"" + field.toStdString() +
                              "\" is not one.");
    if (!m_rows)
        return {};
    {
        // The lock is not held while the statistics are computed, so two threads may both do the
        // work for one column. That is harmless: both read the same rows, and emplace() keeps the
        // entry stored first.
        std::lock_guard lock(m_rows->statsMutex);
        const auto it = m_rows->stats.find(column);
        if (it != m_rows->stats.end())
            return it->second;
    }
    const Statistics stats = computeStatistics(column);
    std::lock_guard lock(m_rows->statsMutex);
    m_rows->stats.emplace(column, stats);
    return stats;
}

ValueRange Recordset::valueRange(const QString& field) const {
    const int column = columnOf(field);
    // The engine's range covers its whole table, so it serves only when that is this very
    // attribute table and no row is filtered out. Unknown names, the geometry and text columns
    // fall through to CalculateStatistics(), which throws for them.
    if (column >= 0 && m_rows && m_data->engine && m_data->engine->table() == m_data->attributes &&
        !m_data->attributes->columns[size_t(column)].isText() &&
        m_rows->holdsEveryRow(m_data->attributes->rowCount))
        return m_data->engine->valueRange(column);
    const Statistics s = CalculateStatistics(field);  // also its errors
    return {s.Min, s.Max, s.count};
}

Statistics Recordset::computeStatistics(int column) const {
    // Null here means the feature number, the one special column CalculateStatistics() lets
    // through.
    const Column* values = column >= 0 ? &m_data->attributes->columns[size_t(column)] : nullptr;
    const auto valueAt = [values](uint32_t row) {
        if (!values)
            return double(row);  // the feature number
        return values->isNull(row) ? kNaN : values->number(row);
    };
    Statistics s;
    double min = std::numeric_limits<double>::infinity(), max = -min;
    // Walked without listing the rows: a filter's records would keep a list of every passing
    // row (40 megabytes at ten million) only to be summed.
    m_rows->forEachRow([&](uint32_t row) {
        const double v = valueAt(row);
        if (std::isnan(v))
            return;
        ++s.count;
        s.Sum += v;
        min = std::min(min, v);
        max = std::max(max, v);
    });
    // With nothing but nulls, returning here keeps the starting infinities out of Min and Max and
    // avoids dividing by zero.
    if (s.count == 0)
        return s;
    s.Min = min;
    s.Max = max;
    s.Mean = s.Sum / s.count;
    // Two passes: the deviations from the mean, not the difference of two large sums.
    double squares = 0;
    m_rows->forEachRow([&](uint32_t row) {
        const double v = valueAt(row);
        // Nulls are skipped as in the first pass, so the squares match s.count.
        if (!std::isnan(v))
            squares += (v - s.Mean) * (v - s.Mean);
    });
    // Divides by one less than the count (the sample deviation): 2, 4 and 6 have mean 4 and
    // squares summing to 8, so the result is the root of 8 / 2, which is 2. A single value would
    // divide by zero and gives 0 instead.
    s.StdDev = s.count > 1 ? std::sqrt(squares / (s.count - 1)) : 0;
    return s;
}

}  // namespace mapcomponent
