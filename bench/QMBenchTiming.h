// Wall-clock timing the benchmarks share, and the shell commands they compare with.
#ifndef QM_BENCH_TIMING_H
#define QM_BENCH_TIMING_H

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

inline double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fastest of `runs` runs of `work`, in seconds.
inline double BestSeconds(int runs, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(work));
    return best;
}

// The best of three runs: the page cache is warm for every contestant alike.
inline double Best(const std::function<void()>& work) { return BestSeconds(3, work); }

// Runs a command through the shell; a failure ends the benchmark.
inline void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

#endif  // QM_BENCH_TIMING_H
