// Writing a file so that nobody ever sees it half done: the new contents go into a
// new file beside the target, are flushed to the disk and then renamed over it.
// Every function that makes or replaces an output file writes through this.
#ifndef QM_ATOMIC_WRITE_H
#define QM_ATOMIC_WRITE_H

#include <sys/types.h>

#include <cstddef>
#include <string>

// What to do when the target is a device, a pipe or a socket: a file renamed over it would
// take its place.
enum class SpecialTarget {
    kRefuse,        // refused with ENOSYS
    kWriteInPlace,  // written into as it is, and nothing is renamed
};

// The new file is created exclusively in the target's own folder (never through a link, named
// after the target with ".qm4.tmp" appended), takes the permission bits (and, where allowed,
// the owner) of the file it replaces, and replaces it only on Commit.  Until then the target
// stays as it was; an uncommitted new file is removed.  When the folder refuses the new file
// but the target itself may be written, the new contents go into a private file in the
// temporary folder and are copied into the target on Commit (the target is then rewritten in
// place, keeping its owner, mode and links).  A target that is a symbolic link has
// the file it names replaced; the link stays.  Failures throw QMPlugin_Exception with an errno.
class QMAtomicFile {
   public:
    explicit QMAtomicFile(const std::string& path, SpecialTarget special = SpecialTarget::kRefuse);
    ~QMAtomicFile();
    QMAtomicFile(const QMAtomicFile&) = delete;
    QMAtomicFile& operator=(const QMAtomicFile&) = delete;

    void Write(const char* data, std::size_t size);
    // Write for callbacks that must not throw: false with errno set when it fails.
    bool TryWrite(const char* data, std::size_t size) noexcept;
    // The new file's permission bits, in place of the original's.
    void SetMode(mode_t mode);
    // The file being written, for writers that stream into it; Commit still decides.
    int Descriptor() const { return fd_; }
    // Flushes, closes and renames over the target (a device or pipe is only closed).
    void Commit();

    // The path being written (a link resolved).
    const std::string& Target() const { return target_; }
    // Whether the target is a device or pipe written into directly.
    bool InPlace() const { return temporary_.empty() && fd_ >= 0; }

   private:
    void Discard() noexcept;
    void OpenPrivateFile();
    int CopyIntoTarget() noexcept;

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
    bool copy_into_target_ = false;  // temporary_ is a private file in the temporary folder
};

// Replaces, or creates, the whole contents of `path` through a QMAtomicFile.
void WriteFileAtomically(const std::string& path, const char* data, std::size_t size);

#endif  // QM_ATOMIC_WRITE_H
