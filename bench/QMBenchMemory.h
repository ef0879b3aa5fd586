// Resident memory of the benchmark's own process.
#ifndef QM_BENCH_MEMORY_H
#define QM_BENCH_MEMORY_H

#include <fstream>
#include <functional>
#include <string>

namespace qmbench {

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

// How far the peak resident set rose above the resident set before `work`, in kB.
inline long PeakGrowthKilobytes(const std::function<void()>& work) {
    const long before = StatusKilobytes("VmRSS");
    ResetPeak();
    work();
    return StatusKilobytes("VmHWM") - before;
}

}  // namespace qmbench

#endif  // QM_BENCH_MEMORY_H
