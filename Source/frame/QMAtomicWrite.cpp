#include "QMAtomicWrite.h"

#include "QMFileHelpers.h"
#include "QMFrame.h"
#include "QMNewFile.h"
#include "QMPath.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Where the QMAtomicFiles of the calling thread are listed (QMTemporaryFilesScope).
thread_local std::shared_ptr<QMTemporaryFiles> g_temporary_files;

constexpr char kNewFileSuffix[] = ".qm4.tmp";

// Up to this many files of a batch are synced one by one: one sync of a whole file system costs
// more than a few of single files.
constexpr std::size_t kSyncEachUpTo = 16;

// The names tried for the new file beside `target`: the target's own name with the suffix, then
// with a random part too; a hidden random name where the target's name leaves no room for them.
std::string NewFileName(const std::string& target, bool first) {
    const std::string::size_type slash = target.rfind('/');
    const std::size_t nameLength = slash == std::string::npos ? target.size() : target.size() - slash - 1;
    const std::string random = first ? std::string() : RandomSuffix();
    if (nameLength + random.size() + sizeof kNewFileSuffix - 1 <= NAME_MAX) return target + random + kNewFileSuffix;
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    return folder + ".qm" + RandomSuffix() + kNewFileSuffix;
}

int SyncFile(const std::string& path) noexcept {
    const QMFileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return FailureErrno();
    return ::fsync(file.get()) == 0 ? 0 : FailureErrno();
}

// Runs `sync` on the folder; 0 or the errno of the failure.
int OnFolder(const std::string& folder, int (*sync)(int)) noexcept {
    const QMFileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return FailureErrno();
    return sync(fd.get()) == 0 ? 0 : FailureErrno();
}

}  // namespace

QMAtomicFile::QMAtomicFile(const std::string& path, QMSpecialTarget special) : folder_(AT_FDCWD) {
    // An empty path names no file; its new file would land in the working folder.
    if (path.empty()) throw QMPlugin_Exception(ENOENT);
    // Replace the file a link points to, not the link.
    target_ = RealPath(path);
    if (target_.empty()) {
        if (errno != ENOENT) throw QMPlugin_Exception(FailureErrno());
        target_ = path;
    }
    Open(special);
}

QMAtomicFile::QMAtomicFile(const std::string& path, QMSpecialTarget special, Resolved)
    : folder_(AT_FDCWD), target_(path) {
    if (path.empty()) throw QMPlugin_Exception(ENOENT);
    Open(special);
}

QMAtomicFile::QMAtomicFile(int folder, const std::string& name, mode_t mode) : folder_(folder), target_(name) {
    // One entry of the folder: never the folder itself or its parent.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        throw QMPlugin_Exception(EINVAL);
    }
    if (const int code = CreateBeside(mode)) throw QMPlugin_Exception(code);
}

int QMAtomicFile::CreateBeside(mode_t mode) noexcept {
    bool first = true;
    const int code = CreateExclusiveFile(
        folder_,
        [&] {
            std::string name = NewFileName(target_, first);
            first = false;
            return name;
        },
        mode, fd_, temporary_);
    if (code != 0) temporary_.clear();
    return code;
}

void QMAtomicFile::Open(QMSpecialTarget special) {
    struct stat original;
    const bool exists = ::stat(target_.c_str(), &original) == 0;
    if (!exists && errno != ENOENT) throw QMPlugin_Exception(FailureErrno());
    if (exists && S_ISDIR(original.st_mode)) throw QMPlugin_Exception(EISDIR);
    if (exists && !S_ISREG(original.st_mode)) {
        if (special == QMSpecialTarget::kRefuse) throw QMPlugin_Exception(ENOSYS);
        fd_.Reset(OpenForWriting(target_, 0, 0));
        if (fd_.get() < 0) throw QMPlugin_Exception(FailureErrno());
        return;
    }

    // Exclusive creation never opens a file or link that is already there.
    if (const int code = CreateBeside(0666)) {
        // A folder the process may not write can still hold a file it may: the new contents
        // then wait in a private file elsewhere and are copied in once complete.
        if ((code == EACCES || code == EPERM) && exists &&
            ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) == 0) {
            OpenPrivateFile();
            return;
        }
        throw QMPlugin_Exception(code);
    }
    Register();

    if (exists) {
        // The owner can only be kept where the process may give it; the mode always.
        if (::fchown(fd_.get(), original.st_uid, original.st_gid) != 0) {
            static_cast<void>(::fchown(fd_.get(), uid_t(-1), original.st_gid));
        }
        if (::fchmod(fd_.get(), original.st_mode & 07777) != 0) {
            const int code = FailureErrno();
            Discard();
            throw QMPlugin_Exception(code);
        }
    }
}

