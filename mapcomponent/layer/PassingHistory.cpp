/*
 * Hands out mask numbers and keeps the latest four row-list steps, so that between() can trace a
 * chain from a wanted mask back to an older one.
 */
#include "PassingHistory.h"

#include <algorithm>
#include <atomic>

namespace mapcomponent {

uint64_t PassingHistory::newSerial() {
    static std::atomic<uint64_t> next = 1;
    return next++;
}

void PassingHistory::add(uint64_t from, uint64_t to, RowNumbers rows) {
    // A few steps are enough: a reader is at most a movement or two behind.
    constexpr size_t kKept = 4;
    if (m_steps.size() >= kKept)
        m_steps.erase(m_steps.begin());
    m_steps.push_back({from, to, std::move(rows)});
}

bool PassingHistory::between(uint64_t from, uint64_t to, std::vector<RowNumbers>& steps) const {
    steps.clear();
    uint64_t at = to;
    for (auto it = m_steps.rbegin(); at != from && it != m_steps.rend(); ++it) {
        if (it->to != at)
            continue;
        steps.push_back(it->rows);
        at = it->from;
    }
    // Equal nonzero numbers succeed with no steps; 0 is refused because newSerial() counts from 1.
    if (at != from || from == 0) {
        steps.clear();
        return false;
    }
    std::reverse(steps.begin(), steps.end());
    return true;
}

}  // namespace mapcomponent
