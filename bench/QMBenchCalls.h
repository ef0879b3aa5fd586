// Checking the benchmarks' plug-in calls; apart from QMBenchTiming.h because it needs the test host.
#ifndef QM_BENCH_CALLS_H
#define QM_BENCH_CALLS_H

#include <qmhost/TestHost.h>

#include <stdexcept>
#include <string>

// Answers `result` itself (a temporary one lives to the end of the caller's expression); a
// failed call ends the benchmark.
inline const qmhost::CallResult& Checked(const qmhost::CallResult& result, const char* what) {
    if (result.rc != 0) {
        throw std::runtime_error(std::string(what) + " failed" + (result.text().empty() ? "" : ": " + result.text()));
    }
    return result;
}

#endif  // QM_BENCH_CALLS_H
