#pragma once
// The geography sizes the benchmarks run at: VELTAN_BENCH_SIZES (numbers separated by commas,
// for example "100000,1000000,10000000"), or 100k and 1M.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<int64_t> benchSizes() {
    std::vector<int64_t> sizes;
    if (const char* text = std::getenv("VELTAN_BENCH_SIZES")) {
        std::stringstream list(text);
        std::string item;
        while (std::getline(list, item, ','))
            if (const int64_t n = std::atoll(item.c_str()); n > 0)
                sizes.push_back(n);
    }
    if (sizes.empty())
        sizes = {100000, 1000000};
    return sizes;
}

inline void atBenchSizes(benchmark::internal::Benchmark* b) {
    for (const int64_t n : benchSizes())
        b->Arg(n);
}
