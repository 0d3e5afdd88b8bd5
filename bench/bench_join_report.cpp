// The join report and the keys written alike over a million keys: the report runs after every
// relate, so it must stay a moment next to reading the table.
#include <benchmark/benchmark.h>

#include <string>

#include "JoinReport.h"

using namespace mapcomponent;

namespace {

// A million areas keyed "0000001" ..., and a table with the same keys in another order, a
// tenth of them written without their zeros, some repeated and some of no area.
struct Keys {
    Column layer{QStringLiteral("CODE"), TypeText};
    Column table{QStringLiteral("CODE"), TypeText};
    explicit Keys(int n) {
        layer.reserve(size_t(n));
        table.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            char code[16];
            std::snprintf(code, sizeof code, "%07d", i + 1);
            layer.appendText(code);
        }
        for (int i = 0; i < n; ++i) {
            const int k = int((int64_t(i) * 7919) % n) + 1;
            char code[16];
            if (i % 10 == 0)
                std::snprintf(code, sizeof code, "%d", k);
            else if (i % 97 == 0)
                std::snprintf(code, sizeof code, "X%d", k);
            else
                std::snprintf(code, sizeof code, "%07d", k);
            table.appendText(code);
        }
    }
};

void BM_ReportJoin(benchmark::State& state) {
    const Keys keys(int(state.range(0)));
    for (auto _ : state) {
        const JoinReport report = reportJoin(keys.layer, keys.table);
        benchmark::DoNotOptimize(report.normalisedMatches);
    }
}
BENCHMARK(BM_ReportJoin)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_KeysWrittenAlike(benchmark::State& state) {
    const Keys keys(int(state.range(0)));
    AttributeTable table;
    table.columns.push_back(keys.table);
    table.rowCount = keys.table.size();
    for (auto _ : state) {
        const auto rewritten = withNormalisedKeys(keys.layer, table, 0);
        benchmark::DoNotOptimize(rewritten->rowCount);
    }
}
BENCHMARK(BM_KeysWrittenAlike)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
