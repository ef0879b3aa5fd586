#include "QMUTF16Strip.h"

#include "QMErrorCodes.h"
#include "QMFileHelpers.h"
#include "QMFileRead.h"
#include "QMFrame.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

const std::size_t kBlockSize = 1 << 20;  // even, so that blocks hold whole units

bool AllowedInXML(std::uint16_t unit) { return unit == 0x09 || unit == 0x0A || unit == 0x0D || unit >= 0x20; }

std::uint16_t UnitAt(const char* p, bool littleEndian) {
    const unsigned a = static_cast<unsigned char>(p[0]), b = static_cast<unsigned char>(p[1]);
    return std::uint16_t(littleEndian ? (a | b << 8) : (a << 8 | b));
}

class InputFile {
   public:
    explicit InputFile(const std::string& path) {
        if (const int code = OpenRegularFile(path, fd_)) throw QMPlugin_Exception(code);
    }

    void Rewind() {
        if (::lseek(fd_.get(), 0, SEEK_SET) != 0) throw QMPlugin_Exception(FailureErrno());
    }
    // Fills `buffer` unless the file ends first; answers the bytes read.
    std::size_t ReadBlock(std::vector<char>& buffer) {
        std::size_t got = 0;
        while (got < buffer.size()) {
            const ssize_t n = ::read(fd_.get(), buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw QMPlugin_Exception(FailureErrno());
            if (n == 0) break;
            got += std::size_t(n);
        }
        return got;
    }

   private:
    QMFileDescriptor fd_;
};

// The first pass writes nothing: most files need no change.
bool NeedsStripping(InputFile& input, std::vector<char>& buffer, bool& littleEndian) {
    bool first = true;
    for (;;) {
        const std::size_t got = input.ReadBlock(buffer);
        if (first)
            littleEndian = got >= 2 && static_cast<unsigned char>(buffer[0]) == 0xFF &&
                           static_cast<unsigned char>(buffer[1]) == 0xFE;
        first = false;
        for (std::size_t i = 0; i + 1 < got; i += 2)
            if (!AllowedInXML(UnitAt(&buffer[i], littleEndian))) return true;
        if (got < buffer.size()) return false;
    }
}

// Copies every allowed unit as read (a lone last byte too); answers the bytes removed.
std::uint64_t CopyAllowedUnits(InputFile& input, std::vector<char>& buffer, bool littleEndian,
                               QMFileReplacement& output, std::uint64_t& written) {
    input.Rewind();
    std::uint64_t removed = 0;
    for (;;) {
        const std::size_t got = input.ReadBlock(buffer);
        std::size_t kept = 0;
        std::size_t i = 0;
        for (; i + 1 < got; i += 2) {
            if (AllowedInXML(UnitAt(&buffer[i], littleEndian))) {
                buffer[kept++] = buffer[i];
                buffer[kept++] = buffer[i + 1];
            } else {
                removed += 2;
            }
        }
        if (i < got) buffer[kept++] = buffer[i];
        output.Write(buffer.data(), kept);
        written += kept;
        if (got < buffer.size()) return removed;
    }
}

}  // namespace

int StripInvalidXMLUnits(const std::string& path, const std::string& resultPath, std::uint64_t& removed) {
    const std::uintmax_t size = RegularFileSize(path);
    InputFile input(path);
    std::vector<char> buffer(kBlockSize);
    bool littleEndian = false;
    if (!NeedsStripping(input, buffer, littleEndian)) {
        // Nothing is written: the input and any file at the result path stay as they are.
        removed = 0;
        return 0;
    }

    // The result path may name the input itself by another path; the replacement is safe either way.
    // Written in place, the input is replaced like a removed file; a separate result file must be
    // one the process may write.
    const bool inPlace = IsSameFile(path, resultPath);
    if (!inPlace) {
        if (const int code = WriteAccessError(resultPath)) throw QMPlugin_Exception(code);
    }
    QMFileReplacement output(inPlace ? path : resultPath);
    std::uint64_t written = 0;
    removed = CopyAllowedUnits(input, buffer, littleEndian, output, written);
    // The file changed under us: the output is dropped.
    if (written + removed != size) return QMError::kFileChangedMeanwhile;
    output.Commit();
    return 0;
}
