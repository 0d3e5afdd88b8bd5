#pragma once
// The plot's view of a map component record set: its attribute columns read in place.
#include "PlotSource.h"
#include "Recordset.h"

namespace scatterplot {

class RecordsetSource : public PlotSource {
public:
    explicit RecordsetSource(mapcomponent::Recordset records);

    int fieldCount() const override;
    FieldInfo field(int index) const override;
    int fieldIndex(const QString& name) const override;
    const std::vector<uint32_t>& rows() const override;
    const std::vector<uint8_t>* rowMask() const override;
    uint64_t rowMaskSerial() const override;
    bool rowMaskChangesSince(uint64_t since, RowLists& changes) const override;
    NumberColumn numbers(int field) const override;
    QString text(int field, uint32_t row) const override;

    const mapcomponent::Recordset& recordset() const { return m_records; }

private:
    const mapcomponent::Column* column(int field) const;

    mapcomponent::Recordset m_records;
    std::shared_ptr<const mapcomponent::AttributeTable> m_table;
};

// "none" is an empty pointer.
PlotSourcePtr sourceOf(const mapcomponent::Recordset* records);

}  // namespace scatterplot
