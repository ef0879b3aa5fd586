// Writing a file so that nobody ever sees it half done: the new contents go into a
// new file beside the target, are flushed to the disk and then renamed over it.
// Every function that makes or replaces an output file writes through this.
#ifndef QM_ATOMIC_WRITE_H
#define QM_ATOMIC_WRITE_H

#include "QMFileDescriptor.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMTemporaryFiles;

// What to do when the target is a device, a pipe or a socket: a file renamed over it would
// take its place.
enum class QMSpecialTarget {
    kRefuse,        // refused with ENOSYS
    kWriteInPlace,  // written into as it is, and nothing is renamed
};

// Whether Commit waits until the new contents are on the disk before the target's name moves to
// them.  Without the wait the target is still replaced whole, but a crash soon after may leave it
// empty: for writers that, like unzip, leave syncing to the system.
enum class QMSync {
    kNow,
    kLeftToTheSystem,
};

// The new file is created exclusively in the target's own folder (never through a link, named
// after the target with ".qm4.tmp" appended), takes the permission bits (and, where allowed,
// the owner) of the file it replaces, and replaces it only on Commit.  Until then the target
// stays as it was; an uncommitted new file is removed.  When the folder refuses the new file
// but the target itself may be written, the new contents go into a private file in the
// temporary folder and are copied into the target on Commit (the target is then rewritten in
// place, keeping its owner, mode and links).  A target that is a symbolic link has
// the file it names replaced; the link stays.  Failures throw QMPlugin_Exception with an errno.
// Made on a thread where a QMTemporaryFilesScope is in force, its new file is listed there.
class QMAtomicFile {
   public:
    explicit QMAtomicFile(const std::string& path, QMSpecialTarget special = QMSpecialTarget::kRefuse);
    // For a `path` whose links the caller has resolved already (a writer that keeps its targets
    // inside a folder): it is not resolved a second time.
    struct Resolved {};
    QMAtomicFile(const std::string& path, QMSpecialTarget special, Resolved);
    // For a writer that keeps a folder open and replaces entries in it: the entry `name` of
    // `folder` (a descriptor the caller keeps open while this lives) is replaced as an entry,
    // whatever stands there: a link or a pipe is replaced itself, never what it names, and a
    // folder refuses the rename with EISDIR.  The new file is made with `mode` less the umask and
    // takes nothing from the entry it replaces.  It is listed in no QMTemporaryFilesScope, and
    // a QMAtomicBatch commits it when it is added.
    QMAtomicFile(int folder, const std::string& name, mode_t mode = 0666);
    ~QMAtomicFile();
    QMAtomicFile(const QMAtomicFile&) = delete;
    QMAtomicFile& operator=(const QMAtomicFile&) = delete;

    void Write(const char* data, std::size_t size);
    // Write for callbacks that must not throw: false with errno set when it fails.
    bool TryWrite(const char* data, std::size_t size) noexcept;
    // The new file's permission bits, in place of the original's.
    void SetMode(mode_t mode);
    // The file being written, for writers that stream into it; Commit still decides.
    int Descriptor() const { return fd_.get(); }
    // Flushes, closes and renames over the target (a device or pipe is only closed).
    void Commit(QMSync sync = QMSync::kNow);

    // The path being written (a link resolved); the entry's name for a file made in a folder.
    const std::string& Target() const { return target_; }
    // Whether the target is a device or pipe written into directly.
    bool InPlace() const { return temporary_.empty() && fd_.get() >= 0; }

   private:
    friend class QMAtomicBatch;
    void Open(QMSpecialTarget special);
    // Makes the new file beside the target: 0 or an errno value.
    int CreateBeside(mode_t mode) noexcept;
    void Discard() noexcept;
    void OpenPrivateFile();
    // Lists the new file where the thread's scope asks for it; ECANCELED once that was abandoned.
    void Register();
    int CopyIntoTarget() noexcept;
    // For a batch: closes the complete new file without a sync, keeping it; answers 0 or errno.
    int Seal() noexcept;
    // For a batch: renames the sealed file over its target; answers 0 or errno.
    int Replace() noexcept;

    int folder_;           // what target_ and temporary_ are relative to (AT_FDCWD: they are paths)
    std::string target_;
    std::string temporary_;
    QMFileDescriptor fd_;
    bool committed_ = false;
    bool copyIntoTarget_ = false;               // temporary_ is a private file in the temporary folder
    dev_t device_ = 0;                          // of the sealed file
    std::shared_ptr<QMTemporaryFiles> listed_;  // where the new file is listed, if anywhere
};

// The new files of the QMAtomicFiles made by one piece of work, for work another thread may have
// to give up on (a background job cut off at shutdown, whose process may end at any moment):
// Abandon, from any thread, removes every new file still listed, and from then on none of them
// replaces its target and the work makes no new one (ECANCELED).  Shared by the work and whoever
// may abandon it.
class QMTemporaryFiles {
   public:
    void Abandon() noexcept;

   private:
    friend class QMAtomicFile;
    std::mutex mutex_;
    std::vector<std::string> paths_;
    bool abandoned_ = false;
};

// Lists the QMAtomicFiles the calling thread makes while it lives in `files`.
class QMTemporaryFilesScope {
   public:
    explicit QMTemporaryFilesScope(std::shared_ptr<QMTemporaryFiles> files);
    ~QMTemporaryFilesScope();
    QMTemporaryFilesScope(const QMTemporaryFilesScope&) = delete;
    QMTemporaryFilesScope& operator=(const QMTemporaryFilesScope&) = delete;

   private:
    std::shared_ptr<QMTemporaryFiles> previous_;
};

// Complete QMAtomicFiles that replace their targets together, for work that writes many small
// files: Commit makes them all durable with one sync of each file system they are on before it
// renames any, then syncs each of their folders once.  After a crash every target still holds
// either its old or its new contents, as with Commit of each file, for one sync instead of one a
// file.  What is not committed is discarded with the batch.
class QMAtomicBatch {
   public:
    QMAtomicBatch() = default;
    QMAtomicBatch(const QMAtomicBatch&) = delete;
    QMAtomicBatch& operator=(const QMAtomicBatch&) = delete;

    // Takes a complete file and closes it: a batch keeps names, not descriptors.  A file that
    // cannot wait (copied into its target, or written in place) is committed now.  Throws
    // QMPlugin_Exception as Commit does.
    void Add(std::unique_ptr<QMAtomicFile> file);
    // Takes the files waiting in `other`, after those waiting here.
    void TakeFrom(QMAtomicBatch& other);
    // Whether a file waiting in the batch replaces `target` (as QMAtomicFile::Target names it).
    bool Holds(const std::string& target) const;
    std::size_t Size() const { return files_.size(); }
    // Replaces every target; `failed` hears the errno of each file that could not (its target
    // stays as it was) and of each folder that could not be synced.
    void Commit(const std::function<void(int)>& failed);

   private:
    std::vector<std::unique_ptr<QMAtomicFile>> files_;
};

// Replaces, or creates, the whole contents of `path` through a QMAtomicFile.
void WriteFileAtomically(const std::string& path, const char* data, std::size_t size);

#endif  // QM_ATOMIC_WRITE_H
