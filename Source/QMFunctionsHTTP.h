// Bodies of the HTTP functions and the transfer settings.  Each is registered
// wrapped in its frame (see QMFrame.h).
#ifndef QM_FUNCTIONS_HTTP_H
#define QM_FUNCTIONS_HTTP_H

#include <fmx/FMWrapper.h>

#endif  // QM_FUNCTIONS_HTTP_H
