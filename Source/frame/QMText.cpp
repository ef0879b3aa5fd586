#include "QMText.h"

#include "QMFileDescriptor.h"
#include "QMFileHelpers.h"
#include "QMFrame.h"
#include "QMIconv.h"
#include "QMThreadLocals.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ios>
#include <optional>
#include <system_error>

namespace fs = boost::filesystem;

void AdviseHugePages(void* p, std::size_t bytes) noexcept {
    const std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
    if (last > first + kHuge) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint only
}

std::string TextAsUTF8String(const fmx::Text& text) noexcept {
    try {
        const std::size_t units = text.GetSize();
        if (units == 0) return std::string();
        // The host answers the size a null buffer would need; a UTF-16 unit never takes more
        // than three UTF-8 bytes, so that bound serves when the host gives no size.
        std::size_t capacity = text.GetBytes(nullptr, 0, 0, fmx::kTextToEnd, fmx::kEncodingUTF8);
        if (capacity == 0) capacity = units * 3;
        capacity = std::min<std::size_t>(capacity + 1, UINT32_MAX);
        std::string utf8;
        utf8.reserve(capacity);
        AdviseHugePages(&utf8[0], utf8.capacity());
        utf8.resize(capacity);
        const std::size_t written =
            text.GetBytes(utf8.data(), fmx::uint32(capacity), 0, fmx::kTextToEnd, fmx::kEncodingUTF8);
        utf8.resize(std::min(written, capacity));
        // A text holding U+0000 ends there.
        const std::size_t zero = utf8.find('\0');
        if (zero != std::string::npos) utf8.resize(zero);
        return utf8;
    } catch (...) {
        return std::string();
    }
}

namespace {

const std::ptrdiff_t kTruncatedSequence = -1;

// The length of the well-formed sequence at `p` (Unicode's table of well-formed byte
// sequences), 0 when it is ill-formed, kTruncatedSequence when the input ends inside it.
std::ptrdiff_t SequenceLength(const unsigned char* p, std::size_t available) noexcept {
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) secondLow = 0xA0;   // overlong
        if (lead == 0xED) secondHigh = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) secondLow = 0x90;   // overlong
        if (lead == 0xF4) secondHigh = 0x8F;  // above U+10FFFF
    } else {
        return 0;  // continuation bytes, C0, C1 and the 5- and 6-byte leads
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= available) return kTruncatedSequence;
        const unsigned char low = i == 1 ? secondLow : 0x80, high = i == 1 ? secondHigh : 0xBF;
        if (p[i] < low || p[i] > high) return 0;
    }
    return std::ptrdiff_t(length);
}

bool SixteenASCIIBytes(const unsigned char* p) noexcept {
    std::uint64_t low, high;
    std::memcpy(&low, p, sizeof low);
    std::memcpy(&high, p + 8, sizeof high);
    return ((low | high) & 0x8080808080808080ULL) == 0;
}

bool IsContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// The common two- and three-byte forms, whose second byte may be any continuation byte; 0 for
// anything else, which the full table then judges.
std::size_t CommonSequenceLength(const unsigned char* p, std::size_t available) noexcept {
    const unsigned char lead = p[0];
    if (lead >= 0xC2 && lead <= 0xDF) return available >= 2 && IsContinuation(p[1]) ? 2 : 0;
    const bool plainThreeByteLead = lead >= 0xE1 && lead <= 0xEF && lead != 0xED;
    if (plainThreeByteLead) return available >= 3 && IsContinuation(p[1]) && IsContinuation(p[2]) ? 3 : 0;
    return 0;
}


// The UTF-8 bytes without their ill-formed sequences, as libiconv's "//IGNORE" reads them.
// Answers EINVAL when the input ends inside a sequence.
int DropInvalidUTF8(const char* bytes, std::size_t length, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    out.reserve(length);
    std::size_t i = 0;
    while (i < length) {
        const std::ptrdiff_t n = SequenceLength(p + i, length - i);
        if (n == kTruncatedSequence) return EINVAL;
        if (n == 0) {
            ++i;
            continue;
        }
        out.append(bytes + i, std::size_t(n));
        i += std::size_t(n);
    }
    return 0;
}

// Bytes of one candidate source encoding read as UTF-8 text: either a view of the input itself
// (already UTF-8) or the converted text held in `storage`.
struct DecodedText {
    const char* bytes = nullptr;
    std::size_t length = 0;
};

