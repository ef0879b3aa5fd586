// FM_ExprEnv_*: calculations, Get functions, SQL and the registration calls.
#include "HostEntry.h"

using namespace qmhost;
using namespace qmhost::host;

namespace {

const fmx::ptrtype kSessionId = 0x51534553;  // fixed: the host has one session
const fmx::ptrtype kFileId = 0x5146494C;      // and one current file
// The one Get function number answered here; any other number gets kInvalidGetFunction.
const fmx::int16 kGetFileName = 1005;

// Throws HostFailure when the handle is null, so call it only inside a HostEntry body, which turns
// the exception into error kind 2. Unpaired surrogates in the text come out as U+FFFD.
std::string Utf8Of(const fmx::Text* text) { return Utf16ToUtf8(UnitsOf(Need(Of(text)))); }

// The explicit length of 4 takes the characters without needing a terminator and keeps zero bytes.
// The result is therefore never empty, which matters because the lookups read an empty plug-in id
// as "any plug-in".
std::string PluginIdOf(const fmx::QuadChar* pluginId) {
    const auto& chars = Need(Of(pluginId)).chars;
    return std::string(chars.data(), 4);
}

// Shared by both function registration calls. It throws on a null id, name or prototype, so it
// must run inside their HostEntry bodies. The argument limits and the function pointer are copied
// unchecked, and the description is left for the Ex call to fill in.
Registration MakeRegistration(const fmx::QuadChar* pluginId, fmx::int16 functionId, const fmx::Text* name,
                              const fmx::Text* prototype, fmx::int16 minArgs, fmx::int16 maxArgs, fmx::uint32 flags,
                              fmx::ExternalFunction function) {
    Registration registration;
    registration.pluginId = PluginIdOf(pluginId);
    registration.id = functionId;
    registration.name = Utf8Of(name);
    registration.prototype = Utf8Of(prototype);
    registration.minArgs = minArgs;
    registration.maxArgs = maxArgs;
    registration.flags = flags;
    registration.function = function;
    return registration;
}

}  // namespace

FMX_API fmx::ExprEnv* FM_ExprEnv_Constructor1(FMX_ErrorRecord& err) {
    // HostEntry deduces its return type from the fallback alone, so a bare nullptr would not
    // compile here. If the allocation fails, the caller gets null and error kind 1.
    return HostEntry("FM_ExprEnv_Constructor1", err, static_cast<fmx::ExprEnv*>(nullptr),
                     [&] { return Handle(new HostExprEnv); });
}

FMX_API void FM_ExprEnv_Delete(fmx::ExprEnv* env, FMX_ErrorRecord& err) {
    // There is no Need here, unlike in the other calls, because deleting a null pointer does
    // nothing. An injected fault returns before this body runs, so the environment then stays
    // alive.
    HostEntryVoid("FM_ExprEnv_Delete", err, [&] { delete Of(env); });
}

FMX_API fmx::errcode FM_ExprEnv_Evaluate(const fmx::ExprEnv* env, const fmx::Text* expression, fmx::Data* result,
                                         FMX_ErrorRecord& err) {
    return HostEntry("FM_ExprEnv_Evaluate", err, kCalcGenericError, [&] {
        const HostExprEnv& environment = Need(Of(env));
        const std::u16string calculation = UnitsOf(Need(Of(expression)));  // a copy: result may own it
        HostData& target = Need(Of(result));
        // Required by Evaluate but dropped here: the caller learns only the code. A calculation
        // error comes back as that code with the error record untouched, while a null handle
        // answers 1200 and also sets kind 2.
        std::string message;
        return Evaluate(environment, calculation, target, message);
    });
}

FMX_API fmx::errcode FM_ExprEnv_EvaluateGetFunction(const fmx::ExprEnv* env, fmx::int16 function, fmx::Data* result,
                                                    FMX_ErrorRecord& err) {
    return HostEntry("FM_ExprEnv_EvaluateGetFunction", err, kInvalidGetFunction, [&] {
        Need(Of(env));
        // Checked before the function number, so a null result fails with kind 2 even for an
        // unknown function. An unknown function with good handles answers the same code but leaves
        // the record and the result alone.
        HostData& target = Need(Of(result));
        if (function != kGetFileName) return kInvalidGetFunction;
        SetText(target, Utf8ToUtf16Lenient(CurrentFileName()));
        // The cast keeps both returns the same type, which the lambda needs to deduce its own.
        return fmx::errcode(0);
    });
}

FMX_API fmx::errcode FM_ExprEnv_ExecuteFileSQL(const fmx::ExprEnv* env, const fmx::Text* statement,
                                               const fmx::Text* fileName, const fmx::DataVect* parameters,
                                               fmx::RowVect* result, FMX_ErrorRecord& err) {
    return HostEntry("FM_ExprEnv_ExecuteFileSQL", err, kSqlError, [&] {
        Need(Of(env));
        Need(Of(fileName));  // one database serves every file name
        // The parameters go on as a plain pointer without Need, so a null there does not fail the
        // call at this point, whereas a null statement or result does.
        return ExecuteSqlRows(UnitsOf(Need(Of(statement))), Of(parameters), Need(Of(result)));
    });
}

