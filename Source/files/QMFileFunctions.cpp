// The file-system functions: create, delete, test, measure, date, move, copy
// and list files and folders.
#include "QMFileDeletion.h"
#include "QMFileHelpers.h"
#include "QMFolderWalk.h"
#include "QMFrame.h"
#include "QMFileFunctions.h"
#include "QMFileRead.h"
#include "QMNewFile.h"
#include "QMPath.h"
#include "QMParameters.h"
#include "QMResults.h"
#include "QMTime.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <set>
#include <utility>

namespace fs = boost::filesystem;

namespace {

// A copy of a file, a link or a folder tree, the way the copy function makes it: links are
// copied as links, files with their permission bits, folders with everything below them.
class TreeCopy {
   public:
    explicit TreeCopy(bool overwrite) : overwrite_(overwrite) {}

    void Copy(const std::string& from, const std::string& to) {
        struct stat own;
        if (::lstat(from.c_str(), &own) != 0) throw QMPlugin_Exception(FailureErrno());
        if (!S_ISDIR(own.st_mode)) {
            CopyEntry(from, own, to);
            return;
        }
        if (IsSameFile(from, to)) throw QMPlugin_Exception(EEXIST);
        MakeFolder(to, own.st_mode);
        QMFolderWalk(from, false).Run([&](const QMFolderWalk::Entry& entry) {
            // A folder of the destination inside the source is never copied into itself.
            if (entry.IsFolder() && made_.count(FileIdOf(entry.own))) return false;
            CopyEntry(entry.path, entry.own, JoinPath(to, entry.relative));
            return true;
        });
        // Folders get their own permission bits last, so that read-only ones could be filled.
        for (auto it = modes_.rbegin(); it != modes_.rend(); ++it) {
            if (::chmod(it->first.c_str(), it->second) != 0) throw QMPlugin_Exception(FailureErrno());
        }
    }

   private:
    void CopyEntry(const std::string& from, const struct stat& own, const std::string& to) {
        if (S_ISLNK(own.st_mode)) return CopyLink(from, to);
        if (S_ISDIR(own.st_mode)) return MakeFolder(to, own.st_mode);
        if (S_ISREG(own.st_mode)) return CopyFile(from, to);
        throw QMPlugin_Exception(kNotARegularFile);  // sockets, pipes and devices are not copied
    }

    void CopyLink(const std::string& from, const std::string& to) {
        std::string target(PATH_MAX + 1, '\0');
        const ssize_t length = ::readlink(from.c_str(), &target[0], target.size());
        if (length < 0) throw QMPlugin_Exception(FailureErrno());
        if (std::size_t(length) == target.size()) throw QMPlugin_Exception(ENAMETOOLONG);
        target.resize(std::size_t(length));
        if (::symlink(target.c_str(), to.c_str()) != 0) throw QMPlugin_Exception(FailureErrno());
    }

    void MakeFolder(const std::string& to, mode_t mode) {
        if (::mkdir(to.c_str(), S_IRWXU) == 0) {
            modes_.emplace_back(to, mode & 07777);
        } else if (errno != EEXIST) {
            throw QMPlugin_Exception(FailureErrno());
        }
        struct stat made;
        if (::stat(to.c_str(), &made) != 0) throw QMPlugin_Exception(FailureErrno());
        if (!S_ISDIR(made.st_mode)) throw QMPlugin_Exception(EEXIST);
        made_.insert(FileIdOf(made));
    }

    void CopyFile(const std::string& from, std::string to) {
        struct stat existing;
        if (::stat(to.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
            to = JoinPath(to, fs::path(from).filename().string());
        }
        // Never waits on a pipe put in the file's place since it was seen.
        QMFileDescriptor in;
        struct stat source;
        if (const int code = OpenRegularFile(from, in, &source)) throw QMPlugin_Exception(code);

        QMFileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, source.st_mode & 0777));
        if (out.get() < 0) {
            if (errno != EEXIST || !overwrite_) throw QMPlugin_Exception(FailureErrno());
            return ReplaceFile(in.get(), source, to);
        }
        int code = CopyDescriptor(in.get(), out.get());
        if (code == 0 && ::fchmod(out.get(), source.st_mode & 07777) != 0) code = FailureErrno();
        const int closed = out.Close();
        if (code == 0) code = closed;
        if (code != 0) {
            // A file this copy began is not left half-written.
            ::unlink(to.c_str());
            throw QMPlugin_Exception(code);
        }
    }

