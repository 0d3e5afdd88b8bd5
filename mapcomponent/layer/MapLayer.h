#pragma once
#include <QString>
#include <cstdint>
#include <memory>

#include "ComputedFields.h"
#include "DataConnection.h"
#include "Expression.h"
#include "Recordset.h"
#include "Renderer.h"

namespace mapcomponent {

class MapLayer {
public:
    explicit MapLayer(GeoDatasetPtr dataset);

    QString Name;  // the geodataset's name unless set
    bool Visible = true;
    Symbol symbol;

    const GeoDatasetPtr& GeoDataset() const { return m_data->dataset; }
    int shapeType() const;

    // Empty text clears the filter. Throws ExpressionError (the old filter stays) when the
    // text does not parse or names an unknown field.
    void setFilterExpression(const QString& text);
    // Takes `text` as the filter's text, but lets pass exactly the features `other` (a layer
    // of the same dataset) leaves out at this moment. Two layers that must show every feature
    // once need this: under comparisons that fail for a missing value, "inside" and "outside"
    // texts would both leave such a feature out.
    void setFilterComplementOf(const QString& text, const MapLayer& other);
    const QString& FilterExpression() const { return m_filterText; }
    // One byte per feature, 1 = passes the filter.
    const RowMask& passing() const { return *m_passing; }

    // Features passing the filter, in feature order.
    Recordset Records() const;
    // Features passing the filter and the expression (ORDER BY honoured). Throws ExpressionError.
    Recordset SearchExpression(const QString& text) const;
    // Features passing the filter under the rectangle (method 6: intersecting), and the
    // expression when it is not empty.
    Recordset SearchShape(const Rectangle& rect, int method, const QString& expression) const;

    std::shared_ptr<ClassBreaksRenderer> Renderer;

    // Joins a table: its fields follow the layer's in Records; rows without a match read null.
    // Join values match as numbers when both fields hold numbers, otherwise by their text. A
    // table field whose name the layer already has comes in as NAME_1 (NAME_2, ...), except
    // the table's join field, which is left out then.
    bool AddRelate(const QString& layerField, Table& table, const QString& tableField,
                   QString* error = nullptr);
    void RemoveRelates();
    // Takes back the newest relate only (the others stay); false when there is none.
    bool RemoveLastRelate();
    int relateCount() const { return int(m_beforeRelate.size()); }

    // Computed fields come after the layer's own and related fields, each made from its
    // expression over the fields before it, and are made again whenever those change (a
    // relate, or its taking back). A field that cannot be made (a field it reads is gone) is
    // dropped: this returns the ones dropped now, and takeDroppedComputedFields() the ones a
    // later change of the attributes dropped. The filter stays as with relates.
    std::vector<DroppedComputedField> setComputedFields(std::vector<ComputedField> fields);
    const std::vector<ComputedField>& computedFields() const { return m_computed; }
    std::vector<DroppedComputedField> takeDroppedComputedFields();

    // Grows whenever something that changes the picture changes: the filter, relates and the
    // dataset count up at once; the public symbol, Visible and Renderer (pointer and contents)
    // are compared with what the previous call saw, so a change shows at the next call.
    uint64_t revision() const;
    // Grows with every change of the filter only (the passing mask).
    uint64_t filterRevision() const { return m_filterRevision; }
    // The passing mask's number, and the rows recent filter changes touched (see
    // PassingHistory), for readers that follow the passing features from one filter to the next.
    uint64_t passingSerial() const { return m_serial; }
    std::shared_ptr<const PassingHistory> passingHistory() const { return m_history; }
    const std::shared_ptr<const LayerData>& data() const { return m_data; }
    // Replaces the geometry (reprojection when added to a map in another system).
    void replaceDataset(GeoDatasetPtr dataset);

private:
    void rebuildData(std::shared_ptr<const AttributeTable> attributes);
    // `rows`, when given, are where `mask` differs from the current mask.
    void applyFilter(const QString& text, std::shared_ptr<const RowMask> mask,
                     RowNumbers rows = nullptr);
    bool complementByChanges(const MapLayer& other);
    void refilterAfterDataChange();
    RowMask combinedWith(const EvaluatedExpression& evaluated) const;
    uint64_t pictureHash() const;
    std::shared_ptr<const LayerData> m_data;
    // The attributes without the computed fields: the dataset's with the related tables'.
    std::shared_ptr<const AttributeTable> m_base;
    std::vector<ComputedField> m_computed;
    std::vector<DroppedComputedField> m_dropped;
    // The attributes as they were before each relate (without computed fields), oldest first.
    std::vector<std::shared_ptr<const AttributeTable>> m_beforeRelate;
    QString m_filterText;
    std::shared_ptr<const RowMask> m_passing;
    std::shared_ptr<const RowMask> m_allPass;
    uint64_t m_filterRevision = 0;
    uint64_t m_serial = PassingHistory::newSerial();
    std::shared_ptr<PassingHistory> m_history = std::make_shared<PassingHistory>();
    std::optional<size_t> m_passingCount;
    // Set while the mask is the complement of another layer's mask with this number, made here
    // (so nobody else changes it).
    uint64_t m_complementOf = 0;
    mutable std::shared_ptr<const RowList> m_recordsCache;
    mutable std::shared_ptr<const RowList> m_allRecords;  // every feature, for no filter
    mutable uint64_t m_revision = 1;
    mutable uint64_t m_lastPictureHash = 0;
};

using MapLayerPtr = std::shared_ptr<MapLayer>;

}  // namespace mapcomponent
