#include "SortedColumns.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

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
        if (const auto done = m_done.find(column); done != m_done.end())
            return done->second;
        auto [it, fresh] = m_making.try_emplace(column);
        if (!fresh)
            pending = it->second;
        else
            it->second = promise.get_future().share();
    }
    // Another caller is sorting this column: wait for its result.
    if (pending.valid())
        return pending.get();
    // Sorted without the lock, so that filters keep running while a column sorts.
    try {
        Rows rows = sortColumn(*m_table, column);
        keep(column, rows);
        promise.set_value(rows);
        return rows;
    } catch (...) {
        {
            std::lock_guard lock(m_mutex);
            m_making.erase(column);
        }
        promise.set_exception(std::current_exception());
        throw;
    }
}

void SortedColumns::keep(int column, const Rows& rows) {
    std::lock_guard lock(m_mutex);
    // The first order made stays: every one is the same, and readers may hold it.
    m_done.try_emplace(column, rows);
    m_making.erase(column);
}

SortedColumns::Rows SortedColumns::ready(int column) {
    std::lock_guard lock(m_mutex);
    const auto it = m_done.find(column);
    return it == m_done.end() ? nullptr : it->second;
}

ValueRange SortedColumns::range(int column) {
    if (column < 0 || size_t(column) >= m_table->columns.size())
        return {};
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_ranges.find(column); it != m_ranges.end())
            return it->second;
    }
    // Outside the lock: two callers at once both make the same range.
    const ValueRange made = rangeOf(m_table->columns[size_t(column)], m_table->rowCount);
    std::lock_guard lock(m_mutex);
    m_ranges.try_emplace(column, made);
    return made;
}

ValueRange SortedColumns::rangeOf(const Column& column, size_t rowCount) {
    ValueRange range;
    if (column.isText())
        return range;
    // The same comparisons as statistics of the rows: a tie keeps the value met first.
    double min = std::numeric_limits<double>::infinity(), max = -min;
    for (uint32_t r = 0; r < rowCount; ++r) {
        if (column.isNull(r))
            continue;
        const double v = column.number(r);
        if (std::isnan(v))
            continue;
        ++range.count;
        min = std::min(min, v);
        max = std::max(max, v);
    }
    if (range.count > 0) {
        range.Min = min;
        range.Max = max;
    }
    return range;
}

namespace {
// The background work yields to everything else of the machine, the window above all:
// niceness 19 rather than the idle class, as a thread of the idle class may wait for long
// while holding the lock a press takes for a moment.
void lowestPriorityForThisThread() {
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 19);
}
}  // namespace

void SortedColumns::prepareInBackground() {
    if (m_started.exchange(true))
        return;
    std::vector<int> columns;
    for (size_t c = 0; c < m_table->columns.size(); ++c)
        if (!m_table->columns[c].isText())
            columns.push_back(int(c));
    auto finished = std::make_shared<std::promise<void>>();
    m_background = finished->get_future().share();
    if (columns.empty() || m_table->rowCount == 0) {
        finished->set_value();
        return;
    }
    // The thread holds this object and so the table; the engine may be let go meanwhile.
    std::thread([self = shared_from_this(), columns, finished] {
        lowestPriorityForThisThread();
        // The ranges first: a press needs only those on the linear scale.
        for (int c : columns) {
            if (self.use_count() == 1)
                break;  // nobody will ask any more
            self->range(c);
        }
        for (int c : columns) {
            if (self.use_count() == 1)
                break;
            {
                std::lock_guard lock(self->m_mutex);
                if (self->m_done.count(c) || self->m_making.count(c))
                    continue;  // made, or being made by someone who needs it now
            }
            try {
                self->keep(c, sortColumn(*self->m_table, c));
            } catch (...) {
                break;  // out of memory: the callers sort what they need themselves
            }
        }
        finished->set_value();
    }).detach();
}

void SortedColumns::adopt(SortedColumns& other, int columns) {
    if (&other == this)
        return;
    // Only the sorted orders come over: they are what is dear to make. A range is one pass,
    // and made again here it can never be one of a column the other table held elsewhere.
    std::unordered_map<int, Rows> theirs;
    {
        std::lock_guard lock(other.m_mutex);
        theirs = other.m_done;
    }
    std::lock_guard lock(m_mutex);
    for (auto& [column, rows] : theirs) {
        if (column < columns && size_t(column) < m_table->columns.size())
            m_done.try_emplace(column, std::move(rows));
    }
}

void SortedColumns::waitForBackground() {
    if (m_background.valid())
        m_background.wait();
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
