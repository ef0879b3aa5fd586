/*
 * Identifies container streams by their four type bytes, picks the one that holds the data and
 * copies out its bytes. Type tests go through TypeBytes and compare plain strings; lookups by name
 * go through QuadCharFromString to the host's index. The usual path is PreferredStreamIndex or
 * StreamTypeIndex for an index, then StreamBytes for the content. An index of -1 means no stream,
 * so callers test for it before reading.
 */
#include "QMStreams.h"

#include "QMFrame.h"

#include <array>
#include <stdexcept>

namespace {

// The four bytes of a stream type, read once so that a family test costs no further host calls.
std::string TypeBytes(const fmx::QuadChar& type) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[std::size_t(i)] = char(type[i]);
    return bytes;
}

// Each entry of `types` must have four bytes, padded with spaces where needed ("EPS "), because
// exactly four are compared.
bool IsOneOf(const std::string& bytes, std::initializer_list<const char*> types) {
    for (const char* t : types)
        if (bytes.compare(0, 4, t, 4) == 0) return true;
    return false;
}

bool IsImageType(const std::string& b) { return IsOneOf(b, {"JPEG", "GIFf", "EPS ", "META", "PNGf", "BMPf", "PDF "}); }
bool IsDataType(const std::string& b) { return IsOneOf(b, {"MAIN", "FILE", "ZLIB", "FORK"}); }
bool IsMetadataType(const std::string& b) { return IsOneOf(b, {"DPI_", "FNAM", "SIZE"}); }

int IndexOf(const fmx::BinaryData& data, const std::string& type) {
    return data.GetIndex(*QuadCharFromString(type));
}

}  // namespace

fmx::QuadCharUniquePtr QuadCharFromString(const std::string& type) {
    if (type.size() != 4) throw std::out_of_range("Type must be exactly 4 characters long");
    return fmx::QuadCharUniquePtr(type[0], type[1], type[2], type[3]);
}

fmx::QuadCharUniquePtr StreamTypeAt(const fmx::BinaryData& data, int index) {
    fmx::QuadCharUniquePtr type;
    data.GetType(index, *type);
    return type;
}

fmx::QuadCharUniquePtr QuadCharCopy(const fmx::QuadChar& type) { return fmx::QuadCharUniquePtr(type); }

std::string QuadCharToString(const fmx::QuadChar& type) {
    // Each byte is the character of the same number; a 0 byte adds nothing.
    std::string text;
    for (const char c : TypeBytes(type)) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == 0) continue;
        if (byte < 0x80) {
            text += char(byte);
        } else {
            // Bytes from 0x80 up take two UTF-8 bytes: 0xE9 gives 0xC3 and 0xA9.
            text += char(0xC0 | (byte >> 6));
            text += char(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// Only the first four bytes of `text` count, and a shorter one is filled with 0 bytes, so unlike
// QuadCharFromString this accepts any length without throwing.
bool QuadCharEquals(const fmx::QuadChar& type, const std::string& text) {
    std::string code = text.substr(0, 4);
    code.resize(4, '\0');
    return TypeBytes(type) == code;
}

bool IsFileStream(const fmx::QuadChar& type) { return QuadCharEquals(type, "FILE"); }
bool IsZlibStream(const fmx::QuadChar& type) { return QuadCharEquals(type, "ZLIB"); }
bool IsJPEGStream(const fmx::QuadChar& type) { return QuadCharEquals(type, "JPEG"); }
bool IsForkStream(const fmx::QuadChar& type) { return QuadCharEquals(type, "FORK"); }
bool IsImageStream(const fmx::QuadChar& type) { return IsImageType(TypeBytes(type)); }
bool IsDataStream(const fmx::QuadChar& type) { return IsDataType(TypeBytes(type)); }
bool IsMetadataStream(const fmx::QuadChar& type) { return IsMetadataType(TypeBytes(type)); }

bool IsKnownStream(const fmx::QuadChar& type) {
    const std::string b = TypeBytes(type);
    // "snd " belongs to none of the three families and is therefore tested on its own.
    return IsMetadataType(b) || IsImageType(b) || IsDataType(b) || b == "snd ";
}

int StreamTypeIndex(const fmx::BinaryData& data, const std::string& type, bool followMain) {
    // Answers "none" here because QuadCharFromString would throw on such a length; this also
    // covers a name read from "MAIN" that is cut short by a 0 byte.
    if (type.size() != 4) return -1;
    const int index = IndexOf(data, type);
    if (index < 0 || !followMain || type != "MAIN") return index;

    // "MAIN" names the main stream's type in its first four bytes.
    std::array<char, 5> named{};
    data.GetData(index, 0, 4, named.data());
    const std::string target(named.data());
    if (target == "MAIN") return -1;  // followed once only
    return StreamTypeIndex(data, target, true);
}

int PreferredStreamIndex(const fmx::BinaryData& data) {
    // The order is the priority. A "MAIN" that names an absent stream yields -1, and the search
    // moves on to "FILE".
    for (const char* type : {"MAIN", "FILE", "ZLIB", "snd "}) {
        const int index = StreamTypeIndex(data, type, true);
        if (index >= 0) return index;
    }
    // Otherwise the first stream that is neither metadata, a fork nor a JPEG preview; failing
    // that, the last JPEG.
    int lastJPEG = -1;
    const int count = data.GetCount();
    // With FNAM, SIZE, JPEG, PNGf the first two are skipped, the JPEG is remembered as 2 and PNGf
    // answers 3; without PNGf the answer is 2. An empty container gives -1.
    for (int i = 0; i < count; ++i) {
        const std::string type = TypeBytes(*StreamTypeAt(data, i));
        if (IsMetadataType(type) || type == "FORK") continue;
        if (type != "JPEG") return i;
        lastJPEG = i;
    }
    return lastJPEG;
}

template <class Byte>
std::vector<Byte> StreamBytes(const fmx::BinaryData& data, int index) {
    // The size is asked first so that the host writes straight into the vector. An empty stream
    // gives an empty vector without a read; a failed read throws the host's code.
    std::vector<Byte> bytes(data.GetSize(index));
    if (!bytes.empty()) {
        const fmx::errcode rc = data.GetData(index, 0, fmx::uint32(bytes.size()), bytes.data());
        if (rc != 0) throw QMPlugin_Exception(rc);
    }
    return bytes;
}
// The template's body is visible only here, so a further byte type needs its own instantiation
// line or its callers will not link.
template std::vector<char> StreamBytes<char>(const fmx::BinaryData&, int);
template std::vector<unsigned char> StreamBytes<unsigned char>(const fmx::BinaryData&, int);

std::vector<char> StreamData(const fmx::BinaryData& data, int index) { return StreamBytes<char>(data, index); }

std::vector<char> DataStreamData(const fmx::Data& value, int index) {
    return StreamData(value.GetBinaryData(), index);
}

// "MAIN" is not followed: a "ZLIB" stream anywhere in the container is enough, even if another
// stream is the preferred one.
bool IsCompressedContainer(const fmx::BinaryData& data) { return StreamTypeIndex(data, "ZLIB", false) != -1; }
