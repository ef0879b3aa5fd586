// Text and encoding conversion: the strict UTF-8 check, conversions between
// named encodings as libiconv performs them, whole-file reading, CR to LF.
#include "QMText.h"

#include "QMFileTestSupport.h"
#include "QMFrame.h"
#include "QMFrameTestSupport.h"
#include "QMThreadLocals.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <ios>

namespace {

using qmtest::Bytes;
using qmtest::PluginCode;
using qmtest::String;

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
        if (!hex.empty()) hex += ' ';
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string Convert(const std::string& bytes, const std::string& to, const std::string& from) {
    return String(ConvertTextEncoding(bytes.data(), bytes.size(), to, from));
}

class TextTest : public qmtest::FrameFixture {
   protected:
    qmtest::TempFolder folder_;
};

TEST(UTF8Test, ChecksStrictlyWithoutAllocating) {
    struct Case {
        std::string bytes;
        QMUTF8Status status;
    };
    const Case cases[] = {
        {"", QMUTF8Status::Valid},
        {"a\xC3\xA9", QMUTF8Status::Valid},
        {"\xF0\x9F\x98\x80 and \xF4\x8F\xBF\xBF", QMUTF8Status::Valid},  // U+1F600, U+10FFFF
        {"a\xFF" "b", QMUTF8Status::Invalid},
        {"\x80", QMUTF8Status::Invalid},                                  // a lone continuation byte
        {"\xC0\x80", QMUTF8Status::Invalid},                              // overlong forms
        {"\xE0\x80\x80", QMUTF8Status::Invalid},
        {"\xF0\x8F\xBF\xBF", QMUTF8Status::Invalid},
        {"\xED\xA0\x80", QMUTF8Status::Invalid},                          // a surrogate
        {"\xF4\x90\x80\x80", QMUTF8Status::Invalid},                      // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", QMUTF8Status::Invalid},                  // 5-byte form
        {"a\xC3", QMUTF8Status::Truncated},
        {"\xE2\x82", QMUTF8Status::Truncated},
        {"a\xF4\x90", QMUTF8Status::Invalid},  // already beyond U+10FFFF, not merely cut short
        {"0123456789abcdef\xC3(", QMUTF8Status::Invalid},  // after a run of whole ASCII words
        {std::string("a\0b", 3), QMUTF8Status::Valid},
        // Long texts, checked 32 bytes a step where the processor can: sequences across the
        // steps, faults in a later step and at the very end.
        {std::string(31, 'a') + "\xC3\xA9" + std::string(40, 'b'), QMUTF8Status::Valid},
        {std::string(62, 'a') + "\xE2\x82\xAC" + std::string(40, 'b'), QMUTF8Status::Valid},
        {std::string(61, 'a') + "\xF0\x9F\x98\x80" + std::string(40, 'b'), QMUTF8Status::Valid},
        {std::string(200, 'a') + "\xC3\xA9" + std::string(63, 'b') + "\xC3", QMUTF8Status::Truncated},
        {std::string(96, 'a') + "\xE2\x82", QMUTF8Status::Truncated},  // cut at the end of a whole step
        {std::string(63, 'a') + "\xED\xA0\x80" + std::string(40, 'b'), QMUTF8Status::Invalid},
        {std::string(63, 'a') + "\xF4\x90\x80\x80" + std::string(40, 'b'), QMUTF8Status::Invalid},
        {std::string(63, 'a') + "\xC0\xAF" + std::string(40, 'b'), QMUTF8Status::Invalid},
        {std::string(63, 'a') + "\xC3(" + std::string(40, 'b'), QMUTF8Status::Invalid},
        {std::string(64, 'a') + "\x80" + std::string(40, 'b'), QMUTF8Status::Invalid},
        {std::string(5000, 'a') + "\xFF" + std::string(5000, 'b'), QMUTF8Status::Invalid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckUTF8(c.bytes.data(), c.bytes.size()), c.status) << Hex(c.bytes);
        EXPECT_EQ(IsValidUTF8(c.bytes), c.status == QMUTF8Status::Valid) << Hex(c.bytes);
    }
}

TEST(EscapeInvalidUTF8Test, ShowsEveryByteThatBeginsNoCharacterAndKeepsTheRest) {
    struct Case {
        std::string bytes, expected;
    };
    const Case cases[] = {
        {"", ""},
        {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\x80", "\\x80"},
        {"a\xFF" "b", "a\\xffb"},
        {"\xC3(", "\\xc3("},                        // a lead without its continuation
        {"ok\xE2\x82", "ok\\xe2\\x82"},             // cut short at the end
        {"\xC0\xAF", "\\xc0\\xaf"},                 // overlong
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},        // a surrogate
        {"\xC3\xA9\x80\xC3\xA9", "\xC3\xA9\\x80\xC3\xA9"},
    };
    for (const Case& c : cases) {
        const std::string escaped = EscapeInvalidUTF8(c.bytes);
        EXPECT_EQ(escaped, c.expected) << Hex(c.bytes);
        EXPECT_TRUE(IsValidUTF8(escaped)) << Hex(c.bytes);
    }
}

TEST(ConvertTextEncodingTest, ConvertsAsLibiconvDoes) {
    struct Case {
        std::string bytes, to, from, expected;
    };
    const Case cases[] = {
        {"\xC3\xA9", "UTF-8", "ISO-8859-1", "\xC3\x83\xC2\xA9"},
        {"\xC3\xA9", "UTF-8", "UTF-8", "\xC3\xA9"},
        {"", "UTF-8", "ISO-8859-1", ""},
        // Without a byte-order mark UTF-16, UCS-2 and UTF-32 are big-endian; a mark is honoured.
        {std::string("\x00\x41", 2), "UTF-8", "UTF-16", "A"},
        {std::string("\x00\x41", 2), "UTF-8", "ucs-2", "A"},
        {std::string("\x00\x00\x00\x41", 4), "UTF-8", "UTF-32", "A"},
        {std::string("\xFF\xFE\x41\x00", 4), "UTF-8", "UTF-16", "A"},
        {std::string("\xFE\xFF\x00\x41", 4), "UTF-8", "UCS-2", "A"},
        {std::string("\xFF\xFE\x41\x00", 4), "UTF-8", "UCS-2", "A"},
        {std::string("\x00\x00\xFE\xFF\x00\x00\x00\x41", 8), "UTF-8", "UCS-4", "A"},
        {std::string("\xFF\xFE\x00\x00\x41\x00\x00\x00", 8), "UTF-8", "UCS-4", "A"},
        // Written, UTF-16 and UTF-32 start with a big-endian mark; UCS-2 is big-endian.
        {"A", "UTF-16", "UTF-8", std::string("\xFE\xFF\x00\x41", 4)},
        {"A", "UCS-2", "UTF-8", std::string("\x00\x41", 2)},
        {"A", "UCS-4", "UTF-8", std::string("\x00\x00\x00\x41", 4)},
        {"A", "UTF-32", "UTF-8", std::string("\x00\x00\xFE\xFF\x00\x00\x00\x41", 8)},
        {"", "UTF-16", "UTF-8", ""},
        // libiconv names glibc spells differently.
        {"\xDB", "UTF-8", "MACROMAN", "\xE2\x82\xAC"},
        {"\x80", "UTF-8", "MacCentralEurope", "\xC3\x84"},
        {"e\xCC\x81", "UTF-8-MAC", "UTF-8", "e\xCC\x81"},
        // Stateful encodings keep their closing bytes.
        {"a\xC3\xA9", "UTF-7", "UTF-8", "a+AOk-"},
        {"\xE3\x81\x82", "ISO-2022-JP", "UTF-8", "\x1B\x24\x42\x24\x22\x1B\x28\x42"},
        // Suffixes: skipped characters still make a success.
        {"a\xE2\x82\xAC" "b", "ISO-8859-1//IGNORE", "UTF-8", "ab"},
        {"a\xFF" "b", "UTF-8//IGNORE", "UTF-8", "ab"},
        {"a\xE2\x82\xAC" "b", "ISO-8859-1//TRANSLIT", "UTF-8", "aEURb"},
        // Input that is not UTF-8 falls back to UTF-16; input nothing reads gives nothing.
        {std::string("\xFF\xFE\x41\x00", 4), "UTF-8", "UTF-8", "A"},
        {std::string("\xDC\x00", 2), "UTF-8", "UTF-8", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(Convert(c.bytes, c.to, c.from)), Hex(c.expected)) << c.from << " -> " << c.to << ": " << Hex(c.bytes);
}

TEST(ConvertTextEncodingTest, SizesTheOutputForTheTarget) {
    const std::string text(100000, 'a');
    const std::string utf32 = Convert(text, "UTF-32", "UTF-8");
    ASSERT_EQ(utf32.size(), 4 + text.size() * 4);
    EXPECT_EQ(Convert(utf32, "UTF-8", "UTF-32"), text);
    const std::string wide = "\xF0\x9F\x98\x80";
    EXPECT_EQ(Hex(Convert(wide, "UTF-32BE", "UTF-8")), "00 01 F6 00");
}

TEST(ConvertTextEncodingTest, FailsWithTheErrnoOfTheFailure) {
    struct Case {
        std::string bytes, to, from;
        int code;
    };
    const Case cases[] = {
        {"abc", "UTF-8", "NO-SUCH-ENCODING", 22},
        {"", "NO-SUCH-ENCODING", "UTF-8", 22},
        {"\xFF", "UTF-8", "UTF-8", 22},  // not UTF-8, and an incomplete UTF-16 unit
        {"a\xC3", "UTF-16", "UTF-8", 22},
        // A character the target cannot represent is an error of its own: the bytes are not
        // read again as some other encoding.
        {"a\xE2\x82\xAC", "ISO-8859-1", "UTF-8", 84},
        {"\xA4", "ISO-8859-1", "ISO-8859-15", 84},
        {std::string("\x20\xAC", 2), "ASCII", "UTF-16", 84},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PluginCode([&] { Convert(c.bytes, c.to, c.from); }), c.code) << c.from << " -> " << c.to;
}

TEST(ConvertTextEncodingTest, ConvertToUTF8ReadsTheGivenEncoding) {
    EXPECT_EQ(ConvertToUTF8("caf\xE9", 4, "ISO-8859-1"), "caf\xC3\xA9");
    EXPECT_EQ(ConvertToUTF8("", 0, "UTF-8"), "");
}

TEST(EncodingNameTest, AcceptsWhatLibiconvAccepts) {
    for (const char* name : {"UTF-8", "utf-8", "ISO-8859-1", "MACROMAN", "MacCentralEurope", "MACICELAND",
                             "UTF-8-MAC", "UTF-16", "UCS-2", "UTF-32", "ISO-8859-1//TRANSLIT//IGNORE", ""})
        EXPECT_EQ(EncodingNameError(name), 0) << name;
    EXPECT_EQ(EncodingNameError("NO-SUCH-ENCODING"), 22);
}

TEST_F(TextTest, ReadsFilesInTheThreadsEncoding) {
    struct Case {
        std::string encoding, bytes, expected;
    };
    const Case cases[] = {
        {"UTF-8", "caf\xC3\xA9\r\n", "caf\xC3\xA9\r\n"},
        {"UTF-8", std::string("\xFF\xFE\x41\x00", 4), "A"},  // the UTF-16 candidate with its mark
        {"UTF-8", std::string("\xFE\xFF\x00\x41", 4), "A"},
        {"ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
        {"UTF-16", std::string("\x00h\x00i", 4), "hi"},
        // Nothing reads these bytes: the raw bytes up to the first 0 byte.
        {"UTF-8", std::string("\xDC\x00\x41", 3), "\xDC"},
        {"UTF-8", "", ""},
        // Files are read and checked in blocks of 256 KiB: a character across a block's end, and
        // a fault after the first block, which sends the file through the UTF-16 candidate.
        {"UTF-8", std::string((256 << 10) - 1, 'a') + "\xC3\xA9z", std::string((256 << 10) - 1, 'a') + "\xC3\xA9z"},
        {"UTF-8", std::string((256 << 10) + 1, 'a') + "\xFF",
         ConvertToUTF8((std::string((256 << 10) + 1, 'a') + "\xFF").data(), (256 << 10) + 2, "UTF-16")},
    };
    for (const Case& c : cases) {
        qmtest::WriteBytes(folder_ / "f", c.bytes);
        g_text_encoding = c.encoding;
        EXPECT_EQ(Hex(ReadFileAsUTF8(folder_ / "f")), Hex(c.expected)) << c.encoding << ": " << Hex(c.bytes);
        EXPECT_EQ(g_last_error, 0);
    }
}

TEST_F(TextTest, ReadFileAsUTF8RecordsAMissingFileAndCarriesOn) {
    EXPECT_EQ(ReadFileAsUTF8(folder_ / "missing"), "");
    EXPECT_EQ(g_last_error, 2);
    EXPECT_EQ(ReadFileAsUTF8(""), "");
    EXPECT_EQ(g_last_error, 2);
}

TEST_F(TextTest, ReadingWellKeepsTheFirstErrorOfTheCall) {
    qmtest::WriteBytes(folder_ / "f", "text");
    RecordError(7);
    EXPECT_EQ(ReadFileAsUTF8(folder_ / "f"), "text");
    EXPECT_EQ(g_last_error, 7);
    EXPECT_EQ(ReadFileAsUTF8(folder_ / "missing"), "");
    EXPECT_EQ(g_last_error, 7);
}

TEST_F(TextTest, ReadFileAsUTF8RaisesConversionAndFileSystemFailures) {
    qmtest::WriteBytes(folder_ / "ff", "\xFF");
    EXPECT_EQ(PluginCode([&] { ReadFileAsUTF8(folder_ / "ff"); }), 22);
    try {
        ReadFileAsUTF8(folder_.path());
        ADD_FAILURE() << "a folder was read";
    } catch (const boost::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code().value(), 38);  // not a regular file
    }
    if (::geteuid() != 0) {
        qmtest::WriteBytes(folder_ / "locked", "secret");
        ::chmod((folder_ / "locked").c_str(), 0);
        EXPECT_THROW(ReadFileAsUTF8(folder_ / "locked"), std::ios_base::failure);
    }
}

TEST_F(TextTest, ReadFileAsBytesReadsEveryByte) {
    const std::string bytes("a\0b\xFF\r\n", 6);
    qmtest::WriteBytes(folder_ / "f", bytes);
    EXPECT_EQ(String(ReadFileAsBytes(folder_ / "f")), bytes);
    qmtest::WriteBytes(folder_ / "empty", "");
    EXPECT_TRUE(ReadFileAsBytes(folder_ / "empty").empty());
    EXPECT_EQ(PluginCode([&] { ReadFileAsBytes(folder_ / "missing"); }), 2);
    EXPECT_THROW(ReadFileAsBytes(folder_.path()), boost::filesystem::filesystem_error);
}

TEST_F(TextTest, AShortReadIsAnErrorNotAPaddedText) {
    // sysfs reports a size of one page for files that hold a few bytes.
    const std::string file = "/sys/devices/system/cpu/online";
    struct stat info;
    if (::stat(file.c_str(), &info) != 0 || info.st_size <= 64) GTEST_SKIP() << "no sysfs file to read short";
    EXPECT_EQ(PluginCode([&] { ReadFileAsBytes(file); }), 5);
    EXPECT_EQ(PluginCode([&] { ReadFileAsUTF8(file); }), 5);
}

TEST(ConvertCRToLFTest, ChangesTheTextInPlaceAndAnswersIt) {
    std::string text = "a\r\nb\rc\n";
    EXPECT_EQ(ConvertCRToLF(text), "a\n\nb\nc\n");
    EXPECT_EQ(text, "a\n\nb\nc\n");
}

TEST(TextAsUTF8StringTest, EndsAtTheFirstZeroCharacter) {
    fmx::TextUniquePtr text;
    const fmx::unichar16 units[] = {'a', 0, 'b'};
    text->AssignUnicodeWithLength(units, 3);
    EXPECT_EQ(TextAsUTF8String(*text), "a");
    EXPECT_EQ(TextAsUTF8String(*qmtest::HostText("\xF0\x9F\x98\x80 caf\xC3\xA9")), "\xF0\x9F\x98\x80 caf\xC3\xA9");
}

}  // namespace
