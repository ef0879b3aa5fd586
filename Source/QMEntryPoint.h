// The entry point the host calls with its messages, and the plug-in's view of
// the host's call record.
#ifndef QM_ENTRY_POINT_H
#define QM_ENTRY_POINT_H

#include <fmx/FMWrapper.h>

#include <atomic>

// The host's last call record.  Stored on every message and read from any thread.
extern "C" std::atomic<FMX_ExternCallStruct*> gFMX_ExternCallPtr;
static_assert(sizeof(std::atomic<FMX_ExternCallStruct*>) == sizeof(FMX_ExternCallStruct*),
              "the exported record pointer must look like a plain pointer to the host");

extern "C" void FMExternCallProc(FMX_ExternCallStruct* record);

// The host's interface version from the last call record; 0 before any message.
short CurrentInterfaceVersion() noexcept;

// The code answered when the call record has no such host function.
const fmx::errcode kHostFunctionMissing = -1;

// Starts a script through the host's start-script function.
fmx::errcode CallHostStartScript(const fmx::Text& fileName, const fmx::Text& scriptName, unsigned char control,
                                 const fmx::Data& parameter);
// Fills `env` through the host's current-environment function.
fmx::errcode FillCurrentEnvironment(fmx::ExprEnv& env);

void InitialisePlatform();
void InitialiseXMLLibraries();
void CleanupXMLLibraries();

#endif  // QM_ENTRY_POINT_H
