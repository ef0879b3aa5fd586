// Calls per second of registered functions from one thread and from eight.
//   - The plug-in's path: the function pointer the plug-in registered, called
//     with an environment, parameters and a result made once per thread, as the
//     host's calculation engine calls it.  The path takes no lock, so eight
//     threads should reach at least seven times the one-thread rate.
//   - The whole call through the test host (arguments made and the result read
//     back on every call), for comparison: most of it is the test host's own work.
// Run by hand, several times on a shared machine (the ratio needs eight idle cores):
//   build/call_bench --benchmark_min_time=2
#include "QMBenchTiming.h"

#include <fmx/FMWrapper.h>
#include <qmhost/TestHost.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <utility>
#include <thread>
#include <vector>

namespace {

const int16_t kOpenURL = 124;  // desktop-only: the frame records 3 and answers -1
const int16_t kVersion = 102;  // clears the errors and sets a short text

qmhost::Plugin& LoadedPlugin() {
    static qmhost::Plugin* plugin = [] {
        auto* p = new qmhost::Plugin();
        p->Init();
        return p;
    }();
    return *plugin;
}

fmx::ExternalFunction Registered(int16_t id) {
    for (const qmhost::Registration& registration : qmhost::Registrations()) {
        if (registration.id == id && registration.accepted) return registration.function;
    }
    throw std::runtime_error("function " + std::to_string(id) + " is not registered");
}

// What one host thread holds for its calls: made once, used for every call.
struct ThreadCall {
    explicit ThreadCall(int16_t functionId) : id(functionId), function(Registered(functionId)) {
        fmx::TextUniquePtr text;
        text->Assign("x", fmx::kEncodingUTF8);
        fmx::DataUniquePtr value;
        fmx::LocaleUniquePtr locale(fmx::kLocaleSystem);
        value->SetAsText(*text, *locale, fmx::kDTText);
        parameters->PushBack(*value);
    }
    fmx::errcode operator()() { return function(id, *env, *parameters, *result); }

    int16_t id;
    fmx::ExternalFunction function;
    fmx::ExprEnvUniquePtr env;
    fmx::DataVectUniquePtr parameters;
    fmx::DataUniquePtr result;
};

void BM_PluginPath(benchmark::State& state) {
    LoadedPlugin();
    ThreadCall call(int16_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(call());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PluginPath)->Arg(kOpenURL)->Arg(kVersion)->Threads(1)->Threads(8)->UseRealTime();

void BM_CallThroughTestHost(benchmark::State& state) {
    const qmhost::Plugin& plugin = LoadedPlugin();
    const std::vector<qmhost::Value> args{qmhost::Value::Text("x")};
    for (auto _ : state) {
        auto result = plugin.CallId(int16_t(state.range(0)), args);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallThroughTestHost)->Arg(kOpenURL)->Threads(1)->Threads(8)->UseRealTime();

// Calls per second of `threads` threads together, each making `calls` calls.
template <class MakeCall>
double CallsPerSecond(int threads, long calls, MakeCall makeCall) {
    std::vector<std::thread> workers;
    const double seconds = BestSeconds(3, [&] {
        workers.clear();
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                auto call = makeCall();
                for (long i = 0; i < calls; ++i) benchmark::DoNotOptimize(call());
            });
        }
        for (std::thread& worker : workers) worker.join();
    });
    return double(threads) * double(calls) / seconds;
}

// The anchor: a call as cheap as the plug-in's cheapest, through a pointer to a function of this
// program that touches only its thread's own state; how far eight threads scale on this machine
// as loaded as it is now.
thread_local long t_anchor_calls = 0;
__attribute__((noinline)) fmx::errcode AnchorCall(short id) {
    t_anchor_calls += id;
    return t_anchor_calls == 0 ? 0 : -1;
}

void ReportScaling() {
    const qmhost::Plugin& plugin = LoadedPlugin();
    std::printf("\n8 threads against 1, about half a second of calls a thread, best of 3 "
                "(target: the plug-in's path >= 7.00)\n");
    fmx::errcode (*volatile anchor)(short) = &AnchorCall;
    const auto makeAnchor = [&] { return [&] { return anchor(1); }; };
    const double anchorOne = CallsPerSecond(1, 100000000, makeAnchor),
                 anchorEight = CallsPerSecond(8, 100000000, makeAnchor);
    std::printf("anchor, a call of this program's own: %6.1f ns a call on 1 thread, %5.2f x the calls on 8\n",
                1e9 / anchorOne, anchorEight / anchorOne);
    for (const auto& [id, calls] : {std::pair<int16_t, long>{kOpenURL, 100000000}, {kVersion, 4000000}}) {
        const auto makeCall = [id = id] { return ThreadCall(id); };
        const double one = CallsPerSecond(1, calls, makeCall), eight = CallsPerSecond(8, calls, makeCall);
        std::printf("plug-in's path, function %d: %6.1f ns a call on 1 thread, %5.2f x the calls on 8\n", id,
                    1e9 / one, eight / one);
    }
    const std::vector<qmhost::Value> args{qmhost::Value::Text("x")};
    const auto makeHostCall = [&] { return [&] { return plugin.CallId(kOpenURL, args).rc; }; };
    const long calls = 4000000;
    const double one = CallsPerSecond(1, calls, makeHostCall), eight = CallsPerSecond(8, calls, makeHostCall);
    std::printf("through the test host, function %d: %6.1f ns a call on 1 thread, %5.2f x the calls on 8\n", kOpenURL,
                1e9 / one, eight / one);
}

}  // namespace

int main(int argc, char** argv) {
    LoadedPlugin();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ReportScaling();
    return 0;
}
