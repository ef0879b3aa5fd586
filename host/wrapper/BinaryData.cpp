// FM_BinaryData_*: containers as ordered lists of typed streams.
//
// Streams the host itself writes:
//   FNAM  "file:" + the file name, UTF-8.
//   SIZE  4 bytes: width, then height, each a 16-bit big-endian unsigned integer.
// A container made from a file's bytes (Constructor3) holds FNAM, one stream
// typed from the bytes' magic ("JPEG", "PNGf", "GIFf", "BMPf", "PDF " or
// "FILE") and, for the four image types when their header gives the
// dimensions, SIZE.
#include "HostEntry.h"

#include <algorithm>
#include <cstring>
#include <optional>

using namespace qmhost::host;

namespace qmhost {
namespace host {

// Keeps a container as an ordered list of typed byte streams, and lets plug-ins build, read and
// change it through C entry points. A type may occur more than once: lookups by type take the
// first match, and removing a stream shifts the indexes after it. Containers made from a file get
// their stream type and dimensions from the bytes, through KindOf and the size reader it picks.
// Some failures are thrown as HostFailure, others returned as kCodeFailed. StreamType itself needs
// at least four readable characters.
std::array<char, 4> StreamType(const char* fourChars) {
    return {{fourChars[0], fourChars[1], fourChars[2], fourChars[3]}};
}

// The array has no terminator, so the length is given; a trailing blank, as in "PDF ", is kept.
std::string StreamTypeText(const std::array<char, 4>& type) { return std::string(type.data(), 4); }

namespace {

const std::array<char, 4> kFnam = StreamType("FNAM");
const std::array<char, 4> kSize = StreamType("SIZE");
const char kFilePrefix[] = "file:";

// Wide enough for the 32-bit fields of PNG and BMP; SizeBytes does the narrowing.
struct Dimensions {
    uint32_t width, height;
};

// Callers check the bounds first, since indexing a string_view does not. The unsigned char cast
// keeps bytes from 0x80 up from being sign-extended over the higher bits.
uint32_t BigEndian(std::string_view b, size_t at, size_t bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(b[at + i]);
    return value;
}

uint32_t LittleEndian(std::string_view b, size_t at, size_t bytes) {
    uint32_t value = 0;
    // Starts at the last byte, the most significant one: 2C 01 gives 0x012C, or 300.
    for (size_t i = bytes; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(b[at + i]);
    return value;
}

// substr shortens itself at the end of the data, so input shorter than the magic compares unequal
// instead of being read past its end.
bool StartsWith(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

std::optional<Dimensions> PngSize(std::string_view b) {
    // Eight signature bytes and a four-byte chunk length put the chunk type at 12; width and
    // height then fill bytes 16 to 23, hence the minimum of 24.
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    return Dimensions{BigEndian(b, 16, 4), BigEndian(b, 20, 4)};
}

std::optional<Dimensions> GifSize(std::string_view b) {
    if (b.size() < 10) return std::nullopt;
    return Dimensions{LittleEndian(b, 6, 2), LittleEndian(b, 8, 2)};
}

std::optional<Dimensions> BmpSize(std::string_view b) {
    if (b.size() < 18) return std::nullopt;
    const uint32_t header = LittleEndian(b, 14, 4);
    // The 12-byte header stores 16-bit sizes, the later ones signed 32-bit sizes. If it is cut
    // short, the next line rejects it, as 12 is below 40.
    if (header == 12 && b.size() >= 22) return Dimensions{LittleEndian(b, 18, 2), LittleEndian(b, 20, 2)};
    if (header < 40 || b.size() < 26) return std::nullopt;
    const auto height = static_cast<int32_t>(LittleEndian(b, 22, 4));  // negative: rows stored top-down
    const auto width = static_cast<int32_t>(LittleEndian(b, 18, 4));
    // Negated in 64 bits because the lowest int32_t has no positive counterpart in 32. A height of
    // -480 becomes 480.
    return Dimensions{uint32_t(width < 0 ? -int64_t(width) : width), uint32_t(height < 0 ? -int64_t(height) : height)};
}

// Walks the marker segments after SOI up to the first start-of-frame.
std::optional<Dimensions> JpegSize(std::string_view b) {
    size_t i = 2;
    while (i + 1 < b.size()) {
        if (static_cast<unsigned char>(b[i]) != 0xFF) return std::nullopt;
        const unsigned char marker = static_cast<unsigned char>(b[i + 1]);
        if (marker == 0xFF) {  // fill byte
            // Moves one byte only, so the second FF can itself open the marker: in FF FF C0 the
            // marker is C0.
            ++i;
            continue;
        }
        i += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        // End of image or start of scan before any frame header means there is no size to find.
        // The last test makes sure both length bytes are there.
        if (marker == 0xD9 || marker == 0xDA || i + 2 > b.size()) return std::nullopt;
        const uint32_t length = BigEndian(b, i, 2);
        // C4, C8 and CC lie inside the range but do not start a frame.
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            // From the length field at i, the height is at i + 3 and the width at i + 5, so the
            // last byte needed is i + 6. Height comes first, the reverse of Dimensions.
            if (length < 7 || i + 7 > b.size()) return std::nullopt;
            return Dimensions{BigEndian(b, i + 5, 2), BigEndian(b, i + 3, 2)};
        }
        // The length counts its own two bytes, so a smaller one is malformed.
        if (length < 2) return std::nullopt;
        // In FF D8 FF E0 00 10, i is 4 at the length of 16, so the next marker is expected at 20.
        // A length running past the end just stops the loop.
        i += length;
    }
    return std::nullopt;
}

// A null size means that no dimensions are read for this type.
struct Kind {
    const char* type;
    std::optional<Dimensions> (*size)(std::string_view);
};

Kind KindOf(std::string_view b) {
    if (StartsWith(b, "\xFF\xD8\xFF")) return {"JPEG", JpegSize};
    if (StartsWith(b, "\x89PNG\r\n\x1A\n")) return {"PNGf", PngSize};
    if (StartsWith(b, "GIF87a") || StartsWith(b, "GIF89a")) return {"GIFf", GifSize};
    if (StartsWith(b, "BM")) return {"BMPf", BmpSize};
    if (StartsWith(b, "%PDF")) return {"PDF ", nullptr};
    // Whatever matches no magic ends up here, empty input included.
    return {"FILE", nullptr};
}

std::string SizeBytes(uint32_t width, uint32_t height) {
    // Clamped rather than cut to 16 bits: a width of 70000 is stored as 65535, not as 4464. A size
    // of 640 by 480 gives the bytes 02 80 01 E0.
    width = std::min<uint32_t>(width, 0xFFFF);
    height = std::min<uint32_t>(height, 0xFFFF);
    return std::string{char(width >> 8), char(width & 0xFF), char(height >> 8), char(height & 0xFF)};
}

void AddStream(HostBinaryData& binary, const std::array<char, 4>& type, std::string bytes) {
    binary.streams.push_back(HostStream{type, std::move(bytes)});
}

// Appends without looking for an earlier name; if there is one, lookups keep finding that.
void AddFnam(HostBinaryData& binary, std::u16string_view name) {
    AddStream(binary, kFnam, kFilePrefix + Utf16ToUtf8(name));
}

// The pointer refers into the stream list, so adding or removing streams can invalidate it.
const HostStream* FirstOfType(const HostBinaryData& binary, const std::array<char, 4>& type) {
    for (const HostStream& stream : binary.streams) {
        if (stream.type == type) return &stream;
    }
    return nullptr;
}

}  // namespace

// The order fixes the indexes: name 0, content 1, dimensions 2 if they could be read. The type
// comes from the bytes alone; the extension in the name plays no part.
HostBinaryData ContainerFromFile(std::u16string_view name, std::string_view bytes) {
    HostBinaryData binary;
    AddFnam(binary, name);
    const Kind kind = KindOf(bytes);
    AddStream(binary, StreamType(kind.type), std::string(bytes));
    if (kind.size) {
        if (auto size = kind.size(bytes)) AddStream(binary, kSize, SizeBytes(size->width, size->height));
    }
    return binary;
}

// Gives the stored text with its "file:" prefix still on, and leaves out untouched when there is
// no name stream.
bool FnamText(const HostBinaryData& binary, std::u16string& out) {
    const HostStream* fnam = FirstOfType(binary, kFnam);
    if (fnam == nullptr) return false;
    out = Utf8ToUtf16Lenient(fnam->bytes);
    return true;
}

std::u16string ContainerFileName(const HostBinaryData& binary) {
    std::u16string text;
    if (!FnamText(binary, text)) return std::u16string();
    // Stored references look like "file:name" or "image:name"; a bare name has no scheme.
    const size_t colon = text.find(u':');
    // A prefix is dropped only if no slash comes before its colon; a missing slash gives npos,
    // which is larger than any position. So "file:a.txt" becomes "a.txt", while "dir/a:b" stays
    // whole.
    if (colon != std::u16string::npos && text.find(u'/') > colon) text.erase(0, colon + 1);
    return text;
}

// Picks the first stream that is neither name nor dimensions, or null if there is none.
const HostStream* PreferredStream(const HostBinaryData& binary) {
    for (const HostStream& stream : binary.streams) {
        if (stream.type != kFnam && stream.type != kSize) return &stream;
    }
    return nullptr;
}

}  // namespace host
}  // namespace qmhost

namespace {

// For callers that have no error code to return, so a bad index is thrown. The reference holds
// only while the list is unchanged.
const HostStream& StreamAt(const HostBinaryData& binary, fmx::int32 index) {
    if (index < 0 || size_t(index) >= binary.streams.size()) throw HostFailure{"no stream at that index"};
    return binary.streams[size_t(index)];
}

}  // namespace

// The new object stays allocated until it is passed to FM_BinaryData_Delete; the same goes for the
// other two constructors.
FMX_API fmx::BinaryData* FM_BinaryData_Constructor1(FMX_ErrorRecord& err) {
    return HostEntry("FM_BinaryData_Constructor1", err, static_cast<fmx::BinaryData*>(nullptr),
                     [&] { return Handle(new HostBinaryData); });
}

FMX_API fmx::BinaryData* FM_BinaryData_Constructor2(const fmx::BinaryData* other, FMX_ErrorRecord& err) {
    return HostEntry("FM_BinaryData_Constructor2", err, static_cast<fmx::BinaryData*>(nullptr),
                     [&] { return Handle(new HostBinaryData(Need(Of(other)))); });
}

FMX_API fmx::BinaryData* FM_BinaryData_Constructor3(const fmx::Text* name, fmx::uint32 amount, const char* buffer,
                                                   FMX_ErrorRecord& err) {
    return HostEntry("FM_BinaryData_Constructor3", err, static_cast<fmx::BinaryData*>(nullptr), [&] {
        const HostText& fileName = Need(Of(name));
        // A null buffer is accepted with an amount of zero, which makes a "FILE" stream without
        // bytes.
        if (buffer == nullptr && amount > 0) throw HostFailure{"null bytes"};
        const std::string_view bytes = amount ? std::string_view(buffer, amount) : std::string_view();
        return Handle(new HostBinaryData(ContainerFromFile(UnitsOf(fileName), bytes)));
    });
}

FMX_API void FM_BinaryData_Delete(fmx::BinaryData* bd, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_BinaryData_Delete", err, [&] { delete Of(bd); });
}

FMX_API void FM_BinaryData_operatorAS(fmx::BinaryData* bd, const fmx::BinaryData* other, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_BinaryData_operatorAS", err, [&] {
        HostBinaryData& target = Need(Of(bd));
        target = Need(Of(other));
    });
}

