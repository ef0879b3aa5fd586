#include "QMZipExtractor.h"

#include "QMFileDescriptor.h"
#include "QMFileHelpers.h"
#include "QMFrame.h"

#include <Poco/Exception.h>
#include <Poco/Zip/ZipStream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <cstring>

namespace {

// Opens (making it when missing) the folder `name` inside `parent`, never through a link.
int OpenOrMakeFolder(int parent, const std::string& name) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) throw QMPlugin_Exception(FailureErrno());
        fd = ::openat(parent, name.c_str(), flags);
    }
    if (fd < 0) throw QMPlugin_Exception(FailureErrno());  // ELOOP or ENOTDIR: a link or a file stands there
    return fd;
}

// The folder of the first `count` components, opened below `root`.
int OpenFolderChain(int root, const std::vector<std::string>& components, std::size_t count) {
    QMFileDescriptor current(::dup(root));
    if (current.get() < 0) throw QMPlugin_Exception(FailureErrno());
    for (std::size_t i = 0; i < count; ++i) current.Reset(OpenOrMakeFolder(current.get(), components[i]));
    return current.Release();
}

std::string TemporaryName() { return ".qm-unzip" + RandomSuffix(); }

// A new file in `folder`, removed again unless it was renamed into place.
class NewFile {
   public:
    explicit NewFile(int folder) : folder_(folder) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_ = TemporaryName();
            fd_.Reset(::openat(folder, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (fd_.get() >= 0) return;
            if (errno != EEXIST) throw QMPlugin_Exception(FailureErrno());
        }
        throw QMPlugin_Exception(EEXIST);
    }
    ~NewFile() {
        fd_.Reset();
        if (!kept_) ::unlinkat(folder_, name_.c_str(), 0);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    void Write(const char* data, std::size_t size) {
        if (const int code = WriteAll(fd_.get(), data, size)) throw QMPlugin_Exception(code);
    }
    // Renaming replaces whatever entry stands at `target`, a link itself rather than its target.
    void Keep(const std::string& target) {
        if (const int code = fd_.Close()) throw QMPlugin_Exception(code);
        if (::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0) throw QMPlugin_Exception(FailureErrno());
        kept_ = true;
    }

   private:
    int folder_;
    std::string name_;
    QMFileDescriptor fd_;
    bool kept_ = false;
};

}  // namespace

bool QMZipExtractor::SplitEntryName(const std::string& name, std::vector<std::string>& components) {
    components.clear();
    if (name.empty() || name[0] == '/') return false;
    if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
    std::string::size_type begin = 0;
    while (begin <= name.size()) {
        std::string::size_type slash = name.find('/', begin);
        if (slash == std::string::npos) slash = name.size();
        const std::string part = name.substr(begin, slash - begin);
        if (part == "..") return false;
        if (!part.empty() && part != ".") components.push_back(part);
        begin = slash + 1;
    }
    return true;
}

bool QMZipExtractor::Refuse(const Poco::Zip::ZipLocalFileHeader& header, const std::string& why) {
    std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string> args(header, why);
    EError.notify(this, args);
    return false;
}

bool QMZipExtractor::handleZipEntry(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& header) {
    ++entries_;
    const std::string& name = header.getFileName();
    std::vector<std::string> components;
    if (!SplitEntryName(name, components)) return Refuse(header, "Illegal entry name " + name);
    // "./" names the output folder itself: nothing to make.  A file cannot be the folder.
    if (components.empty() && !header.isDirectory()) return Refuse(header, "Illegal entry name " + name);
    if (header.isEncrypted() || !header.hasSupportedCompressionMethod())
        return Refuse(header, "Unsupported entry " + name);

    // Why the entry failed; raised once the unfinished file is gone.
    std::string failure;
    try {
        Poco::Zip::ZipInputStream data(zipStream, header, false);
        if (header.isDirectory()) {
            const QMFileDescriptor made(OpenFolderChain(folder_, components, components.size()));
            data.ignore(std::numeric_limits<std::streamsize>::max());  // a folder's data is nothing
            return true;
        }
        const QMFileDescriptor folder(OpenFolderChain(folder_, components, components.size() - 1));
        NewFile file(folder.get());
        std::vector<char> buffer(1 << 16);  // host threads may have small stacks
        std::uint64_t written = 0;
        while (data) {
            data.read(buffer.data(), std::streamsize(buffer.size()));
            const std::streamsize n = data.gcount();
            if (n <= 0) break;
            file.Write(buffer.data(), std::size_t(n));
            written += std::uint64_t(n);
        }
        if (data.bad() || !zipStream.good())
            failure = "Truncated entry ";
        else if (!data.crcValid())
            failure = "CRC mismatch ";
        else if (!header.searchCRCAndSizesAfterData() && written != header.getUncompressedSize())
            failure = "Size mismatch ";
        else
            file.Keep(components.back());
    } catch (const QMPlugin_Exception& e) {
        failure = std::string("Cannot create (") + std::strerror(e.Code()) + ") ";
    } catch (const Poco::Exception& e) {
        failure = "Damaged entry (" + e.displayText() + ") ";
    } catch (const std::ios_base::failure&) {
        failure = "Damaged entry ";
    }
    if (!failure.empty()) return Refuse(header, failure + name);
    std::string relative;
    for (const std::string& component : components) relative += (relative.empty() ? "" : "/") + component;
    files_[name] = relative;
    return true;
}
