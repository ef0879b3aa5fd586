// Writing whole files, shared by every function that writes one, and the safe
// replacement of a file's contents.
#ifndef QM_FILE_HELPERS_H
#define QM_FILE_HELPERS_H

#include <fmx/FMWrapper.h>

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include <ios>
#include <string>
#include <vector>

// Writes `bytes` to `path` with `mode` (output is always added), creating missing parent
// folders.  Answers 0 or an errno-style code; never throws for file-system failures.
fmx::errcode WriteFile(const std::string& path, const std::vector<char>& bytes, std::ios_base::openmode mode);

// The calling thread's errno, or EIO when a failing call left it 0: a failure never reads as 0.
int FailureErrno() noexcept;

// Whether both paths name one existing file (the same device and inode, links followed).
bool IsSameFile(const std::string& first, const std::string& second) noexcept;

// 0 when nothing stands at `path` or the process may write what does, else the errno of the
// refusal: a file replaced by renaming keeps the answer that opening it for writing would give.
int WriteAccessError(const std::string& path) noexcept;

// The size of a regular file at `path` (links followed).  Throws QMPlugin_Exception with the errno
// of the query, or 38 (not supported) when the path is no regular file.
std::uintmax_t RegularFileSize(const std::string& path);

// New contents for a file, written beside it and put in its place only when complete: the new
// file is created exclusively in the same folder (never through a link), takes the permission
// bits (and, where allowed, the owner) of the file it replaces, is flushed to the disk and then
// renamed over it.  Until Commit succeeds the original stays as it was; an uncommitted new file
// is removed.  A `path` that is a symbolic link has its target replaced, the link stays.
// Failures throw QMPlugin_Exception with an errno value.
class QMFileReplacement {
   public:
    explicit QMFileReplacement(const std::string& path);
    ~QMFileReplacement();
    QMFileReplacement(const QMFileReplacement&) = delete;
    QMFileReplacement& operator=(const QMFileReplacement&) = delete;

    void Write(const char* data, std::size_t size);
    // The new file's permission bits, in place of the original's.
    void SetMode(mode_t mode);
    // The new file, for writers that stream into it; Commit still decides whether it replaces.
    int Descriptor() const { return fd_; }
    void Commit();

    // The path of the file being replaced (a link resolved).
    const std::string& Target() const { return target_; }

   private:
    void Discard() noexcept;

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

// Replaces the whole contents of `path` through a QMFileReplacement.
void ReplaceFileContents(const std::string& path, const char* data, std::size_t size);

#endif  // QM_FILE_HELPERS_H