FMX_API fmx::int32 FM_BinaryData_GetCount(const fmx::BinaryData* bd, FMX_ErrorRecord& err) {
    return HostEntry("FM_BinaryData_GetCount", err, fmx::int32(0),
                     [&] { return fmx::int32(Need(Of(bd)).streams.size()); });
}

// A type that is not there gives -1 without raising a failure, so callers can use this to test for
// presence.
FMX_API fmx::int32 FM_BinaryData_GetIndex(const fmx::BinaryData* bd, const fmx::QuadChar* type, FMX_ErrorRecord& err) {
    return HostEntry("FM_BinaryData_GetIndex", err, fmx::int32(-1), [&] {
        const HostBinaryData& binary = Need(Of(bd));
        const auto& wanted = Need(Of(type)).chars;
        for (size_t i = 0; i < binary.streams.size(); ++i) {
            if (binary.streams[i].type == wanted) return fmx::int32(i);
        }
        return fmx::int32(-1);
    });
}

FMX_API void FM_BinaryData_GetType(const fmx::BinaryData* bd, fmx::int32 index, fmx::QuadChar* out,
                                   FMX_ErrorRecord& err) {
    HostEntryVoid("FM_BinaryData_GetType", err, [&] {
        HostQuadChar& target = Need(Of(out));
        target.chars = StreamAt(Need(Of(bd)), index).type;
    });
}

