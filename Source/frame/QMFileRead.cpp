#include "QMFileRead.h"

#include "QMFrame.h"
#include "QMIconv.h"
#include "QMText.h"
#include "QMThreadLocals.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <ios>
#include <new>
#include <system_error>

namespace fs = boost::filesystem;

namespace {

// Files are read in blocks of this size into a scratch buffer that stays in the cache.
constexpr std::size_t kReadBlock = std::size_t(256) << 10;

template <class Buffer>
int ReadWhole(const std::string& path, Buffer& bytes, std::uint64_t limit) {
    QMFileDescriptor file;
    struct stat info;
    if (const int code = OpenRegularFile(path, file, &info)) return code;
    const std::uint64_t size = std::uint64_t(info.st_size);
    if (size > limit || size > bytes.max_size()) return EFBIG;
    bytes.clear();
    try {
        bytes.reserve(std::size_t(size));
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return ReadBlocks(
        file.get(), size,
        [&bytes](const char* data, std::size_t length) {
            bytes.insert(bytes.end(), data, data + length);
            return true;
        },
        limit);
}

}  // namespace

int OpenRegularFile(const std::string& path, QMFileDescriptor& file, struct stat* info) noexcept {
    if (path.empty()) return ENOENT;
    // A device is never opened at all (opening some has effects of its own).
    struct stat named;
    if (::stat(path.c_str(), &named) != 0) return errno != 0 ? errno : EIO;
    if (!S_ISREG(named.st_mode)) return kNotARegularFile;
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer.  The status is
    // taken from the descriptor, so a file swapped for a pipe between a check and the open is
    // still seen for what it is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENXIO || errno == ENODEV ? kNotARegularFile : (errno != 0 ? errno : EIO);
    file.Reset(fd);
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        const int code = errno != 0 ? errno : EIO;
        file.Reset();
        return code;
    }
    if (!S_ISREG(status.st_mode)) {
        file.Reset();
        return kNotARegularFile;
    }
    // Reads of a regular file never wait; the flag only mattered for the open.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) static_cast<void>(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
    if (info != nullptr) *info = status;
    return 0;
}

int ReadBlocks(int fd, std::uint64_t size, const std::function<bool(const char*, std::size_t)>& block,
               std::uint64_t limit) {
    if (size > limit) return EFBIG;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReadBlock]);
    if (!buffer) return ENOMEM;
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t wanted = std::size_t(std::min<std::uint64_t>(size - done, kReadBlock));
        const ssize_t got = ::read(fd, buffer.get(), wanted);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno != 0 ? errno : EIO;
        if (got == 0) return EIO;  // the file is shorter than it was when opened
        done += std::uint64_t(got);
        if (!block(buffer.get(), std::size_t(got))) return 0;
    }
    return 0;
}

int ReadRegularFile(const std::string& path, std::string& bytes, std::uint64_t limit) {
    return ReadWhole(path, bytes, limit);
}

int ReadRegularFile(const std::string& path, std::vector<char>& bytes, std::uint64_t limit) {
    return ReadWhole(path, bytes, limit);
}

namespace {

[[noreturn]] void ThrowStreamFailure(int error) {
    throw std::ios_base::failure("cannot open file", std::error_code(error, std::generic_category()));
}

[[noreturn]] void ThrowNotARegularFile(const std::string& path) {
    throw fs::filesystem_error("boost::filesystem::file_size", fs::path(path),
                               boost::system::error_code(kNotARegularFile, boost::system::system_category()));
}

// The whole regular file at `path`, read in blocks into a scratch buffer that stays in the cache
// and appended: the result is written once, never zero-filled first, and checked while still
// warm.  A missing file answers false.  With `status`, the bytes are checked as UTF-8 as they
// arrive.
template <class Buffer>
bool ReadWholeFile(const std::string& path, Buffer& bytes, QMUTF8Status* status = nullptr) {
    QMFileDescriptor file;
    struct stat info;
    if (const int code = OpenRegularFile(path, file, &info)) {
        if (code == ENOENT || code == ENOTDIR) return false;
        if (code == kNotARegularFile) ThrowNotARegularFile(path);
        ThrowStreamFailure(code);
    }
    const std::size_t size = std::size_t(info.st_size);
    bytes.clear();
    bytes.reserve(size);
    AdviseHugePages(bytes.data(), bytes.capacity());
    QMUTF8Status checked = QMUTF8Status::Valid;
    std::size_t checkedEnd = 0;
    const int code = ReadBlocks(file.get(), size, [&](const char* data, std::size_t length) {
        bytes.insert(bytes.end(), data, data + length);
        if (status != nullptr && checked == QMUTF8Status::Valid) {
            const char* start = bytes.data() + checkedEnd;
            const std::size_t end =
                bytes.size() == size ? size : checkedEnd + CompleteUTF8Length(start, bytes.size() - checkedEnd);
            checked = CheckUTF8(bytes.data() + checkedEnd, end - checkedEnd);
            checkedEnd = end;
        }
        return true;
    });
    if (code != 0) throw QMPlugin_Exception(code);
    if (status != nullptr) *status = checked;
    return true;
}

}  // namespace

std::string ReadFileAsUTF8(const std::string& path, bool* checkedUTF8) {
    if (checkedUTF8 != nullptr) *checkedUTF8 = false;
    InitPluginThreadLocals();
    const bool utf8 = IsUTF8EncodingName(g_text_encoding);
    std::string bytes;
    QMUTF8Status status = QMUTF8Status::Invalid;
    if (!ReadWholeFile(path, bytes, utf8 ? &status : nullptr)) {
        RecordError(2);
        return std::string();
    }
    if (bytes.empty()) return std::string();
    // A UTF-8 file that is UTF-8 already is its own text: no second copy of a large file.
    if (utf8 && status == QMUTF8Status::Valid) {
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

std::string ReadFileAsByteString(const std::string& path, QMUTF8Status* status) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes, status)) throw QMPlugin_Exception(2);
    return bytes;
}

int CodeOfFileFailure() {
    auto carried = [](int value) { return value != 0 ? value : -1; };
    try {
        throw;
    } catch (const QMPlugin_Exception& e) {
        return e.Code();
    } catch (const boost::system::system_error& e) {
        return carried(e.code().value());
    } catch (const std::system_error& e) {
        return carried(e.code().value());
    }
}

int CodeOfFileFailure(int fallback) {
    const int code = CodeOfFileFailure();
    return code != 0 && code != -1 ? code : fallback;
}
