// The project's own FileMaker-style host, as tests and the qmhost command use it.
//
// A Plugin loads a plug-in with dlopen and drives its entry point with the
// host's call record; registered functions are called by name or id on the
// calling thread, exactly as the host's calculation engine would call them.
// The host-wide state (function and script-step tables, logs, the SQLite
// database behind host SQL, injected faults) lives in libFMWrapper and is
// reached through the free functions below.
#ifndef QMHOST_TESTHOST_H
#define QMHOST_TESTHOST_H

#include <fmx/FMWrapper.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qmhost {

// The newest interface version this host speaks.
const int16_t kNewestInterfaceVersion = 57;

// One stream of a container value.
struct Stream {
    std::string type;  // four characters
    std::string bytes;
};

// A value handed to a function or received from it, independent of the host's handles.
struct Value {
    // Same numbering as the host's native types.
    int32_t type = fmx::kDTInvalid;
    std::string text;              // kDTText (UTF-8); for containers the FNAM text without "file:"
    double number = 0;             // kDTNumber, kDTBoolean, and the temporal types (not read for texts)
    double seconds = 0;            // kDTDate, kDTTime, kDTTimeStamp: host seconds since 0001-01-01
    std::vector<Stream> streams;   // kDTBinary, in order

    static Value Empty();
    static Value Text(const std::string& utf8);
    static Value Number(double n);
    static Value Boolean(bool b);
    static Value Date(int year, int month, int day);
    static Value Time(int hours, int minutes, double seconds);
    static Value Timestamp(int year, int month, int day, int hours, int minutes, double seconds);
    static Value TimestampSeconds(double hostSeconds);
    // A container with exactly these streams.
    static Value Container(const std::vector<Stream>& streams);
    // A container as the host builds it from a file's name and bytes (FNAM, a typed stream, SIZE).
    static Value ContainerFromFile(const std::string& fileName, const std::string& bytes);

    // The stream of that type, or nullptr.
    const Stream* Find(const std::string& type) const;
};

// What the host received from one call.
//
// When the host itself refuses a call, `error` says why and `rc` holds the
// host's calculation code: 1201 too few parameters, 1202 too many, 1208 an
// unknown function (or script step), 1203/1204/1206/1207/1212 syntax errors
// of a calculation, 1200 nesting too deep.  An exception escaping the
// plug-in's function gives rc -1 with `error` set.
// The number the host reads from a text: its digits, a minus sign and the first decimal point.
double NumberOfText(const std::string& utf8);

struct CallResult {
    fmx::errcode rc = 0;       // the code handed to the host
    Value value;               // the result value
    std::string error;         // set when the host itself refused the call (unknown name, argument count)

    bool ok() const { return rc == 0 && error.empty(); }
    int32_t type() const { return value.type; }
    const std::string& text() const { return value.text; }
    // A text result's number is read from its text here, as the host would on request.
    double number() const { return value.type == fmx::kDTText ? NumberOfText(value.text) : value.number; }
};

// One registration the host received.
struct Registration {
    std::string pluginId;                  // four characters
    int16_t id = 0;
    std::string name;
    std::string prototype;
    std::optional<std::string> description;  // only through the described registration
    int16_t minArgs = 0;
    int16_t maxArgs = 0;
    uint32_t flags = 0;
    fmx::ExternalFunction function = nullptr;
    bool accepted = false;
};

struct ScriptStepRegistration {
    std::string pluginId;
    int16_t id = 0;
    std::string name;
    std::string definition;
    std::string description;
    uint32_t flags = 0;
    fmx::ExternalFunction function = nullptr;
};

// A statement host SQL refused (answering 8310) and SQLite's reason.
struct SqlError {
    std::string statement;
    std::string reason;
};

struct ScriptStart {
    std::string file;
    std::string script;
    uint8_t control = 0;
    std::string parameter;
};

// ---- host-wide state ---------------------------------------------------------

// Forgets registrations, script steps, logs, faults and refusals; reopens an in-memory database.
void ResetHost();

// The SQLite file behind host SQL (":memory:" for a fresh in-memory database).
void OpenDatabase(const std::string& path);
// The current file's name, answered by Get function 1005 and used for SQL file names.
void SetCurrentFileName(const std::string& name);

