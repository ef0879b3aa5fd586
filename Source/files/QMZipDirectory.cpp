#include "QMZipDirectory.h"

#include "QMUTF8.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {

const std::uint32_t kNotIn32Bits = 0xFFFFFFFFu;  // the value is in the Zip64 extra field
const std::size_t kEndRecordSize = 22;
const std::size_t kLongestComment = 0xFFFF;
const std::size_t kZip64LocatorSize = 20;
const std::size_t kZip64EndRecordSize = 56;

std::uint16_t U16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t U32(const unsigned char* p) { return std::uint32_t(U16(p)) | std::uint32_t(U16(p + 2)) << 16; }
std::uint64_t U64(const unsigned char* p) { return std::uint64_t(U32(p)) | std::uint64_t(U32(p + 4)) << 32; }

// "PK" and the two bytes that tell the kind of record.
bool HasSignature(const unsigned char* p, unsigned char third, unsigned char fourth) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

bool ReadAt(std::istream& in, std::uint64_t position, unsigned char* out, std::size_t n) {
    in.clear();
    if (!in.seekg(std::streamoff(position), std::ios::beg)) return false;
    in.read(reinterpret_cast<char*>(out), std::streamsize(n));
    return std::size_t(in.gcount()) == n;
}

// Where the directory lies: its start as the archive records it (counted from the archive's
// first byte), its size, and the position in the stream where it ends.
struct Location {
    std::uint64_t recordedStart;
    std::uint64_t size;
    std::uint64_t end;
};

// The Zip64 end record named by the locator before the end record at `end`, when there is one;
// false for a locator that names none.
bool FindZip64Record(std::istream& in, std::uint64_t end, Location& found) {
    unsigned char locator[kZip64LocatorSize];
    if (end < kZip64LocatorSize + kZip64EndRecordSize) return true;
    if (!ReadAt(in, end - kZip64LocatorSize, locator, sizeof locator) || !HasSignature(locator, 6, 7)) return true;
    // At its recorded offset, or, behind bytes before the archive, just before the locator.
    const std::uint64_t latest = end - kZip64LocatorSize - kZip64EndRecordSize;
    const std::uint64_t recorded = U64(locator + 8);
    for (const std::uint64_t candidate : {recorded, latest}) {
        unsigned char record[kZip64EndRecordSize];
        if (candidate > latest || !ReadAt(in, candidate, record, sizeof record) || !HasSignature(record, 6, 6))
            continue;
        found = Location{U64(record + 48), U64(record + 40), candidate};
        return true;
    }
    return false;
}

bool FindDirectory(std::istream& in, std::uint64_t streamSize, Location& found) {
    if (streamSize < kEndRecordSize) return false;
    const std::size_t tailSize = std::size_t(std::min<std::uint64_t>(streamSize, kEndRecordSize + kLongestComment));
    const std::uint64_t tailStart = streamSize - tailSize;
    std::vector<unsigned char> tail(tailSize);
    if (!ReadAt(in, tailStart, tail.data(), tail.size())) return false;
    // The last end record whose comment fits in what follows it: a comment may hold anything.
    for (std::size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
        const unsigned char* record = tail.data() + at;
        if (!HasSignature(record, 5, 6) || at + kEndRecordSize + U16(record + 20) > tailSize) continue;
        if (U16(record + 4) != 0 || U16(record + 6) != 0) return false;  // an archive spread over disks
        const std::uint64_t position = tailStart + at;
        found = Location{U32(record + 16), U32(record + 12), position};
        return FindZip64Record(in, position, found);
    }
    return false;
}

}  // namespace

std::size_t QMZipCentralRecord::VariableLength(const unsigned char* fixed) {
    return std::size_t(U16(fixed + 28)) + U16(fixed + 30) + U16(fixed + 32);
}

bool QMZipCentralRecord::Parse(const unsigned char* bytes, std::size_t available) {
    if (available < kFixedSize || !HasSignature(bytes, 1, 2)) return false;
    length = kFixedSize + VariableLength(bytes);
    if (length > available) return false;
    flags = U16(bytes + 8);
    compressedSize = U32(bytes + 20);
    uncompressedSize = U32(bytes + 24);
    localHeader = U32(bytes + 42);
    const std::size_t nameLength = U16(bytes + 28), extraLength = U16(bytes + 30);
    name.assign(reinterpret_cast<const char*>(bytes + kFixedSize), nameLength);
    // The Zip64 field holds, in this order, the values of those fields that say 0xFFFFFFFF.
    const unsigned char* extra = bytes + kFixedSize + nameLength;
    for (std::size_t at = 0; at + 4 <= extraLength;) {
        const std::size_t size = U16(extra + at + 2);
        if (at + 4 + size > extraLength) break;
        if (U16(extra + at) == 0x0001) {
            const unsigned char* value = extra + at + 4;
            std::size_t left = size;
            for (std::uint64_t* field : {&uncompressedSize, &compressedSize, &localHeader}) {
                if (*field != kNotIn32Bits) continue;
                if (left < 8) return false;
                *field = U64(value);
                value += 8;
                left -= 8;
            }
        }
        at += 4 + size;
    }
    return true;
}

