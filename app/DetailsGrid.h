#pragma once
// The details grid: a table of text cells in the manner of a spreadsheet grid, with a fixed
// row 0 and column 0, the field names in row 1 and the records from row 2. Records are not
// copied into cells: each block of rows remembers the record set it shows and cells are read
// from it when the view asks, so listing ten thousand records costs no more than listing one.
#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>
#include <vector>

#include "Recordset.h"

namespace veltan {

class DetailsGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    int rows() const { return m_rows; }
    int cols() const { return m_cols; }
    // Fewer rows drop the records below; more rows add empty ones.
    void setRows(int rows);
    void setCols(int cols);
    // Row 1, from column 1 on.
    void setHeader(const QStringList& names);
    // Rows first, first + 1, ... show the records of `records`, field j in column j + 1.
    void writeRecords(int first, const mapcomponent::Recordset& records);
    // The text of one cell, empty outside the grid.
    QString text(int row, int col) const;
    // The feature a data row lists, or -1 for a row without a record.
    int64_t featureAt(int row) const;

private:
    struct Block {
        int first = 0;
        mapcomponent::Recordset records;
    };
    const Block* blockAt(int row) const;

    int m_rows = 0;
    int m_cols = 0;
    QStringList m_header;
    std::vector<Block> m_blocks;  // ascending by first row
};

class DetailsGrid : public QTableView {
    Q_OBJECT
public:
    explicit DetailsGrid(QWidget* parent);
    DetailsGridModel& grid() { return m_model; }
    const DetailsGridModel& grid() const { return m_model; }

private:
    DetailsGridModel m_model;
};

}  // namespace veltan
