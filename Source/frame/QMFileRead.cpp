#include "QMFileRead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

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
