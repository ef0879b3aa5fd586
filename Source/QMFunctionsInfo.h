// Bodies of the version, last-error and constant functions.  Each is registered
// wrapped in the frame its table entry names (see QMFrame.h).
#ifndef QM_FUNCTIONS_INFO_H
#define QM_FUNCTIONS_INFO_H

#include <fmx/FMWrapper.h>

#endif  // QM_FUNCTIONS_INFO_H
