// Bodies of the version, last-error and constant functions.  Each is registered
// wrapped in the frame its table entry names (see QMFrame.h).
#ifndef QM_FUNCTIONS_INFO_H
#define QM_FUNCTIONS_INFO_H

#include <fmx/FMWrapper.h>

// QM_Version (102) and QM_VersionAutoUpdate (103) as text, QM_VersionPro (141) as the number 1.
// Bound with FramedClearOnly: a failure of the setter goes to the host, nothing is recorded.
fmx::errcode QM_Version(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);

// The thread's last error (153) or last schema-statement error (155).  Bound with FramedReadOnly,
// so reading them changes neither.
fmx::errcode QM_GetLastError(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                             fmx::Data& result);

// Every constant function: the function id modulo 1000.  Bound with Framed.
fmx::errcode QM_ConstantFromId(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                               fmx::Data& result);

#endif  // QM_FUNCTIONS_INFO_H
