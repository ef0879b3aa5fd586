// Faults injected by tests: the next call of a named FM_ function fails.
#include "HostEntry.h"

#include <mutex>
#include <stdexcept>

namespace qmhost {
namespace host {

std::atomic<bool> g_faultArmed{false};

namespace {

struct Fault {
    std::string name;
    int kind;
    int skip;
};

std::mutex g_faultMutex;
// Guarded by g_faultMutex. g_faultArmed mirrors whether this list is non-empty and is updated
// under the same lock.
std::vector<Fault> g_faults;  // in the order armed

}  // namespace

int TakeFault(const char* fmFunctionName) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    for (auto fault = g_faults.begin(); fault != g_faults.end(); ++fault) {
        if (fault->name != fmFunctionName) continue;
        // Only the oldest entry for a name counts down. With skips 0 and 1 armed for one function,
        // call 1 fails, call 2 passes and call 3 fails.
        if (fault->skip > 0) {
            --fault->skip;
            return 0;
        }
        // Copied first, because erase destroys the entry.
        const int kind = fault->kind;
        g_faults.erase(fault);
        g_faultArmed.store(!g_faults.empty(), std::memory_order_relaxed);
        return kind;
    }
    return 0;
}

void ResetFaults() {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_faults.clear();
    g_faultArmed.store(false, std::memory_order_relaxed);
}

void FailNextHostCall(const std::string& fmFunctionName, int kind, int skip) {
    // Kind 0 must be refused, since TakeFault answers 0 for "no fault".
    if (kind != fmx::kErrorBadAlloc && kind != fmx::kErrorUnknown) {
        throw std::invalid_argument("FailNextHostCall: kind must be 1 or 2");
    }
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_faults.push_back(Fault{fmFunctionName, kind, skip < 0 ? 0 : skip});
    g_faultArmed.store(true, std::memory_order_relaxed);
}

}  // namespace host
}  // namespace qmhost
