// Zip archives through POCO: which entries go in under which names, where
// entries come out, and how failures become error codes.
#include "QMZipFunctions.h"

#include "QMAtomicWrite.h"
#include "QMErrorCodes.h"
#include "QMFileDescriptor.h"
#include "QMFileHelpers.h"
#include "QMFileStreamBuf.h"
#include "QMFolderWalk.h"
#include "QMFrame.h"
#include "QMFunctionIds.h"
#include "QMParameters.h"
#include "QMResults.h"
#include "QMValueList.h"
#include "QMZipDirectory.h"
#include "QMZipExtractor.h"

#include <Poco/DateTime.h>
#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/MemoryStream.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>
#include <Poco/Zip/Compress.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipException.h>

#include <boost/filesystem/path.hpp>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

const int kDuplicateName = 12;

// Turns the decompressor's error event into the call's error.
class Zip_Error {
   public:
    void OnError(const void*, std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>&) {
        throw QMPlugin_Exception(QMError::kZipExtraction);
    }
};

// "/x/docs/" names the folder docs, as "/x/docs" does.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string LastComponent(const std::string& path) { return fs::path(path).filename().string(); }

std::string LowerASCII(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};

FileId IdOf(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

// One entry to add: a file (read from `path`) or a folder.
struct Entry {
    std::string path;
    std::string name;  // inside the archive; folders end with "/"
    bool folder;
    std::uint64_t size;
    std::time_t modified;
    std::uint32_t permissions;  // the file's own; every folder's 0755
};

const std::uint32_t kFolderPermissions = 0755;
const std::uint32_t kContainerPermissions = 0644;

std::uint32_t PermissionsOf(const struct stat& st) { return std::uint32_t(st.st_mode & 0777); }

Poco::DateTime DateOf(std::time_t seconds) { return Poco::DateTime(Poco::Timestamp::fromEpochTime(seconds)); }

// Whether `target` (a folder's real path) holds `inner` or is held by it: a link to either would
// take the walk back over what it walks.
bool Overlaps(const std::string& target, const std::string& inner) {
    auto within = [](const std::string& a, const std::string& b) {
        return a == b || (b.size() > a.size() && b.compare(0, a.size(), a) == 0 && (a == "/" || b[a.size()] == '/'));
    };
    return within(target, inner) || within(inner, target);
}

std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    return real ? std::string(real.get()) : std::string();
}

// The entries of a folder: the folder itself, then what lies below it in the system's order.
// Links to folders are followed unless they lead back into the walk; files that are not regular
// (pipes, devices, sockets) and dangling links are left out.
void CollectFolder(const std::string& path, const std::string& name, std::vector<Entry>& entries) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw QMPlugin_Exception(FailureErrno());
    entries.push_back(Entry{path, name + "/", true, 0, st.st_mtime, kFolderPermissions});
    const std::string root = RealPath(path);
    QMFolderWalk(path, true).Run([&](const QMFolderWalk::Entry& entry) {
        if (entry.dangling) return false;
        const std::string inside = name + "/" + entry.relative;
        if (entry.IsFolder()) {
            if (entry.IsLink() && Overlaps(RealPath(entry.path), root)) return false;
            entries.push_back(Entry{entry.path, inside + "/", true, 0, entry.target.st_mtime, kFolderPermissions});
            return true;
        }
        if (S_ISREG(entry.target.st_mode))
            entries.push_back(Entry{entry.path, inside, false, std::uint64_t(entry.target.st_size),
                                    entry.target.st_mtime, PermissionsOf(entry.target)});
        return false;
    });
}

