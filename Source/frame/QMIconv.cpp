/*
 * Converts bytes between encodings with iconv, giving glibc the byte order and marks of libiconv.
 * The constructor rewrites both names and opens the main converter; Convert then picks a converter
 * by the input's byte-order mark, resets it, converts, flushes, and puts the target's mark before
 * any output. Output is appended to the caller's buffer, which has its former size again when an
 * error code is returned. The converters keep state and the second is opened on demand, so two
 * threads must not use one object at once.
 */
#include "QMIconv.h"

#include "QMFrame.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// What iconv_open answers on failure; in swapped_ it also means "not opened yet".
const iconv_t kNoHandle = iconv_t(-1);

// An encoding name split into the character set and its suffixes ("//TRANSLIT", "//IGNORE").
struct EncodingName {
    std::string charset;   // as glibc names it
    std::string upper;     // the same, upper-cased, for comparisons
    std::string suffixes;  // as given
};

// Changes ASCII letters only, so the comparison of names does not depend on the locale.
std::string UpperASCII(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// libiconv names that glibc knows under another name for the same character set.  UTF-8-MAC
// (decomposed UTF-8) reads as UTF-8; decomposed characters stay decomposed.
const char* GlibcAlias(const std::string& upper) {
    static const struct {
        const char* libiconv;
        const char* glibc;
    } kAliases[] = {
        {"MACROMAN", "MACINTOSH"},        {"MACCENTRALEUROPE", "MAC-CENTRALEUROPE"},
        {"MACICELAND", "MAC-IS"},         {"MACUKRAINE", "MACUKRAINIAN"},
        {"UTF-8-MAC", "UTF-8"},           {"UTF8-MAC", "UTF-8"},
        {"KZ-1048", "RK1048"},
    };
    for (const auto& alias : kAliases)
        if (upper == alias.libiconv) return alias.glibc;
    return nullptr;
}

// "macroman//TRANSLIT" gives the charset MACINTOSH and the suffix "//TRANSLIT". A name without an
// alias keeps its own spelling in charset, and only upper is changed.
EncodingName ParseEncodingName(const std::string& name) {
    const std::size_t slashes = name.find("//");
    EncodingName parsed;
    parsed.charset = name.substr(0, slashes);
    if (slashes != std::string::npos) parsed.suffixes = name.substr(slashes);
    parsed.upper = UpperASCII(parsed.charset);
    if (const char* alias = GlibcAlias(parsed.upper)) parsed.charset = parsed.upper = alias;
    return parsed;
}

bool IsOneOf(const std::string& upper, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return upper == n; });
}

bool IsUTF16Name(const std::string& upper) { return IsOneOf(upper, {"UTF-16", "UTF16"}); }
bool IsUCS2Name(const std::string& upper) {
    return IsOneOf(upper, {"UCS-2", "UCS2", "ISO-10646-UCS-2", "CSUNICODE"});
}
bool IsUTF32Name(const std::string& upper) { return IsOneOf(upper, {"UTF-32", "UTF32"}); }
// Written big-endian without a mark by both libraries; only reading differs.
bool IsUCS4Name(const std::string& upper) {
    return IsOneOf(upper, {"UCS-4", "UCS4", "ISO-10646-UCS-4", "CSUCS4"});
}

}  // namespace

QMIconv::QMIconv(const std::string& toEncoding, const std::string& fromEncoding)
    : handle_(kNoHandle), swapped_(kNoHandle), sourceUnit_(0), ignore_(IgnoresUnconvertible(toEncoding)) {
    const EncodingName target = ParseEncodingName(toEncoding);
    // glibc writes these in the machine's byte order; libiconv writes big-endian.
    if (IsUTF16Name(target.upper)) {
        toName_ = "UTF-16BE" + target.suffixes;
        targetMark_ = std::string("\xFE\xFF", 2);
    } else if (IsUCS2Name(target.upper)) {
        toName_ = "UCS-2BE" + target.suffixes;
    } else if (IsUTF32Name(target.upper)) {
        toName_ = "UTF-32BE" + target.suffixes;
        // The length is needed: the literal starts with a zero byte and would otherwise make an
        // empty string.
        targetMark_ = std::string("\x00\x00\xFE\xFF", 4);
    } else {
        toName_ = target.charset + target.suffixes;
    }

    // glibc reads these without a mark in the machine's byte order; libiconv reads big-endian.
    const EncodingName source = ParseEncodingName(fromEncoding);
    std::string fromName = source.charset + source.suffixes;
    if (IsUTF16Name(source.upper) || IsUCS2Name(source.upper)) {
        // "utf16//IGNORE" becomes "UTF-16BE//IGNORE", with "UTF-16LE//IGNORE" for marked
        // little-endian input. A name that states its order, such as UTF-16LE, does not match, so
        // sourceUnit_ stays 0 and no mark is looked for.
        const std::string family = IsUTF16Name(source.upper) ? "UTF-16" : "UCS-2";
        fromName = family + "BE" + source.suffixes;
        swappedName_ = family + "LE" + source.suffixes;
        sourceUnit_ = 2;
    } else if (IsUTF32Name(source.upper) || IsUCS4Name(source.upper)) {
        const std::string family = IsUTF32Name(source.upper) ? "UTF-32" : "UCS-4";
        fromName = family + "BE" + source.suffixes;
        swappedName_ = family + "LE" + source.suffixes;
        sourceUnit_ = 4;
    }

    handle_ = iconv_open(toName_.c_str(), fromName.c_str());
    // The destructor does not run after this throw, and no converter is open that would need
    // closing.
    if (handle_ == kNoHandle) throw QMPlugin_Exception(errno);
}

