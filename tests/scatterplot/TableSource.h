#pragma once
// A small in-memory table for the plot's tests: fields, rows of values (a null QVariant is a
// missing value), subsets sharing the table, and a layer search that applies the bounds of the
// plot's expression.
#include <QVariant>
#include <memory>
#include <stdexcept>
#include <vector>

#include "PlotModel.h"
#include "PlotSource.h"

namespace scatterplot::testing {

constexpr int kInteger = 3;
constexpr int kDouble = 5;
constexpr int kText = 8;

struct TableData {
    std::vector<FieldInfo> fields;
    std::vector<std::vector<double>> numbers;  // per field; empty for text fields
    std::vector<std::vector<QString>> texts;   // per field, as a user reads the value
};

class TableSource : public PlotSource {
public:
    TableSource(std::shared_ptr<const TableData> data, std::vector<uint32_t> rows)
        : m_data(std::move(data)), m_rows(std::move(rows)) {}

    int fieldCount() const override { return int(m_data->fields.size()); }
    FieldInfo field(int index) const override { return m_data->fields.at(size_t(index)); }
    const std::vector<uint32_t>& rows() const override { return m_rows; }
    NumberColumn numbers(int field) const override {
        const std::vector<double>& v = m_data->numbers.at(size_t(field));
        if (m_data->fields[size_t(field)].type == kText)
            return {};
        return NumberColumn{v.data(), v.size(), nullptr, 0};
    }
    QString text(int field, uint32_t row) const override {
        return m_data->texts.at(size_t(field)).at(row);
    }

    std::shared_ptr<TableSource> subset(std::vector<uint32_t> rows) const {
        return std::make_shared<TableSource>(m_data, std::move(rows));
    }
    const std::shared_ptr<const TableData>& data() const { return m_data; }

private:
    std::shared_ptr<const TableData> m_data;
    std::vector<uint32_t> m_rows;
};

inline std::shared_ptr<TableSource> makeTable(std::vector<FieldInfo> fields,
                                              const std::vector<std::vector<QVariant>>& rows) {
    auto data = std::make_shared<TableData>();
    data->fields = std::move(fields);
    data->numbers.resize(data->fields.size());
    data->texts.resize(data->fields.size());
    std::vector<uint32_t> all;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t f = 0; f < data->fields.size(); ++f) {
            const QVariant& v = rows[r].at(f);
            data->numbers[f].push_back(v.isNull() ? std::numeric_limits<double>::quiet_NaN()
                                                  : v.toDouble());
            data->texts[f].push_back(v.isNull() ? QString() : v.toString());
        }
        all.push_back(uint32_t(r));
    }
    return std::make_shared<TableSource>(data, std::move(all));
}

// A table of just an x and a y field (named X and Y) and a NAME field "r<row>".
inline std::shared_ptr<TableSource> makePoints(const std::vector<std::pair<double, double>>& xy) {
    std::vector<std::vector<QVariant>> rows;
    for (size_t i = 0; i < xy.size(); ++i)
        rows.push_back({QStringLiteral("r%1").arg(i), xy[i].first, xy[i].second});
    return makeTable({{"NAME", kText}, {"X", kDouble}, {"Y", kDouble}}, rows);
}

// Searches the records of `layer` (what passes its filter) by the request's bounds, and keeps
// every expression it was given.
struct LayerSearch {
    std::shared_ptr<const TableSource> layer;
    std::shared_ptr<std::vector<QString>> expressions = std::make_shared<std::vector<QString>>();
    bool fail = false;

    PlotSourcePtr operator()(const SearchRequest& r) const {
        expressions->push_back(r.expression);
        if (fail)
            throw std::runtime_error("the layer rejects the expression");
        const int fx = layer->fieldIndex(r.xName);
        const int fy = layer->fieldIndex(r.yName);
        if (fx < 0 || fy < 0)
            throw std::runtime_error("unknown field");
        std::vector<uint32_t> found;
        for (uint32_t row : layer->rows()) {
            const double x = layer->numbers(fx).at(row);
            const double y = layer->numbers(fy).at(row);
            if (x <= r.xHigh && x >= r.xLow && y <= r.yHigh && y >= r.yLow)
                found.push_back(row);
        }
        return layer->subset(std::move(found));
    }
};

}  // namespace scatterplot::testing
