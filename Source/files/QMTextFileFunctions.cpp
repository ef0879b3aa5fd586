// The text-file functions: read, write, count, replace, and strip the code
// units XML forbids from UTF-16 files.
#include "QMFileDescriptor.h"
#include "QMFileHelpers.h"
#include "QMFrame.h"
#include "QMTextFileFunctions.h"
#include "QMIconv.h"
#include "QMParameters.h"
#include "QMRegularExpression.h"
#include "QMResults.h"
#include "QMStreams.h"
#include "QMText.h"
#include "QMThreadLocals.h"

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ios>
#include <memory>

namespace fs = boost::filesystem;

namespace {

// The errno a file stream failure carries.
fmx::errcode StreamFailureCode(const std::ios_base::failure& e) {
    return fmx::errcode(e.code().value() != 0 ? e.code().value() : FailureErrno());
}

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
    if (!IsValidUTF8(text)) throw QMPlugin_Exception(10100);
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

void LowerAscii(char* text, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes a step: A to Z are the bytes that, moved down by 'A' + 128, fall below -128 + 26.
    const __m128i shift = _mm_set1_epi8(char(128 - 'A')), limit = _mm_set1_epi8(char(-128 + 26)),
                  caseBit = _mm_set1_epi8(0x20);
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(bytes, shift), limit);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + i), _mm_or_si128(bytes, _mm_and_si128(upper, caseBit)));
    }
#endif
    for (; i < size; ++i)
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = char(text[i] - 'A' + 'a');
}

void LowerAscii(std::string& text) { LowerAscii(&text[0], text.size()); }

// Non-overlapping occurrences in `[from, size)`; answers where the search goes on afterwards (the
// end of the last match, or `from`).  An empty search text occurs nowhere.
std::size_t CountOccurrences(const char* text, std::size_t size, std::size_t from, const std::string& search,
                             std::uint64_t& count) {
    if (search.empty()) return from;
    const char* at = text + from;
    const char* const end = text + size;
    while (const void* hit = ::memmem(at, std::size_t(end - at), search.data(), search.size())) {
        ++count;
        at = static_cast<const char*>(hit) + search.size();
    }
    return std::size_t(at - text);
}

const std::size_t kCountBlock = std::size_t(1) << 20;

// Counts the (folded) search texts in a UTF-8 file read in blocks that overlap by the longest
// search text less one byte, folded as they come: memory stays bounded by the block size, and
// the file is checked as UTF-8 on the way.  Answers false with `counts` untouched when the file
// must be read whole instead (not a regular file, unreadable, not UTF-8): that reading then
// decodes it or reports why it cannot.
bool CountInBlocks(const std::string& path, const std::vector<std::string>& searches,
                   std::vector<std::uint64_t>& counts) {
    QMFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const std::uint64_t size = std::uint64_t(info.st_size);
    std::size_t longest = 0;
    for (const std::string& search : searches) longest = std::max(longest, search.size());
    const std::size_t overlap = longest > 0 ? longest - 1 : 0;
    std::vector<char> buffer(kCountBlock + overlap + 4);

    std::vector<std::uint64_t> found(searches.size(), 0);
    std::vector<std::uint64_t> resume(searches.size(), 0);  // file offset where each search goes on
    std::uint64_t base = 0, readSoFar = 0;                  // file offsets of buffer[0] and of the end
    std::size_t held = 0, unchecked = 0;                    // bytes in the buffer; first one not checked
    while (readSoFar < size) {
        const std::size_t wanted = std::size_t(std::min<std::uint64_t>(buffer.size() - held, size - readSoFar));
        const ssize_t n = ::read(file.get(), buffer.data() + held, wanted);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        LowerAscii(buffer.data() + held, std::size_t(n));  // folding leaves UTF-8 as valid as it was
        held += std::size_t(n);
        readSoFar += std::uint64_t(n);

        const bool last = readSoFar == size;
        const std::size_t checkEnd =
            last ? held : unchecked + CompleteUTF8Length(buffer.data() + unchecked, held - unchecked);
        if (CheckUTF8(buffer.data() + unchecked, checkEnd - unchecked) != UTF8Status::Valid) return false;
        unchecked = checkEnd;

        for (std::size_t i = 0; i < searches.size(); ++i) {
            const std::size_t from = std::size_t(std::max(resume[i], base) - base);
            resume[i] = base + CountOccurrences(buffer.data(), held, from, searches[i], found[i]);
        }
        // Kept for the next block: the bytes a match may still start in, and those not yet checked.
        const std::size_t drop = std::min(held > overlap ? held - overlap : 0, unchecked);
        std::memmove(buffer.data(), buffer.data() + drop, held - drop);
        base += drop;
        held -= drop;
        unchecked -= drop;
    }
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += found[i];
    return true;
}

// ---- UTF-16 stripping ------------------------------------------------------------------

const std::size_t kBlockSize = 1 << 20;  // even, so that blocks hold whole units

bool AllowedInXML(std::uint16_t unit) { return unit == 0x09 || unit == 0x0A || unit == 0x0D || unit >= 0x20; }

std::uint16_t UnitAt(const char* p, bool littleEndian) {
    const unsigned a = static_cast<unsigned char>(p[0]), b = static_cast<unsigned char>(p[1]);
    return std::uint16_t(littleEndian ? (a | b << 8) : (a << 8 | b));
}