FMX_API fmx::errcode FM_ExprEnv_ExecuteFileSQLTextResult(const fmx::ExprEnv* env, const fmx::Text* statement,
                                                         const fmx::Text* fileName,
                                                         const fmx::DataVect* parameters, fmx::Data* result,
                                                         fmx::uint16 columnSeparator, fmx::uint16 rowSeparator,
                                                         FMX_ErrorRecord& err) {
    return HostEntry("FM_ExprEnv_ExecuteFileSQLTextResult", err, kSqlError, [&] {
        Need(Of(env));
        Need(Of(fileName));
        // Each separator is a single UTF-16 unit: 9 gives a tab and 44 a comma. A character that
        // needs a surrogate pair cannot be passed.
        return ExecuteSqlText(UnitsOf(Need(Of(statement))), Of(parameters), char16_t(columnSeparator),
                              char16_t(rowSeparator), Need(Of(result)));
    });
}

FMX_API fmx::ptrtype FM_ExprEnv_SessionID(const fmx::ExprEnv* env, FMX_ErrorRecord& err) {
    // The fallback 0 differs from the fixed id, so a failed call can be told from a good one by
    // its answer too.
    return HostEntry("FM_ExprEnv_SessionID", err, fmx::ptrtype(0), [&] {
        Need(Of(env));
        return kSessionId;
    });
}

FMX_API fmx::ptrtype FM_ExprEnv_FileID(const fmx::ExprEnv* env, FMX_ErrorRecord& err) {
    return HostEntry("FM_ExprEnv_FileID", err, fmx::ptrtype(0), [&] {
        Need(Of(env));
        return kFileId;
    });
}

FMX_API fmx::errcode FM_ExprEnv_RegisterExternalFunction(const fmx::QuadChar* pluginId, fmx::int16 functionId,
                                                         const fmx::Text* name, const fmx::Text* prototype,
                                                         fmx::int16 minArgs, fmx::int16 maxArgs, fmx::uint32 flags,
                                                         fmx::ExternalFunction function, FMX_ErrorRecord& err) {
    return HostEntry("FM_ExprEnv_RegisterExternalFunction", err, kCodeFailed, [&] {
        // A code returned by RegisterFunction reaches the caller with the error record untouched;
        // an exception answers kCodeFailed and sets the kind. HostEntry never clears the record,
        // so a kind left from an earlier call would still be there.
        return RegisterFunction(
            MakeRegistration(pluginId, functionId, name, prototype, minArgs, maxArgs, flags, function));
    });
}

FMX_API fmx::errcode FM_ExprEnv_RegisterExternalFunctionEx(const fmx::QuadChar* pluginId, fmx::int16 functionId,
                                                           const fmx::Text* name, const fmx::Text* prototype,
                                                           const fmx::Text* description, fmx::int16 minArgs,
                                                           fmx::int16 maxArgs, fmx::uint32 flags,
                                                           fmx::ExternalFunction function, FMX_ErrorRecord& err) {
    return HostEntry("FM_ExprEnv_RegisterExternalFunctionEx", err, kCodeFailed, [&] {
        Registration registration =
            MakeRegistration(pluginId, functionId, name, prototype, minArgs, maxArgs, flags, function);
        // The description is required: a null one throws before RegisterFunction is reached, so
        // nothing is registered.
        registration.description = Utf8Of(description);
        return RegisterFunction(registration);
    });
}

FMX_API fmx::errcode FM_ExprEnv_UnRegisterExternalFunction(const fmx::QuadChar* pluginId, fmx::int16 functionId,
                                                           FMX_ErrorRecord& err) {
    // The id is converted inside the body so that a null one becomes error kind 2; outside it the
    // exception would escape to the caller.
    return HostEntry("FM_ExprEnv_UnRegisterExternalFunction", err, kCodeFailed,
                     [&] { return UnregisterFunction(PluginIdOf(pluginId), functionId); });
}

FMX_API fmx::errcode FM_ExprEnv_RegisterScriptStep(const fmx::QuadChar* pluginId, fmx::int16 scriptStepId,
                                                   const fmx::Text* name, const fmx::Text* definition,
                                                   const fmx::Text* description, fmx::uint32 flags,
                                                   fmx::ExternalFunction function, FMX_ErrorRecord& err) {
    return HostEntry("FM_ExprEnv_RegisterScriptStep", err, kCodeFailed, [&] {
        // Filled completely before it is handed over, so a null text leaves no half-made step
        // behind. Steps carry a definition instead of a prototype and argument limits.
        ScriptStepRegistration step;
        step.pluginId = PluginIdOf(pluginId);
        step.id = scriptStepId;
        step.name = Utf8Of(name);
        step.definition = Utf8Of(definition);
        step.description = Utf8Of(description);
        step.flags = flags;
        step.function = function;
        return RegisterScriptStep(step);
    });
}

FMX_API fmx::errcode FM_ExprEnv_UnRegisterScriptStep(const fmx::QuadChar* pluginId, fmx::int16 scriptStepId,
                                                     FMX_ErrorRecord& err) {
    return HostEntry("FM_ExprEnv_UnRegisterScriptStep", err, kCodeFailed,
                     [&] { return UnregisterScriptStep(PluginIdOf(pluginId), scriptStepId); });
}