// Whether the archive at `archive` would be one of the inputs or lie inside a folder being zipped.
bool ArchiveIsAnInput(const std::string& archive, const std::vector<std::string>& inputs) {
    std::vector<FileId> folders;
    for (const std::string& input : inputs) {
        struct stat st;
        if (::stat(input.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            folders.push_back(IdOf(st));
        else if (IsSameFile(input, archive))
            return true;
    }
    std::string parent = fs::path(archive).parent_path().string();
    std::string real = RealPath(parent.empty() ? "." : parent);
    // Every folder from the archive's own up to "/".
    while (!real.empty()) {
        struct stat st;
        if (::stat(real.c_str(), &st) == 0)
            for (const FileId& folder : folders)
                if (folder == IdOf(st)) return true;
        if (real == "/") break;
        const std::string::size_type slash = real.rfind('/');
        real = slash == 0 ? "/" : real.substr(0, slash);
    }
    return false;
}

// An entry name as a path built from its components: parsing the text would turn a leading "~"
// into the home folder.  A name ending in "/" is a folder.
Poco::Path EntryPath(const std::string& name) {
    Poco::Path path(false);
    std::string::size_type begin = 0, slash;
    while ((slash = name.find('/', begin)) != std::string::npos) {
        path.pushDirectory(name.substr(begin, slash - begin));
        begin = slash + 1;
    }
    if (begin < name.size()) path.setFileName(name.substr(begin));
    return path;
}

void AddStream(Poco::Zip::Compress& compress, std::istream& in, const Poco::DateTime& date, const std::string& name) {
    compress.addFile(in, date, EntryPath(name), Poco::Zip::ZipCommon::CM_DEFLATE, Poco::Zip::ZipCommon::CL_MAXIMUM);
}

// Zip needs its 64-bit extension for 4 GiB and more; the library leaves it off unless told.
bool NeedsZip64(const std::vector<Entry>& entries) {
    const std::uint64_t limit = 0xFFFFFFFFull - (1u << 20);
    std::uint64_t total = 0;
    for (const Entry& e : entries) {
        if (e.size >= limit) return true;
        total += e.size + 1024;
        if (total >= limit) return true;
    }
    return false;
}

// The permission bits of each entry by its name in the archive.
class Permissions {
   public:
    explicit Permissions(const std::vector<Entry>& entries) {
        for (const Entry& entry : entries) byName_[entry.name] = entry.permissions;
    }
    std::uint32_t operator()(const std::string& name) const {
        const auto found = byName_.find(name);
        if (found != byName_.end()) return found->second;
        return !name.empty() && name.back() == '/' ? kFolderPermissions : kContainerPermissions;
    }

   private:
    std::map<std::string, std::uint32_t> byName_;
};

// Puts an output stream's buffer back however the writing ends.
class BufferSwap {
   public:
    BufferSwap(std::ostream& out, std::streambuf* replacement) : out_(out), original_(out.rdbuf(replacement)) {}
    ~BufferSwap() { out_.rdbuf(original_); }
    BufferSwap(const BufferSwap&) = delete;
    BufferSwap& operator=(const BufferSwap&) = delete;

   private:
    std::ostream& out_;
    std::streambuf* original_;
};

// Writes the archive of `entries` that `fill` adds to through a new file that replaces
// `archivePath` only when complete; a failed archive is removed.  Answers 0, `fill`'s code or an
// errno value.
template <class Fill>
int WriteArchive(const std::string& archivePath, const std::vector<Entry>& entries, Fill fill) {
    QMAtomicFile file(archivePath, SpecialTarget::kRefuse);
    QMFileStreamBuf buffer(file.Descriptor());
    std::ostream out(&buffer);
    struct stat self;
    if (::fstat(file.Descriptor(), &self) != 0) return FailureErrno();
    try {
        Poco::Zip::Compress compress(out, true, NeedsZip64(entries));
        const int code = fill(compress, IdOf(self));
        if (code != 0) return code;
        // The library marks every entry as made on MS-DOS: its directory and end records go into
        // memory, to be marked as zip marks them before they are written.
        if (!out.flush()) return buffer.Error() ? buffer.Error() : EIO;
        std::stringbuf directory;
        {
            const BufferSwap intoMemory(out, &directory);
            compress.close();
        }
        std::string bytes = directory.str();
        // The library writes each local header with the flags of its directory record.
        for (const QMLocalHeaderByte& change : MarkMadeOnUnix(bytes, Permissions(entries)))
            if (::pwrite(file.Descriptor(), &change.value, 1, off_t(change.position)) != 1)
                return FailureErrno();
        out.write(bytes.data(), std::streamsize(bytes.size()));
    } catch (const Poco::Zip::ZipException&) {
        // The library refuses some names a file may have (with ":" or "\\", or "~" alone).
        return buffer.Error() != 0 ? buffer.Error() : EINVAL;
    } catch (const Poco::Exception&) {
        // The library gives up on a stream that failed: the failure's own errno is the answer.
        if (buffer.Error() != 0) return buffer.Error();
        throw;
    }
    if (!buffer.Flush() || !out) return buffer.Error() ? buffer.Error() : EIO;
    file.Commit();
    return 0;
}

int ZipFiles(const std::vector<std::string>& paths, std::string archivePath) {
    if (paths.empty()) return 2;
    struct stat st;
    if (::stat(paths.front().c_str(), &st) != 0) return 2;
    if (archivePath.empty()) archivePath = paths.front() + ".zip";

    // What goes in, gathered first: the archive's format depends on the sizes.
    int answer = 0;
    std::vector<Entry> entries;
    std::vector<std::string> added;
    for (const std::string& path : paths) {
        if (::stat(path.c_str(), &st) != 0) {
            answer = 2;
            break;
        }
        const std::string name = LastComponent(path);
        if (S_ISDIR(st.st_mode)) {
            CollectFolder(path, name, entries);
        } else if (S_ISREG(st.st_mode)) {
            entries.push_back(Entry{path, name, false, std::uint64_t(st.st_size), st.st_mtime, PermissionsOf(st)});
        } else {
            answer = ENOSYS;  // a pipe or a device is never read
            break;
        }
        added.push_back(path);
    }
    if (entries.empty() && answer != 0) return answer;  // nothing to keep: no archive
    if (ArchiveIsAnInput(archivePath, added)) return EINVAL;

    const int code = WriteArchive(archivePath, entries, [&](Poco::Zip::Compress& compress, FileId self) {
        for (const Entry& entry : entries) {
            if (entry.folder) {
                compress.addDirectory(EntryPath(entry.name), DateOf(entry.modified));
                continue;
            }
            // Never blocks on a pipe put in the file's place meanwhile; only regular files are read.
            QMFileDescriptor fd(::open(entry.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (fd.get() < 0) {
                if (errno == ENOENT) continue;  // removed while we zip
                return FailureErrno();
            }
            struct stat now;
            if (::fstat(fd.get(), &now) != 0) return FailureErrno();
            if (!S_ISREG(now.st_mode) || IdOf(now) == self) continue;
            QMFileStreamBuf reading(fd.get());
            std::istream in(&reading);
            AddStream(compress, in, DateOf(now.st_mtime), entry.name);
            if (reading.Error() != 0) return reading.Error();
        }
        return 0;
    });
    return code != 0 ? code : answer;
}

int ZipContainer(const std::vector<char>& bytes, const std::string& fileName, std::string archivePath) {
    // Only the name itself: a container's name never places the entry or the archive elsewhere.
    const std::string name = LastComponent(WithoutTrailingSlashes(fileName));
    if (name.empty() || name == "." || name == ".." || name == "/") return EINVAL;
    if (archivePath.empty()) archivePath = name + ".zip";
    return WriteArchive(archivePath, {Entry{"", name, false, bytes.size(), 0, kContainerPermissions}},
                        [&](Poco::Zip::Compress& compress, FileId) {
                            Poco::MemoryInputStream in(bytes.data(), bytes.size());
                            AddStream(compress, in, Poco::DateTime(), name);
                            return 0;
                        });
}

// Opens the output folder, making it and the folders above it when missing.
int OpenOutputFolder(const std::string& folder) {
    const std::string path = folder.empty() ? std::string(".") : folder;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENOENT) throw QMPlugin_Exception(FailureErrno());
    const std::string parent = fs::path(path).parent_path().string();
    if (!parent.empty() && parent != path) ::close(OpenOutputFolder(parent));
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) throw QMPlugin_Exception(FailureErrno());
    const int made = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (made < 0) throw QMPlugin_Exception(FailureErrno());
    return made;
}

// A path below the output folder as the caller gave the folder; an empty folder is the current one.
std::string Below(const std::string& folder, const std::string& relative) {
    if (folder.empty()) return relative;
    return folder.back() == '/' ? folder + relative : folder + "/" + relative;
}

std::shared_ptr<QMValueList<std::string>> UnzipArchive(std::istream& in, const std::string& outputFolder) {
    // Input that is no archive, or one cut short, has no directory; an archive without entries
    // has nothing to extract.  Neither makes the output folder.
    QMZipDirectory directory;
    if (!directory.Read(in) || directory.Entries().empty()) throw QMPlugin_Exception(QMError::kZipExtraction);
    const QMFileDescriptor folder(OpenOutputFolder(outputFolder));
    QMZipExtractor extractor(folder.get(), directory);
    Zip_Error handler;
    extractor.EError += Poco::delegate(&handler, &Zip_Error::OnError);
    try {
        Poco::Zip::ZipArchive archive(in, extractor);
    } catch (const Poco::Exception&) {
        throw QMPlugin_Exception(QMError::kZipExtraction);  // a damaged header
    } catch (const std::ios_base::failure&) {
        throw QMPlugin_Exception(QMError::kZipExtraction);
    }
    extractor.EError -= Poco::delegate(&handler, &Zip_Error::OnError);
    // An entry the directory lists that the walk through the archive never met would be lost.
    if (!extractor.MetEveryEntry()) throw QMPlugin_Exception(QMError::kZipExtraction);

    auto list = std::make_shared<QMValueList<std::string>>(std::string(), "\r", true, true);
    for (const auto& file : extractor.Files()) list->values.push_back(Below(outputFolder, file.second));
    return list;
}

std::shared_ptr<QMValueList<std::string>> UnzipFile(const std::string& archivePath, const std::string& outputFolder) {
    if (archivePath.empty()) throw QMPlugin_Exception(2);
    struct stat st;
    if (::stat(archivePath.c_str(), &st) != 0) throw QMPlugin_Exception(2);
    // Only a regular file is read: a pipe could hold the call forever.
    const QMFileDescriptor fd(::open(archivePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) throw QMPlugin_Exception(FailureErrno());
    if (::fstat(fd.get(), &st) != 0) throw QMPlugin_Exception(FailureErrno());
    if (!S_ISREG(st.st_mode)) throw QMPlugin_Exception(QMError::kZipExtraction);
    QMFileStreamBuf buffer(fd.get());
    std::istream in(&buffer);
    // Without a folder, the archive's own (with its "/", as the list shows it).
    std::string folder = outputFolder;
    if (folder.empty()) {
        folder = fs::path(archivePath).parent_path().string();
        if (!folder.empty() && folder.back() != '/') folder += '/';
    }
    return UnzipArchive(in, folder);
}

std::shared_ptr<QMValueList<std::string>> UnzipContainer(const std::vector<char>& bytes,
                                                         const std::string& outputFolder) {
    Poco::MemoryInputStream in(bytes.data(), bytes.size());
    return UnzipArchive(in, outputFolder);
}

}  // namespace

// The code for the caller: a zip that fails to start (an archive that cannot be created, a walk
// that cannot be read) answers its code like every other failure.
template <class Work>
int AnswerOf(Work work) {
    try {
        return work();
    } catch (const QMPlugin_Exception& e) {
        return e.Code() != 0 ? e.Code() : -1;
    }
}

fmx::errcode QM_Zip(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string archivePath = ParameterAsUTF8String(parameters, 1);
    int code;
    if (ParameterIsContainer(parameters, 0)) {
        const std::vector<char> bytes = ParameterAsBinaryData(parameters, 0);
        const std::string fileName = ParameterFileName(parameters, 0);
        code = AnswerOf([&] { return ZipContainer(bytes, fileName, archivePath); });
    } else {
        // Entries go in ordered by their lower-cased names; of two with one name the first stays.
        std::map<std::string, std::string> byName;
        bool duplicate = false;
        const auto list = ParameterAsValueList(parameters, 0, true, false);
        for (const std::string& given : list->values) {
            const std::string path = WithoutTrailingSlashes(given);
            duplicate |= !byName.emplace(LowerASCII(LastComponent(path)), path).second;
        }
        std::vector<std::string> paths;
        for (const auto& item : byName) paths.push_back(item.second);
        code = AnswerOf([&] { return ZipFiles(paths, archivePath); });
        if (code == 0 && duplicate) code = kDuplicateName;
    }
    SetResultNumber(result, code);
    return fmx::errcode(code);
}

fmx::errcode QM_Unzip(short funcId, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string outputFolder = ParameterAsUTF8String(parameters, 1);
    std::shared_ptr<QMValueList<std::string>> files;
    if (ParameterIsContainer(parameters, 0))
        files = UnzipContainer(ParameterAsBinaryData(parameters, 0), outputFolder);
    else
        files = UnzipFile(ParameterAsUTF8String(parameters, 0), outputFolder);
    if (funcId == FunctionId::QM_Unzip_Deprecated)
        SetResultNumber(result, 0);
    else
        SetResultValueList(files->values, result);
    return 0;
}