    // An existing target is compared with the source before anything changes, so a copy onto the
    // same file by any path leaves it as it is; the copy then goes into a new file that replaces
    // the target only once it is complete, so a copy that fails half-way leaves the old target.
    static void ReplaceFile(int in, const struct stat& source, const std::string& to) {
        struct stat target;
        if (::stat(to.c_str(), &target) != 0) throw QMPlugin_Exception(FailureErrno());
        if (FileIdOf(target) == FileIdOf(source)) throw QMPlugin_Exception(EEXIST);
        if (!S_ISREG(target.st_mode)) throw QMPlugin_Exception(kNotARegularFile);
        if (const int code = WriteAccessError(to)) throw QMPlugin_Exception(code);
        QMFileReplacement replacement(to);
        if (const int code = CopyDescriptor(in, replacement.Descriptor())) throw QMPlugin_Exception(code);
        replacement.SetMode(source.st_mode & 07777);
        replacement.Commit();
    }

    bool overwrite_;
    std::set<QMFileId> made_;
    std::vector<std::pair<std::string, mode_t>> modes_;
};

// Renames unless something stands at `to`, in one step.
int RenameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return FailureErrno();
    // A file system without the flag: check, then rename.  EINVAL may also be the rename's own.
    struct stat existing;
    if (::lstat(to.c_str(), &existing) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : FailureErrno();
}

}  // namespace

fmx::errcode QM_FolderCreate(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string path = ParameterAsPath(parameters, 0);
    boost::system::error_code ec;
    fs::create_directories(path, ec);
    return AnswerCode(ec.value(), result);
}

fmx::errcode QM_FileDelete(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string given = ParameterAsPath(parameters, 0);
    if (const int refused = DeletionRefusal(given)) return AnswerCode(refused, result);
    const std::string path = WithoutTrailingSlashes(given);
    boost::system::error_code ec;
    fs::remove_all(path, ec);
    return AnswerCode(ec.value(), result);
}

fmx::errcode QM_FileExists(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string path = ParameterAsPath(parameters, 0);
    boost::system::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::status_error) return fmx::errcode(ec.value() != 0 ? ec.value() : -1);
    SetResultNumber(result, status.type() == fs::file_not_found ? 0 : 1);
    return 0;
}

fmx::errcode QM_FileSize(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string path = ParameterAsPath(parameters, 0);
    SetResultNumber(result, double(PathSize(path)));
    return 0;
}

fmx::errcode QM_FileModificationTimestamp(short, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                                          fmx::Data& result) {
    const std::string path = ParameterAsPath(parameters, 0);
    boost::system::error_code ec;
    const std::time_t written = fs::last_write_time(path, ec);
    if (ec) return fmx::errcode(ec.value());
    SetResultNumber(result, double(LocalTimeToFileMakerSeconds(written)));
    return 0;
}

fmx::errcode QM_FileMove(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string from = ParameterAsPath(parameters, 0);
    const std::string to = ParameterAsPath(parameters, 1);
    const bool replace = ParameterAsBoolean(parameters, 2, true);
    if (!replace) return AnswerCode(RenameWithoutReplacing(from, to), result);
    return AnswerCode(::rename(from.c_str(), to.c_str()) == 0 ? 0 : FailureErrno(), result);
}

fmx::errcode QM_FileCopy(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string from = ParameterAsPath(parameters, 0);
    const std::string to = ParameterAsPath(parameters, 1);
    const bool replace = ParameterAsBoolean(parameters, 2, false);
    int code = 0;
    try {
        TreeCopy(replace).Copy(from, to);
    } catch (const QMPlugin_Exception& e) {
        code = e.Code();
    }
    return AnswerCode(code, result);
}

fmx::errcode QM_FileListFolder(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string path = ParameterAsPath(parameters, 0);
    const long type = ParameterAsLong(parameters, 1, kFileTypeFile);
    const bool includeSubfolders = ParameterAsBoolean(parameters, 2, false);
    const bool useFullPath = ParameterAsBoolean(parameters, 3, false);
    const bool includeHidden = ParameterAsBoolean(parameters, 4, true);

    const std::vector<std::wstring> listing = ListFolder(path, type, includeSubfolders, includeHidden);
    const std::wstring prefix = fs::path(path).wstring();
    std::wstring joined;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::wstring& entry = listing[i];
        if (i > 0) joined += L'\r';
        if (!useFullPath && entry.compare(0, prefix.size(), prefix) == 0) {
            joined.append(entry, prefix.size(), std::wstring::npos);
        } else {
            joined += entry;
        }
    }
    SetResultWide(joined, result);
    return 0;
}