void QMAtomicFile::OpenPrivateFile() {
    // Created exclusively, readable by the process alone.
    if (const int code = CreateTemporaryFile("quillmate-", kNewFileSuffix, fd_, temporary_)) {
        temporary_.clear();
        throw QMPlugin_Exception(code);
    }
    copyIntoTarget_ = true;
    Register();
}

void QMAtomicFile::Register() {
    if (!g_temporary_files) return;
    std::shared_ptr<QMTemporaryFiles> files = g_temporary_files;
    int code = ECANCELED;
    {
        std::lock_guard<std::mutex> lock(files->mutex_);
        if (!files->abandoned_) {
            try {
                files->paths_.push_back(temporary_);
                listed_ = std::move(files);
                return;
            } catch (...) {
                code = ENOMEM;
            }
        }
    }
    Discard();
    throw QMPlugin_Exception(code);
}

// The complete private file's bytes written over the target in place, the target then cut to
// their length.  The target keeps its owner, mode and links; it is touched only now.
int QMAtomicFile::CopyIntoTarget() noexcept {
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return FailureErrno();
    QMFileDescriptor out(OpenForWriting(target_, 0, 0));
    if (out.get() < 0) return FailureErrno();
    std::uint64_t copied = 0;
    int code = CopyDescriptor(fd_.get(), out.get(), &copied);
    if (code == 0 && ::ftruncate(out.get(), off_t(copied)) != 0) code = FailureErrno();
    if (code == 0 && ::fsync(out.get()) != 0) code = FailureErrno();
    const int closed = out.Close();
    return code != 0 ? code : closed;
}

QMAtomicFile::~QMAtomicFile() {
    if (!committed_) Discard();
}

void QMAtomicFile::Discard() noexcept {
    fd_.Reset();
    if (!temporary_.empty()) {
        if (!listed_) {
            ::unlinkat(folder_, temporary_.c_str(), 0);
        } else {
            // Under the list's lock: once Abandon has removed the name, another writer may have
            // made a new file of the same name, which is not ours to remove.
            std::lock_guard<std::mutex> lock(listed_->mutex_);
            auto& paths = listed_->paths_;
            const auto listed = std::find(paths.begin(), paths.end(), temporary_);
            if (listed != paths.end()) {
                ::unlink(temporary_.c_str());
                paths.erase(listed);
            }
        }
    }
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
    if (const int code = WriteAll(fd_.get(), data, size)) {
        errno = code;
        return false;
    }
    return true;
}

void QMAtomicFile::SetMode(mode_t mode) {
    if (::fchmod(fd_.get(), mode) != 0) {
        const int code = FailureErrno();
        Discard();
        throw QMPlugin_Exception(code);
    }
}

void QMAtomicFile::Commit(QMSync sync) {
    if (copyIntoTarget_) {
        bool abandoned = false;
        if (listed_) {
            std::lock_guard<std::mutex> lock(listed_->mutex_);
            abandoned = listed_->abandoned_;
        }
        const int code = abandoned ? ECANCELED : CopyIntoTarget();
        Discard();
        if (code != 0) throw QMPlugin_Exception(code);
        committed_ = true;
        return;
    }
    const bool inPlace = InPlace();
    int code = 0;
    if (!inPlace && sync == QMSync::kNow && ::fsync(fd_.get()) != 0) code = FailureErrno();
    const int closed = fd_.Close();
    if (code == 0) code = closed;
    if (code == 0 && !inPlace) code = Replace();
    if (code != 0) {
        Discard();
        throw QMPlugin_Exception(code);
    }
    committed_ = true;
}

