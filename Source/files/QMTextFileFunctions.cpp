// The text-file functions: read, write, count, replace, and strip the code
// units XML forbids from UTF-16 files.
#include "QMTextFileFunctions.h"

#include "QMASCII.h"
#include "QMErrorCodes.h"
#include "QMFileHelpers.h"
#include "QMFileRead.h"
#include "QMFrame.h"
#include "QMIconv.h"
#include "QMParameters.h"
#include "QMPatternCount.h"
#include "QMRegularExpression.h"
#include "QMResults.h"
#include "QMStreams.h"
#include "QMText.h"
#include "QMThreadLocals.h"
#include "QMUTF16Strip.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ios>
#include <memory>

namespace {

// ---- reading ranges ------------------------------------------------------------

// Lines `start` to `to` (1-based, both included; 0 and 0 the whole text; start 0 the last `to`
// lines) of `text` split at matches of `separator`, joined with the separator's own text.  The
// last line keeps a separator exactly when it had one.
std::string LineRange(const std::string& text, long start, long to, const std::string& separator) {
    const boost::regex expression(separator);
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // offset and length
    std::size_t begin = 0;
    // A separator of no characters separates nothing.
    for (boost::sregex_iterator it(text.begin(), text.end(), expression, boost::match_not_null), end; it != end;
         ++it) {
        const std::size_t at = std::size_t(it->position());
        lines.emplace_back(begin, at - begin);
        begin = at + std::size_t(it->length());
    }
    lines.emplace_back(begin, text.size() - begin);
    bool endsWithSeparator = false;
    if (lines.back().second == 0) {
        lines.pop_back();
        endsWithSeparator = true;
    }

    const std::size_t n = lines.size();
    const std::size_t last = std::size_t(to);
    const std::size_t first = start != 0 ? std::size_t(start - 1) : n - std::min(last, n);
    const std::size_t stop = (start == 0 || to == 0 || last > n) ? n : last;
    if (first > n || stop < first) return std::string();

    std::string out;
    for (std::size_t i = first; i < stop; ++i) {
        if (i > first) out += separator;
        out.append(text, lines[i].first, lines[i].second);
    }
    if (stop < n || endsWithSeparator) out += separator;
    return out;
}

// UTF-16 units `start` to `to` (1-based, both included), or with start 0 the last `to` units.
void SetCharacterRange(const std::string& text, long start, long to, fmx::Data& result) {
    if (!IsValidUTF8(text)) throw QMPlugin_Exception(QMError::kNotUTF8);
    fmx::TextUniquePtr whole;
    whole->AssignWithLength(text.data(), fmx::uint32(text.size()), fmx::kEncodingUTF8);
    const std::size_t length = whole->GetSize();
    std::size_t position = 0, count = 0;
    if (start >= 1) {
        if (to >= start && std::size_t(start) <= length) {
            position = std::size_t(start - 1);
            count = std::min(std::size_t(to), length) - position;
        }
    } else {
        count = std::min(std::size_t(to), length);
        position = length - count;
    }
    fmx::TextUniquePtr part;
    if (count > 0) part->SetText(*whole, fmx::uint32(position), fmx::uint32(count));
    SetResultText(*part, result);
}

// ---- encodings ---------------------------------------------------------------------

// The bytes read as text in `encoding` alone, with no fall-back: bytes that are not text in that
// encoding throw QMPlugin_Exception(84).
std::string DecodeStrictly(const std::vector<char>& bytes, const std::string& encoding) {
    std::string text;
    if (QMIconv("UTF-8", encoding).Convert(bytes.data(), bytes.size(), text) != 0) throw QMPlugin_Exception(EILSEQ);
    return text;
}

// The text written in the thread's encoding: UTF-8 text is written as it is, without a copy.
fmx::errcode WriteText(const std::string& path, const std::string& text, std::ios_base::openmode mode) {
    if (IsUTF8EncodingName(g_text_encoding)) return WriteFile(path, text.data(), text.size(), mode);
    const std::vector<char> bytes = ConvertTextEncoding(text.data(), text.size(), g_text_encoding, "UTF-8");
    // Text that became nothing would empty the file.
    if (bytes.empty() && !text.empty()) throw QMPlugin_Exception(EILSEQ);
    return WriteFile(path, bytes, mode);
}

}  // namespace

