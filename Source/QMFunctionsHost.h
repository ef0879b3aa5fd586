// Bodies of the host-bridge functions: FileMaker SQL, scripts and script steps,
// JavaScript, system commands, time, pause and machine name.  Each is registered
// wrapped in its frame (see QMFrame.h).
#ifndef QM_FUNCTIONS_HOST_H
#define QM_FUNCTIONS_HOST_H

#include <fmx/FMWrapper.h>

#endif  // QM_FUNCTIONS_HOST_H
