/*
 * Creates files that never replace an existing one, and streams one open descriptor into another.
 * CreateTemporaryFile builds a path from the temporary folder and a random part, and
 * CreateExclusiveFile asks for a fresh name after each collision. Failures come back as errno
 * values, so callers test the answer for 0.
 */
#include "QMNewFile.h"

#include "QMFileHelpers.h"
#include "QMPath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

namespace {

constexpr int kNameAttempts = 100;
constexpr std::size_t kCopyBlock = std::size_t(1) << 20;

}  // namespace

int CreateExclusiveFile(int folder, const std::function<std::string()>& name, mode_t mode, QMFileDescriptor& file,
                        std::string& made) noexcept {
    try {
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            made = name();
            const int fd = ::openat(folder, made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0) {
                file.Reset(fd);
                return 0;
            }
            // Only a taken name leads to another try; any other failure ends the loop at once.
            if (errno != EEXIST) return FailureErrno();
        }
        return EEXIST;
    } catch (...) {
        // Whatever `name` or the string work throws is answered as ENOMEM, since nothing may leave
        // a noexcept function.
        return ENOMEM;
    }
}

int CreateTemporaryFile(const std::string& prefix, const std::string& suffix, QMFileDescriptor& file,
                        std::string& path) noexcept {
    try {
        const std::string folder = TemporaryFolder();
        return CreateExclusiveFile(
            AT_FDCWD, [&] { return JoinPath(folder, prefix + RandomSuffix().substr(1) + suffix); }, 0600, file, path);
    } catch (...) {
        return ENOMEM;
    }
}

int CopyDescriptor(int from, int to, std::uint64_t* copied) noexcept {
    if (copied != nullptr) *copied = 0;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBlock]);
    if (!buffer) return ENOMEM;
    for (;;) {
        const ssize_t got = ::read(from, buffer.get(), kCopyBlock);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return FailureErrno();
        if (got == 0) return 0;
        if (const int code = WriteAll(to, buffer.get(), std::size_t(got))) return code;
        // Counted after the write succeeded, so on failure `copied` leaves out the block that
        // failed.
        if (copied != nullptr) *copied += std::uint64_t(got);
    }
}
