// Bodies of the text functions.  Each is registered wrapped in its frame (see
// QMFrame.h).
#ifndef QM_FUNCTIONS_TEXT_H
#define QM_FUNCTIONS_TEXT_H

#include <fmx/FMWrapper.h>

// Sets the calling thread's text encoding after the converter accepted the name.
fmx::errcode QM_SetTextEncoding(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                fmx::Data& result);

#endif  // QM_FUNCTIONS_TEXT_H
