#include "QMAtomicWrite.h"

#include "QMFileHelpers.h"
#include "QMFrame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

QMAtomicFile::QMAtomicFile(const std::string& path, SpecialTarget special) {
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
    if (exists && !S_ISREG(original.st_mode)) {
        if (special == SpecialTarget::kRefuse) throw QMPlugin_Exception(ENOSYS);
        fd_ = OpenForWriting(target_, 0, 0);
        if (fd_ < 0) throw QMPlugin_Exception(FailureErrno());
        return;
    }

    // Exclusive creation never opens a file or link that is already there.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = target_ + (attempt == 0 ? std::string() : RandomSuffix()) + ".qm4.tmp";
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) {
            const int code = FailureErrno();
            temporary_.clear();
            // A folder the process may not write can still hold a file it may: the new contents
            // then wait in a private file elsewhere and are copied in once complete.
            if ((code == EACCES || code == EPERM) && exists &&
                ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) == 0) {
                OpenPrivateFile();
                return;
            }
            throw QMPlugin_Exception(code);
        }
    }
    if (fd_ < 0) {
        temporary_.clear();
        throw QMPlugin_Exception(EEXIST);
    }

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

void QMAtomicFile::OpenPrivateFile() {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = folder != nullptr && folder[0] == '/' ? folder : "/tmp";
    pattern += "/quillmate-XXXXXX.qm4.tmp";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Created exclusively, readable by the process alone.
    fd_ = ::mkostemps(name.data(), 8, O_CLOEXEC);
    if (fd_ < 0) throw QMPlugin_Exception(FailureErrno());
    temporary_ = name.data();
    copy_into_target_ = true;
}

// The complete private file's bytes written over the target in place, the target then cut to
// their length.  The target keeps its owner, mode and links; it is touched only now.
int QMAtomicFile::CopyIntoTarget() noexcept {
    if (::lseek(fd_, 0, SEEK_SET) != 0) return FailureErrno();
    const int out = OpenForWriting(target_, 0, 0);
    if (out < 0) return FailureErrno();
    int code = 0;
    off_t copied = 0;
    std::vector<char> buffer;
    try {
        buffer.resize(std::size_t(1) << 20);
    } catch (...) {
        code = ENOMEM;
    }
    while (code == 0) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) code = FailureErrno();
        if (got <= 0) break;
        code = WriteAll(out, buffer.data(), std::size_t(got));
        copied += got;
    }
    if (code == 0 && ::ftruncate(out, copied) != 0) code = FailureErrno();
    if (code == 0 && ::fsync(out) != 0) code = FailureErrno();
    if (::close(out) != 0 && code == 0) code = FailureErrno();
    return code;
}

QMAtomicFile::~QMAtomicFile() {
    if (!committed_) Discard();
}

void QMAtomicFile::Discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

void QMAtomicFile::Write(const char* data, std::size_t size) {
    if (const int code = TryWrite(data, size) ? 0 : FailureErrno()) {
        Discard();
        throw QMPlugin_Exception(code);
    }
}

bool QMAtomicFile::TryWrite(const char* data, std::size_t size) noexcept {
    std::optional<QMSigpipeBlock> noSigpipe;  // a pipe written in place may lose its reader
    if (InPlace()) noSigpipe.emplace();
    if (const int code = WriteAll(fd_, data, size)) {
        errno = code;
        return false;
    }
    return true;
}

void QMAtomicFile::SetMode(mode_t mode) {
    if (::fchmod(fd_, mode) != 0) {
        const int code = FailureErrno();
        Discard();
        throw QMPlugin_Exception(code);
    }
}

void QMAtomicFile::Commit() {
    if (copy_into_target_) {
        const int code = CopyIntoTarget();
        Discard();
        if (code != 0) throw QMPlugin_Exception(code);
        committed_ = true;
        return;
    }
    const bool inPlace = InPlace();
    int code = 0;
    if (!inPlace && ::fsync(fd_) != 0) code = FailureErrno();
    if (::close(fd_) != 0 && code == 0) code = FailureErrno();
    fd_ = -1;
    if (code == 0 && !inPlace && ::rename(temporary_.c_str(), target_.c_str()) != 0) code = FailureErrno();
    if (code != 0) {
        Discard();
        throw QMPlugin_Exception(code);
    }
    temporary_.clear();
    committed_ = true;
}

void WriteFileAtomically(const std::string& path, const char* data, std::size_t size) {
    QMAtomicFile file(path);
    file.Write(data, size);
    file.Commit();
}
