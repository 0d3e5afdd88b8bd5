#pragma once
// Asking for memory a few rows before it is read, in the loops that follow a drag's changed
// rows through tables of millions.
//
// GCC counts __builtin_prefetch as free of effects: a loop that only fetches ahead is deleted,
// and a fetch on either side of a branch can vanish (both seen with GCC 12 at -O2, where the
// column fetches of the plot never reached the program). The instruction is therefore written
// out, so that it stays where it is put.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mapcomponent {

inline void prefetch(const void* at) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(at)));
#else
    __builtin_prefetch(at);
#endif
}

// Goes through a list of rows a batch at a time: `fetch(row)` asks for what a row will read
// one batch ahead, then `work(from, to)` handles the entries [from, to). A loop whose reads
// depend on one another does each read for the whole batch before the next, so that the waits
// for memory overlap instead of following one another.
// Only the entries [begin, end) of the list are gone through when they are given.
template <size_t Batch, typename Fetch, typename Work>
void inBatches(const std::vector<uint32_t>& list, Fetch&& fetch, Work&& work, size_t begin = 0,
               size_t end = size_t(-1)) {
    const size_t count = std::min(end, list.size());
    for (size_t k = begin; k < std::min(count, begin + Batch); ++k)
        fetch(list[k]);
    for (size_t from = begin; from < count; from += Batch) {
        const size_t to = std::min(count, from + Batch);
        for (size_t k = to; k < std::min(count, to + Batch); ++k)
            fetch(list[k]);
        work(from, to);
    }
}

}  // namespace mapcomponent