// Registrations in the order received (refused ones included, with accepted false).
std::vector<Registration> Registrations();
// The ids currently registered and accepted, in registration order.
std::vector<int16_t> RegisteredIds();
// Unregistration calls in the order received.
std::vector<int16_t> Unregistrations();
std::vector<ScriptStepRegistration> ScriptSteps();
std::vector<int16_t> ScriptStepUnregistrations();
std::vector<ScriptStart> ScriptStarts();
std::vector<std::string> SqlLog();
// Every statement host SQL refused, in order, with SQLite's reason.
std::vector<SqlError> SqlErrors();

// The host answers a non-zero code when the plug-in registers this function id.
void RefuseRegistration(int16_t id);
// The next call of the named FM_ function (e.g. "FM_Text_Assign") on any thread reports error
// kind 1 (out of memory) or 2 (other failure).  `skip` calls pass first.
void FailNextHostCall(const std::string& fmFunctionName, int kind, int skip = 0);
// The code the start-script function answers (0 unless changed).
void SetStartScriptResult(fmx::errcode code);

// A call record with the host's start-script and current-environment functions, for code of the
// plug-in driven in this process without loading it (alive as long as the process).
FMX_ExternCallStruct& NewHostCallRecord();

// ---- one loaded plug-in -------------------------------------------------------

class Plugin {
   public:
    // Loads the plug-in file (dlopen; a path without a slash is a file in the working folder, never
    // a name looked up on the library path); throws std::runtime_error with the loader's message on
    // failure.
    explicit Plugin(const std::string& path = DefaultPath());
    // Sends shutdown when init was sent and shutdown was not, then unloads.
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // The plug-in built beside the test programs (QM_PLUGIN_PATH in the environment wins).
    static std::string DefaultPath();

    // Messages.  Init answers the result field (71 on success).
    uint64_t Init(int16_t interfaceVersion = kNewestInterfaceVersion, uint8_t applicationType = 3,
                  const std::string& hostVersion = "21.0.1");
    void Idle(uint8_t level = 1);
    void Shutdown();
    // Get-string with a buffer of `bufferSize` UTF-16 units; answers the units up to the first 0
    // (UTF-8).  `written` receives how many units the plug-in wrote, the 0 unit included.  The
    // buffer starts filled with 0xFFFF; it holds at most 2^20 units whatever size is passed.
    std::string GetString(uint8_t id, uint64_t bufferSize = 1024, size_t* written = nullptr);
    // Any message byte, with the given first parameter.
    void Send(uint8_t message, uint8_t parm1 = 0);

    // The call record the host hands the plug-in (alive as long as the process).
    FMX_ExternCallStruct& Record();
    // The plug-in's exported gFMX_ExternCallPtr as it is now.
    FMX_ExternCallStruct* ExportedRecordPointer() const;
    // Leaves the start-script or current-environment pointer of the record null.
    void ClearStartScriptFunction();
    void ClearCurrentEnvironmentFunction();

    // Calls a registered function on the calling thread.  Argument counts are checked against the
    // registration as the host's calculation engine checks them.
    CallResult Call(const std::string& name, const std::vector<Value>& args = {}) const;
    CallResult CallId(int16_t id, const std::vector<Value>& args = {}) const;
    // The same call with the result left in the host's own form and not read into `value`: the
    // host's part of a call without the test host's own conversion, for benchmarks.
    CallResult CallWithoutReadBack(const std::string& name, const std::vector<Value>& args = {}) const;
    // Performs an installed script step with its parameters.
    CallResult PerformScriptStep(int16_t id, const std::vector<Value>& args = {}) const;

    // Evaluates a FileMaker calculation, which may call registered functions.
    CallResult Evaluate(const std::string& calculation) const;

   private:
    void* handle_ = nullptr;
    FMX_ExternCallProc entry_ = nullptr;
    FMX_ExternCallStruct** exported_ = nullptr;
    bool initialised_ = false;
    FMX_ExternCallStruct* record_ = nullptr;  // never freed: the plug-in may keep reading it
    std::u16string hostVersion_;              // what parm2 of init points to
    std::string pluginId_;                    // of the functions registered by our init
};

// Plain decimal, no exponent, integers without a point: the way qmhost prints numbers.
std::string FormatNumber(double n);

}  // namespace qmhost

#endif  // QMHOST_TESTHOST_H
