// The host-wide state as tests see it; it lives in libFMWrapper.
#include "Conversion.h"

#include <stdexcept>

namespace qmhost {

// Passes test calls on to the host functions of the same names, so it keeps no state of its own.
// The host:: qualifier is what stops a wrapper from calling itself. OpenDatabase alone does more:
// it turns a false result into an exception.
void ResetHost() { host::ResetHost(); }

void OpenDatabase(const std::string& path) {
    std::string message;
    // The message filled in by the failed call becomes the tail of the exception text, after the
    // path, so a failing test shows both.
    if (!host::OpenDatabase(path, message)) throw std::runtime_error("cannot open database " + path + ": " + message);
}

void SetCurrentFileName(const std::string& name) { host::SetCurrentFileName(name); }
std::vector<Registration> Registrations() { return host::Registrations(); }
std::vector<int16_t> RegisteredIds() { return host::RegisteredIds(); }
std::vector<int16_t> Unregistrations() { return host::Unregistrations(); }
std::vector<ScriptStepRegistration> ScriptSteps() { return host::ScriptSteps(); }
std::vector<int16_t> ScriptStepUnregistrations() { return host::ScriptStepUnregistrations(); }
std::vector<ScriptStart> ScriptStarts() { return host::ScriptStarts(); }
std::vector<std::string> SqlLog() { return host::SqlLog(); }
std::vector<SqlError> SqlErrors() { return host::SqlErrors(); }
void RefuseRegistration(int16_t id) { host::RefuseRegistration(id); }
void FailNextHostCall(const std::string& fmFunctionName, int kind, int skip) {
    host::FailNextHostCall(fmFunctionName, kind, skip);
}
void SetStartScriptResult(fmx::errcode code) { host::SetStartScriptResult(code); }

}  // namespace qmhost
