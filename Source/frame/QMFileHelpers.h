// Writing whole files, shared by every function that writes one, and the safe
// replacement of a file's contents (see QMAtomicWrite.h).
#ifndef QM_FILE_HELPERS_H
#define QM_FILE_HELPERS_H

#include "QMAtomicWrite.h"
#include "QMFileDescriptor.h"

#include <fmx/FMWrapper.h>

#include <cstddef>
#include <cstdint>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <ios>
#include <string>
#include <vector>

// Writes `bytes` to `path` with `mode` (output is always added), creating missing parent
// folders.  Answers 0 or an errno-style code; never throws for file-system failures.
fmx::errcode WriteFile(const std::string& path, const std::vector<char>& bytes, std::ios_base::openmode mode);
fmx::errcode WriteFile(const std::string& path, const char* bytes, std::size_t size, std::ios_base::openmode mode);
// The missing folders above `path`, as WriteFile makes them (a bare file name answers 22).  Answers 0
// or an error value; a status query that fails otherwise than by absence raises the file-system error.
int CreateParentFolders(const std::string& path);

// The calling thread's errno, or EIO when a failing call left it 0: a failure never reads as 0.
int FailureErrno() noexcept;

// "." and eight random hex digits, for names of new files that must not collide.
std::string RandomSuffix();

// Writes all of `data` to `fd`, or answers the errno of the failure.
int WriteAll(int fd, const char* data, std::size_t size) noexcept;

// Opens `path` for writing (`flags` plus O_WRONLY and O_CLOEXEC) without waiting for a reader:
// a FIFO that nobody reads fails with ENXIO at once instead of blocking the host thread for
// ever.  The descriptor answered blocks as usual.  -1 with errno set on failure.
int OpenForWriting(const std::string& path, int flags, mode_t mode) noexcept;

// While it lives, a write into a pipe whose reader has gone fails with EPIPE instead of
// raising SIGPIPE, whose default action would end the host.  For the calling thread only.
class QMSigpipeBlock {
   public:
    QMSigpipeBlock() noexcept;
    ~QMSigpipeBlock();
    QMSigpipeBlock(const QMSigpipeBlock&) = delete;
    QMSigpipeBlock& operator=(const QMSigpipeBlock&) = delete;

   private:
    sigset_t previous_;
    bool wasPending_ = false;
};

// Whether both paths name one existing file (the same device and inode, links followed).
bool IsSameFile(const std::string& first, const std::string& second) noexcept;

// 0 when nothing stands at `path` or the process may write what does, else the errno of the
// refusal: a file replaced by renaming keeps the answer that opening it for writing would give.
int WriteAccessError(const std::string& path) noexcept;

// The size of a regular file at `path` (links followed).  Throws QMPlugin_Exception with the errno
// of the query, or 38 (not supported) when the path is no regular file.
std::uintmax_t RegularFileSize(const std::string& path);

// New contents for a file that must already be a regular file or nothing: a QMAtomicFile that
// refuses devices and pipes (ENOSYS).
class QMFileReplacement : public QMAtomicFile {
   public:
    explicit QMFileReplacement(const std::string& path) : QMAtomicFile(path, QMSpecialTarget::kRefuse) {}
};

// Replaces the whole contents of `path` through a QMFileReplacement.
void ReplaceFileContents(const std::string& path, const char* data, std::size_t size);

#endif  // QM_FILE_HELPERS_H
