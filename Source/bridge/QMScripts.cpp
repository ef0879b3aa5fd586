#include "QMScripts.h"

#include "QMHostCalls.h"
#include "QMFrame.h"
#include "QMParameters.h"
#include "QMText.h"

#include <mutex>

namespace {

// Get function 1005: the current file's name.
const fmx::int16 kGetFileName = 1005;
const unsigned char kHighestScriptControl = 3;

std::mutex g_script_steps_mutex;
std::map<short, std::string> g_script_steps;

bool IsNumberType(fmx::int32 type) {
    return type == fmx::kDTNumber || type == fmx::kDTDate || type == fmx::kDTTime || type == fmx::kDTTimeStamp ||
           type == fmx::kDTBoolean;
}

std::string ParameterText(const fmx::DataVect& parameters, fmx::uint32 position) {
    if (IsNumberType(parameters.At(position).GetNativeType())) {
        return std::to_string(ParameterAsLong(parameters, position, 0));
    }
    return ParameterAsUTF8String(parameters, position, std::string());
}

void ReplaceAll(std::string& text, const std::string& token, const std::string& value) {
    std::string::size_type at = text.find(token);
    while (at != std::string::npos) {
        text.replace(at, token.size(), value);
        at = text.find(token, at + value.size());
    }
}

}  // namespace

fmx::errcode ExecuteScriptCore(const fmx::Text& scriptName, const fmx::Text& fileName, const fmx::Data& parameter,
                               unsigned char control) {
    fmx::TextUniquePtr file;
    if (fileName.GetSize() != 0) {
        file->SetText(fileName);
    } else {
        fmx::ExprEnvUniquePtr env;
        const fmx::errcode filled = FillCurrentEnvironment(*env);
        if (filled != 0) return filled;
        fmx::DataUniquePtr current;
        const fmx::errcode asked = env->EvaluateGetFunction(kGetFileName, *current);
        if (asked != 0) return asked;
        file->SetText(current->GetAsText());
    }
    if (control > kHighestScriptControl) control = kHighestScriptControl;
    return CallHostStartScript(*file, scriptName, control, parameter);
}

fmx::errcode ExecuteScript(const std::string& scriptName, const std::string& fileName,
                           const std::string& parameter, unsigned char control) noexcept {
    fmx::errcode code = 0;
    const fmx::errcode failure = Guarded([&] {
        fmx::TextUniquePtr script;
        script->Assign(scriptName.c_str());
        fmx::TextUniquePtr file;
        file->Assign(fileName.c_str());
        fmx::TextUniquePtr parameterText;
        parameterText->Assign(parameter.c_str());
        fmx::LocaleUniquePtr locale(fmx::kLocaleSystem);
        fmx::DataUniquePtr parameterValue;
        parameterValue->SetAsText(*parameterText, *locale, fmx::kDTText);
        code = ExecuteScriptCore(*script, *file, *parameterValue, control);
    });
    return failure != 0 ? failure : code;
}

void SetScriptStepCalculation(short id, const std::string& calculation) {
    std::lock_guard<std::mutex> lock(g_script_steps_mutex);
    g_script_steps[id] = calculation;
}

void RemoveScriptStepCalculation(short id) {
    std::lock_guard<std::mutex> lock(g_script_steps_mutex);
    g_script_steps.erase(id);
}

std::string ScriptStepCalculation(short id) {
    std::lock_guard<std::mutex> lock(g_script_steps_mutex);
    return g_script_steps[id];
}

std::map<short, std::string> ScriptStepCalculations() {
    std::lock_guard<std::mutex> lock(g_script_steps_mutex);
    return g_script_steps;
}

std::string SubstituteStepParameters(const std::string& calculation, const fmx::DataVect& parameters) {
    std::string text = calculation;
    const fmx::uint32 count = parameters.Size();
    for (fmx::uint32 i = 0; i < count; ++i) {
        ReplaceAll(text, "###" + std::to_string(i) + "###", ParameterText(parameters, i));
    }
    return text;
}
