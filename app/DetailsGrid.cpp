/*
 * Feeds a read-only table view straight from stored record sets. When the view asks for a cell,
 * the model answers from the header names for row 1, or looks up the block covering the row and
 * reads the text from its records. The lookup is a binary search, so the blocks must stay in
 * ascending order; writing and shrinking keep it by cutting blocks off the end before anything is
 * appended.
 */
#include "DetailsGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QPalette>
#include <algorithm>

namespace veltan {

using mapcomponent::Recordset;

int DetailsGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int DetailsGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_cols;
}

QVariant DetailsGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return text(index.row(), index.column());
    // Row 0 and column 0 are the grid's fixed margin.
    if (role == Qt::BackgroundRole && (index.row() == 0 || index.column() == 0))
        return QApplication::palette().button();
    return {};
}

void DetailsGridModel::setRows(int rows) {
    rows = std::max(0, rows);
    if (rows == m_rows)
        return;
    beginResetModel();
    m_rows = rows;
    // A block that starts above the cut stays whole even if its last records lie below it; text()
    // and featureAt() refuse rows from m_rows on.
    std::erase_if(m_blocks, [rows](const Block& b) { return b.first >= rows; });
    endResetModel();
}

void DetailsGridModel::setCols(int cols) {
    cols = std::max(0, cols);
    if (cols == m_cols)
        return;
    beginResetModel();
    m_cols = cols;
    endResetModel();
}

void DetailsGridModel::setHeader(const QStringList& names) {
    m_header = names;
    // index(1, 1) exists only with two rows and two columns. Announcing just the header cells
    // spares the view a full reset.
    if (m_rows > 1 && m_cols > 1)
        emit dataChanged(index(1, 1), index(1, m_cols - 1));
}

void DetailsGridModel::writeRecords(int first, const Recordset& records) {
    beginResetModel();
    // A block written over later rows replaces what was there.
    std::erase_if(m_blocks, [first](const Block& b) { return b.first >= first; });
    // The blocks left all start before `first`, so appending keeps the order. m_rows is not raised
    // here: setRows() decides how many records show.
    m_blocks.push_back({first, records});
    endResetModel();
}

const DetailsGridModel::Block* DetailsGridModel::blockAt(int row) const {
    // With blocks starting at 2 and 10, row 9 finds the one at 10 and steps back to the one at 2;
    // offset 7 then needs at least 8 records there.
    const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), row,
                                        [](int r, const Block& b) { return r < b.first; });
    if (after == m_blocks.begin())
        return nullptr;
    const Block& block = *std::prev(after);
    return row - block.first < block.records.count() ? &block : nullptr;
}

QString DetailsGridModel::text(int row, int col) const {
    if (row < 0 || row >= m_rows || col < 1 || col >= m_cols)
        return {};
    if (row == 1)
        return col - 1 < m_header.size() ? m_header[col - 1] : QString();
    const Block* block = blockAt(row);
    return block ? block->records.textAt(col - 1, row - block->first) : QString();
}

int64_t DetailsGridModel::featureAt(int row) const {
    if (row < 2 || row >= m_rows)
        return -1;
    const Block* block = blockAt(row);
    return block ? int64_t(block->records.rows()[size_t(row - block->first)]) : -1;
}

DetailsGrid::DetailsGrid(QWidget* parent) : QTableView(parent), m_model(this) {
    setModel(&m_model);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Fixed row heights keep the view from measuring every row of a long list.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setDefaultSectionSize(96);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
}

}  // namespace veltan
