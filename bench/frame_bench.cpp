// Throughput of the frame's data helpers on small and container-sized values:
// SetResult of UTF-8 text, ParameterAsBytes of a container, and a whole round
// trip (container parameter in, container result out) measured in passes of
// memcpy over the same bytes; the round trip must stay under 4 passes.  Run by hand:
//   build/frame_bench --benchmark_min_time=1
#include "QMParameters.h"
#include "QMResults.h"

#include <fmx/FMWrapper.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::size_t kSmall = 1024;
const std::size_t kLarge = 100u * 1024 * 1024;

std::string SampleText(std::size_t size) {
    const std::string line = "Quillmate caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9 line of text\r";
    std::string text;
    text.reserve(size + line.size());
    while (text.size() < size) text += line;
    text.resize(size);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    return text;
}

// A parameter vector holding one container with a file name and a "FILE" stream of `size` bytes.
struct ContainerParameter {
    explicit ContainerParameter(std::size_t size) : bytes(size) {
        for (std::size_t i = 0; i < size; ++i) bytes[i] = char(i * 131 + (i >> 9));
        fmx::TextUniquePtr name;
        name->Assign("data.bin", fmx::kEncodingUTF8);
        fmx::BinaryDataUniquePtr container;
        container->AddFNAMData(*name);
        container->Add(*fmx::QuadCharUniquePtr('F', 'I', 'L', 'E'), fmx::uint32(size), bytes.data());
        fmx::DataUniquePtr value;
        value->SetBinaryData(*container);
        parameters->PushBack(*value);
    }
    std::vector<char> bytes;
    fmx::DataVectUniquePtr parameters;
};

void BM_SetResult(benchmark::State& state) {
    const std::string text = SampleText(std::size_t(state.range(0)));
    fmx::DataUniquePtr result;
    for (auto _ : state) SetResult(text, *result);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SetResult)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

void BM_ParameterAsBytes(benchmark::State& state) {
    const ContainerParameter parameter(std::size_t(state.range(0)));
    for (auto _ : state) {
        std::vector<unsigned char> bytes = ParameterAsBytes(*parameter.parameters, 0);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParameterAsBytes)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

// Parameter in, container result out: what a function that passes a file through costs.
void RoundTrip(const ContainerParameter& parameter, fmx::Data& result) {
    const std::vector<char> bytes = ParameterAsBinaryData(*parameter.parameters, 0);
    SetResultFile("copy.bin", bytes, result);
}

void BM_ContainerRoundTrip(benchmark::State& state) {
    const ContainerParameter parameter(std::size_t(state.range(0)));
    for (auto _ : state) {
        fmx::DataUniquePtr result;
        RoundTrip(parameter, *result);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ContainerRoundTrip)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);

template <class Work>
double BestSeconds(int runs, Work&& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The round trip in passes over the data: one pass is a memcpy of the same bytes into memory
// already touched, as the cheapest copy the round trip could possibly make.
void ReportRoundTripPasses() {
    const ContainerParameter parameter(kLarge);
    std::vector<char> target(kLarge, 1);
    const double pass = BestSeconds(5, [&] {
        std::memcpy(target.data(), parameter.bytes.data(), kLarge);
        benchmark::DoNotOptimize(target.data());
    });
    const double roundTrip = BestSeconds(5, [&] {
        fmx::DataUniquePtr result;
        RoundTrip(parameter, *result);
    });
    std::printf("100 MB container round trip: %.1f ms, memcpy pass %.1f ms, %.2f passes (limit 4)\n",
                roundTrip * 1e3, pass * 1e3, roundTrip / pass);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ReportRoundTripPasses();
    return 0;
}
