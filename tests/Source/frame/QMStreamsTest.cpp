// Container streams: stream types and their families, the lookup by type with
// "MAIN" followed, and the choice of the stream that holds a container's data.
#include "QMStreams.h"

#include "QMFrameTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using qmtest::HostContainer;
using qmtest::HostType;
using qmtest::Stream;

// Gives each stream data made from its type, such as "data of JPEG", so cases about type order
// need no content of their own. A MAIN stream's data is read as a type name, so cases with MAIN
// spell out their streams by hand.
std::vector<Stream> Types(std::initializer_list<const char*> types) {
    std::vector<Stream> streams;
    for (const char* t : types) streams.push_back({t, std::string("data of ") + t});
    return streams;
}

// The expected numbers are zero-based positions in the container, and -1 means that no stream
// qualifies. A lone FORK gives -1 as metadata does. Among images the last one wins: JPEG at 2 and
// PNGf at 3 give 3.
TEST(StreamsTest, PreferredStreamIndexChoosesTheDataStream) {
    struct Case {
        std::vector<Stream> streams;
        int expected;
    };
    const Case cases[] = {
        {Types({"FNAM", "SIZE", "JPEG", "PNGf"}), 3},
        {Types({"FNAM", "JPEG", "SIZE", "JPEG"}), 3},  // the last JPEG
        {Types({"FNAM", "SIZE"}), -1},
        {Types({"FORK", "DPI_"}), -1},
        {{}, -1},
        {Types({"FNAM", "ZLIB", "FILE"}), 2},  // FILE before ZLIB
        {Types({"FNAM", "FORK", "ZLIB"}), 2},
        {Types({"JPEG", "snd ", "PNGf"}), 1},  // sound before images
        {Types({"JPEG", "FORK", "snd "}), 2},
        {Types({"SIZE", "XYZW", "JPEG"}), 1},  // unknown types count as data
        {{{"FNAM", "a.txt"}, {"FILE", "x"}, {"JPEG", "y"}, {"MAIN", "JPEG"}}, 2},  // MAIN wins
        {{{"FILE", "x"}, {"MAIN", "MAIN"}}, 0},  // MAIN naming MAIN is not followed again
    };
    for (const Case& c : cases) {
        std::string shape;
        // The brackets keep the blank in "snd " visible and show an empty container as an empty
        // text.
        for (const Stream& s : c.streams) shape += "[" + s.type + "]";
        EXPECT_EQ(PreferredStreamIndex(*HostContainer(c.streams)), c.expected) << shape;
    }
}

// The last argument says whether MAIN is followed. Here MAIN sits at 2 and holds "FILE", so
// following it gives 1, the place of FILE, and not following it gives 2.
TEST(StreamsTest, StreamTypeIndexFollowsMainOnce) {
    const auto container = HostContainer({{"FNAM", "a.txt"}, {"FILE", "x"}, {"MAIN", "FILE"}});
    EXPECT_EQ(StreamTypeIndex(*container, "MAIN", true), 1);
    EXPECT_EQ(StreamTypeIndex(*container, "MAIN", false), 2);
    EXPECT_EQ(StreamTypeIndex(*container, "FILE", true), 1);
    EXPECT_EQ(StreamTypeIndex(*container, "ZLIB", true), -1);
    // A type of the wrong length is simply not found, whereas QuadCharFromString throws for one.
    EXPECT_EQ(StreamTypeIndex(*container, "FIL", true), -1);
    EXPECT_EQ(StreamTypeIndex(*container, "FILES", false), -1);

    // A followed MAIN that names itself, a text of the wrong length or an absent type gives -1,
    // although MAIN itself is at 1. PreferredStreamIndex differs: with MAIN naming MAIN it still
    // falls back to FILE.
    for (const char* named : {"MAIN", "FI", "", "ZLIB"}) {
        const auto mainOnly = HostContainer({{"FILE", "x"}, {"MAIN", named}});
        EXPECT_EQ(StreamTypeIndex(*mainOnly, "MAIN", true), -1) << named;
    }
}

