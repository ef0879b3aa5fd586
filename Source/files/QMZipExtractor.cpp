#include "QMZipExtractor.h"

#include "QMAtomicWrite.h"
#include "QMFileDescriptor.h"
#include "QMFileHelpers.h"
#include "QMFrame.h"
#include "QMIconv.h"
#include "QMUTF8.h"

#include <Poco/Exception.h>
#include <Poco/Zip/ZipStream.h>

#include <zlib.h>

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

// Reads the raw Deflate stream at `in`'s position to its end and leaves `in` just after it; false
// when the stream is damaged or cut short.
bool SkipDeflateStream(std::istream& in) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return false;
    struct End {
        z_stream* stream;
        ~End() { inflateEnd(stream); }
    } end{&stream};
    std::vector<char> input(4096), output(16384);
    for (;;) {
        in.read(input.data(), std::streamsize(input.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) return false;
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = uInt(got);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = uInt(output.size());
            const int rc = inflate(&stream, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                in.clear();
                return bool(in.seekg(-std::streamoff(stream.avail_in), std::ios::cur));
            }
            if (rc == Z_BUF_ERROR) break;  // wants more input
            if (rc != Z_OK) return false;
        } while (stream.avail_in > 0 || stream.avail_out == 0);
    }
}

// Moves `in` past a folder entry's data.  Tools that compress every entry give a folder the two
// bytes of an empty Deflate stream: skipped by the size the header gives, or, when the sizes
// follow the data, by reading the stream to its end.  Stored data of unknown size is none.
bool SkipFolderData(std::istream& in, const Poco::Zip::ZipLocalFileHeader& header) {
    if (!header.searchCRCAndSizesAfterData()) {
        const std::uint64_t size = header.getCompressedSize();
        if (size == 0) return true;
        // ignore() with the largest count would read to the end
        if (size >= std::uint64_t(std::numeric_limits<std::streamsize>::max())) return false;
        in.ignore(std::streamsize(size));
        return std::uint64_t(in.gcount()) == size;
    }
    if (header.getCompressionMethod() != Poco::Zip::ZipCommon::CM_DEFLATE) return true;
    return SkipDeflateStream(in);
}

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

bool QMZipExtractor::EntryNameAsUTF8(const std::string& stored, bool flaggedUTF8, std::string& name) {
    name.clear();
    if (IsValidUTF8(stored)) {
        name = stored;
        return true;
    }
    if (flaggedUTF8) return false;
    // Every byte is a character of code page 437, so the conversion cannot fail.
    return QMIconv("UTF-8", "CP437").Convert(stored.data(), stored.size(), name) == 0;
}

bool QMZipExtractor::Refuse(const Poco::Zip::ZipLocalFileHeader& header, const std::string& why) {
    std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string> args(header, why);
    EError.notify(this, args);
    return false;
}

std::string QMZipExtractor::ExtractFile(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& header,
                                        const std::vector<std::string>& components, std::uint64_t size) {
    Poco::Zip::ZipInputStream data(zipStream, header, false);
    const QMFileDescriptor parent(OpenFolderChain(folder_, components, components.size() - 1));
    // Renaming replaces whatever entry stands at the name, a link itself rather than its target;
    // like unzip, extraction leaves syncing to the system.
    QMAtomicFile file(parent.get(), components.back());
    std::vector<char> buffer(1 << 16);  // host threads may have small stacks
    std::uint64_t written = 0;
    while (data) {
        data.read(buffer.data(), std::streamsize(buffer.size()));
        const std::streamsize n = data.gcount();
        if (n <= 0) break;
        // More than the directory says is refused before it can fill the disk.
        if (std::uint64_t(n) > size - written) return "Size mismatch ";
        file.Write(buffer.data(), std::size_t(n));
        written += std::uint64_t(n);
    }
    if (data.bad() || !zipStream.good()) return "Truncated entry ";
    if (!data.crcValid()) return "CRC mismatch ";
    if (written != size) return "Size mismatch ";
    file.Commit(QMSync::kLeftToTheSystem);
    return std::string();
}

bool QMZipExtractor::handleZipEntry(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& header) {
    const std::string& stored = header.getFileName();
    // What the directory does not list is none of the archive's, as for unzip: data left behind
    // by a tool that removed an entry, or data that only looks like an entry.  Passed over.
    const QMZipDirectoryEntry* listed = directory_.AtLocalHeader(std::uint64_t(header.getStartPos()));
    if (listed == nullptr) return false;
    // A local name that differs from the listed one would write what no listing shows.
    if (listed->name != stored) return Refuse(header, "Entry named apart from its listing " + stored);
    ++met_;
    std::string name;
    std::vector<std::string> components;
    if (!EntryNameAsUTF8(stored, listed->utf8, name) || !SplitEntryName(name, components))
        return Refuse(header, "Illegal entry name " + stored);
    // A name ending in "/" is a folder, whatever its header says of its size.  "./" names the
    // output folder itself: nothing to make.  A file cannot be the folder.
    const bool folder = name.back() == '/';
    if (components.empty() && !folder) return Refuse(header, "Illegal entry name " + name);
    if (header.isEncrypted() || !header.hasSupportedCompressionMethod())
        return Refuse(header, "Unsupported entry " + name);

    // Why the entry failed; raised once the unfinished file is gone.
    std::string failure;
    try {
        if (folder) {
            if (!SkipFolderData(zipStream, header)) {
                failure = "Truncated entry ";
            } else {
                const QMFileDescriptor made(OpenFolderChain(folder_, components, components.size()));
            }
        } else {
            failure = ExtractFile(zipStream, header, components, listed->uncompressedSize);
        }
    } catch (const QMPlugin_Exception& e) {
        failure = std::string("Cannot create (") + std::strerror(e.Code()) + ") ";
    } catch (const Poco::Exception& e) {
        failure = "Damaged entry (" + e.displayText() + ") ";
    } catch (const std::ios_base::failure&) {
        failure = "Damaged entry ";
    }
    if (!failure.empty()) return Refuse(header, failure + name);
    if (folder) return true;
    std::string relative;
    for (const std::string& component : components) relative += (relative.empty() ? "" : "/") + component;
    files_[name] = relative;
    return true;
}
