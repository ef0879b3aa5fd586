// Value-list speed on 100,000 values: the numeric sort (each value read once,
// then the keys sorted), the text sort, splitting and uniqueness.  Run by hand:
//   build/values_bench --benchmark_min_time=1
#include "QMValueList.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

const size_t kValues = 100000;

// Numbers of mixed forms (integers, decimals, negatives, exponents), CR-separated.
const std::string& NumericText() {
    static const std::string text = [] {
        std::mt19937 random(42);
        std::uniform_real_distribution<double> number(-1e6, 1e6);
        std::string joined;
        for (size_t i = 0; i < kValues; ++i) {
            if (i) joined += '\r';
            switch (i % 4) {
                case 0: joined += std::to_string(long(number(random))); break;
                case 1: joined += std::to_string(number(random)); break;
                case 2: joined += std::to_string(number(random) / 1000) + "e3"; break;
                default: joined += std::to_string(number(random)).substr(0, 6) + "abc"; break;
            }
        }
        return joined;
    }();
    return text;
}

void BM_NumericSort(benchmark::State& state) {
    const QMValueList<std::string> list(NumericText(), "\r", true, false);
    for (auto _ : state) benchmark::DoNotOptimize(list.Sort(state.range(0) != 0, true));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.values.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(NumericText().size()));
}
BENCHMARK(BM_NumericSort)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_TextSort(benchmark::State& state) {
    const QMValueList<std::string> list(NumericText(), "\r", true, false);
    for (auto _ : state) benchmark::DoNotOptimize(list.Sort(true, false));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.values.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(NumericText().size()));
}
BENCHMARK(BM_TextSort)->Unit(benchmark::kMillisecond);

void BM_Split(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(QMValueList<std::string>(NumericText(), "\r", true, false));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(NumericText().size()));
}
BENCHMARK(BM_Split)->Unit(benchmark::kMillisecond);

void BM_UniqueCaseInsensitive(benchmark::State& state) {
    const QMValueList<std::string> list(NumericText(), "\r", false, false);
    for (auto _ : state) benchmark::DoNotOptimize(list.Unique());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(NumericText().size()));
}
BENCHMARK(BM_UniqueCaseInsensitive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
