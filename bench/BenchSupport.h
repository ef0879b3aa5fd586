// What the benchmarks share: best-of timing and the resident memory of their own process.
#ifndef QM_BENCH_SUPPORT_H
#define QM_BENCH_SUPPORT_H

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

namespace qmbench {

// The fastest of `runs` runs of `work`, in seconds.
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

// The process's resident-set figures in kB ("VmHWM" is the peak since the last reset).
inline long StatusKilobytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// Starts a new peak from the resident set as it is now.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace qmbench

#endif  // QM_BENCH_SUPPORT_H
