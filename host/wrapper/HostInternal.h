// What libFMWrapper offers the test host and qmhost besides the FM_ calls.
//
// These functions are exported from libFMWrapper (everything else in it is
// hidden) because the host-wide state must exist once per process: the test
// binary, qmhost and the loaded plug-in all see the same library.  None of
// them passes through the fault injection of the FM_ calls, so a test that
// arms a fault hits the plug-in, never the test host's own bookkeeping.
#ifndef QMHOST_HOST_INTERNAL_H
#define QMHOST_HOST_INTERNAL_H

#include "HostObjects.h"

#include <qmhost/TestHost.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#define QMHOST_INTERNAL __attribute__((visibility("default")))

namespace qmhost {
namespace host {

// ---- codes the host answers ------------------------------------------------------
const fmx::errcode kCodeFailed = 1;               // a plain refusal (unknown stream, refused id, ...)
const fmx::errcode kCalcGenericError = 1200;      // e.g. nested too deeply
const fmx::errcode kCalcTooFewParameters = 1201;
const fmx::errcode kCalcTooManyParameters = 1202;
const fmx::errcode kCalcUnexpectedEnd = 1203;
const fmx::errcode kCalcOperandExpected = 1204;
const fmx::errcode kCalcUnterminatedComment = 1205;
const fmx::errcode kCalcUnterminatedText = 1206;
const fmx::errcode kCalcUnbalancedParenthesis = 1207;
const fmx::errcode kCalcUnknownFunction = 1208;
const fmx::errcode kAlreadyRegistered = 1210;
const fmx::errcode kCalcOperatorExpected = 1212;
const fmx::errcode kInvalidGetFunction = 1215;
const fmx::errcode kSqlError = 8310;

// A failure inside a host call: reported to the caller as error kind 2.
struct HostFailure {
    const char* what;
};

// ---- text ----------------------------------------------------------------------------
// Strict UTF-8 (no overlong forms, surrogates or values above U+10FFFF); false when invalid.
QMHOST_INTERNAL bool Utf8ToUtf16(std::string_view utf8, std::u16string& out);
// Invalid sequences become U+FFFD.
QMHOST_INTERNAL std::u16string Utf8ToUtf16Lenient(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
QMHOST_INTERNAL std::string Utf16ToUtf8(std::u16string_view utf16);
// The bytes Utf16ToUtf8 makes of `utf16`, counted without making them.
QMHOST_INTERNAL size_t Utf8Length(std::u16string_view utf16);
// Writes the UTF-8 of `utf16` to `out`, whole characters only and at most `capacity` bytes;
// answers the bytes written.
QMHOST_INTERNAL size_t Utf16ToUtf8Into(std::u16string_view utf16, char* out, size_t capacity);
// The code point at `i` (a pair or one unit; an unpaired surrogate gives U+FFFD); moves `i` past it.
QMHOST_INTERNAL char32_t NextCodePoint(std::u16string_view utf16, size_t& i);
// Writes the UTF-8 bytes of `c` and answers their count (1 to 4).
QMHOST_INTERNAL size_t EncodeUtf8(char32_t c, char* out);
// Simple one-to-one lower-case folding (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic), so
// positions in a folded text are positions in the original.
QMHOST_INTERNAL char16_t FoldCase(char16_t unit);
QMHOST_INTERNAL std::u16string FoldCase(std::u16string_view text);

// ---- big buffers ----------------------------------------------------------------------
// Hints that the untouched buffer at `p` be backed by huge pages: a fresh buffer of 100 MB
// otherwise costs more in page faults than the conversion written into it.
QMHOST_INTERNAL void AdviseHugePages(void* p, size_t bytes);
// `s` resized to `n` elements; fresh room for a big text gets the huge-page hint first.
template <class C>
void ResizeLarge(std::basic_string<C>& s, size_t n) {
    if (n > s.capacity()) {
        s.reserve(n);
        AdviseHugePages(&s[0], s.capacity() * sizeof(C));
    }
    s.resize(n);
}

// ---- numbers, dates and times ------------------------------------------------------------
// Plain decimal with at most `significantDigits` digits: no exponent, no trailing zeros,
// integers without a point; "?" for NaN and infinities.
QMHOST_INTERNAL std::string FormatDecimal(double value, int significantDigits);
// The number FileMaker reads from a text: its digits, a minus sign before the first digit and the
// first decimal point; 0 when there are no digits ("abc12.5x" is 12.5).
QMHOST_INTERNAL double NumberFromText(std::u16string_view text);
const double kSecondsPerDay = 86400;
// Seconds since 0001-01-01 of the midnight of that day; months and days out of range carry over
// like FileMaker's Date function (month 13 is January of the next year).
QMHOST_INTERNAL double SecondsOfDate(double year, double month, double day);
// "M/D/YYYY", "H:MM:SS" (fractions kept), "M/D/YYYY H:MM:SS".
QMHOST_INTERNAL std::string FormatDate(double seconds);
QMHOST_INTERNAL std::string FormatTime(double seconds);
QMHOST_INTERNAL std::string FormatTimestamp(double seconds);
// "YYYY-MM-DD", "HH:MM:SS" or "YYYY-MM-DD HH:MM:SS" as SQL expects them, for a date, time or
// timestamp type.
QMHOST_INTERNAL std::string FormatIso(double seconds, fmx::int32 type);
// Reads "M/D/YYYY", "H:MM[:SS]" or "M/D/YYYY H:MM[:SS]"; false for anything else.
QMHOST_INTERNAL bool ParseTemporalText(std::u16string_view text, fmx::int32& type, double& seconds);

// ---- values ----------------------------------------------------------------------------
// The forms of a value; a value never set has an empty text, number 0 and no streams.
QMHOST_INTERNAL const HostText& TextOf(const HostData& data);
QMHOST_INTERNAL const HostFixPt& NumberOf(const HostData& data);
QMHOST_INTERNAL const HostDateTime& StampOf(const HostData& data);
QMHOST_INTERNAL const HostBinaryData& BinaryOf(const HostData& data);
// A copy of `units` in fresh room with the huge-page hint.
QMHOST_INTERNAL std::u16string CopyLarge(std::u16string_view units);
QMHOST_INTERNAL void SetText(HostData& data, std::u16string text);
// nativeType 2 number, 7 boolean, 3 date (a day number, 1 = 0001-01-01), 4 time and 5 timestamp
// (seconds); false for any other type.
QMHOST_INTERNAL bool SetNumber(HostData& data, double number, fmx::int32 nativeType);
// seconds since 0001-01-01 as a date (cut to its day), time (of its day), timestamp or number.
QMHOST_INTERNAL bool SetTemporal(HostData& data, double seconds, fmx::int32 nativeType);
QMHOST_INTERNAL void SetContainer(HostData& data, HostBinaryData binary);
QMHOST_INTERNAL void ClearData(HostData& data);
// A container is true when it holds a stream, anything else when its number is not 0.
QMHOST_INTERNAL bool AsBoolean(const HostData& data);

// ---- containers --------------------------------------------------------------------------
QMHOST_INTERNAL std::array<char, 4> StreamType(const char* fourChars);
QMHOST_INTERNAL std::string StreamTypeText(const std::array<char, 4>& type);
// FNAM "file:" + name, the stream typed from the bytes' magic, SIZE for images.
QMHOST_INTERNAL HostBinaryData ContainerFromFile(std::u16string_view name, std::string_view bytes);
// The text of the first FNAM stream, e.g. "file:photo.png"; false when there is none.
QMHOST_INTERNAL bool FnamText(const HostBinaryData& binary, std::u16string& out);
// The file name: the FNAM text without its "file:" (or other "scheme:") prefix; empty without FNAM.
QMHOST_INTERNAL std::u16string ContainerFileName(const HostBinaryData& binary);
// The stream holding the data: the first one that is not FNAM or SIZE; nullptr when none.
QMHOST_INTERNAL const HostStream* PreferredStream(const HostBinaryData& binary);

// ---- registered functions and script steps -----------------------------------------
// What a call needs of one registration, copied out of the table so that the table may change
// while the function runs.
struct Callable {
    bool found = false;
    std::array<char, 4> pluginId{{0, 0, 0, 0}};
    fmx::int16 id = 0;
    fmx::int16 minArgs = 0;
    fmx::int16 maxArgs = 0;
    fmx::ExternalFunction function = nullptr;
};

// Looks a registered function up by name (case-insensitive) or id.  An empty plug-in id matches
// any plug-in.  Takes no lock unless the table changed since the calling thread last looked.
QMHOST_INTERNAL Callable FindFunction(std::string_view pluginId, std::string_view name);
QMHOST_INTERNAL Callable FindFunctionById(std::string_view pluginId, fmx::int16 id);
QMHOST_INTERNAL Callable FindScriptStep(std::string_view pluginId, fmx::int16 id);
// 0 when `count` arguments suit the registration, else the calculation code with a message.
QMHOST_INTERNAL fmx::errcode CheckArgumentCount(const Callable& callable, size_t count, std::string& message);
// Calls the function on the calling thread; an exception escaping the plug-in becomes -1 with a message.
QMHOST_INTERNAL fmx::errcode CallFunction(const Callable& callable, const HostExprEnv& env,
                                          const HostDataVect& parameters, HostData& result, std::string& message);

// Registration from the FM_ calls.
QMHOST_INTERNAL fmx::errcode RegisterFunction(const Registration& registration);
QMHOST_INTERNAL fmx::errcode UnregisterFunction(const std::string& pluginId, fmx::int16 id);
QMHOST_INTERNAL fmx::errcode RegisterScriptStep(const ScriptStepRegistration& registration);
QMHOST_INTERNAL fmx::errcode UnregisterScriptStep(const std::string& pluginId, fmx::int16 id);
// Drops what a plug-in left registered (its code is about to be unloaded); logs stay.
QMHOST_INTERNAL void ForgetPlugin(const std::string& pluginId);

// ---- host-wide state for the test host -------------------------------------------------
QMHOST_INTERNAL void ResetHost();
QMHOST_INTERNAL void SetCurrentFileName(const std::string& name);
QMHOST_INTERNAL std::string CurrentFileName();
QMHOST_INTERNAL std::vector<Registration> Registrations();
QMHOST_INTERNAL size_t RegistrationCount();
QMHOST_INTERNAL std::vector<fmx::int16> RegisteredIds();
QMHOST_INTERNAL std::vector<fmx::int16> Unregistrations();
QMHOST_INTERNAL std::vector<ScriptStepRegistration> ScriptSteps();
QMHOST_INTERNAL std::vector<fmx::int16> ScriptStepUnregistrations();
QMHOST_INTERNAL std::vector<ScriptStart> ScriptStarts();
QMHOST_INTERNAL std::vector<std::string> SqlLog();
QMHOST_INTERNAL std::vector<SqlError> SqlErrors();
QMHOST_INTERNAL void RefuseRegistration(fmx::int16 id);
QMHOST_INTERNAL void SetStartScriptResult(fmx::errcode code);
QMHOST_INTERNAL fmx::errcode RecordScriptStart(const ScriptStart& start);
QMHOST_INTERNAL void FailNextHostCall(const std::string& fmFunctionName, int kind, int skip);
// Opens the database behind host SQL; false with a message when SQLite cannot open it.
QMHOST_INTERNAL bool OpenDatabase(const std::string& path, std::string& message);

// ---- SQL and calculations ------------------------------------------------------------
QMHOST_INTERNAL fmx::errcode ExecuteSqlText(const std::u16string& statement, const HostDataVect* parameters,
                                            char16_t columnSeparator, char16_t rowSeparator, HostData& result);
QMHOST_INTERNAL fmx::errcode ExecuteSqlRows(const std::u16string& statement, const HostDataVect* parameters,
                                            HostRowVect& result);
// Evaluates a calculation; on a host error (syntax, unknown name, argument count) `message` says
// why.  A plug-in function answering non-zero ends the evaluation with its result and code.
QMHOST_INTERNAL fmx::errcode Evaluate(const HostExprEnv& env, std::u16string_view calculation, HostData& result,
                                      std::string& message);

}  // namespace host
}  // namespace qmhost

#endif  // QMHOST_HOST_INTERNAL_H
