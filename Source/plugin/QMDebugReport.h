// The report QM_DebugInformation answers: the plug-in, the host, the calling thread's settings and
// the state of its last transfer, as JSON for support.  Every credential in it is masked.
#ifndef QM_DEBUG_REPORT_H
#define QM_DEBUG_REPORT_H

#include <fmx/FMWrapper.h>

#include <string>

// Written by POCO's JSON writer with indent 1, keys in sorted order.  Bytes of outside texts
// (trace, response headers) that are not UTF-8 are shown escaped, so the text is always valid.
// Host failures (session or file id) are raised.
std::string BuildDebugInformation(const fmx::ExprEnv& env);

#endif  // QM_DEBUG_REPORT_H
