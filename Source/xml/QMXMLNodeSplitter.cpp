#include "QMXMLNodeSplitter.h"

#include "QMAtomicWrite.h"
#include "QMFileHelpers.h"
#include "QMFileTextReader.h"
#include "QMFrame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

constexpr int kElement = 1;

void AppendToFile(const std::string& path, const std::string& content) {
    // Not waiting for a pipe that took the file's place since it was looked at, nor following a
    // link put there since the path was resolved.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) throw QMPlugin_Exception(FailureErrno());
    struct stat st;
    int code = ::fstat(fd, &st) != 0 ? FailureErrno() : !S_ISREG(st.st_mode) ? ENOSYS : 0;
    if (code == 0) {
        code = WriteAll(fd, content.data(), content.size());
        // A write that stopped part way (a full disk, a size limit) takes back what it added, so
        // the file never ends in part of an element.
        if (code != 0) static_cast<void>(::ftruncate(fd, st.st_size));
    }
    if (::close(fd) != 0 && code == 0) code = FailureErrno();
    if (code != 0) throw QMPlugin_Exception(code);
}

// Whether `path` is `folder` or lies below it; both resolved.
bool IsInside(const fs::path& folder, const fs::path& path) {
    auto part = path.begin();
    for (const fs::path& step : folder) {
        if (part == path.end() || *part != step) return false;
        ++part;
    }
    return true;
}

// The target with every link resolved, the last component's too when it is a link that names
// nothing yet (writing would create what it names).
fs::path ResolvedTarget(const std::string& target) {
    fs::path resolved = fs::weakly_canonical(fs::absolute(target));
    for (int hops = 0;; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(resolved))) return resolved;
        if (hops == 40) throw QMPlugin_Exception(ELOOP);
        const fs::path link = fs::read_symlink(resolved);
        resolved = fs::weakly_canonical(link.is_absolute() ? link : resolved.parent_path() / link);
    }
}

// `base` is the folder resolved, found at the first element that needs it.
void WriteFileNode(QMFileTextReader& reader, const std::string& folder, bool hasFolder, fs::path& base) {
    const std::string named =
        hasFolder ? SplitTargetPath(folder, reader.AttributeValue("name"), reader.AttributeValue("type")) : "";
    if (named.empty()) throw QMPlugin_Exception(EACCES);
    // A link inside the folder may lead out of it: the target must stay inside once resolved.
    const fs::path resolved = ResolvedTarget(named);
    if (base.empty()) base = fs::canonical(folder.empty() ? fs::current_path() : fs::path(folder));
    if (!IsInside(base, resolved)) {
        throw QMPlugin_Exception(EACCES);
    }
    const std::string target = resolved.string();
    const bool overwrite = reader.IsOverwrite();
    // The content first: a failure to read it leaves the file as it was.
    const std::string content = reader.IsXMLType() ? reader.ReadInnerXml() : reader.ReadString();
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    // A pipe or device named by the document would hold the host's thread until someone reads.
    if (exists && S_ISDIR(st.st_mode)) throw QMPlugin_Exception(EISDIR);
    if (exists && !S_ISREG(st.st_mode)) throw QMPlugin_Exception(ENOSYS);
    if (exists && !overwrite) {
        AppendToFile(target, content);
    } else {
        QMAtomicFile file(target, SpecialTarget::kRefuse);
        file.Write(content.data(), content.size());
        file.Commit();
    }
}

}  // namespace

std::string SplitTargetPath(const std::string& folder, const std::string& name, const std::string& type) {
    fs::path relative(name);
    if (name.empty() || relative.has_root_path()) return std::string();
    for (const fs::path& part : relative) {
        if (part == "..") return std::string();
    }
    std::string file = relative.filename().string();
    if (file != "." && file != "..") {
        const std::string::size_type dot = file.rfind('.');
        if (dot != std::string::npos) file.erase(dot);
    }
    if (!type.empty()) {
        if (type[0] != '.') file += '.';
        file += type;
    }
    relative.replace_filename(file);
    // The type may bring folders of its own.
    for (const fs::path& part : relative) {
        if (part == "..") return std::string();
    }
    return (fs::path(folder) / relative).string();
}

int SplitQMFileNodes(const std::string& path) {
    try {
        const auto reader = std::make_shared<QMFileTextReader>(path);
        // XML given as text has no folder of its own: none of its elements is written.
        const bool text = reader->Source() != path;
        const std::string folder = fs::path(path).parent_path().string();
        fs::path base;
        reader->Read();
        while (!reader->AtEnd()) {
            if (reader->WalkNodeType() == kElement && reader->IsFileNode()) {
                // One element's failure is recorded and the walk goes on; the last one wins.
                try {
                    WriteFileNode(*reader, folder, !text, base);
                } catch (const QMPlugin_Exception& e) {
                    g_last_error = e.Code();
                } catch (const QMXMLReaderInterface_Exception& e) {
                    g_last_error = fmx::errcode(e.Code());
                } catch (const fs::filesystem_error& e) {
                    g_last_error = fmx::errcode(e.code().value());
                }
            }
            reader->Read();
        }
        return 0;
    } catch (const QMXMLReaderInterface_Exception& e) {
        return e.Code();
    }
}
