// Bodies of the host-bridge functions: FileMaker SQL, scripts and script steps,
// JavaScript, system commands, time, pause and machine name.  Each is registered
// wrapped in its frame (see QMFrame.h).
#ifndef QM_HOST_FUNCTIONS_H
#define QM_HOST_FUNCTIONS_H

#include "QMFrame.h"

QMExternalFunction QM_FileMakerSQL;

QMExternalFunction QM_ScriptStepInstall;
QMExternalFunction QM_ScriptStepRemove;
// Also the function the host calls for every installed step, with the step's id as `funcId`.
QMExternalFunction QM_ScriptStepPerform;

QMExternalFunction QM_EvaluateJavaScript;

QMExternalFunction QM_ExecuteSystemCommand;

// QM_TimeCurrentMilliseconds, QM_TimeUTCMilliseconds and QM_TimeZoneOffset, told apart by `funcId`.
QMExternalFunction QM_TimeCurrentMilliseconds;

QMExternalFunction QM_Pause;
QMExternalFunction QM_GetMachineName;

#endif  // QM_HOST_FUNCTIONS_H
