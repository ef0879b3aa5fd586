// Bodies of the text functions.  Each is registered wrapped in its frame (see
// QMFrame.h).
#ifndef QM_TEXT_FUNCTIONS_H
#define QM_TEXT_FUNCTIONS_H

#include "QMFrame.h"

// Sets the calling thread's text encoding after the converter accepted the name.
QMExternalFunction QM_SetTextEncoding;

#endif  // QM_TEXT_FUNCTIONS_H
