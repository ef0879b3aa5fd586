// The per-thread block of state that several subsystems share.  Every function
// that touches one of these calls InitPluginThreadLocals first.
#ifndef QM_THREAD_LOCALS_H
#define QM_THREAD_LOCALS_H

#include "QMValueList.h"

#include <memory>
#include <string>
#include <vector>

// The encoding of file and container bytes that become text; "UTF-8" on every new thread.
extern thread_local std::string g_text_encoding;
// The numbered arrays of the array functions; array n is element n-1.
extern thread_local std::vector<std::shared_ptr<QMValueList<std::string>>> g_arrays;

// Builds the calling thread's block on its first call; later calls do nothing.  The block is
// destroyed when the thread ends, its members in the reverse order of their construction.
void InitPluginThreadLocals();

#endif  // QM_THREAD_LOCALS_H