class InputFile {
   public:
    explicit InputFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_.get() < 0) throw QMPlugin_Exception(FailureErrno());
    }

    void Rewind() {
        if (::lseek(fd_.get(), 0, SEEK_SET) != 0) throw QMPlugin_Exception(FailureErrno());
    }
    // Fills `buffer` unless the file ends first; answers the bytes read.
    std::size_t ReadBlock(std::vector<char>& buffer) {
        std::size_t got = 0;
        while (got < buffer.size()) {
            const ssize_t n = ::read(fd_.get(), buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw QMPlugin_Exception(FailureErrno());
            if (n == 0) break;
            got += std::size_t(n);
        }
        return got;
    }

   private:
    QMFileDescriptor fd_;
};

// The first pass writes nothing: most files need no change.
bool NeedsStripping(InputFile& input, std::vector<char>& buffer, bool& littleEndian) {
    bool first = true;
    for (;;) {
        const std::size_t got = input.ReadBlock(buffer);
        if (first) littleEndian = got >= 2 && static_cast<unsigned char>(buffer[0]) == 0xFF &&
                                  static_cast<unsigned char>(buffer[1]) == 0xFE;
        first = false;
        for (std::size_t i = 0; i + 1 < got; i += 2)
            if (!AllowedInXML(UnitAt(&buffer[i], littleEndian))) return true;
        if (got < buffer.size()) return false;
    }
}

// Copies every allowed unit as read (a lone last byte too); answers the bytes removed.
std::uint64_t CopyAllowedUnits(InputFile& input, std::vector<char>& buffer, bool littleEndian,
                               QMFileReplacement& output, std::uint64_t& written) {
    input.Rewind();
    std::uint64_t removed = 0;
    for (;;) {
        const std::size_t got = input.ReadBlock(buffer);
        std::size_t kept = 0;
        std::size_t i = 0;
        for (; i + 1 < got; i += 2) {
            if (AllowedInXML(UnitAt(&buffer[i], littleEndian))) {
                buffer[kept++] = buffer[i];
                buffer[kept++] = buffer[i + 1];
            } else {
                removed += 2;
            }
        }
        if (i < got) buffer[kept++] = buffer[i];
        output.Write(buffer.data(), kept);
        written += kept;
        if (got < buffer.size()) return removed;
    }
}

}  // namespace

fmx::errcode QM_FileReadText(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    InitPluginThreadLocals();
    std::string text;
    bool checkedUTF8 = false;
    try {
        text = ParameterAsTextFromFileOrContainer(parameters, 0, &checkedUTF8);
    } catch (const fs::filesystem_error& e) {
        return fmx::errcode(e.code().value() != 0 ? e.code().value() : -1);
    } catch (const std::ios_base::failure& e) {
        return StreamFailureCode(e);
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
    SetResultNumber(result, code);
    return code;
}

fmx::errcode QM_FilePatternCount(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    InitPluginThreadLocals();
    const auto paths = ParameterAsValueList(parameters, 0, true, true);
    auto searches = ParameterAsValueList(parameters, 1, true, true);
    if (searches->values.empty()) {
        SetResult("0", result);
        return 0;
    }
    for (std::string& search : searches->values) LowerAscii(search);

    std::vector<std::uint64_t> counts(searches->values.size(), 0);
    fmx::errcode code = 0;
    // UTF-8 files are counted in blocks; anything else is read whole and decoded.
    const bool utf8 = IsUTF8EncodingName(g_text_encoding);
    for (const std::string& path : paths->values) {
        if (utf8 && CountInBlocks(path, searches->values, counts)) continue;
        std::string text;
        try {
            text = ReadFileAsUTF8(path);
        } catch (const fs::filesystem_error& e) {
            code = fmx::errcode(e.code().value() != 0 ? e.code().value() : -1);
        } catch (const std::ios_base::failure& e) {
            code = StreamFailureCode(e);
        } catch (const QMPlugin_Exception& e) {
            code = e.Code();
        }
        // A file that cannot be read ends the reading; what was read is still counted.
        if (code != 0) break;
        LowerAscii(text);
        for (std::size_t i = 0; i < counts.size(); ++i)
            CountOccurrences(text.data(), text.size(), 0, searches->values[i], counts[i]);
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
    UTF8Status status = UTF8Status::Valid;
    try {
        if (utf8)
            text = ReadFileAsByteString(path, &status);
        else
            bytes = ReadFileAsBytes(path);
    } catch (const fs::filesystem_error& e) {
        return fmx::errcode(e.code().value() != 0 ? e.code().value() : -1);
    } catch (const std::ios_base::failure& e) {
        return StreamFailureCode(e);
    }
    // Only text read in the thread's own encoding is written back: a file read any other way would
    // come back garbled.
    if (utf8 && status != UTF8Status::Valid) throw QMPlugin_Exception(EILSEQ);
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

    const std::uintmax_t size = RegularFileSize(path);
    InputFile input(path);
    std::vector<char> buffer(kBlockSize);
    bool littleEndian = false;
    if (!NeedsStripping(input, buffer, littleEndian)) {
        // Nothing is written: the input and any file at the result path stay as they are.
        SetResultNumber(result, 0);
        return 0;
    }

    // The result path may name the input itself by another path; the replacement is safe either way.
    // Written in place, the input is replaced like a removed file; a separate result file must be
    // one the process may write.
    const bool inPlace = IsSameFile(path, resultPath);
    if (!inPlace) {
        if (const int code = WriteAccessError(resultPath)) throw QMPlugin_Exception(code);
    }
    QMFileReplacement output(inPlace ? path : resultPath);
    std::uint64_t written = 0;
    const std::uint64_t removed = CopyAllowedUnits(input, buffer, littleEndian, output, written);
    SetResultNumber(result, double(removed));
    if (written + removed != size) return 10000;  // the file changed under us: the output is dropped
    output.Commit();
    return 0;
}
