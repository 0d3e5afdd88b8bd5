/*
 * Cuts a row count into consecutive stretches and runs them on several threads, the caller's
 * included. partsFor picks the number of parts; inParts works out their bounds, joins its threads
 * and only then passes on a failure.
 */
#include "InParts.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace mapcomponent {

namespace {
std::atomic<size_t> forcedLeast{0};
}

void forceRowsPerPart(size_t least) {
    forcedLeast = least;
}

size_t partsFor(size_t count) {
    const size_t forced = forcedLeast;
    if (forced > 0)
        return std::clamp<size_t>(count / forced, 1, 4);
    // hardware_concurrency may return 0 when the number is not known; the clamp makes that 1.
    const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    return std::clamp<size_t>(count / kLeastRowsPerPart, 1, cores);
}

void inParts(size_t count, size_t parts,
             const std::function<void(size_t part, size_t from, size_t to)>& work) {
    parts = std::clamp<size_t>(parts, 1, std::max<size_t>(count, 1));
    const auto from = [&](size_t part) {
        // The first count % parts stretches get one row more: 10 rows in 4 parts start at 0, 3, 6
        // and 8.
        return count / parts * part + std::min(part, count % parts);
    };
    if (parts == 1) {
        work(0, 0, count);
        return;
    }
    std::vector<std::exception_ptr> failures(parts);
    const auto run = [&](size_t part) {
        try {
            work(part, from(part), from(part + 1));
        } catch (...) {
            // An exception leaving a thread's function would end the program, so each part keeps
            // its own here.
            failures[part] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    size_t started = 1;
    try {
        for (; started < parts; ++started)
            threads.emplace_back(run, started);
    } catch (const std::system_error&) {
        // No thread to be had: the rest run here, after the first.
    }
    run(0);
    for (size_t part = started; part < parts; ++part)
        run(part);
    for (std::thread& thread : threads)
        thread.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

}  // namespace mapcomponent
