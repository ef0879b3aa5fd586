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
        return std::to_string(ParameterAsInt64(parameters, position, 0));
    }
    return ParameterAsUTF8String(parameters, position, std::string());
}

// Where a point of a calculation stands, as the host's calculation reader sees it.
enum class CalculationState { kCode, kText, kTextEscape, kLineComment, kBlockComment };

// Reads the character (or the two of a comment mark) at `at`, appends it to `out` and answers
// the state after it.  Only ASCII bytes matter, so UTF-8 needs no decoding.
CalculationState Step(CalculationState state, const std::string& text, std::size_t& at, std::string& out) {
    const char c = text[at];
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    out += c;
    ++at;
    switch (state) {
        case CalculationState::kCode:
            if (c == '"') return CalculationState::kText;
            if (c == '/' && (next == '/' || next == '*')) {
                out += next;
                ++at;
                return next == '/' ? CalculationState::kLineComment : CalculationState::kBlockComment;
            }
            return state;
        case CalculationState::kText:
            if (c == '"') return CalculationState::kCode;
            return c == '\\' ? CalculationState::kTextEscape : state;
        case CalculationState::kTextEscape:
            return CalculationState::kText;
        case CalculationState::kLineComment:
            return c == '\r' || c == '\n' ? CalculationState::kCode : state;
        case CalculationState::kBlockComment:
            if (c == '*' && next == '/') {
                out += next;
                ++at;
                return CalculationState::kCode;
            }
            return state;
    }
    return state;
}

// A value inside a text literal as the calculation writes it: it can never end the literal,
// and a ¶ in it stays a ¶ instead of becoming a return.
std::string EscapedForText(const std::string& value) {
    static const std::string kPilcrow = "\xC2\xB6";
    std::string escaped;
    escaped.reserve(value.size() + 8);
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '"' || value[i] == '\\' || value.compare(i, kPilcrow.size(), kPilcrow) == 0) escaped += '\\';
        escaped += value[i];
    }
    return escaped;
}

// Every `token` replaced by `value`: escaped where it stands inside a text literal, as it is
// elsewhere.  The text just inserted is not searched again.
std::string ReplaceToken(const std::string& text, const std::string& token, const std::string& value) {
    if (text.find(token) == std::string::npos) return text;
    const std::string escaped = EscapedForText(value);
    std::string out;
    out.reserve(text.size() + value.size());
    CalculationState state = CalculationState::kCode;
    std::size_t at = 0;
    while (at < text.size()) {
        const bool matchable = state == CalculationState::kCode || state == CalculationState::kText;
        if (matchable && text.compare(at, token.size(), token) == 0) {
            at += token.size();
            if (state == CalculationState::kText) {
                out += escaped;
                continue;
            }
            // Inserted as it is, the value is read as code: what follows stands where it leaves off.
            std::size_t inside = 0;
            std::string ignored;
            while (inside < value.size()) state = Step(state, value, inside, ignored);
            out += value;
            continue;
        }
        state = Step(state, text, at, out);
    }
    return out;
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
        text = ReplaceToken(text, "###" + std::to_string(i) + "###", ParameterText(parameters, i));
    }
    return text;
}
