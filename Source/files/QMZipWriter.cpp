#include "QMZipWriter.h"

#include "QMAtomicWrite.h"
#include "QMFileDescriptor.h"
#include "QMFileHelpers.h"
#include "QMFileRead.h"
#include "QMFileStreamBuf.h"
#include "QMFolderWalk.h"
#include "QMFrame.h"
#include "QMPath.h"
#include "QMZipDirectory.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/MemoryStream.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>
#include <Poco/Zip/Compress.h>
#include <Poco/Zip/ZipException.h>

#include <boost/filesystem/path.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <istream>
#include <map>
#include <sstream>
#include <ostream>

namespace fs = boost::filesystem;

namespace {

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
    std::vector<QMFileId> folders;
    for (const std::string& input : inputs) {
        struct stat st;
        if (::stat(input.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            folders.push_back(FileIdOf(st));
        else if (IsSameFile(input, archive))
            return true;
    }
    std::string parent = fs::path(archive).parent_path().string();
    std::string real = RealPath(parent.empty() ? "." : parent);
    // Every folder from the archive's own up to "/".
    while (!real.empty()) {
        struct stat st;
        if (::stat(real.c_str(), &st) == 0)
            for (const QMFileId& folder : folders)
                if (folder == FileIdOf(st)) return true;
        if (real == "/") break;
        real = ParentFolder(real);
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
    QMAtomicFile file(archivePath, QMSpecialTarget::kRefuse);
    QMFileStreamBuf buffer(file.Descriptor());
    std::ostream out(&buffer);
    struct stat self;
    if (::fstat(file.Descriptor(), &self) != 0) return FailureErrno();
    try {
        Poco::Zip::Compress compress(out, true, NeedsZip64(entries));
        const int code = fill(compress, FileIdOf(self));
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

}  // namespace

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
            answer = kNotARegularFile;  // a pipe or a device is never read
            break;
        }
        added.push_back(path);
    }
    if (entries.empty() && answer != 0) return answer;  // nothing to keep: no archive
    if (ArchiveIsAnInput(archivePath, added)) return EINVAL;

    const int code = WriteArchive(archivePath, entries, [&](Poco::Zip::Compress& compress, QMFileId self) {
        for (const Entry& entry : entries) {
            if (entry.folder) {
                compress.addDirectory(EntryPath(entry.name), DateOf(entry.modified));
                continue;
            }
            // Never blocks on a pipe put in the file's place meanwhile; only regular files are read.
            QMFileDescriptor fd;
            struct stat now;
            const int opened = OpenRegularFile(entry.path, fd, &now);
            if (opened == ENOENT || opened == kNotARegularFile) continue;  // removed or replaced while we zip
            if (opened != 0) return opened;
            if (FileIdOf(now) == self) continue;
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
                        [&](Poco::Zip::Compress& compress, QMFileId) {
                            Poco::MemoryInputStream in(bytes.data(), bytes.size());
                            AddStream(compress, in, Poco::DateTime(), name);
                            return 0;
                        });
}
