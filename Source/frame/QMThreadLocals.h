// The per-thread block of state that several areas share.  Every function that
// touches one of its members calls InitPluginThreadLocals first.  The block is
// defined in one place, above every area (plugin/QMThreadLocals.cpp); each area
// declares its own members in a header of its own.
#ifndef QM_THREAD_LOCALS_H
#define QM_THREAD_LOCALS_H

#include <string>

// The encoding of file and container bytes that become text; "UTF-8" on every new thread.
extern thread_local std::string g_text_encoding;

// Builds the calling thread's block on its first call; later calls do nothing.  The block is
// destroyed when the thread ends, its members in the reverse order of their construction.
void InitPluginThreadLocals();

#endif  // QM_THREAD_LOCALS_H