fmx::errcode QM_FileReadText(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    InitPluginThreadLocals();
    std::string text;
    bool checkedUTF8 = false;
    try {
        text = ParameterAsTextFromFileOrContainer(parameters, 0, &checkedUTF8);
    } catch (...) {
        return fmx::errcode(CodeOfFileFailure());
    }
    const long start = ParameterAsLong(parameters, 1, 0);
    const long to = ParameterAsLong(parameters, 2, 0);
    const std::string separator = ParameterAsUTF8String(parameters, 3);

    if (start == 0 && to == 0) {
        if (checkedUTF8)
            SetResultCheckedUTF8(std::move(text), result);
        else
            SetResult(text, result);
    } else if (start < 0 || to < 0 || (start > 0 && to > 0 && to < start)) {
        SetResult(std::string(), result);  // no such range
    } else if (!separator.empty()) {
        SetResult(LineRange(text, start, to, separator), result);
    } else {
        SetCharacterRange(text, start, to, result);
    }
    return 0;
}

fmx::errcode QM_FileWriteText(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    InitPluginThreadLocals();
    const std::string path = ParameterAsPath(parameters, 0);
    const std::string text = ParameterAsUTF8String(parameters, 1);
    const bool append = parameters.Size() == 3 && ParameterAsBoolean(parameters, 2, false);
    const std::ios_base::openmode mode =
        std::ios_base::binary | (append ? std::ios_base::app : std::ios_base::trunc);
    const fmx::errcode code = WriteText(path, text, mode);
    return AnswerCode(code, result);
}

fmx::errcode QM_FilePatternCount(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    InitPluginThreadLocals();
    const auto paths = ParameterAsValueList(parameters, 0, true, true);
    auto searches = ParameterAsValueList(parameters, 1, true, true);
    if (searches->values.empty()) {
        SetResult("0", result);
        return 0;
    }
    for (std::string& search : searches->values) search = LowerASCII(std::move(search));

    std::vector<std::uint64_t> counts(searches->values.size(), 0);
    fmx::errcode code = 0;
    for (const std::string& path : paths->values) {
        // A file that cannot be read ends the reading; what was read is still counted.
        code = fmx::errcode(CountPatternsInFile(path, searches->values, counts));
        if (code != 0) break;
    }
    std::vector<std::string> texts;
    for (std::uint64_t count : counts) texts.push_back(std::to_string(count));
    SetResultValueList(texts, result);
    return code;
}

fmx::errcode QM_FileReplaceText(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    InitPluginThreadLocals();
    const std::string expression = ParameterAsUTF8String(parameters, 1);
    const std::string replacement = ParameterAsUTF8String(parameters, 2);
    const std::string options = ParameterAsUTF8String(parameters, 3, "gi");

    if (ParameterIsContainer(parameters, 0)) {
        const std::string text = ParameterAsTextFromFileOrContainer(parameters, 0);
        const fmx::BinaryData& data = parameters.AtAsBinaryData(0);
        const int index = PreferredStreamIndex(data);
        if (index < 0) return 0;  // no data stream: the reader has recorded it
        const std::string type = QuadCharToString(*StreamTypeAt(data, index));
        const std::string replaced = ApplyRegularExpression(text, expression, options, replacement, true);
        SetResultContainer(ParameterFileName(parameters, 0), std::vector<char>(replaced.begin(), replaced.end()),
                           type, result);
        return 0;
    }

    const std::string path = ParameterAsPath(parameters, 0);
    // A UTF-8 file is its own text: it is read once, checked on the way in, and never copied.
    const bool utf8 = IsUTF8EncodingName(g_text_encoding);
    std::string text;
    std::vector<char> bytes;
    QMUTF8Status status = QMUTF8Status::Valid;
    try {
        if (utf8)
            text = ReadFileAsByteString(path, &status);
        else
            bytes = ReadFileAsBytes(path);
    } catch (...) {
        return fmx::errcode(CodeOfFileFailure());
    }
    // Only text read in the thread's own encoding is written back: a file read any other way would
    // come back garbled.
    if (utf8 && status != QMUTF8Status::Valid) throw QMPlugin_Exception(EILSEQ);
    if (!utf8) text = DecodeStrictly(bytes, g_text_encoding);
    const std::string replaced = ApplyRegularExpression(text, expression, options, replacement, true);
    const bool unchanged = utf8 ? replaced == text
                                : replaced.size() == bytes.size() && std::equal(replaced.begin(), replaced.end(), bytes.begin());
    if (unchanged) return 0;
    // A file the process may not write stays as it is, even where its folder would allow a rename.
    if (const int code = WriteAccessError(path)) return fmx::errcode(code);
    ReplaceFileContents(path, replaced.data(), replaced.size());
    return 0;
}

fmx::errcode QM_XMLStripInvalidCharacters(short, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                                          fmx::Data& result) {
    const std::string path = ParameterAsPath(parameters, 0);
    const std::string resultPath = ParameterAsPath(parameters, 1, path);
    std::uint64_t removed = 0;
    const int code = StripInvalidXMLUnits(path, resultPath, removed);
    SetResultNumber(result, double(removed));
    return fmx::errcode(code);
}
