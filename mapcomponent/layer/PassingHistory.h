#pragma once
// How a layer's passing features changed over its last few filters, so that a reader can follow
// the change by the rows that moved instead of comparing whole masks.
#include <cstdint>
#include <memory>
#include <vector>

namespace mapcomponent {

// The last few changes of a layer's passing features, each as the rows where one mask differs
// from the one before it. Every mask a layer passes gets a number of its own (never used
// again, in any layer), so a reader that drew the mask numbered `from` can bring its picture
// to a later one by these rows alone, and falls back to comparing whole masks when the chain
// is broken.
using RowNumbers = std::shared_ptr<const std::vector<uint32_t>>;
class PassingHistory {
public:
    static uint64_t newSerial();
    // Mask `to` differs from mask `from` at `rows` only (a row may be listed and not differ).
    void add(uint64_t from, uint64_t to, RowNumbers rows);
    // The row lists leading from mask `from` to mask `to` (none when they are the same);
    // false when that chain is not kept.
    bool between(uint64_t from, uint64_t to, std::vector<RowNumbers>& steps) const;

private:
    struct Step {
        uint64_t from;
        uint64_t to;
        RowNumbers rows;
    };
    std::vector<Step> m_steps;  // the newest last
};

}  // namespace mapcomponent
