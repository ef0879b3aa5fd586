// The table that drives registration: id, name, prototype, argument counts,
// visibility and body of every external function.
#ifndef QM_FUNCTION_TABLE_H
#define QM_FUNCTION_TABLE_H

#include <fmx/FMWrapper.h>

#include <array>
#include <cstddef>

enum class QMVisibility {
    kShown,       // offered in the host's calculation dialogs
    kHidden,      // registered, not offered
    kScriptStep,  // shown with its body from interface version 57, else hidden and unavailable
};

struct QMFunctionEntry {
    short id;
    const char* name;
    const char* prototype;
    short minArgs;
    short maxArgs;  // -1: no upper limit; 0: the same as minArgs
    QMVisibility visibility;
    fmx::ExternalFunction body;  // already wrapped in its frame
};

const std::size_t kFunctionCount = 157;
extern const std::array<QMFunctionEntry, kFunctionCount> kFunctionTable;

#endif  // QM_FUNCTION_TABLE_H