TEST(StreamsTest, FamiliesOfStreamTypes) {
    struct Case {
        const char* type;
        // The rows below fill these flags by position, so a flag inserted in the middle shifts the
        // meaning of every later column. Families overlap: JPEG is both jpeg and image, while "snd
        // " is known but in none of the others.
        bool file, zlib, jpeg, fork, image, data, metadata, known;
    };
    const Case cases[] = {
        {"FILE", 1, 0, 0, 0, 0, 1, 0, 1}, {"ZLIB", 0, 1, 0, 0, 0, 1, 0, 1}, {"MAIN", 0, 0, 0, 0, 0, 1, 0, 1},
        {"FORK", 0, 0, 0, 1, 0, 1, 0, 1}, {"JPEG", 0, 0, 1, 0, 1, 0, 0, 1}, {"PDF ", 0, 0, 0, 0, 1, 0, 0, 1},
        {"GIFf", 0, 0, 0, 0, 1, 0, 0, 1}, {"EPS ", 0, 0, 0, 0, 1, 0, 0, 1}, {"META", 0, 0, 0, 0, 1, 0, 0, 1},
        {"PNGf", 0, 0, 0, 0, 1, 0, 0, 1}, {"BMPf", 0, 0, 0, 0, 1, 0, 0, 1}, {"FNAM", 0, 0, 0, 0, 0, 0, 1, 1},
        {"SIZE", 0, 0, 0, 0, 0, 0, 1, 1}, {"DPI_", 0, 0, 0, 0, 0, 0, 1, 1}, {"snd ", 0, 0, 0, 0, 0, 0, 0, 1},
        {"file", 0, 0, 0, 0, 0, 0, 0, 0}, {"XYZW", 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto type = HostType(c.type);
        EXPECT_EQ(IsFileStream(*type), c.file) << c.type;
        EXPECT_EQ(IsZlibStream(*type), c.zlib) << c.type;
        EXPECT_EQ(IsJPEGStream(*type), c.jpeg) << c.type;
        EXPECT_EQ(IsForkStream(*type), c.fork) << c.type;
        EXPECT_EQ(IsImageStream(*type), c.image) << c.type;
        EXPECT_EQ(IsDataStream(*type), c.data) << c.type;
        EXPECT_EQ(IsMetadataStream(*type), c.metadata) << c.type;
        EXPECT_EQ(IsKnownStream(*type), c.known) << c.type;
    }
}

TEST(StreamsTest, QuadCharsFromAndToText) {
    EXPECT_TRUE(QuadCharEquals(*QuadCharFromString("FILE"), "FILE"));
    EXPECT_FALSE(QuadCharEquals(*QuadCharFromString("FILE"), "FORK"));
    for (const char* wrong : {"", "FIL", "FILES"}) {
        // A try block instead of EXPECT_THROW, because the message is compared too. ADD_FAILURE is
        // reached only when nothing was thrown.
        try {
            QuadCharFromString(wrong);
            ADD_FAILURE() << wrong;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "Type must be exactly 4 characters long");
        }
    }
    EXPECT_EQ(QuadCharToString(*HostType("snd ")), "snd ");
    // The explicit length 4 carries the zero byte into the type. In the text the zero is dropped
    // and the byte A9 becomes the UTF-8 pair C2 A9. The literal is split so that the b is not read
    // as another hex digit.
    EXPECT_EQ(QuadCharToString(*HostType(std::string("a\xA9\0b", 4))), "a\xC2\xA9" "b");
    EXPECT_TRUE(QuadCharEquals(*QuadCharCopy(*HostType("PDF ")), "PDF "));
    const auto container = HostContainer({{"FNAM", "a"}, {"GIFf", "g"}});
    EXPECT_EQ(QuadCharToString(*StreamTypeAt(*container, 1)), "GIFf");
}

TEST(StreamsTest, StreamDataCopiesTheWholeStream) {
    const std::string big(300000, 'z');
    // The three streams cover a zero byte inside the data, no data at all and a long run. The
    // first needs its length 3, since a plain C string would end after the a.
    const auto container = HostContainer({{"FILE", std::string("a\0b", 3)}, {"ZLIB", ""}, {"JPEG", big}});
    EXPECT_EQ(qmtest::String(StreamData(*container, 0)), std::string("a\0b", 3));
    EXPECT_TRUE(StreamData(*container, 1).empty());
    EXPECT_EQ(qmtest::String(StreamData(*container, 2)), big);

    fmx::DataUniquePtr value;
    // The same container read through a data value must give the same bytes at the same index.
    value->SetBinaryData(*container);
    EXPECT_EQ(qmtest::String(DataStreamData(*value, 0)), std::string("a\0b", 3));
}

// Only the stream types decide: the ZLIB data here is the plain text "data of ZLIB", and a FILE
// stream beside it changes nothing.
TEST(StreamsTest, ACompressedContainerHoldsAZlibStream) {
    EXPECT_TRUE(IsCompressedContainer(*HostContainer(Types({"FNAM", "ZLIB"}))));
    EXPECT_TRUE(IsCompressedContainer(*HostContainer(Types({"FILE", "ZLIB"}))));
    EXPECT_FALSE(IsCompressedContainer(*HostContainer(Types({"FNAM", "FILE"}))));
}

}  // namespace
