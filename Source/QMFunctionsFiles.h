// Bodies of the file-system, text-file and container functions.  Each is
// registered wrapped in its frame (see QMFrame.h).
#ifndef QM_FUNCTIONS_FILES_H
#define QM_FUNCTIONS_FILES_H

#include <fmx/FMWrapper.h>

#endif  // QM_FUNCTIONS_FILES_H
