// Bodies of the version, last-error and constant functions.  Each is registered
// wrapped in the frame its table entry names (see QMFrame.h).
#ifndef QM_INFO_FUNCTIONS_H
#define QM_INFO_FUNCTIONS_H

#include "QMFrame.h"

// The plug-in's version, as QM_Version answers it and reports show it.
constexpr char kPluginVersion[] = "5.0.0";

// QM_Version (102) and QM_VersionAutoUpdate (103) as text, QM_VersionPro (141) as the number 1.
// Bound with FramedClearOnly: a failure of the setter goes to the host, nothing is recorded.
QMExternalFunction QM_Version;

// The thread's last error (153) or last schema-statement error (155).  Bound with FramedReadOnly,
// so reading them changes neither.
QMExternalFunction QM_GetLastError;

// Every constant function: the function id modulo 1000.  Bound with Framed.
QMExternalFunction QM_ConstantFromId;

// The JSON report of the plug-in, the host and the calling thread's settings (QM_DebugInformation).
QMExternalFunction QM_DebugInformation;

#endif  // QM_INFO_FUNCTIONS_H