template <class Buffer>
int DecodeToUTF8(const char* bytes, std::size_t length, const std::string& source, bool ignore, Buffer& storage,
                 DecodedText& decoded) {
    if (IsUTF8EncodingName(source)) {
        const UTF8Status status = CheckUTF8(bytes, length);
        if (status == UTF8Status::Valid) {
            decoded = {bytes, length};
            return 0;
        }
        if (status == UTF8Status::Truncated) return EINVAL;
        if (!ignore) return EILSEQ;
        std::string kept;
        const int rc = DropInvalidUTF8(bytes, length, kept);
        if (rc != 0) return rc;
        storage.assign(kept.begin(), kept.end());
    } else {
        QMIconv decoder(ignore ? "UTF-8//IGNORE" : "UTF-8", source);
        const int rc = decoder.Convert(bytes, length, storage);
        if (rc != 0) return rc;
    }
    decoded = {storage.data(), storage.size()};
    return 0;
}

// Every candidate is read into UTF-8 first, so that input the candidate cannot read (try the
// next one) is told apart from a character the target cannot represent (an error of its own).
template <class Buffer>
Buffer ConvertEncoding(const char* bytes, std::size_t length, const std::string& toEncoding,
                       const std::string& fromEncoding) {
    std::optional<QMIconv> encoder;
    if (!IsUTF8EncodingName(toEncoding)) encoder.emplace(toEncoding, "UTF-8");
    const bool ignore = IgnoresUnconvertible(toEncoding);

    std::vector<std::string> candidates;
    if (fromEncoding != "UTF-8") candidates.push_back(fromEncoding);
    candidates.push_back("UTF-8");
    candidates.push_back("UTF-16");

    Buffer result;
    for (const std::string& candidate : candidates) {
        Buffer storage;
        DecodedText decoded;
        const int rc = DecodeToUTF8(bytes, length, candidate, ignore, encoder ? storage : result, decoded);
        if (rc == EILSEQ) continue;
        if (rc != 0) throw QMPlugin_Exception(rc);
        if (encoder) {
            const int encoded = encoder->Convert(decoded.bytes, decoded.length, result);
            if (encoded != 0) throw QMPlugin_Exception(encoded);
        } else if (decoded.bytes != result.data()) {
            result.assign(decoded.bytes, decoded.bytes + decoded.length);
        }
        return result;
    }
    return Buffer();
}

[[noreturn]] void ThrowStreamFailure(int error) {
    errno = error;  // callers report the errno of a stream failure
    throw std::ios_base::failure("cannot open file", std::error_code(error, std::generic_category()));
}

[[noreturn]] void ThrowNotARegularFile(const std::string& path) {
    throw fs::filesystem_error("boost::filesystem::file_size", fs::path(path),
                               boost::system::error_code(ENOSYS, boost::system::system_category()));
}

// Files are read in blocks of this size into a scratch buffer that stays in the cache, then
// appended: the result is written once, never zero-filled first, and checked while still warm.
const std::size_t kReadBlock = std::size_t(256) << 10;

void Append(std::string& bytes, const char* data, std::size_t size) { bytes.append(data, size); }
void Append(std::vector<char>& bytes, const char* data, std::size_t size) {
    bytes.insert(bytes.end(), data, data + size);
}

// The whole regular file at `path`.  A missing file answers false; a file that is not a
// regular file raises a file-system error; a file that cannot be opened raises a stream
// failure; a read that fails or ends before the file's size raises QMPlugin_Exception(5).
// With `status`, the bytes are checked as UTF-8 as they arrive.
template <class Buffer>
bool ReadWholeFile(const std::string& path, Buffer& bytes, UTF8Status* status = nullptr) {
    const fs::file_status fileStatus = fs::status(fs::path(path));
    if (fileStatus.type() == fs::file_not_found) return false;
    if (fileStatus.type() != fs::regular_file) ThrowNotARegularFile(path);

    // Non-blocking, so that a file replaced by a pipe meanwhile cannot hang the call.
    QMFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) ThrowStreamFailure(errno);
    struct stat info;
    if (::fstat(file.get(), &info) != 0) ThrowStreamFailure(errno);
    if (!S_ISREG(info.st_mode)) ThrowNotARegularFile(path);

    const std::size_t size = std::size_t(info.st_size);
    bytes.clear();
    bytes.reserve(size);
    AdviseHugePages(bytes.data(), bytes.capacity());
    std::unique_ptr<char[]> block(new char[std::min(size, kReadBlock) + 1]);
    UTF8Status checked = UTF8Status::Valid;
    std::size_t checkedEnd = 0;
    while (bytes.size() < size) {
        const std::size_t wanted = std::min(size - bytes.size(), kReadBlock);
        const ssize_t n = ::read(file.get(), block.get(), wanted);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw QMPlugin_Exception(EIO);
        Append(bytes, block.get(), std::size_t(n));
        if (status != nullptr && checked == UTF8Status::Valid) {
            const char* start = bytes.data() + checkedEnd;
            const std::size_t end =
                bytes.size() == size ? size : checkedEnd + CompleteUTF8Length(start, bytes.size() - checkedEnd);
            checked = CheckUTF8(bytes.data() + checkedEnd, end - checkedEnd);
            checkedEnd = end;
        }
    }
    if (status != nullptr) *status = checked;
    return true;
}

}  // namespace

