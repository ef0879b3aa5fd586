// What the benchmarks that time whole runs share: wall-clock seconds, the best of three runs,
// and a shell command that must succeed.
#ifndef QM_BENCH_TIMING_H
#define QM_BENCH_TIMING_H

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace qmbench {

inline double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of three runs: the page cache is warm for every contestant alike.
inline double Best(const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < 3; ++i) best = std::min(best, Seconds(work));
    return best;
}

inline void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace qmbench

#endif  // QM_BENCH_TIMING_H
