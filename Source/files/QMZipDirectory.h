// The central directory of a zip archive: the list of entries that `unzip -l`
// shows.  Extraction reads it first and writes only the entries it lists, each
// from the local header it names; the compressor's directory is rewritten
// record by record to say how its entries were made.
#ifndef QM_ZIP_DIRECTORY_H
#define QM_ZIP_DIRECTORY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <vector>

// One record of a central directory.
struct QMZipCentralRecord {
    static constexpr std::size_t kFixedSize = 46;
    static constexpr std::size_t kMadeByOffset = 4;               // 2 bytes: version, then host system
    static constexpr std::size_t kExternalAttributesOffset = 38;  // 4 bytes

    std::string name;  // as stored
    std::uint16_t flags = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeader = 0;  // offset from the start of the archive
    std::size_t length = 0;         // of the whole record

    // The lengths of name, extra field and comment that follow the fixed part at `fixed`.
    static std::size_t VariableLength(const unsigned char* fixed);
    // Reads the record at `bytes`; false unless a whole record is there.
    bool Parse(const unsigned char* bytes, std::size_t available);
    bool NameIsUTF8() const { return (flags & 0x0800) != 0; }
};

struct QMZipDirectoryEntry {
    std::string name;   // as stored
    bool utf8 = false;  // the name is flagged as UTF-8
    std::uint64_t uncompressedSize = 0;
};

class QMZipDirectory {
   public:
    // Reads the directory of the archive in `in`, a seekable stream, and leaves `in` at its start.
    // Bytes before the archive (a self-extractor's program) are allowed, offsets counted from
    // either.  False when no directory that holds together ends the stream.
    bool Read(std::istream& in);

    // The entry whose local header starts at `position` of the stream, or null.
    const QMZipDirectoryEntry* AtLocalHeader(std::uint64_t position) const;
    // Every entry by the position of its local header.
    const std::map<std::uint64_t, QMZipDirectoryEntry>& Entries() const { return entries_; }

   private:
    std::map<std::uint64_t, QMZipDirectoryEntry> entries_;
};

// A byte of a local header as it must become: its position in the archive and its new value.
struct QMLocalHeaderByte {
    std::uint64_t position;
    unsigned char value;
};

// Marks every record of the directory at the start of `bytes` (up to its end records) as made on
// Unix, with the permission bits `permissions` gives for the entry's name in its external
// attributes, folders also flagged as MS-DOS folders, as zip does.  Info-ZIP's unzip and zipinfo
// then take the names as they are, UTF-8, rather than as code page 437.  A name that is not valid
// UTF-8 (a file named in another code page) loses the UTF-8 flag, so that readers take its bytes
// as they are or as code page 437 rather than refuse the archive; answers the bytes of the local
// headers (the same flags) that must change with it.
std::vector<QMLocalHeaderByte> MarkMadeOnUnix(std::string& bytes,
                                              const std::function<std::uint32_t(const std::string& name)>& permissions);

#endif  // QM_ZIP_DIRECTORY_H