FMX_API fmx::uint32 FM_BinaryData_GetSize(const fmx::BinaryData* bd, fmx::int32 index, FMX_ErrorRecord& err) {
    return HostEntry("FM_BinaryData_GetSize", err, fmx::uint32(0),
                     [&] { return fmx::uint32(StreamAt(Need(Of(bd)), index).bytes.size()); });
}

FMX_API fmx::errcode FM_BinaryData_GetData(const fmx::BinaryData* bd, fmx::int32 index, fmx::uint32 offset,
                                           fmx::uint32 amount, void* buffer, FMX_ErrorRecord& err) {
    return HostEntry("FM_BinaryData_GetData", err, kCodeFailed, [&] {
        const HostBinaryData& binary = Need(Of(bd));
        if (index < 0 || size_t(index) >= binary.streams.size()) return kCodeFailed;
        const std::string& bytes = binary.streams[size_t(index)].bytes;
        // Summed in 64 bits because an offset of 4294967295 plus 2 would wrap to 1 and pass. Reads
        // are all or nothing: 4 bytes from offset 8 of a 10-byte stream fail and copy nothing.
        if (uint64_t(offset) + amount > bytes.size()) return kCodeFailed;
        // Placed after the range check and before the null check: an empty read needs no buffer,
        // but its offset must still lie within the stream or at its end.
        if (amount == 0) return fmx::errcode(0);
        if (buffer == nullptr) return kCodeFailed;
        std::memcpy(buffer, bytes.data() + offset, amount);
        return fmx::errcode(0);
    });
}

