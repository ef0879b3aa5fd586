// Throughput of the frame's data helpers on small and container-sized values:
// SetResult of UTF-8 text, ParameterAsBytes of a container, and a whole round
// trip (container parameter in, container result out) measured in passes of
// memcpy over the same bytes; the round trip must stay under 4 passes.  Run by hand:
//   build/frame_bench --benchmark_min_time=1
// It also prints the cost of one hand-off to a deep stack of the plug-in's own and back.
#include "QMBenchTiming.h"
#include "QMDeepStack.h"
#include "QMParameters.h"
#include "QMResults.h"

#include <fmx/FMWrapper.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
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

// The cost of one switch onto a deep stack and back (what every recursion-prone library call
// pays), beside the same work called directly.
void BM_DeepStackHandOff(benchmark::State& state) {
    int value = 0;
    for (auto _ : state) {
        value = OnDeepStack([&] { return value + 1; });
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_DeepStackHandOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeepStackHandOff)->Threads(16)->Unit(benchmark::kMicrosecond);


// The round trip in passes over the data.  A pass is a memcpy of the 100 MB, timed two ways:
// into memory already touched (the bare copy) and into a newly allocated buffer (what every
// copy of a value costs, since each copy lives in memory of its own).  The round trip makes one
// copy of its own (the parameter's bytes) and the host two (the stream it adds, the container
// it stores as the result).
void ReportRoundTripPasses() {
    const ContainerParameter parameter(kLarge);
    std::vector<char> target(kLarge, 1);
    const double warmPass = BestSeconds(5, [&] {
        std::memcpy(target.data(), parameter.bytes.data(), kLarge);
        benchmark::DoNotOptimize(target.data());
    });
    const double freshPass = BestSeconds(5, [&] {
        std::unique_ptr<char[]> copy(new char[kLarge]);
        std::memcpy(copy.get(), parameter.bytes.data(), kLarge);
        benchmark::DoNotOptimize(copy.get());
    });
    const double roundTrip = BestSeconds(5, [&] {
        fmx::DataUniquePtr result;
        RoundTrip(parameter, *result);
    });
    const double read = BestSeconds(5, [&] {
        std::vector<char> bytes = ParameterAsBinaryData(*parameter.parameters, 0);
        benchmark::DoNotOptimize(bytes.data());
    });
    std::printf("pass: memcpy of 100 MB %.1f ms into touched memory, %.1f ms into a new buffer\n", warmPass * 1e3,
                freshPass * 1e3);
    std::printf("100 MB container round trip: %.1f ms = %.2f new-buffer passes (limit 4), %.2f bare passes\n",
                roundTrip * 1e3, roundTrip / freshPass, roundTrip / warmPass);
    std::printf("  of which reading the parameter: %.1f ms = %.2f new-buffer passes\n", read * 1e3, read / freshPass);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ReportRoundTripPasses();
    return 0;
}
