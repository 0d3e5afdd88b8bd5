#pragma once
// A record set is a cheap immutable view: the layer's data, a shared row list and a cursor.
// Making one per pointer movement costs one allocation; statistics are cached on the shared
// row list, so every copy of a record set shares them.
#include <QString>
#include <QVariant>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "AttributeTable.h"
#include "Expression.h"
#include "GeoDataset.h"
#include "PassingHistory.h"

namespace mapcomponent {

// What a layer's records are read from: the geometry plus the attributes, which include the
// fields of related tables after AddRelate.
struct LayerData {
    GeoDatasetPtr dataset;
    std::shared_ptr<const AttributeTable> attributes;
    std::shared_ptr<ExpressionEngine> engine;
};

struct Statistics {
    double Min = 0;
    double Max = 0;
    double Sum = 0;
    double Mean = 0;
    double StdDev = 0;
    int count = 0;  // non-null values
};

class Shape {
public:
    Shape() = default;
    Shape(GeoDatasetPtr dataset, uint32_t feature)
        : m_dataset(std::move(dataset)), m_feature(feature) {}
    bool isValid() const { return m_dataset != nullptr; }
    bool IsPointIn(Point p) const;
    Rectangle Extent() const;
    const GeoDatasetPtr& dataset() const { return m_dataset; }
    uint32_t feature() const { return m_feature; }

private:
    GeoDatasetPtr m_dataset;
    uint32_t m_feature = 0;
};

// The rows of a record set, in record order. A layer's records are the rows its filter's mask
// passes: the list keeps that mask and is written out only when someone walks it, so a
// record set handed on every pointer movement to a reader that works from the mask (the
// scatter plot) costs no pass over the table.
class RowList {
public:
    RowList() = default;
    explicit RowList(std::vector<uint32_t> rows) : m_rows(std::move(rows)), m_listed(true) {}
    // A list held elsewhere as well (a column's sorted order), not copied.
    explicit RowList(std::shared_ptr<const std::vector<uint32_t>> rows)
        : m_shared(std::move(rows)), m_listed(true) {}
    explicit RowList(std::shared_ptr<const RowMask> mask) : m_mask(std::move(mask)) {}
    // Every row of a table of `count` rows, in an order made by `order` only when someone
    // walks the rows (a column's sorted order): a reader that needs no more than the count
    // and each column's range never waits for the order.
    using MakeOrder = std::function<std::shared_ptr<const std::vector<uint32_t>>()>;
    RowList(size_t count, MakeOrder order)
        : m_order(std::move(order)), m_orderCount(count), m_listed(true) {}
    // A layer's passing rows: its mask, that mask's number, the layer's history and the
    // number of passing rows when the layer knows it.
    RowList(std::shared_ptr<const RowMask> mask, uint64_t serial,
            std::shared_ptr<const PassingHistory> history, std::optional<size_t> count);

    const std::vector<uint32_t>& rows() const;
    // Calls `visit` with every row in order, without writing a mask's rows out.
    template <typename Visit>
    void forEachRow(const Visit& visit) const {
        if (m_order || m_shared || m_listed || !m_mask) {
            for (uint32_t row : rows())
                visit(row);
            return;
        }
        const RowMask& pass = *m_mask;
        for (size_t r = 0; r < pass.size(); ++r)
            if (pass[r])
                visit(uint32_t(r));
    }
    size_t size() const;
    // The count when it has been made or was given, without making it.
    std::optional<size_t> knownSize() const;
    // True when the list holds each of the table's `tableRows` rows once, in whatever order.
    bool holdsEveryRow(size_t tableRows) const;
    // The mask whose passing rows these are (ascending), or nullptr for a list given as such.
    const std::shared_ptr<const RowMask>& mask() const { return m_mask; }
    // For a layer's rows: the mask's number (0 otherwise), and the rows where the mask may
    // differ from the layer's mask numbered `since`; false when that is not known.
    uint64_t maskSerial() const { return m_serial; }
    bool maskChangesSince(uint64_t since, std::vector<RowNumbers>& steps) const;

    mutable std::mutex statsMutex;
    mutable std::unordered_map<int, Statistics> stats;

private:
    MakeOrder m_order;
    size_t m_orderCount = 0;
    std::shared_ptr<const RowMask> m_mask;
    uint64_t m_serial = 0;
    std::shared_ptr<const PassingHistory> m_history;
    mutable std::shared_ptr<const std::vector<uint32_t>> m_shared;
    mutable std::vector<uint32_t> m_rows;
    mutable bool m_listed = false;
    mutable std::once_flag m_listOnce;
    mutable std::once_flag m_countOnce;
    mutable std::atomic<bool> m_counted = false;
    mutable size_t m_count = 0;
};

class Recordset;

// A field reads the current record of the record set it came from, following its cursor;
// keep that record set alive while the field is in use.
class Field {
public:
    // Column codes besides the attribute columns (0, 1, ...): the geometry, and the feature's
    // number, which every record set answers to by the name "FeatureId" unless the table has
    // a field of that name.
    static constexpr int kShapeColumn = -1;
    static constexpr int kFeatureIdColumn = -3;

    Field(const Recordset* owner, int column) : m_owner(owner), m_column(column) {}
    QString Name() const;
    int Type() const;
    // At EOF a field reads the last record's value (or a null value for an empty set).
    QVariant Value() const;
    QString ValueAsString() const;
    double number() const;  // NaN for null or text
    Shape shape() const;    // the geometry, for the "Shape" field
    bool isShapeField() const { return m_column == kShapeColumn; }
    int column() const { return m_column; }

private:
    const Recordset* m_owner;
    int m_column;  // attribute column, or -1 for "Shape"
};

class Recordset {
public:
    Recordset() = default;  // an empty set
    Recordset(std::shared_ptr<const LayerData> data, std::shared_ptr<const RowList> rows);

    void MoveFirst() { m_cursor = 0; }
    void MoveNext() {
        if (m_cursor < count())
            ++m_cursor;
    }
    bool atEOF() const { return m_cursor >= count(); }  // the component's EOF
    int count() const { return m_rows ? int(m_rows->size()) : 0; }

    // The fields: "Shape" first, then the attributes in table order.
    int fieldCount() const;
    Field Fields(int index) const;
    // By name, any case; throws ExpressionError("Unknown field ...") when absent.
    Field Fields(const QString& name) const;
    bool hasField(const QString& name) const;

    // Cached per record set and field; throws ExpressionError for an unknown or text field.
    Statistics CalculateStatistics(const QString& field) const;
    // Min, Max and count of CalculateStatistics, the same values; for a set of every record
    // they come from the column's range, made once, without a pass over the records.
    ValueRange valueRange(const QString& field) const;

    const std::vector<uint32_t>& rows() const;
    const std::shared_ptr<const RowList>& rowList() const { return m_rows; }
    uint32_t currentRow() const;  // the last row at EOF
    // Field `field` (in Fields order) of record `record` as text, without moving the cursor:
    // what ValueAsString gives there. Lets a view read any record on demand.
    QString textAt(int field, int record) const;
    int cursor() const { return m_cursor; }
    const std::shared_ptr<const LayerData>& data() const { return m_data; }

private:
    friend class Field;
    int columnOf(const QString& name) const;  // kShapeColumn, kFeatureIdColumn, -2 none
    QString textOfRow(int column, uint32_t row) const;
    std::shared_ptr<const LayerData> m_data;
    std::shared_ptr<const RowList> m_rows;
    int m_cursor = 0;
    Statistics computeStatistics(int column) const;
};

}  // namespace mapcomponent

Q_DECLARE_METATYPE(mapcomponent::Shape)