FMX_API fmx::errcode FM_BinaryData_Add(fmx::BinaryData* bd, const fmx::QuadChar* type, fmx::uint32 amount,
                                       const void* buffer, FMX_ErrorRecord& err) {
    return HostEntry("FM_BinaryData_Add", err, kCodeFailed, [&] {
        HostBinaryData& binary = Need(Of(bd));
        const auto& chars = Need(Of(type)).chars;
        if (buffer == nullptr && amount > 0) return kCodeFailed;
        // The bytes are copied, so the caller may reuse its buffer afterwards. An existing stream
        // of the same type is kept, and the new one goes to the end.
        AddStream(binary, chars, amount ? std::string(static_cast<const char*>(buffer), amount) : std::string());
        return fmx::errcode(0);
    });
}

// Removes every stream of that type, so the type is gone afterwards; true when one was there.
FMX_API bool FM_BinaryData_Remove(fmx::BinaryData* bd, const fmx::QuadChar* type, FMX_ErrorRecord& err) {
    return HostEntry("FM_BinaryData_Remove", err, false, [&] {
        auto& streams = Need(Of(bd)).streams;
        const auto& chars = Need(Of(type)).chars;
        const size_t before = streams.size();
        // remove_if keeps the remaining streams in their order, which the index calls depend on.
        streams.erase(std::remove_if(streams.begin(), streams.end(),
                                     [&](const HostStream& s) { return s.type == chars; }),
                      streams.end());
        return streams.size() != before;
    });
}

FMX_API void FM_BinaryData_RemoveAll(fmx::BinaryData* bd, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_BinaryData_RemoveAll", err, [&] { Need(Of(bd)).streams.clear(); });
}

FMX_API fmx::errcode FM_BinaryData_AddFNAMData(fmx::BinaryData* bd, const fmx::Text* name, FMX_ErrorRecord& err) {
    return HostEntry("FM_BinaryData_AddFNAMData", err, kCodeFailed, [&] {
        HostBinaryData& binary = Need(Of(bd));
        AddFnam(binary, UnitsOf(Need(Of(name))));
        return fmx::errcode(0);
    });
}

FMX_API fmx::errcode FM_BinaryData_GetFNAMData(const fmx::BinaryData* bd, fmx::Text* out, FMX_ErrorRecord& err) {
    return HostEntry("FM_BinaryData_GetFNAMData", err, kCodeFailed, [&] {
        const HostBinaryData& binary = Need(Of(bd));
        HostText& target = Need(Of(out));
        std::u16string text;
        if (!FnamText(binary, text)) return kCodeFailed;
        // Reached only when a name was found, so a failed call leaves the caller's text as it was.
        // The prefix is included: a name added as "a.txt" comes back as "file:a.txt", unlike from
        // ContainerFileName.
        OwnUnits(target) = std::move(text);
        return fmx::errcode(0);
    });
}

FMX_API fmx::errcode FM_BinaryData_AddSIZEData(fmx::BinaryData* bd, fmx::int16 width, fmx::int16 height,
                                               FMX_ErrorRecord& err) {
    return HostEntry("FM_BinaryData_AddSIZEData", err, kCodeFailed, [&] {
        // The step through uint16_t keeps sizes above 32767: 40000 arrives as -25536 and is stored
        // as 40000. Widened directly, it would be clamped to 65535.
        AddStream(Need(Of(bd)), kSize, SizeBytes(uint16_t(width), uint16_t(height)));
        return fmx::errcode(0);
    });
}

FMX_API fmx::errcode FM_BinaryData_GetSIZEData(const fmx::BinaryData* bd, fmx::int16* width, fmx::int16* height,
                                               FMX_ErrorRecord& err) {
    return HostEntry("FM_BinaryData_GetSIZEData", err, kCodeFailed, [&] {
        const HostStream* size = FirstOfType(Need(Of(bd)), kSize);
        fmx::int16& w = Need(width);
        fmx::int16& h = Need(height);
        // Checked before either output is written, so width and height are set together or not at
        // all.
        if (size == nullptr || size->bytes.size() < 4) return kCodeFailed;
        // Sizes above 32767 come out negative, 40000 as -25536; callers have to read the result as
        // unsigned.
        w = fmx::int16(BigEndian(size->bytes, 0, 2));
        h = fmx::int16(BigEndian(size->bytes, 2, 2));
        return fmx::errcode(0);
    });
}
