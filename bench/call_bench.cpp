// Calls per second of one registered function through the test host, from one
// thread and from eight.  The call path takes no lock, so eight threads should
// reach at least six times the one-thread rate.  Run by hand:
//   build/call_bench --benchmark_min_time=2
#include <qmhost/TestHost.h>

#include <benchmark/benchmark.h>

namespace {

qmhost::Plugin& LoadedPlugin() {
    static qmhost::Plugin* plugin = [] {
        auto* p = new qmhost::Plugin();
        p->Init();
        return p;
    }();
    return *plugin;
}

void BM_CallUnavailableFunction(benchmark::State& state) {
    const qmhost::Plugin& plugin = LoadedPlugin();
    const std::vector<qmhost::Value> args{qmhost::Value::Text("x")};
    for (auto _ : state) {
        auto result = plugin.CallId(124, args);  // QM_OpenURL
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallUnavailableFunction)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    LoadedPlugin();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
