#include "SortedColumns.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <thread>

namespace mapcomponent {

SortedColumns::SortedColumns(std::shared_ptr<const AttributeTable> table)
    : m_table(std::move(table)) {}

SortedColumns::Rows SortedColumns::rows(int column) {
    if (column < 0 || size_t(column) >= m_table->columns.size())
        return nullptr;
    std::promise<Rows> promise;
    std::shared_future<Rows> pending;
    {
        std::lock_guard lock(m_mutex);
        auto [it, fresh] = m_sorted.try_emplace(column);
        if (!fresh) {
            pending = it->second;
        } else {
            it->second = promise.get_future().share();
        }
    }
    // Another thread is sorting this column (or has): wait for its result.
    if (pending.valid())
        return pending.get();
    // Sorted without the lock, so that filters keep running while a column sorts.
    try {
        Rows rows = sortColumn(*m_table, column);
        promise.set_value(rows);
        return rows;
    } catch (...) {
        {
            std::lock_guard lock(m_mutex);
            m_sorted.erase(column);
        }
        promise.set_exception(std::current_exception());
        throw;
    }
}

SortedColumns::Rows SortedColumns::ready(int column) {
    std::lock_guard lock(m_mutex);
    const auto it = m_sorted.find(column);
    if (it == m_sorted.end() ||
        it->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return nullptr;
    try {
        return it->second.get();
    } catch (...) {
        return nullptr;
    }
}

void SortedColumns::sortInBackground() {
    std::vector<int> columns;
    for (size_t c = 0; c < m_table->columns.size(); ++c)
        if (!m_table->columns[c].isText())
            columns.push_back(int(c));
    if (columns.empty() || m_table->rowCount == 0)
        return;
    // The thread holds this object and so the table; the engine may be let go meanwhile.
    std::thread([self = shared_from_this(), columns] {
        for (int c : columns) {
            if (self.use_count() == 1)
                return;  // nobody will ask any more
            self->rows(c);
        }
    }).detach();
}

void SortedColumns::adopt(SortedColumns& other, int columns) {
    if (&other == this)
        return;
    std::unordered_map<int, std::shared_future<Rows>> theirs;
    {
        std::lock_guard lock(other.m_mutex);
        theirs = other.m_sorted;
    }
    std::lock_guard lock(m_mutex);
    for (auto& [column, rows] : theirs) {
        if (column < columns && size_t(column) < m_table->columns.size())
            m_sorted.try_emplace(column, std::move(rows));
    }
}

SortedColumns::Rows SortedColumns::sortColumn(const AttributeTable& table, int column) {
    const Column& c = table.columns[size_t(column)];
    auto rows = std::make_shared<std::vector<uint32_t>>();
    rows->reserve(table.rowCount);
    // Nulls first, in row order; then the values, ties kept in row order.
    const auto isNullRow = [&c](uint32_t r) {
        return c.isNull(r) || (!c.isText() && std::isnan(c.number(r)));
    };
    for (uint32_t r = 0; r < table.rowCount; ++r) {
        if (isNullRow(r))
            rows->push_back(r);
    }
    const size_t nulls = rows->size();
    if (c.isText()) {
        for (uint32_t r = 0; r < table.rowCount; ++r) {
            if (!c.isNull(r))
                rows->push_back(r);
        }
        std::stable_sort(rows->begin() + ptrdiff_t(nulls), rows->end(),
                         [&c](uint32_t a, uint32_t b) { return c.textView(a) < c.textView(b); });
    } else {
        // Sorted as one word per row: the high half the value's leading 32 bits in an order
        // that sorts like the value, the low half the row. Rows whose values share those bits
        // are then put in order by the whole value. Half the memory of (value, row) pairs,
        // which at ten million rows is 80 megabytes less while a column sorts.
        const auto leading = [](double v) {
            const uint64_t bits = std::bit_cast<uint64_t>(v == 0 ? 0.0 : v);  // -0 as 0
            return (bits >> 63 ? ~bits : bits | (uint64_t(1) << 63)) >> 32;
        };
        std::vector<uint64_t> keyed;
        keyed.reserve(table.rowCount - nulls);
        for (uint32_t r = 0; r < table.rowCount; ++r) {
            if (!isNullRow(r))
                keyed.push_back(leading(c.number(r)) << 32 | r);
        }
        std::sort(keyed.begin(), keyed.end());
        for (size_t i = 0; i < keyed.size();) {
            size_t end = i + 1;
            while (end < keyed.size() && keyed[end] >> 32 == keyed[i] >> 32)
                ++end;
            if (end - i > 1) {
                // (value, row): ties stay in row order.
                std::sort(keyed.begin() + ptrdiff_t(i), keyed.begin() + ptrdiff_t(end),
                          [&c](uint64_t a, uint64_t b) {
                              const double va = c.number(uint32_t(a)), vb = c.number(uint32_t(b));
                              return va < vb || (va == vb && uint32_t(a) < uint32_t(b));
                          });
            }
            i = end;
        }
        for (const uint64_t key : keyed)
            rows->push_back(uint32_t(key));
    }
    return rows;
}

}  // namespace mapcomponent
