#include "QMFileHelpers.h"

#include "QMFrame.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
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
    if (mode & std::ios_base::app) return O_WRONLY | O_CREAT | O_APPEND;
    // Input and output without truncation updates a file that must exist.
    if ((mode & std::ios_base::in) && !(mode & std::ios_base::trunc)) return O_WRONLY;
    return O_WRONLY | O_CREAT | O_TRUNC;
}

// Writes all of `data`, or answers the errno of the failure.
int WriteAll(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return FailureErrno();
        }
        if (written == 0) return EIO;
        data += written;
        size -= std::size_t(written);
    }
    return 0;
}

// The missing folders above `path`; answers 0 or an error value.
int CreateParentFolders(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    boost::system::error_code ec;
    const fs::file_status status = fs::status(parent, ec);
    if (status.type() == fs::status_error) return ec.value();
    if (status.type() != fs::file_not_found) return 0;
    // A bare file name has no folder to create: the library refuses an empty path.
    if (parent.empty()) return EINVAL;
    fs::create_directories(parent, ec);
    return ec.value();
}

std::string RandomSuffix() {
    unsigned int value = 0;
    if (::getrandom(&value, sizeof value, 0) != ssize_t(sizeof value)) value = unsigned(std::rand());
    char text[16];
    std::snprintf(text, sizeof text, ".%08x", value);
    return text;
}

}  // namespace

int FailureErrno() noexcept {
    const int e = errno;
    return e != 0 ? e : EIO;
}

fmx::errcode WriteFile(const std::string& path, const std::vector<char>& bytes, std::ios_base::openmode mode) {
    try {
        if (const int code = CreateParentFolders(path)) return fmx::errcode(code);
    } catch (const fs::filesystem_error& e) {
        return fmx::errcode(e.code().value() != 0 ? e.code().value() : EIO);
    }
    const int fd = ::open(path.c_str(), OutputFlags(mode) | O_CLOEXEC, 0666);
    if (fd < 0) return fmx::errcode(FailureErrno());
    int code = WriteAll(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0 && code == 0) code = FailureErrno();
    return fmx::errcode(code);
}

bool IsSameFile(const std::string& first, const std::string& second) noexcept {
    struct stat a, b;
    if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int WriteAccessError(const std::string& path) noexcept {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return 0;
    return FailureErrno();
}

std::uintmax_t RegularFileSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw QMPlugin_Exception(FailureErrno());
    if (!S_ISREG(st.st_mode)) throw QMPlugin_Exception(ENOSYS);
    return std::uintmax_t(st.st_size);
}

QMFileReplacement::QMFileReplacement(const std::string& path) {
    // An empty path names no file; its new file would land in the working folder.
    if (path.empty()) throw QMPlugin_Exception(ENOENT);
    // Replace the file a link points to, not the link.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (resolved) {
        target_ = resolved.get();
    } else if (errno == ENOENT) {
        target_ = path;
    } else {
        throw QMPlugin_Exception(FailureErrno());
    }

    struct stat original;
    const bool exists = ::stat(target_.c_str(), &original) == 0;
    if (!exists && errno != ENOENT) throw QMPlugin_Exception(FailureErrno());
    if (exists && S_ISDIR(original.st_mode)) throw QMPlugin_Exception(EISDIR);
    if (exists && !S_ISREG(original.st_mode)) throw QMPlugin_Exception(ENOSYS);

    // Exclusive creation never opens a file or link that is already there.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = target_ + (attempt == 0 ? std::string() : RandomSuffix()) + ".qm4.tmp";
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) throw QMPlugin_Exception(FailureErrno());
    }
    if (fd_ < 0) throw QMPlugin_Exception(EEXIST);

    if (exists) {
        // The owner can only be kept where the process may give it; the mode always.
        if (::fchown(fd_, original.st_uid, original.st_gid) != 0) {
            static_cast<void>(::fchown(fd_, uid_t(-1), original.st_gid));
        }
        if (::fchmod(fd_, original.st_mode & 07777) != 0) {
            const int code = FailureErrno();
            Discard();
            throw QMPlugin_Exception(code);
        }
    }
}

QMFileReplacement::~QMFileReplacement() {
    if (!committed_) Discard();
}

void QMFileReplacement::Discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

void QMFileReplacement::Write(const char* data, std::size_t size) {
    if (const int code = WriteAll(fd_, data, size)) {
        Discard();
        throw QMPlugin_Exception(code);
    }
}

void QMFileReplacement::SetMode(mode_t mode) {
    if (::fchmod(fd_, mode) != 0) {
        const int code = FailureErrno();
        Discard();
        throw QMPlugin_Exception(code);
    }
}

void QMFileReplacement::Commit() {
    int code = 0;
    if (::fsync(fd_) != 0) code = FailureErrno();
    if (::close(fd_) != 0 && code == 0) code = FailureErrno();
    fd_ = -1;
    if (code == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) code = FailureErrno();
    if (code != 0) {
        Discard();
        throw QMPlugin_Exception(code);
    }
    committed_ = true;
}

void ReplaceFileContents(const std::string& path, const char* data, std::size_t size) {
    QMFileReplacement replacement(path);
    replacement.Write(data, size);
    replacement.Commit();
}
