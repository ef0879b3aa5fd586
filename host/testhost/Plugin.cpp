// One loaded plug-in: its entry point, its call record and calls of its functions.
#include "Conversion.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace qmhost {

namespace {

// Messages share the plug-in's call record, so they go one at a time.
std::mutex& MessageMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

fmx::errcode HostStartScript(const fmx::Text* fileName, const fmx::Text* scriptName, uint8_t control,
                             const fmx::Data* parameter) noexcept {
    try {
        ScriptStart start;
        if (fileName) start.file = host::Utf16ToUtf8(host::UnitsOf(*host::Of(fileName)));
        if (scriptName) start.script = host::Utf16ToUtf8(host::UnitsOf(*host::Of(scriptName)));
        start.control = control;
        if (parameter) start.parameter = host::Utf16ToUtf8(host::TextOf(*host::Of(parameter)).units);
        return host::RecordScriptStart(start);
    } catch (...) {
        return -1;
    }
}

fmx::errcode HostCurrentEnvironment(fmx::ExprEnv* env) noexcept {
    if (env == nullptr) return host::kCodeFailed;
    host::Of(env)->filled = true;
    return 0;
}

// A call record for the whole process: plug-in threads may read it after the Plugin is gone.
FMX_ExternCallStruct* NewCallRecord() {
    static std::vector<FMX_ExternCallStruct*>* records = new std::vector<FMX_ExternCallStruct*>;
    auto* record = new FMX_ExternCallStruct;
    std::memset(record, 0, sizeof *record);
    record->startScript = HostStartScript;
    record->currentEnvironment = HostCurrentEnvironment;
    std::lock_guard<std::mutex> lock(MessageMutex());
    records->push_back(record);
    return record;
}

CallResult Refused(fmx::errcode code, const std::string& message) {
    CallResult result;
    result.rc = code;
    result.error = message;
    return result;
}

// `describe` names the function in a refusal; it runs only then, keeping the call path lean.
template <class Describe>
CallResult Invoke(const host::Callable& callable, Describe&& describe, const std::vector<Value>& args,
                  bool checkCount, bool readBack = true) {
    std::string message;
    if (checkCount) {
        if (fmx::errcode code = host::CheckArgumentCount(callable, args.size(), message)) {
            return Refused(code, describe() + ": " + message);
        }
    }
    host::HostDataVect parameters;
    parameters.items.reserve(args.size());
    for (const Value& arg : args) parameters.items.push_back(std::make_unique<host::HostData>(HostDataOf(arg)));
    host::HostData result;
    host::HostExprEnv env;
    env.filled = true;
    CallResult outcome;
    outcome.rc = host::CallFunction(callable, env, parameters, result, message);
    outcome.error = message;
    if (readBack) outcome.value = ValueOf(result);
    return outcome;
}

}  // namespace

Plugin::Plugin(const std::string& path) {
    // RTLD_NODELETE: threads the plug-in started may outlive the Plugin, so its code stays mapped.
    // A path without a slash names a file here, as a host loads a file: dlopen alone would look such
    // a name up on the library path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        throw std::runtime_error(why ? why : ("cannot load " + path));
    }
    entry_ = reinterpret_cast<FMX_ExternCallProc>(dlsym(handle_, "FMExternCallProc"));
    exported_ = static_cast<FMX_ExternCallStruct**>(dlsym(handle_, "gFMX_ExternCallPtr"));
    if (entry_ == nullptr || exported_ == nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
        throw std::runtime_error(path + ": not a plug-in (FMExternCallProc or gFMX_ExternCallPtr missing)");
    }
    record_ = NewCallRecord();
}

FMX_ExternCallStruct& NewHostCallRecord() { return *NewCallRecord(); }

Plugin::~Plugin() {
    if (initialised_) Shutdown();
    // The code behind whatever the plug-in left registered is about to go.
    if (!pluginId_.empty()) host::ForgetPlugin(pluginId_);
    if (handle_) dlclose(handle_);
}

std::string Plugin::DefaultPath() {
    const char* fromEnvironment = std::getenv("QM_PLUGIN_PATH");
    if (fromEnvironment && *fromEnvironment) return fromEnvironment;
#ifdef QM_DEFAULT_PLUGIN_PATH
    return QM_DEFAULT_PLUGIN_PATH;
#else
    return "Quillmate.fmx64";
#endif
}

