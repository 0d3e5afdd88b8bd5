/*
 * Splits a load into runs and works on them at the same time. inParallel() hands the caller's
 * progress and stop to each run, since both are thread-local and a new thread starts without them.
 * faultInParallel() uses it to share out the touching of fresh memory. The forced run count is one
 * atomic for the whole process.
 */
#include "LoadThreads.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "InParts.h"
#include "LoadProgress.h"
#include "OgrSupport.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace mapcomponent {

namespace {
std::atomic<size_t> forcedRuns{0};
}

size_t loadRunCount(size_t records) {
    const size_t forced = forcedRuns;
    const size_t cores =
        forced > 0 ? forced : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    return std::max<size_t>(1, std::min(cores, records));
}

void forceLoadRuns(size_t runs) {
    forcedRuns = runs;
}

void inParallel(size_t runs, const std::function<void(size_t run)>& work) {
    if (runs <= 1) {
        if (runs == 1)
            work(0);
        return;
    }
    LoadProgress* const progress = LoadProgress::current();
    const CheckpointStop* const caller = CheckpointStop::current();
    // One flag per run, so that a failure can stop the runs after it and leave the earlier ones
    // going: one of those may still fail, and its error comes first.
    const auto abandon = std::make_unique<std::atomic<bool>[]>(runs);
    inParts(runs, runs, [&](size_t k, size_t, size_t) {
        const LoadProgress::Scope scope(progress);
        const CheckpointStop stop(&abandon[k], caller);
        try {
            work(k);
        } catch (...) {
            for (size_t later = k + 1; later < runs; ++later)
                abandon[later] = true;
            throw;
        }
    });
}

void faultInParallel(const std::vector<Reserved>& stretches, size_t runs) {
    size_t total = 0;
    for (const Reserved& s : stretches) {
        adviseHugePages(s.data, s.bytes);
        total += s.bytes;
    }
    constexpr uintptr_t kPage = 4096;
    inParallel(runs, [&](size_t k) {
        // This run's share of the stretches laid end to end.
        const size_t first = total / runs * k + std::min(k, total % runs);
        // The first total % runs runs take one byte more: 10 bytes in 4 runs are cut at 0, 3, 6
        // and 8.
        const size_t end = first + total / runs + (k < total % runs ? 1 : 0);
        size_t at = 0;
        for (const Reserved& s : stretches) {
            const size_t from = std::max(first, at);
            const size_t to = std::min(end, at + s.bytes);
            if (from < to) {
                const auto base = reinterpret_cast<uintptr_t>(s.data);
                // madvise() wants a page-aligned start, so the range grows outwards to whole
                // pages. Two runs may then touch the same page, which does no harm: populating
                // leaves its contents alone.
                const uintptr_t begin = (base + (from - at)) & ~(kPage - 1);
                const uintptr_t stop = (base + (to - at) + kPage - 1) & ~(kPage - 1);
                madvise(reinterpret_cast<void*>(begin), stop - begin, MADV_POPULATE_WRITE);
            }
            at += s.bytes;
        }
    });
}

}  // namespace mapcomponent