QMIconv::~QMIconv() {
    if (swapped_ != kNoHandle) iconv_close(swapped_);
    iconv_close(handle_);
}

// The converter for this input, after its byte-order mark (which is skipped).
iconv_t QMIconv::HandleFor(const char*& bytes, std::size_t& length) {
    // Input shorter than one unit cannot hold a mark, and the comparisons below would read past
    // its end.
    if (sourceUnit_ == 0 || length < sourceUnit_) return handle_;
    const bool bigMark = sourceUnit_ == 2 ? std::memcmp(bytes, "\xFE\xFF", 2) == 0
                                           : std::memcmp(bytes, "\x00\x00\xFE\xFF", 4) == 0;
    // The unit comes from the encoding's name, not the data: FF FE 00 00 is a mark and a NUL
    // character in UTF-16, but one whole mark in UTF-32.
    const bool littleMark = sourceUnit_ == 2 ? std::memcmp(bytes, "\xFF\xFE", 2) == 0
                                              : std::memcmp(bytes, "\xFF\xFE\x00\x00", 4) == 0;
    if (!bigMark && !littleMark) return handle_;
    bytes += sourceUnit_;
    length -= sourceUnit_;
    if (bigMark) return handle_;
    // Kept for later inputs once opened; after a failure the next little-endian input tries again.
    if (swapped_ == kNoHandle) swapped_ = iconv_open(toName_.c_str(), swappedName_.c_str());
    return swapped_;
}

template <class Buffer>
int QMIconv::ConvertInto(const char* bytes, std::size_t length, Buffer& out) {
    const std::size_t start = out.size();
    const iconv_t handle = HandleFor(bytes, length);
    if (handle == kNoHandle) return errno;
    // The handle is reused, and an earlier conversion that failed may have left it in the middle
    // of a shift sequence.
    iconv(handle, nullptr, nullptr, nullptr, nullptr);  // the initial shift state

    // Room for the mark first; it is written only when the conversion produces something.
    const std::size_t outputStart = start + targetMark_.size();
    std::size_t written = outputStart;
    // 100 ASCII bytes to UTF-16 in an empty buffer get 2 + 100 + 50 + 16 = 168 bytes; the text
    // needs 202, so E2BIG doubles the buffer to 336 and the loop goes on where it stopped.
    out.resize(written + length + length / 2 + 16);
    char* in = const_cast<char*>(bytes);
    std::size_t inLeft = length;
    // Once the input is used up, a call without input writes the closing shift sequence that
    // stateful encodings need; it can run out of room too, so it goes through the same loop.
    bool flushing = false;
    for (;;) {
        // Taken anew on each pass, because a resize may move the buffer.
        char* const base = &out[0];
        char* outPtr = base + written;
        std::size_t outLeft = out.size() - written;
        const char* inBefore = in;
        const std::size_t rc = flushing ? iconv(handle, nullptr, nullptr, &outPtr, &outLeft)
                                        : iconv(handle, &in, &inLeft, &outPtr, &outLeft);
        const int error = rc == std::size_t(-1) ? errno : 0;
        // Must be worked out before `written` is updated, or output progress would go unnoticed.
        const bool moved = in != inBefore || std::size_t(outPtr - base) != written;
        written = std::size_t(outPtr - base);
        if (error == 0) {
            if (flushing) break;
            flushing = true;
            continue;
        }
        if (error == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        if (error == EILSEQ && ignore_ && !flushing) {
            // glibc reports what it skipped as EILSEQ, even after consuming every byte.
            if (inLeft == 0) {
                flushing = true;
                continue;
            }
            if (moved) continue;
            // Without progress, a nearly full buffer is enlarged and tried again; with 64 bytes or
            // more free the error is final, which keeps the loop from running forever.
            if (outLeft < 64) {
                out.resize(out.size() * 2);
                continue;
            }
        }
        // Drops partial output but keeps what the caller's buffer held before.
        out.resize(start);
        return error;
    }
    // Empty input, or input that is only a mark, adds nothing, not even the target's mark.
    if (written == outputStart) {
        out.resize(start);
        return 0;
    }
    // Fills the gap left at the start: "A" to UTF-16 gives FE FF 00 41.
    std::copy(targetMark_.begin(), targetMark_.end(), out.begin() + std::ptrdiff_t(start));
    out.resize(written);
    return 0;
}

int QMIconv::Convert(const char* bytes, std::size_t length, std::string& out) {
    return ConvertInto(bytes, length, out);
}

int QMIconv::Convert(const char* bytes, std::size_t length, std::vector<char>& out) {
    return ConvertInto(bytes, length, out);
}

bool IsUTF8EncodingName(const std::string& name) {
    // Aliases are resolved and suffixes dropped first, so "utf-8-mac//IGNORE" counts as UTF-8 too.
    return IsOneOf(ParseEncodingName(name).upper, {"UTF-8", "UTF8"});
}

bool IgnoresUnconvertible(const std::string& name) {
    const std::size_t slashes = name.find("//");
    // Found in either case and after another suffix, as in "//translit//ignore".
    return slashes != std::string::npos && UpperASCII(name.substr(slashes)).find("//IGNORE") != std::string::npos;
}
