#pragma once
#include <QString>
#include <cstdint>
#include <memory>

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
    bool AddRelate(const QString& layerField, Table& table, const QString& tableField,
                   QString* error = nullptr);
    void RemoveRelates();

    // Grows whenever something that changes the picture changes (filter, symbol, renderer).
    uint64_t revision() const;
    const std::shared_ptr<const LayerData>& data() const { return m_data; }
    // Replaces the geometry (reprojection when added to a map in another system).
    void replaceDataset(GeoDatasetPtr dataset);

private:
    void rebuildData(std::shared_ptr<const AttributeTable> attributes);
    std::shared_ptr<const LayerData> m_data;
    QString m_filterText;
    std::shared_ptr<const RowMask> m_passing;
    uint64_t m_filterRevision = 0;
    mutable std::shared_ptr<const RowList> m_recordsCache;
};

using MapLayerPtr = std::shared_ptr<MapLayer>;

}  // namespace mapcomponent
