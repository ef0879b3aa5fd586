// The host's call record and the facts about the host that every area may read:
// the record's three accessors (interface version, start a script, fill the current
// environment) and what the plug-in learnt at init (application type, version, id).
#ifndef QM_HOST_CALLS_H
#define QM_HOST_CALLS_H

#include <fmx/FMWrapper.h>

#include <atomic>
#include <string>

// The host's last call record.  Stored by the entry point on every message, read from any thread.
extern "C" std::atomic<FMX_ExternCallStruct*> gFMX_ExternCallPtr;
static_assert(sizeof(std::atomic<FMX_ExternCallStruct*>) == sizeof(FMX_ExternCallStruct*),
              "the exported record pointer must look like a plain pointer to the host");

// The host's interface version from the last call record; 0 before any message.
short CurrentInterfaceVersion() noexcept;

// The code answered when the call record has no such host function.
const fmx::errcode kHostFunctionMissing = -1;

// Starts a script through the host's start-script function.
fmx::errcode CallHostStartScript(const fmx::Text& fileName, const fmx::Text& scriptName, unsigned char control,
                                 const fmx::Data& parameter);
// Fills `env` through the host's current-environment function.
fmx::errcode FillCurrentEnvironment(fmx::ExprEnv& env);

// What init learnt about the host, kept until shutdown.  Set only by the plug-in object; read
// from any thread.
struct QMHostFacts {
    bool known = false;              // false before init and after shutdown
    unsigned char application = 0;  // the host's application type from the init message
    std::string version;             // the host's version text, as UTF-8
    char pluginId[4] = {0, 0, 0, 0};
};
void SetHostFacts(const QMHostFacts& facts);
void ForgetHostFacts();
QMHostFacts CurrentHostFacts();

// Server hosts have no user interface.  False before init.
bool HostIsServer() noexcept;
// A host known since init that is no server: only such a host could show a window.
bool HostHasUserInterface() noexcept;
// The plug-in's id as the host knows it; throws QMPlugin_Exception(-1) before init.
fmx::QuadCharUniquePtr HostPluginId();

#endif  // QM_HOST_CALLS_H
