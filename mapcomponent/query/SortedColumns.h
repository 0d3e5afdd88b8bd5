#pragma once
// Rows in the order of a column, made once per column and shared by all who ask.
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "AttributeTable.h"

namespace mapcomponent {

// Held through a shared pointer: a background sort holds it too, and stops once it is the
// only holder left.
class SortedColumns : public std::enable_shared_from_this<SortedColumns> {
public:
    using Rows = std::shared_ptr<const std::vector<uint32_t>>;

    explicit SortedColumns(std::shared_ptr<const AttributeTable> table);

    // Rows ascending by a column (nulls first), computed once per column; nullptr for a column
    // the table does not have. A column another thread is sorting is waited for.
    Rows rows(int column);
    // The sorted rows when they are made already, else nullptr; never waits.
    Rows ready(int column);
    // Sorts every number column on a thread of its own, so that the first press on a slider
    // finds its order made; a filter evaluated meanwhile does not wait for it.
    void sortInBackground();
    // Takes over the orders `other` has of its first `columns` columns (made, or being made by
    // another thread), which must hold the same values as this table's.
    void adopt(SortedColumns& other, int columns);

private:
    static Rows sortColumn(const AttributeTable& table, int column);

    std::shared_ptr<const AttributeTable> m_table;
    std::mutex m_mutex;
    std::unordered_map<int, std::shared_future<Rows>> m_sorted;
};

}  // namespace mapcomponent
