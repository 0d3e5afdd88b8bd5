#pragma once
// Rows in the order of a column, and each number column's range, made once per column and
// shared by all who ask.
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "AttributeTable.h"

namespace mapcomponent {

// The smallest and largest value of a number column and how many rows have a value (missing
// and undefined values left out). Over every row these are what statistics of the rows in any
// order give: ties keep the first of them met in row order, and a column's sorted order keeps
// ties in row order too.
struct ValueRange {
    double Min = 0;
    double Max = 0;
    int count = 0;
};

// Held through a shared pointer: the background work holds it too, and stops once it is the
// only holder left.
class SortedColumns : public std::enable_shared_from_this<SortedColumns> {
public:
    using Rows = std::shared_ptr<const std::vector<uint32_t>>;

    explicit SortedColumns(std::shared_ptr<const AttributeTable> table);

    // Rows ascending by a column (nulls first), computed once per column; nullptr for a column
    // the table does not have. A column another caller is sorting is waited for; one the
    // background is sorting is sorted here as well rather than waited for, as the background
    // runs at the lowest priority.
    Rows rows(int column);
    // The sorted rows when they are made already, else nullptr; never waits.
    Rows ready(int column);
    // The range of a number column over every row, one pass in row order the first time.
    ValueRange range(int column);
    // After a geography is shown: the ranges of every number column, then their sorted
    // orders, on a thread of its own at the lowest priority, so that the first press on a
    // slider finds them made while nothing the user waits for is slowed down.
    void prepareInBackground();
    // For tests and benchmarks: whether the background work was started, and waiting for it.
    bool backgroundStarted() const { return m_started; }
    void waitForBackground();
    // Takes over the orders `other` has of its first `columns` columns (made, or being made by
    // another thread), which must hold the same values as this table's.
    void adopt(SortedColumns& other, int columns);

private:
    static Rows sortColumn(const AttributeTable& table, int column);
    static ValueRange rangeOf(const Column& column, size_t rowCount);
    void keep(int column, const Rows& rows);

    std::shared_ptr<const AttributeTable> m_table;
    std::mutex m_mutex;
    // Finished orders, and the ones a caller is making (others wait for those).
    std::unordered_map<int, Rows> m_done;
    std::unordered_map<int, std::shared_future<Rows>> m_making;
    std::unordered_map<int, ValueRange> m_ranges;
    std::atomic<bool> m_started{false};
    std::shared_future<void> m_background;
};

}  // namespace mapcomponent
