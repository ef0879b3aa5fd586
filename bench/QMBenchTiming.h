// Wall-clock timing the benchmarks share, and the shell commands they compare with.
#ifndef QM_BENCH_TIMING_H
#define QM_BENCH_TIMING_H

#include "QMToolTestSupport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <iostream>
#include <string>

// The seconds since `start`.
inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return SecondsSince(start);
}

// The fastest of `runs` runs of `work`, in seconds.
inline double BestSeconds(int runs, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(work));
    return best;
}

// The best of three runs: the page cache is warm for every contestant alike.
inline double Best(const std::function<void()>& work) { return BestSeconds(3, work); }

// The best of three runs of `work`, each after `prepare`, which is not timed.
inline double BestAfter(const std::function<void()>& prepare, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        prepare();
        best = std::min(best, Seconds(work));
    }
    return best;
}

// Runs a command through the shell; a failure ends the benchmark.  Paths in it go through
// qmtest::ShellQuote.
inline void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Runs a command through the shell and answers what it printed; a failure ends the benchmark.
inline std::string ShellOutput(const std::string& command) {
    const qmtest::ToolRun run = qmtest::RunTool(command);
    if (run.status != 0) throw std::runtime_error("failed: " + command);
    return run.output;
}

// Runs a command line through the shell; answers its wall time and fills its peak memory (kB).
inline double TimedCommand(const std::string& command, long& peakKilobytes) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double seconds = SecondsSince(start);
    peakKilobytes = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::cerr << "command failed: " << command << "\n";
    return seconds;
}

#endif  // QM_BENCH_TIMING_H
