#include "QMText.h"

#include "QMFrame.h"
#include "QMIconv.h"
#include "QMThreadLocals.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// A file descriptor closed when it goes out of scope.
class FileDescriptor {
   public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

   private:
    int fd_;
};

[[noreturn]] void ThrowStreamFailure(int error) {
    errno = error;  // callers report the errno of a stream failure
    throw std::ios_base::failure("cannot open file", std::error_code(error, std::generic_category()));
}

[[noreturn]] void ThrowNotARegularFile(const std::string& path) {
    throw fs::filesystem_error("boost::filesystem::file_size", fs::path(path),
                               boost::system::error_code(ENOSYS, boost::system::system_category()));
}

// The whole regular file at `path`.  A missing file answers false; a file that is not a
// regular file raises a file-system error; a file that cannot be opened raises a stream
// failure; a read that fails or ends before the file's size raises QMPlugin_Exception(5).
template <class Buffer>
bool ReadWholeFile(const std::string& path, Buffer& bytes) {
    const fs::file_status status = fs::status(fs::path(path));
    if (status.type() == fs::file_not_found) return false;
    if (status.type() != fs::regular_file) ThrowNotARegularFile(path);

    // Non-blocking, so that a file replaced by a pipe meanwhile cannot hang the call.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) ThrowStreamFailure(errno);
    struct stat info;
    if (::fstat(file.get(), &info) != 0) ThrowStreamFailure(errno);
    if (!S_ISREG(info.st_mode)) ThrowNotARegularFile(path);

    bytes.resize(std::size_t(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.get(), &bytes[done], bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw QMPlugin_Exception(EIO);
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

UTF8Status CheckUTF8(const char* bytes, std::size_t length) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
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

bool IsValidUTF8(const char* bytes, std::size_t length) noexcept {
    return CheckUTF8(bytes, length) == UTF8Status::Valid;
}

bool IsValidUTF8(const std::string& text) noexcept { return IsValidUTF8(text.data(), text.size()); }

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

std::string ReadFileAsUTF8(const std::string& path) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) {
        RecordError(2);
        return std::string();
    }
    if (bytes.empty()) return std::string();
    InitPluginThreadLocals();
    // A UTF-8 file that is UTF-8 already is its own text: no second copy of a large file.
    if (IsUTF8EncodingName(g_text_encoding) && IsValidUTF8(bytes)) return bytes;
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
