#pragma once
// Reading a large file on every core: the records are cut into consecutive runs, one per
// thread, each written straight to where the whole file's result keeps it.
#include <cstddef>
#include <functional>
#include <vector>

namespace mapcomponent {

// How many runs a file of `records` records is read in: one per core, up to four, and one
// for a single record.
size_t loadRunCount(size_t records);
// Makes every file of at least `runs` records read in exactly `runs` runs, whatever the cores;
// 0 goes back to one run per core.
void forceLoadRuns(size_t runs);

// Runs work(0) .. work(runs - 1) at the same time, work(0) on the calling thread, every run
// reporting to the caller's load progress. When runs fail, the failure of the first of them
// is rethrown, as reading the runs one after the other would have stopped there; the runs
// after a failed one give up at their next checkpoint.
void inParallel(size_t runs, const std::function<void(size_t run)>& work);

// A stretch of memory a vector has reserved and is about to fill.
struct Reserved {
    const void* data = nullptr;
    size_t bytes = 0;
};

// Faults in the pages of the stretches (and asks for huge pages), the work shared by `runs`
// threads. A fresh page costs far more than writing it, most of all on a virtual machine, and
// one thread growing a vector would pay for all of them alone. Only a hint: where the kernel
// cannot do it, the pages fault in when first written.
void faultInParallel(const std::vector<Reserved>& stretches, size_t runs);

}  // namespace mapcomponent
