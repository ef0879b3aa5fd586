// Value-list speed on 100,000 values: the numeric sort (each value read once,
// then the keys sorted), the text sort, splitting and uniqueness, each beside
// the same work done the plain Python way (values_bench.py, run by this program
// on the same text in the same run).  Target: every operation at least 3 times
// faster than Python.  Run by hand, several times on a shared machine:
//   build/values_bench --benchmark_min_time=1
#include "QMBenchTiming.h"
#include "QMFileTestSupport.h"
#include "QMValueList.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>

namespace {

// Times the value-list class directly, without the plug-in, in two passes over one shared text.
// The registered benchmarks run first under Google Benchmark; then ReportAgainstPython times the
// same operations again with BestSeconds and sets them beside the figures of the Python script.
// NumericText builds the text once and hands it to both passes and, through a temporary file, to
// Python. The two sides are matched by operation name alone.
const size_t kValues = 100000;

// Numbers of mixed forms (integers, decimals, negatives, exponents), CR-separated.
const std::string& NumericText() {
    // A function-local static: the first call builds the text, later calls return the same string,
    // so calls inside timed loops do not pay for it again.
    static const std::string text = [] {
        std::mt19937 random(42);
        std::uniform_real_distribution<double> number(-1e6, 1e6);
        std::string joined;
        for (size_t i = 0; i < kValues; ++i) {
            if (i) joined += '\r';
            // For 250000 the four forms are "250000", "250000.000000", "250.000000e3" and
            // "250000abc". The last is cut to six characters before the letters, so a numeric
            // reading has to stop at the "a".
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

// The list is split before the loop, so only sorting is timed. It is const, so each iteration
// starts from the same unsorted order. DoNotOptimize keeps the compiler from dropping a result
// nobody reads.
void BM_NumericSort(benchmark::State& state) {
    const QMValueList<std::string> list(NumericText(), "\r", true, false);
    for (auto _ : state) benchmark::DoNotOptimize(list.Sort(state.range(0) != 0, true));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.values.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(NumericText().size()));
}
// The argument becomes state.range(0): 1 sorts ascending, 0 descending.
BENCHMARK(BM_NumericSort)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_TextSort(benchmark::State& state) {
    const QMValueList<std::string> list(NumericText(), "\r", true, false);
    // The second argument is false here, which compares the values as text.
    for (auto _ : state) benchmark::DoNotOptimize(list.Sort(true, false));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.values.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(NumericText().size()));
}
BENCHMARK(BM_TextSort)->Unit(benchmark::kMillisecond);

void BM_Split(benchmark::State& state) {
    // The list is constructed inside the loop because splitting is the work measured; destroying
    // the temporary is timed with it.
    for (auto _ : state) benchmark::DoNotOptimize(QMValueList<std::string>(NumericText(), "\r", true, false));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(NumericText().size()));
}
BENCHMARK(BM_Split)->Unit(benchmark::kMillisecond);

void BM_UniqueCaseInsensitive(benchmark::State& state) {
    // The third argument is false, unlike in the other benchmarks, to ignore case.
    const QMValueList<std::string> list(NumericText(), "\r", false, false);
    for (auto _ : state) benchmark::DoNotOptimize(list.Unique());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(NumericText().size()));
}
BENCHMARK(BM_UniqueCaseInsensitive)->Unit(benchmark::kMillisecond);

// Python's best times of the same operations, by name.
std::map<std::string, double> PythonSeconds() {
    const qmtest::TempFolder temporary;
    const std::string path = temporary / "values.txt";
    qmtest::WriteBytes(path, NumericText());
    const std::string source = __FILE__;
    // The script is looked for beside this source, at the path given when compiling:
    // bench/values_bench.cpp becomes bench/values_bench.py. A relative path therefore depends on
    // the working directory.
    const std::string script = source.substr(0, source.rfind('.')) + ".py";
    std::istringstream out(
        qmtest::RunTool("python3 " + qmtest::ShellQuote(script) + " " + qmtest::ShellQuote(path)).output);
    // The output is read as pairs of a name and seconds, up to the first that does not fit. If the
    // script printed nothing, the map stays empty.
    std::map<std::string, double> seconds;
    std::string name;
    double value = 0;
    while (out >> name >> value) seconds[name] = value;
    return seconds;
}

void ReportAgainstPython() {
    const QMValueList<std::string> sensitive(NumericText(), "\r", true, false);
    const QMValueList<std::string> insensitive(NumericText(), "\r", false, false);
    // The names are the keys looked up in Python's output, so they must be spelled as the script
    // prints them.
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"split", [] { benchmark::DoNotOptimize(QMValueList<std::string>(NumericText(), "\r", true, false)); }},
        {"numeric_sort_ascending", [&] { benchmark::DoNotOptimize(sensitive.Sort(true, true)); }},
        {"numeric_sort_descending", [&] { benchmark::DoNotOptimize(sensitive.Sort(false, true)); }},
        {"text_sort", [&] { benchmark::DoNotOptimize(sensitive.Sort(true, false)); }},
        {"unique_ignoring_case", [&] { benchmark::DoNotOptimize(insensitive.Unique()); }},
    };
    // Python has finished before the timings below start, so the two do not compete for the
    // processor.
    const std::map<std::string, double> python = PythonSeconds();
    std::printf("\n%zu values, best of 7 (Python best of 5); target: Python / ours >= 3.00\n", kValues);
    for (const auto& operation : operations) {
        const double ours = BestSeconds(7, operation.second);
        const auto found = python.find(operation.first);
        // A missing name costs only the comparison; the time measured here is still printed.
        if (found == python.end()) {
            std::printf("%-26s %8.2f ms   Python: no figure\n", operation.first, ours * 1e3);
            continue;
        }
        // Python's time divided by ours: 90 ms against 30 ms prints 3.00, just on target.
        std::printf("%-26s %8.2f ms   Python %8.2f ms   %6.2f x faster\n", operation.first, ours * 1e3,
                    found->second * 1e3, found->second / ours);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags, such as the minimum time, out of the arguments. They do not
    // affect the report below, which runs in any case.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ReportAgainstPython();
    return 0;
}
