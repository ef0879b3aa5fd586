// The barrier every FM_ call runs behind: injected faults first, then the body,
// whose exceptions become the error kinds of the caller's error record.
#ifndef QMHOST_HOST_ENTRY_H
#define QMHOST_HOST_ENTRY_H

#include "HostInternal.h"

#include <atomic>
#include <new>
#include <utility>

namespace qmhost {
namespace host {

// True while any fault is armed; the normal path reads only this flag.
extern std::atomic<bool> g_faultArmed;
// The kind of an armed fault for this call of `fmFunctionName` (consuming it), or 0.
int TakeFault(const char* fmFunctionName);
void ResetFaults();
// Closes the SQL database, opens a fresh in-memory one and empties the SQL log.
void ResetSql();

// Runs `body` for the FM_ call `name`.  On a fault or an exception the record gets kind 1 (out of
// memory) or 2 (anything else) and the call answers `fallback`.
template <class R, class Body>
R HostEntry(const char* name, FMX_ErrorRecord& err, R fallback, Body&& body) noexcept {
    if (g_faultArmed.load(std::memory_order_relaxed)) {
        if (int kind = TakeFault(name)) {
            err.kind = kind;
            return fallback;
        }
    }
    try {
        return body();
    } catch (const std::bad_alloc&) {
        err.kind = fmx::kErrorBadAlloc;
    } catch (...) {
        err.kind = fmx::kErrorUnknown;
    }
    return fallback;
}

template <class Body>
void HostEntryVoid(const char* name, FMX_ErrorRecord& err, Body&& body) noexcept {
    HostEntry(name, err, 0, [&] {
        body();
        return 0;
    });
}

// A required handle; a null one fails the call.
template <class T>
T& Need(T* p) {
    if (p == nullptr) throw HostFailure{"null handle"};
    return *p;
}

}  // namespace host
}  // namespace qmhost

#endif  // QMHOST_HOST_ENTRY_H
