// fmx::BinaryData: typed streams, FNAM, SIZE and containers built from a file's bytes.
#include "HostTestSupport.h"

#include <gtest/gtest.h>

namespace {

using hosttest::MakeText;
using hosttest::Quad;
using hosttest::StreamBytes;
using hosttest::StreamTypes;
using hosttest::Utf8;

// Most significant byte first, as PNG stores its numbers: 258 becomes 00 00 01 02. The braces
// build the string from single chars, so zero bytes are kept.
std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// Least significant byte first, and only the low 16 bits: 258 becomes 02 01. Le32 relies on this
// cut when it passes its whole value for the lower half.
std::string Le16(uint32_t v) { return {char(v), char(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(v) + Le16(v >> 16); }

// Signature and IHDR chunk only. The chunk length 13 is two sizes of 4 bytes and 5 more bytes. The
// checksum is zero and no image data follows, so the size has to be readable from the header
// alone. The lengths given to std::string keep the embedded zero bytes.
std::string TinyPng(uint32_t width, uint32_t height) {
    return std::string("\x89PNG\r\n\x1A\n", 8) + Be32(13) + "IHDR" + Be32(width) + Be32(height) +
           std::string("\x08\x06\x00\x00\x00", 5) + Be32(0);
}

std::string TinyGif(uint32_t width, uint32_t height) { return "GIF89a" + Le16(width) + Le16(height) + "\x80\x00\x00"; }

// The sizes are signed in this format. The cast keeps the bit pattern, so a height of -4 is stored
// as FC FF FF FF. The pixel offset 54 is the 14-byte file header and the 40-byte info header.
std::string TinyBmp(int32_t width, int32_t height) {
    return "BM" + Le32(70) + Le32(0) + Le32(54) + Le32(40) + Le32(uint32_t(width)) + Le32(uint32_t(height)) +
           Le16(1) + Le16(24);
}

// SOI, an APP0 segment to skip, then a baseline start-of-frame.
std::string TinyJpeg(uint32_t width, uint32_t height) {
    // A segment length counts its own two bytes but not the marker: 00 10 is 16, so the APP0 piece
    // is 18 bytes long.
    std::string jpeg("\xFF\xD8", 2);
    jpeg += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    // The length 00 11 is 17: itself, one precision byte, four size bytes and the ten after them.
    // Height stands before width here, unlike in the other formats.
    jpeg += std::string("\xFF\xC0\x00\x11\x08", 5) + char(height >> 8) + char(height) + char(width >> 8) +
            char(width) + std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    return jpeg + std::string("\xFF\xD9", 2);
}

// The size is passed beside the pointer, so zero bytes in the content survive and an empty string
// gives a file of no bytes.
fmx::BinaryDataUniquePtr FromFile(const std::string& name, const std::string& bytes) {
    return fmx::BinaryDataUniquePtr(*MakeText(name), fmx::uint32(bytes.size()), bytes.data());
}

// The arguments of GetData are stream index, offset, amount and buffer. A request is met whole or
// not at all: 3 bytes from offset 2 of 4 are refused, not cut down to 2.
TEST(HostBinaryDataTest, GetDataPastAStreamsEndCopiesNothingAndAnswersNonZero) {
    fmx::BinaryDataUniquePtr binary;
    ASSERT_EQ(binary->Add(*Quad("FILE"), 4, "abcd"), 0);
    char buffer[8] = "#######";
    EXPECT_NE(binary->GetData(0, 2, 3, buffer), 0);
    EXPECT_EQ(std::string(buffer), "#######");
    // An offset beyond the end fails even for no bytes, while the end itself, offset 4, is still
    // valid below.
    EXPECT_NE(binary->GetData(0, 5, 0, buffer), 0);
    EXPECT_NE(binary->GetData(1, 0, 1, buffer), 0);  // no such stream
    EXPECT_NE(binary->GetData(-1, 0, 1, buffer), 0);
    EXPECT_EQ(binary->GetData(0, 4, 0, buffer), 0);
    EXPECT_EQ(binary->GetData(0, 1, 3, buffer), 0);
    EXPECT_EQ(std::string(buffer, 3), "bcd");
    // GetSize has no error code to answer with, so a missing stream is an exception.
    EXPECT_THROW(binary->GetSize(3), std::exception);
}

// An index is a position in the order of adding, and GetIndex answers the first match or -1.
TEST(HostBinaryDataTest, StreamsKeepTheirOrderAndDuplicatesAreAllowed) {
    fmx::BinaryDataUniquePtr binary;
    binary->Add(*Quad("JPEG"), 1, "1");
    binary->Add(*Quad("FILE"), 1, "2");
    binary->Add(*Quad("JPEG"), 1, "3");
    EXPECT_EQ(StreamTypes(*binary), (std::vector<std::string>{"JPEG", "FILE", "JPEG"}));
    EXPECT_EQ(binary->GetIndex(*Quad("JPEG")), 0);
    EXPECT_EQ(binary->GetIndex(*Quad("ZLIB")), -1);
    EXPECT_EQ(StreamBytes(*binary, 2), "3");

    EXPECT_TRUE(binary->Remove(*Quad("JPEG")));  // every stream of the type goes
    EXPECT_EQ(StreamTypes(*binary), (std::vector<std::string>{"FILE"}));
    EXPECT_FALSE(binary->Remove(*Quad("JPEG")));
    // The copy owns its streams: emptying the original leaves its one FILE stream in place.
    fmx::BinaryDataUniquePtr copy(*binary);
    binary->RemoveAll();
    EXPECT_EQ(binary->GetCount(), 0);
    EXPECT_EQ(copy->GetCount(), 1);
}

// The prefix is added when storing and not removed when reading, so a caller gets "file:" in front
// of the name. The accented name shows that the stream holds UTF-8.
TEST(HostBinaryDataTest, FnamStoresFilePrefixAndAnswersTheStoredText) {
    fmx::BinaryDataUniquePtr binary;
    fmx::TextUniquePtr name;
    EXPECT_NE(binary->GetFNAMData(*name), 0);  // none yet
    ASSERT_EQ(binary->AddFNAMData(*MakeText("r\xC3\xA9sum\xC3\xA9.pdf")), 0);
    EXPECT_EQ(StreamTypes(*binary), (std::vector<std::string>{"FNAM"}));
    EXPECT_EQ(StreamBytes(*binary, 0), "file:r\xC3\xA9sum\xC3\xA9.pdf");
    ASSERT_EQ(binary->GetFNAMData(*name), 0);
    EXPECT_EQ(Utf8(*name), "file:r\xC3\xA9sum\xC3\xA9.pdf");
}

// 640 is 0x0280 and 258 is 0x0102. The bytes within each number differ, so a swapped byte order or
// swapped sizes would show.
TEST(HostBinaryDataTest, SizeHoldsWidthThenHeightBigEndian) {
    fmx::BinaryDataUniquePtr binary;
    fmx::int16 width = 0, height = 0;
    EXPECT_NE(binary->GetSIZEData(width, height), 0);
    ASSERT_EQ(binary->AddSIZEData(640, 258), 0);
    EXPECT_EQ(StreamBytes(*binary, 0), std::string("\x02\x80\x01\x02", 4));
    ASSERT_EQ(binary->GetSIZEData(width, height), 0);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 258);
}

// The magic alone decides the type, so an image cut short keeps its type and merely gets no SIZE
// stream. Unknown and empty content becomes FILE.
TEST(HostBinaryDataTest, AContainerFromAFileIsTypedByItsMagicWithSizeForImages) {
    struct Case {
        std::string bytes, type;
        int width, height;  // -1: no SIZE stream
    };
    const Case cases[] = {
        {TinyPng(3, 2), "PNGf", 3, 2},
        {TinyGif(5, 7), "GIFf", 5, 7},
        {TinyBmp(9, -4), "BMPf", 9, 4},  // a negative height is a top-down bitmap
        {TinyJpeg(8, 6), "JPEG", 8, 6},
        {"%PDF-1.4\n%%EOF", "PDF ", -1, -1},
        {"hello", "FILE", -1, -1},
        {"", "FILE", -1, -1},
        {std::string("\x89PNG\r\n\x1A\n", 8), "PNGf", -1, -1},  // header cut short
        {std::string("\xFF\xD8\xFF\xE0\x00\x10", 6), "JPEG", -1, -1},
    };
    for (const Case& c : cases) {
        auto binary = FromFile("picture", c.bytes);
        // The order counts as well: name first, then the content, then the size.
        std::vector<std::string> expected{"FNAM", c.type};
        if (c.width >= 0) expected.push_back("SIZE");
        EXPECT_EQ(StreamTypes(*binary), expected) << c.type;
        EXPECT_EQ(StreamBytes(*binary, 0), "file:picture");
        EXPECT_EQ(StreamBytes(*binary, 1), c.bytes);
        if (c.width < 0) continue;
        fmx::int16 width = 0, height = 0;
        ASSERT_EQ(binary->GetSIZEData(width, height), 0);
        EXPECT_EQ(width, c.width) << c.type;
        EXPECT_EQ(height, c.height) << c.type;
    }
}

// The test host's own value has to carry the same three streams for a 1 by 1 image. The count is
// asserted first, because the lines after it index and dereference.
TEST(HostBinaryDataTest, TheTestHostBuildsFileContainersTheSameWay) {
    const auto value = qmhost::Value::ContainerFromFile("a.png", TinyPng(1, 1));
    EXPECT_EQ(value.type, fmx::kDTBinary);
    EXPECT_EQ(value.text, "a.png");
    ASSERT_EQ(value.streams.size(), 3u);
    EXPECT_EQ(value.streams[0].bytes, "file:a.png");
    ASSERT_NE(value.Find("PNGf"), nullptr);
    EXPECT_EQ(value.Find("SIZE")->bytes, std::string("\x00\x01\x00\x01", 4));
}

}  // namespace
