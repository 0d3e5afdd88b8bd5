/*
 * Serves a record set to the plot through the plot's source interface. Rows, mask, serials and
 * change lists come from the record set, field data from its attribute table, which is held by
 * shared pointer for the life of the source. Without data the answers are empty: no rows, no mask,
 * no fields.
 */
#include "RecordsetSource.h"

namespace scatterplot {

// The table is read from m_records, not from the parameter, which has been moved from by then;
// this relies on m_records being declared before m_table.
RecordsetSource::RecordsetSource(mapcomponent::Recordset records)
    : m_records(std::move(records)),
      m_table(m_records.data() ? m_records.data()->attributes : nullptr) {}

const std::vector<uint32_t>& RecordsetSource::rows() const {
    static const std::vector<uint32_t> none;
    return m_records.data() ? m_records.rows() : none;
}

const std::vector<uint8_t>* RecordsetSource::rowMask() const {
    const auto& list = m_records.rowList();
    return list && m_records.data() ? list->mask().get() : nullptr;
}

uint64_t RecordsetSource::rowMaskSerial() const {
    const auto& list = m_records.rowList();
    return list && m_records.data() ? list->maskSerial() : 0;
}

bool RecordsetSource::rowMaskChangesSince(uint64_t since, RowLists& changes) const {
    const auto& list = m_records.rowList();
    return list && m_records.data() && list->maskChangesSince(since, changes);
}

int RecordsetSource::fieldCount() const {
    return m_table ? int(m_table->columns.size()) : 0;
}

// The range check catches the -1 that fieldIndex() gives without a table, so field(), numbers()
// and text() need only test for null.
const mapcomponent::Column* RecordsetSource::column(int field) const {
    if (!m_table || field < 0 || field >= int(m_table->columns.size()))
        return nullptr;
    return &m_table->columns[size_t(field)];
}

FieldInfo RecordsetSource::field(int index) const {
    const mapcomponent::Column* c = column(index);
    return c ? FieldInfo{c->name(), c->type()} : FieldInfo{};
}

int RecordsetSource::fieldIndex(const QString& name) const {
    return m_table ? m_table->fieldIndex(name) : -1;
}

// The result holds pointers into the column, so it must not outlive the table. An empty null mask
// becomes a null pointer with size 0.
NumberColumn RecordsetSource::numbers(int field) const {
    const mapcomponent::Column* c = column(field);
    if (!c || !c->holdsNumbers())
        return {};
    const std::vector<uint8_t>& nulls = c->nullMask();
    return NumberColumn{c->numberData(), c->size(),      nulls.empty() ? nullptr : nulls.data(),
                        nulls.size(),    c->countData(), c->isCounted() ? c->countUnit() : 1};
}

QString RecordsetSource::text(int field, uint32_t row) const {
    const mapcomponent::Column* c = column(field);
    return c ? c->valueText(row) : QString();
}

PlotSourcePtr sourceOf(const mapcomponent::Recordset* records) {
    if (!records)
        return nullptr;
    return std::make_shared<RecordsetSource>(*records);
}

}  // namespace scatterplot
