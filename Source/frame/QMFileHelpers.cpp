/*
 * Writes whole files by path and answers failures mostly as errno values, with small path queries
 * beside it. WriteFile is the main path: it makes the missing parent folders, opens the target
 * through OpenForWriting, holds back SIGPIPE, pushes the bytes out with WriteAll and closes,
 * stopping early if the folders or the open fail. ReplaceFileContents takes a separate route and
 * hands its bytes to WriteFileAtomically. FailureErrno reads the thread's errno, so it must run
 * before another call can change it.
 */
#include "QMFileHelpers.h"

#include "QMFileDescriptor.h"
#include "QMFrame.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fs = boost::filesystem;

namespace {

// Open flags of a file stream opened for output with `mode`.
int OutputFlags(std::ios_base::openmode mode) {
    // Append is tested first, so it wins even when trunc is also set, and existing bytes are kept.
    if (mode & std::ios_base::app) return O_CREAT | O_APPEND;
    // Input and output without truncation updates a file that must exist.
    if ((mode & std::ios_base::in) && !(mode & std::ios_base::trunc)) return 0;
    return O_CREAT | O_TRUNC;
}

}  // namespace

int CreateParentFolders(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    boost::system::error_code ec;
    const fs::file_status status = fs::status(parent, ec);
    if (status.type() == fs::status_error) return ec.value();
    // Anything that exists passes here, even a plain file; the later open then reports the error.
    if (status.type() != fs::file_not_found) return 0;
    // A bare file name has no folder to create: the library refuses an empty path.
    if (parent.empty()) return EINVAL;
    fs::create_directories(parent, ec);
    return ec.value();
}

int WriteAll(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return FailureErrno();
        }
        if (written == 0) return EIO;
        // A write may take only part: of 10 bytes with 4 written, the loop goes on at offset 4
        // with 6 left.
        data += written;
        size -= std::size_t(written);
    }
    return 0;
}

int OpenForWriting(const std::string& path, int flags, mode_t mode) noexcept {
    QMFileDescriptor fd(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NONBLOCK, mode));
    if (fd.get() < 0) return -1;
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status == -1 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) == -1) {
        const int code = FailureErrno();
        // Closing may change errno, so the code is taken before Reset and put back after it.
        fd.Reset();
        errno = code;
        return -1;
    }
    return fd.Release();
}

QMSigpipeBlock::QMSigpipeBlock() noexcept {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
    sigset_t pending;
    // A SIGPIPE already pending before the block belongs to someone else; the destructor must
    // leave it pending.
    wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

QMSigpipeBlock::~QMSigpipeBlock() {
    const int saved = errno;
    sigset_t pending;
    if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        // The signal our own write raised is taken, so it never arrives once unblocked.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // A zero time-out makes sigtimedwait poll, so it cannot hang if the signal is already
        // gone.
        const timespec now{0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) == -1 && errno == EINTR) {
        }
    }
    // The old mask comes back only after the signal is taken; the other way round, SIGPIPE would
    // be delivered here.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = saved;
}

std::string RandomSuffix() {
    unsigned int value = 0;
    if (::getrandom(&value, sizeof value, 0) != ssize_t(sizeof value)) value = unsigned(std::rand());
    char text[16];
    // Zero-padded to a fixed length: 0x1a2b gives ".00001a2b", ten bytes with the final 0.
    std::snprintf(text, sizeof text, ".%08x", value);
    return text;
}

int FailureErrno() noexcept {
    const int e = errno;
    return e != 0 ? e : EIO;
}

fmx::errcode WriteFile(const std::string& path, const std::vector<char>& bytes, std::ios_base::openmode mode) {
    return WriteFile(path, bytes.data(), bytes.size(), mode);
}

fmx::errcode WriteFile(const std::string& path, const char* bytes, std::size_t size, std::ios_base::openmode mode) {
    try {
        if (const int code = CreateParentFolders(path)) return fmx::errcode(code);
    } catch (const fs::filesystem_error& e) {
        return fmx::errcode(e.code().value() != 0 ? e.code().value() : EIO);
    }
    QMFileDescriptor fd(OpenForWriting(path, OutputFlags(mode), 0666));
    if (fd.get() < 0) return fmx::errcode(FailureErrno());
    const QMSigpipeBlock noSigpipe;  // the target may be a FIFO whose reader goes away
    const int code = WriteAll(fd.get(), bytes, size);
    // Closed explicitly because the destructor would drop a close error; a write error, being
    // earlier, takes precedence.
    const int closed = fd.Close();
    return fmx::errcode(code != 0 ? code : closed);
}

bool IsSameFile(const std::string& first, const std::string& second) noexcept {
    struct stat a, b;
    if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
    // Inode numbers are unique only within one file system, so the device must match too.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int WriteAccessError(const std::string& path) noexcept {
    // AT_EACCESS checks the effective user and group, as an open does, where the default would use
    // the real ones.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return 0;
    return FailureErrno();
}

std::uintmax_t RegularFileSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw QMPlugin_Exception(FailureErrno());
    if (!S_ISREG(st.st_mode)) throw QMPlugin_Exception(ENOSYS);
    return std::uintmax_t(st.st_size);
}

void ReplaceFileContents(const std::string& path, const char* data, std::size_t size) {
    WriteFileAtomically(path, data, size);
}
