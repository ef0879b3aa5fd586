// Bodies of the host-bridge functions: FileMaker SQL, scripts and script steps,
// JavaScript, system commands, time, pause and machine name.  Each is registered
// wrapped in its frame (see QMFrame.h).
#ifndef QM_FUNCTIONS_HOST_H
#define QM_FUNCTIONS_HOST_H

#include <fmx/FMWrapper.h>

#include <string>

fmx::errcode QM_FileMakerSQL(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                             fmx::Data& result);

fmx::errcode QM_ScriptStepInstall(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                  fmx::Data& result);
fmx::errcode QM_ScriptStepRemove(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                 fmx::Data& result);
// Also the function the host calls for every installed step, with the step's id as `funcId`.
fmx::errcode QM_ScriptStepPerform(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                  fmx::Data& result);

fmx::errcode QM_EvaluateJavaScript(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                   fmx::Data& result);

fmx::errcode QM_ExecuteSystemCommand(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                     fmx::Data& result);

// QM_TimeCurrentMilliseconds, QM_TimeUTCMilliseconds and QM_TimeZoneOffset, told apart by `funcId`.
fmx::errcode QM_TimeCurrentMilliseconds(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                        fmx::Data& result);
const short kTimeCurrentMillisecondsId = 220;
const short kTimeUTCMillisecondsId = 221;
const short kTimeZoneOffsetId = 222;

fmx::errcode QM_Pause(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);
fmx::errcode QM_GetMachineName(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                               fmx::Data& result);

// The computer's host name in the process's locale; throws QMPlugin_Exception with errno on failure.
std::wstring GetMachineName();

#endif  // QM_FUNCTIONS_HOST_H