bool QMZipDirectory::Read(std::istream& in) {
    entries_.clear();
    in.clear();
    if (!in.seekg(0, std::ios::end)) return false;
    const std::streamoff streamSize = in.tellg();
    Location location{};
    if (streamSize < 0 || !FindDirectory(in, std::uint64_t(streamSize), location)) return false;
    // The directory ends where its end record begins; anything before the archive moves every
    // offset by as much.
    if (location.size > location.end) return false;
    const std::uint64_t start = location.end - location.size;
    if (start < location.recordedStart) return false;
    const std::uint64_t shift = start - location.recordedStart;

    in.clear();
    if (!in.seekg(std::streamoff(start), std::ios::beg)) return false;
    std::vector<unsigned char> bytes;
    for (std::uint64_t walked = 0; walked < location.size;) {
        const std::uint64_t left = location.size - walked;
        bytes.resize(QMZipCentralRecord::kFixedSize);
        if (left < bytes.size()) return false;
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        if (std::size_t(in.gcount()) != bytes.size()) return false;
        const std::size_t rest = QMZipCentralRecord::VariableLength(bytes.data());
        if (bytes.size() + rest > left) return false;
        bytes.resize(bytes.size() + rest);
        in.read(reinterpret_cast<char*>(bytes.data() + QMZipCentralRecord::kFixedSize), std::streamsize(rest));
        if (std::size_t(in.gcount()) != rest) return false;
        QMZipCentralRecord record;
        if (!record.Parse(bytes.data(), bytes.size())) return false;
        walked += record.length;
        // Every local header lies before the directory, and one header is one entry.
        if (record.localHeader >= location.recordedStart) return false;
        const auto placed = entries_.emplace(
            record.localHeader + shift, QMZipDirectoryEntry{record.name, record.NameIsUTF8(), record.uncompressedSize});
        if (!placed.second && placed.first->second.name != record.name) return false;
    }
    in.clear();
    in.seekg(0, std::ios::beg);  // by offset: a memory stream cannot seek to a position
    return bool(in);
}

const QMZipDirectoryEntry* QMZipDirectory::AtLocalHeader(std::uint64_t position) const {
    const auto found = entries_.find(position);
    return found == entries_.end() ? nullptr : &found->second;
}

std::vector<QMLocalHeaderByte> MarkMadeOnUnix(
    std::string& bytes, const std::function<std::uint32_t(const std::string& name)>& permissions) {
    const std::uint8_t kUnix = 3;
    const std::uint32_t kMsDosFolder = 0x10;
    const std::size_t kCentralFlagsHigh = 9, kLocalFlagsHigh = 7;  // the second byte of the flags
    const std::uint8_t kUTF8FlagHigh = 0x08;
    std::vector<QMLocalHeaderByte> localChanges;
    QMZipCentralRecord record;
    for (std::size_t at = 0; record.Parse(reinterpret_cast<const unsigned char*>(bytes.data()) + at, bytes.size() - at);
         at += record.length) {
        const bool folder = !record.name.empty() && record.name.back() == '/';
        const std::uint32_t mode = (folder ? S_IFDIR : S_IFREG) | permissions(record.name);
        const std::uint32_t attributes = mode << 16 | (folder ? kMsDosFolder : 0);
        bytes[at + QMZipCentralRecord::kMadeByOffset + 1] = char(kUnix);
        for (int i = 0; i < 4; ++i)
            bytes[at + QMZipCentralRecord::kExternalAttributesOffset + std::size_t(i)] = char(attributes >> (8 * i));
        if (record.NameIsUTF8() && !IsValidUTF8(record.name)) {
            const auto high = std::uint8_t(std::uint8_t(bytes[at + kCentralFlagsHigh]) & ~kUTF8FlagHigh);
            bytes[at + kCentralFlagsHigh] = char(high);
            localChanges.push_back(QMLocalHeaderByte{record.localHeader + kLocalFlagsHigh, high});
        }
    }
    return localChanges;
}