int QMAtomicFile::Seal() noexcept {
    struct stat st;
    const int code = ::fstat(fd_.get(), &st) == 0 ? 0 : FailureErrno();
    device_ = st.st_dev;
    const int closed = fd_.Close();
    return code != 0 ? code : closed;
}

int QMAtomicFile::Replace() noexcept {
    auto rename = [this] {
        return ::renameat(folder_, temporary_.c_str(), folder_, target_.c_str()) == 0 ? 0 : FailureErrno();
    };
    int code;
    if (!listed_) {
        code = rename();
    } else {
        // Under the list's lock, so that Abandon never removes the name once it is the target's.
        std::lock_guard<std::mutex> lock(listed_->mutex_);
        auto& paths = listed_->paths_;
        const auto listed = std::find(paths.begin(), paths.end(), temporary_);
        code = listed == paths.end() ? ECANCELED : rename();
        if (code == 0) paths.erase(listed);
    }
    if (code == 0) {
        temporary_.clear();
        committed_ = true;
    }
    return code;
}

void QMTemporaryFiles::Abandon() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    for (const std::string& path : paths_) ::unlink(path.c_str());
    paths_.clear();
}

QMTemporaryFilesScope::QMTemporaryFilesScope(std::shared_ptr<QMTemporaryFiles> files)
    : previous_(std::move(g_temporary_files)) {
    g_temporary_files = std::move(files);
}

QMTemporaryFilesScope::~QMTemporaryFilesScope() { g_temporary_files = std::move(previous_); }

void QMAtomicBatch::Add(std::unique_ptr<QMAtomicFile> file) {
    if (file->copyIntoTarget_ || file->InPlace() || file->folder_ != AT_FDCWD) {
        file->Commit();
        return;
    }
    files_.reserve(files_.size() + 1);  // nothing can fail once the file is sealed
    if (const int code = file->Seal()) {
        file->Discard();
        throw QMPlugin_Exception(code);
    }
    files_.push_back(std::move(file));
}

void QMAtomicBatch::TakeFrom(QMAtomicBatch& other) {
    files_.reserve(files_.size() + other.files_.size());
    for (auto& file : other.files_) files_.push_back(std::move(file));
    other.files_.clear();
}

bool QMAtomicBatch::Holds(const std::string& target) const {
    return std::any_of(files_.begin(), files_.end(),
                       [&](const std::unique_ptr<QMAtomicFile>& file) { return file->Target() == target; });
}

void QMAtomicBatch::Commit(const std::function<void(int)>& failed) {
    std::vector<std::unique_ptr<QMAtomicFile>> files;
    files.swap(files_);
    // Every new file's contents reach the disk before any name changes: a few files each by
    // itself, more with one sync of each file system they are on.
    const bool each = files.size() <= kSyncEachUpTo;
    std::vector<std::pair<dev_t, int>> synced;
    for (const auto& file : files) {
        const dev_t device = file->device_;
        const bool seen = std::any_of(synced.begin(), synced.end(), [&](const auto& s) { return s.first == device; });
        if (!each && !seen) synced.emplace_back(device, OnFolder(ParentFolder(file->temporary_), ::syncfs));
    }
    std::vector<std::string> folders;
    for (const auto& file : files) {
        const dev_t device = file->device_;
        int code =
            each ? SyncFile(file->temporary_)
                 : std::find_if(synced.begin(), synced.end(), [&](const auto& s) { return s.first == device; })->second;
        if (code == 0) code = file->Replace();
        if (code != 0) {
            failed(code);
            continue;
        }
        std::string folder = ParentFolder(file->Target());
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    }
    // The renames themselves.
    for (const std::string& folder : folders) {
        if (const int code = OnFolder(folder, ::fsync)) failed(code);
    }
}

void WriteFileAtomically(const std::string& path, const char* data, std::size_t size) {
    QMAtomicFile file(path);
    file.Write(data, size);
    file.Commit();
}
