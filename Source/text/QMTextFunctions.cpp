#include "QMTextFunctions.h"

#include "QMParameters.h"
#include "QMRegularExpression.h"
#include "QMResults.h"
#include "QMText.h"
#include "QMThreadLocals.h"
#include "QMValueList.h"

#include <string>
#include <vector>

namespace {

// What ends a word: the operators and brackets of a calculation, blanks, tabs and CRs (a line
// feed does not).
const std::wstring kWordSeparators = L" ;+-=*/&^<>\t\r[]()\u2260\u2264\u2265,";

// The words in order of occurrence, repeats included.
std::vector<std::wstring> ScanWords(const std::wstring& text, const std::wstring& prefix) {
    const std::wstring searched = prefix + L"/\"";
    std::vector<std::wstring> words;
    std::size_t n = 0;
    while (n < text.size()) {
        const std::size_t pos = text.find_first_of(searched, n);
        if (pos == std::wstring::npos) break;
        n = pos + 1;
        const wchar_t found = text[pos];
        if (found == L'"') {
            // A quoted string; a quote after a backslash does not end it.
            std::size_t close = n;
            for (;;) {
                close = text.find(L'"', close);
                if (close == std::wstring::npos) return words;
                if (text[close - 1] != L'\\') break;
                ++close;
            }
            n = close + 1;
        } else if (found == L'$' || found == L'@') {
            const std::size_t end = text.find_first_of(kWordSeparators, n);
            words.push_back(text.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos));
            n = end == std::wstring::npos ? text.size() : end + 1;
        } else if (found == L'/') {
            // A "/" that ends the text starts nothing.
            if (n >= text.size()) break;
            if (text[n] == L'*') {
                const std::size_t close = text.find(L"*/", n);
                if (close == std::wstring::npos) break;
                n = close + 2;
            } else if (text[n] == L'/') {
                const std::size_t lineEnd = text.find(L'\r', n);
                if (lineEnd == std::wstring::npos) break;
                n = lineEnd + 1;
            }
        }
    }
    return words;
}

}  // namespace

fmx::errcode QM_SetTextEncoding(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string name = ParameterAsUTF8String(parameters, 0);
    const fmx::errcode code = fmx::errcode(EncodingNameError(name));
    if (code == 0) {
        InitPluginThreadLocals();
        g_text_encoding = name;
    }
    return AnswerCode(code, result);
}

fmx::errcode QM_RegularExpression(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string text = ParameterAsUTF8String(parameters, 0);
    const std::string expression = ParameterAsUTF8String(parameters, 1);
    const std::string options = ParameterAsUTF8String(parameters, 2);
    const std::string replacement = ParameterAsUTF8String(parameters, 3);
    // Four parameters replace, even with an empty replacement.
    const bool replace = parameters.Size() == 4;

    std::vector<std::string> values;
    if (options.find('v') != std::string::npos) {
        values = QMValueList<std::string>(text, "\r", true, true).values;
        if (values.empty()) values.emplace_back();  // the empty text is one empty value
    } else {
        values.push_back(text);
    }
    std::vector<std::string> results;
    results.reserve(values.size());
    for (const std::string& value : values) {
        results.push_back(ApplyRegularExpression(value, expression, options, replacement, replace));
    }
    SetResultValueList(results, result);
    return 0;
}

fmx::errcode QM_TextExtractWords(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    std::wstring text = ParameterAsWideString(parameters, 0);
    std::wstring prefix = ParameterAsWideString(parameters, 1, L"$");
    // Characters, not UTF-16 units, so that a word keeps a character outside the Basic
    // Multilingual Plane whole.
    JoinSurrogatePairs(text);
    JoinSurrogatePairs(prefix);
    QMValueList<std::wstring> words(std::wstring(), std::wstring(), true, false);
    words.values = ScanWords(text, prefix);
    SetResultWide(words.Unique(), result);
    return 0;
}