namespace {

UTF8Status CheckUTF8Scalar(const unsigned char* p, std::size_t length) noexcept {
    std::size_t i = 0;
    while (i < length) {
        if (length - i >= 16 && SixteenASCIIBytes(p + i)) {
            i += 16;
            continue;
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        if (const std::size_t common = CommonSequenceLength(p + i, length - i)) {
            i += common;
            continue;
        }
        const std::ptrdiff_t n = SequenceLength(p + i, length - i);
        if (n == 0) return UTF8Status::Invalid;
        if (n == kTruncatedSequence) return UTF8Status::Truncated;
        i += std::size_t(n);
    }
    return UTF8Status::Valid;
}

#if defined(__x86_64__)
// 32 bytes a step by table look-ups on the high and low halves of each byte and the one before
// it, which flag every ill-formed pair; the third and fourth bytes of long forms are checked
// by where the leads two and three bytes back stand.  Checks whole blocks only; answers the
// end of the last complete character so that the scalar loop judges the rest, or 0 with
// `invalid` set.
#define QM_TARGET_AVX2 __attribute__((target("avx2")))

QM_TARGET_AVX2 inline __m256i HighNibbles(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

template <int N>
QM_TARGET_AVX2 inline __m256i Previous(__m256i input, __m256i previous) {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

QM_TARGET_AVX2 inline __m256i Table(char a0, char a1, char a2, char a3, char a4, char a5, char a6, char a7, char a8,
                                    char a9, char a10, char a11, char a12, char a13, char a14, char a15) {
    return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a0, a1, a2, a3, a4,
                            a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}

QM_TARGET_AVX2 std::size_t CheckBlocksAVX2(const unsigned char* p, std::size_t length, bool& invalid) noexcept {
    const char kTooShort = 1 << 0, kTooLong = 1 << 1, kOverlong3 = 1 << 2, kTooLarge = 1 << 3,
               kSurrogate = 1 << 4, kOverlong2 = 1 << 5, kTooLarge1000 = 1 << 6, kOverlong4 = 1 << 6,
               kTwoContinuations = char(1 << 7);
    const char kCarry = kTooShort | kTooLong | kTwoContinuations;
    const __m256i firstHigh =
        Table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoContinuations,
              kTwoContinuations, kTwoContinuations, kTwoContinuations, kTooShort | kOverlong2, kTooShort,
              kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
    const char kLarge = kCarry | kTooLarge | kTooLarge1000;
    const __m256i firstLow = Table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
                                   kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
                                   kLarge | kSurrogate, kLarge, kLarge);
    const char kContinuation = kTooLong | kOverlong2 | kTwoContinuations;
    const __m256i secondHigh =
        Table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
              kContinuation | kOverlong3 | kTooLarge1000 | kOverlong4, kContinuation | kOverlong3 | kTooLarge,
              kContinuation | kSurrogate | kTooLarge, kContinuation | kSurrogate | kTooLarge, kTooShort, kTooShort,
              kTooShort, kTooShort);
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    __m256i previous = _mm256_setzero_si256(), error = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= length; i += 32) {
        const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        if (_mm256_movemask_epi8(input) == 0 && _mm256_movemask_epi8(previous) == 0) {
            previous = input;
            continue;  // ASCII after ASCII
        }
        const __m256i prev1 = Previous<1>(input, previous);
        const __m256i special = _mm256_and_si256(
            _mm256_and_si256(_mm256_shuffle_epi8(firstHigh, HighNibbles(prev1)),
                             _mm256_shuffle_epi8(firstLow, _mm256_and_si256(prev1, low4))),
            _mm256_shuffle_epi8(secondHigh, HighNibbles(input)));
        const __m256i third = _mm256_subs_epu8(Previous<2>(input, previous), _mm256_set1_epi8(char(0xE0 - 0x80)));
        const __m256i fourth = _mm256_subs_epu8(Previous<3>(input, previous), _mm256_set1_epi8(char(0xF0 - 0x80)));
        const __m256i mustContinue = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
        error = _mm256_or_si256(error, _mm256_xor_si256(mustContinue, special));
        previous = input;
        if ((i & 4095) == 4064 && !_mm256_testz_si256(error, error)) break;
    }
    if (!_mm256_testz_si256(error, error)) {
        invalid = true;
        return 0;
    }
    return CompleteUTF8Length(reinterpret_cast<const char*>(p), i);
}

bool HasAVX2() noexcept {
    static const bool avx2 = [] {
        __builtin_cpu_init();  // a check made while the module's constructors run sees it filled in
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}
#endif

}  // namespace

std::size_t CompleteUTF8Length(const char* bytes, std::size_t length) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
        const unsigned char byte = p[length - back];
        if (byte < 0x80) return length;
        if (byte < 0xC0) continue;
        const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        return needed > back ? length - back : length;
    }
    return length;
}