uint64_t Plugin::Init(int16_t interfaceVersion, uint8_t applicationType, const std::string& hostVersion) {
    std::lock_guard<std::mutex> lock(MessageMutex());
    hostVersion_ = host::Utf8ToUtf16Lenient(hostVersion);
    const size_t registeredBefore = host::RegistrationCount();
    record_->interfaceVersion = interfaceVersion;
    record_->whichCall = kFMXT_Init;
    record_->parm1 = applicationType;
    record_->parm2 = reinterpret_cast<uint64_t>(hostVersion_.c_str());
    record_->parm3 = 0;
    record_->result = 0;
    entry_(record_);
    initialised_ = true;
    const std::vector<Registration> registrations = host::Registrations();
    if (registrations.size() > registeredBefore) pluginId_ = registrations[registeredBefore].pluginId;
    return record_->result;
}

void Plugin::Idle(uint8_t level) { Send(kFMXT_Idle, level); }

void Plugin::Shutdown() { Send(kFMXT_Shutdown, 0); }

void Plugin::Send(uint8_t message, uint8_t parm1) {
    std::lock_guard<std::mutex> lock(MessageMutex());
    record_->whichCall = message;
    record_->parm1 = parm1;
    entry_(record_);
    if (message == kFMXT_Init) initialised_ = true;
    if (message == kFMXT_Shutdown) initialised_ = false;
}

std::string Plugin::GetString(uint8_t id, uint64_t bufferSize, size_t* written) {
    // The buffer starts filled with 0xFFFF so that what the plug-in wrote can be counted.  The
    // size passed is the one asked for; the buffer itself is capped (the plug-in's texts are short).
    const uint64_t kLargestBuffer = 1u << 20;
    std::vector<fmx::unichar16> buffer(std::max<uint64_t>(1, std::min(bufferSize, kLargestBuffer)), 0xFFFF);
    {
        std::lock_guard<std::mutex> lock(MessageMutex());
        record_->whichCall = kFMXT_GetString;
        record_->parm1 = id;
        record_->parm3 = bufferSize;
        record_->result = reinterpret_cast<uint64_t>(buffer.data());
        entry_(record_);
    }
    size_t units = bufferSize == 0 ? 0 : buffer.size();
    while (units > 0 && buffer[units - 1] == 0xFFFF) --units;
    if (written) *written = units;
    std::u16string text;
    for (size_t i = 0; i < units && buffer[i] != 0; ++i) text.push_back(char16_t(buffer[i]));
    return host::Utf16ToUtf8(text);
}

FMX_ExternCallStruct& Plugin::Record() { return *record_; }

FMX_ExternCallStruct* Plugin::ExportedRecordPointer() const {
    // The plug-in exports a std::atomic of a pointer, laid out as a plain pointer.
    return reinterpret_cast<std::atomic<FMX_ExternCallStruct*>*>(exported_)->load();
}

void Plugin::ClearStartScriptFunction() { record_->startScript = nullptr; }

void Plugin::ClearCurrentEnvironmentFunction() { record_->currentEnvironment = nullptr; }

CallResult Plugin::Call(const std::string& name, const std::vector<Value>& args) const {
    const host::Callable callable = host::FindFunction(pluginId_, name);
    if (!callable.found) return Refused(host::kCalcUnknownFunction, "unknown function " + name);
    return Invoke(callable, [&] { return name; }, args, true);
}

CallResult Plugin::CallWithoutReadBack(const std::string& name, const std::vector<Value>& args) const {
    const host::Callable callable = host::FindFunction(pluginId_, name);
    if (!callable.found) return Refused(host::kCalcUnknownFunction, "unknown function " + name);
    return Invoke(callable, [&] { return name; }, args, true, false);
}

CallResult Plugin::CallId(int16_t id, const std::vector<Value>& args) const {
    const host::Callable callable = host::FindFunctionById(pluginId_, id);
    if (!callable.found) return Refused(host::kCalcUnknownFunction, "no function with id " + std::to_string(id));
    return Invoke(callable, [&] { return "function " + std::to_string(id); }, args, true);
}

CallResult Plugin::PerformScriptStep(int16_t id, const std::vector<Value>& args) const {
    const host::Callable callable = host::FindScriptStep(pluginId_, id);
    if (!callable.found) return Refused(host::kCalcUnknownFunction, "no script step with id " + std::to_string(id));
    return Invoke(callable, [] { return std::string(); }, args, false);
}

CallResult Plugin::Evaluate(const std::string& calculation) const {
    host::HostExprEnv env;
    env.filled = true;
    host::HostData result;
    CallResult outcome;
    outcome.rc = host::Evaluate(env, host::Utf8ToUtf16Lenient(calculation), result, outcome.error);
    outcome.value = ValueOf(result);
    return outcome;
}

}  // namespace qmhost