UTF8Status CheckUTF8(const char* bytes, std::size_t length) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t checked = 0;
#if defined(__x86_64__)
    if (length >= 64 && HasAVX2()) {
        bool invalid = false;
        checked = CheckBlocksAVX2(p, length, invalid);
        if (invalid) return UTF8Status::Invalid;
    }
#endif
    return CheckUTF8Scalar(p + checked, length - checked);
}

bool IsValidUTF8(const char* bytes, std::size_t length) noexcept {
    return CheckUTF8(bytes, length) == UTF8Status::Valid;
}

bool IsValidUTF8(const std::string& text) noexcept { return IsValidUTF8(text.data(), text.size()); }

std::string EscapeInvalidUTF8(const std::string& text) {
    if (IsValidUTF8(text)) return text;
    static const char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::ptrdiff_t n = SequenceLength(p + i, text.size() - i);
        if (n > 0) {
            out.append(text, i, std::size_t(n));
            i += std::size_t(n);
            continue;
        }
        // One byte that begins no character: shown, and the next byte judged on its own.
        out += "\\x";
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 0x0F];
        ++i;
    }
    return out;
}

int EncodingNameError(const std::string& name) noexcept {
    try {
        QMIconv test(name, name);
        return 0;
    } catch (const QMPlugin_Exception& e) {
        return e.Code();
    } catch (...) {
        return ENOMEM;
    }
}

std::vector<char> ConvertTextEncoding(const char* bytes, std::size_t length, const std::string& toEncoding,
                                      const std::string& fromEncoding) {
    return ConvertEncoding<std::vector<char>>(bytes, length, toEncoding, fromEncoding);
}

std::string ConvertToUTF8(const char* bytes, std::size_t length, const std::string& fromEncoding) {
    return ConvertEncoding<std::string>(bytes, length, "UTF-8", fromEncoding);
}

std::string ReadFileAsUTF8(const std::string& path, bool* checkedUTF8) {
    if (checkedUTF8 != nullptr) *checkedUTF8 = false;
    InitPluginThreadLocals();
    const bool utf8 = IsUTF8EncodingName(g_text_encoding);
    std::string bytes;
    UTF8Status status = UTF8Status::Invalid;
    if (!ReadWholeFile(path, bytes, utf8 ? &status : nullptr)) {
        RecordError(2);
        return std::string();
    }
    if (bytes.empty()) return std::string();
    // A UTF-8 file that is UTF-8 already is its own text: no second copy of a large file.
    if (utf8 && status == UTF8Status::Valid) {
        if (checkedUTF8 != nullptr) *checkedUTF8 = true;
        return bytes;
    }
    std::string text = ConvertToUTF8(bytes.data(), bytes.size(), g_text_encoding);
    if (!text.empty()) return text;
    // Nothing could read it: the raw bytes, up to the first 0 byte.
    const std::size_t zero = bytes.find('\0');
    if (zero != std::string::npos) bytes.resize(zero);
    return bytes;
}

std::vector<char> ReadFileAsBytes(const std::string& path) {
    std::vector<char> bytes;
    if (!ReadWholeFile(path, bytes)) throw QMPlugin_Exception(2);
    return bytes;
}

std::string ReadFileAsByteString(const std::string& path, UTF8Status* status) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes, status)) throw QMPlugin_Exception(2);
    return bytes;
}

std::string ConvertCRToLF(std::string& text) {
    for (char& c : text)
        if (c == '\r') c = '\n';
    return text;
}

std::string JoinNonEmpty(const std::string& first, const std::string& second, const std::string& separator) {
    if (first.empty()) return std::string();
    if (second.empty()) return first;
    return first + separator + second;
}
