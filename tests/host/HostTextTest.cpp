// fmx::Text: UTF-16 storage, UTF-8 validation, byte output, search and case folding.
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using hosttest::MakeText;
using hosttest::Units;
using hosttest::Utf8;

// Checks that fmx::Text keeps UTF-16 units while taking in and giving out UTF-8, and that lengths
// and positions count units, not characters or bytes. A typical test fills a text, changes or
// searches it, then reads it back through Units for the stored form and Utf8 for the converted
// one, so a storage fault can be told from a conversion fault. Where the kind of an error matters,
// the test calls the FM_Text_ function directly with an error record, because the wrapper methods
// throw instead. Each test builds its own texts, so they can run in any order.
TEST(HostTextTest, EncodingsZeroAndOneAreBothUtf8AndSizesCountUtf16Units) {
    for (fmx::int32 encoding : {fmx::kEncodingNative, fmx::kEncodingUTF8}) {
        fmx::TextUniquePtr text;
        text->Assign("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", encoding);  // a é € 😀
        // One unit each for the first three characters and a surrogate pair for the last: 1 + 1 +
        // 1 + 2 = 5, from 10 bytes.
        EXPECT_EQ(text->GetSize(), 5u);
        EXPECT_EQ(Units(*text), u"a\u00E9\u20AC\U0001F600");
        EXPECT_EQ(Utf8(*text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    }
}

TEST(HostTextTest, InvalidUtf8IsErrorKindTwoAndLeavesTheTextAsItWas) {
    const char* const invalid[] = {
        "\xC3",              // cut short
        "\xC0\xAF",          // overlong
        "\xE0\x80\xAF",      // overlong
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xFF",
        "ok\x80",
    };
    for (const char* bytes : invalid) {
        fmx::TextUniquePtr text;
        text->Assign("before");
        FMX_ErrorRecord err{1, 0};
        FM_Text_Assign(text.get(), bytes, fmx::kEncodingUTF8, err);
        EXPECT_EQ(err.kind, fmx::kErrorUnknown) << bytes;
        // A failed assignment may not clear the text or store the good start of the input, such as
        // the "ok" before the stray 0x80.
        EXPECT_EQ(Utf8(*text), "before");
    }
    fmx::TextUniquePtr text;
    EXPECT_THROW(text->Assign("x", 2), std::exception);  // encodings other than 0 and 1
}

TEST(HostTextTest, GetBytesNeverWritesAPartialCharacterAndAddsAZeroWhenThereIsRoom) {
    // Positions and counts below are in units, buffer sizes in bytes: a is unit 0, € unit 1, b
    // unit 2 and 😀 units 3 and 4.
    auto text = MakeText("a\xE2\x82\xAC" "b\xF0\x9F\x98\x80");  // a € b 😀: 1 + 3 + 1 + 4 bytes
    struct Case {
        fmx::uint32 bufferSize, position, count;
        std::string bytes;
        bool terminated;
    };
    const Case cases[] = {
        {0, 0, fmx::kTextToEnd, "", false},
        {1, 0, fmx::kTextToEnd, "a", false},
        {3, 0, fmx::kTextToEnd, "a", true},  // € does not fit, so a 0 follows a
        {4, 0, fmx::kTextToEnd, "a\xE2\x82\xAC", false},
        {8, 0, fmx::kTextToEnd, "a\xE2\x82\xAC" "b", true},  // 😀 needs 4
        {9, 0, fmx::kTextToEnd, "a\xE2\x82\xAC" "b\xF0\x9F\x98\x80", false},
        {20, 1, 1, "\xE2\x82\xAC", true},
        {20, 3, 2, "\xF0\x9F\x98\x80", true},
        {20, 4, 1, "\xEF\xBF\xBD", true},  // half a pair reads as U+FFFD
        {20, 9, 1, "", true},
    };
    for (const Case& c : cases) {
        // The buffer is larger than the largest bufferSize, so buffer[n] stays in range, and the
        // '#' fill shows which bytes were left alone.
        std::vector<char> buffer(32, '#');
        const fmx::uint32 n = text->GetBytes(buffer.data(), c.bufferSize, c.position, c.count);
        EXPECT_EQ(std::string(buffer.data(), n), c.bytes) << c.bufferSize << " " << c.position;
        // With size 4, a and € fill the buffer exactly, so buffer[4] must still be '#': no zero
        // goes past the given size.
        EXPECT_EQ(buffer[n], c.terminated ? '\0' : '#') << c.bufferSize << " " << c.position;
    }
}

// Long ASCII runs are converted in blocks, and units are made in blocks of 16384; a character at
// any offset around either edge must come through whole, and a bad sequence there must still be
// refused.
TEST(HostTextTest, CharactersAtEveryOffsetOfALongAsciiRunConvertBothWays) {
    struct Character {
        std::string utf8;
        std::u16string units;
        // Members are initialized in order, so utf8 is already set here. The default suits entries
        // of one character; the mixed run below gives 2 for its final é.
        size_t lastBytes = utf8.size();  // the bytes of the last character
    };
    const Character characters[] = {
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        // Dense two-byte forms, which are made sixteen bytes at a time where the processor can.
        {"\xC3\xA9\xC3\xA9 \xC3\xBC\xD0\x96\xC2\x80\xDF\xBFx\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         u"\u00E9\u00E9 \u00FC\u0416\u0080\u07FFx\u00E9\u00E9\u00E9\u00E9\u00E9", 2},
    };
    const char* const invalid[] = {"\xC3", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80",
                                   "\xC0\xAF", "\xC1\xBF", "\xC3(", "\xC3\xA9\x80", "\xC3\xA9\xC3\xC3\xA9"};
    std::vector<size_t> offsets;
    for (size_t k = 0; k < 40; ++k) offsets.push_back(k);
    // Covers 16360 to 16399. The mixed run is 24 bytes long, so at 16360 it ends exactly at byte
    // 16384, and later offsets move it across the edge and past it.
    for (size_t k = 16384 - 24; k < 16384 + 16; ++k) offsets.push_back(k);
    for (const size_t k : offsets) {
        // The tail is 1 to 40 bytes long and never empty, so the length left after the character
        // varies too.
        const std::string before(k, 'a'), after(40 - k % 40, 'b');
        for (const Character& c : characters) {
            const std::string utf8 = before + c.utf8 + after;
            auto text = MakeText(utf8);
            EXPECT_EQ(Units(*text), std::u16string(k, u'a') + c.units + std::u16string(40 - k % 40, u'b')) << k;
            EXPECT_EQ(Utf8(*text), utf8) << k;
            // A null buffer asks for the number of bytes needed, without a terminating zero.
            EXPECT_EQ(text->GetBytes(nullptr, 0), utf8.size()) << k;
            std::vector<char> buffer(utf8.size() + 1, '#');
            // For € at k = 3 the cut is 5 bytes, and only the 3 bytes before it may come out. For
            // the mixed run the cut is k + 23 and the answer k + 22, since just its last é is
            // dropped.
            const auto cut = fmx::uint32(k + c.utf8.size() - 1);  // one byte short of the last character
            EXPECT_EQ(text->GetBytes(buffer.data(), cut), k + c.utf8.size() - c.lastBytes) << k;
        }
        for (const char* bad : invalid) {
            // A lone lead byte gets no tail, so that the input ends inside the character; "\xC3("
            // covers a lead byte followed by the wrong byte.
            const std::string utf8 = before + bad + (std::string(bad) == "\xC3" ? "" : after);
            FMX_ErrorRecord err{1, 0};
            fmx::TextUniquePtr text;
            FM_Text_AssignWithLength(text.get(), utf8.data(), fmx::uint32(utf8.size()), fmx::kEncodingUTF8, err);
            EXPECT_EQ(err.kind, fmx::kErrorUnknown) << k << " " << bad;
        }
    }
}

TEST(HostTextTest, AssignWideMakesSurrogatePairsAndUnicodeAssignsKeepUnits) {
    fmx::TextUniquePtr text;
    text->AssignWide(L"x\U0001F600y");
    EXPECT_EQ(Units(*text), u"x\U0001F600y");
    EXPECT_EQ(text->GetSize(), 4u);

    // The array has no zero at its end. AssignUnicodeWithLength reads exactly three units, and
    // AssignUnicode stops at the zero in the middle, so that zero must stay.
    const fmx::unichar16 units[] = {'a', 0, 'b'};
    text->AssignUnicodeWithLength(units, 3);
    EXPECT_EQ(Units(*text), std::u16string(u"a\0b", 3));
    text->AssignUnicode(units);
    EXPECT_EQ(Units(*text), u"a");
}

TEST(HostTextTest, SetAppendAndDeleteWorkOnClippedRanges) {
    auto source = MakeText("abcdef");
    fmx::TextUniquePtr text;
    text->SetText(*source, 2, 3);
    EXPECT_EQ(Utf8(*text), "cde");
    text->AppendText(*source, 4);
    EXPECT_EQ(Utf8(*text), "cdeef");
    // Source and target share their units here, so growing the target must not spoil what is still
    // to be copied.
    text->AppendText(*text, 0, 2);  // appending a text to itself
    EXPECT_EQ(Utf8(*text), "cdeefcd");
    text->DeleteText(1, 2);
    EXPECT_EQ(Utf8(*text), "cefcd");
    text->DeleteText(99);
    EXPECT_EQ(Utf8(*text), "cefcd");
    text->DeleteText(3);
    EXPECT_EQ(Utf8(*text), "cef");
    // A start past the end still replaces the old content, with nothing, whereas the same start
    // left DeleteText without effect.
    text->SetText(*source, 99, 2);
    EXPECT_EQ(Utf8(*text), "");
}

TEST(HostTextTest, FindAndFindIgnoringCaseAnswerThePositionOrNotFound) {
    struct Case {
        std::string text, wanted;
        fmx::uint32 from, exact, ignoringCase;
    };
    const fmx::uint32 none = fmx::kTextNotFound;
    const Case cases[] = {
        {"Hello World", "World", 0, 6, 6},
        {"Hello World", "world", 0, none, 6},
        {"abcabc", "abc", 1, 3, 3},
        {"abcabc", "abc", 4, none, none},
        {"abc", "abc", 7, none, none},
        {"\xC3\x84" "BC \xC3\xA9t\xC3\xA9", "\xC3\xA4" "b", 0, none, 0},  // ÄBC été / äb
        {"STRASSE \xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", 0, none, 8},   // ÉTÉ / été
        {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\xBF\xD1\x80", 0, none, 0},       // Cyrillic При / пр
        {"", "a", 0, none, none},
    };
    for (const Case& c : cases) {
        auto text = MakeText(c.text);
        auto wanted = MakeText(c.wanted);
        // The answer counts from the start of the text, not from `from`: "abc" in "abcabc"
        // searched from 1 is at 3.
        EXPECT_EQ(text->Find(*wanted, c.from), c.exact) << c.text << " / " << c.wanted;
        EXPECT_EQ(text->FindIgnoringCase(*wanted, c.from), c.ignoringCase) << c.text << " / " << c.wanted;
    }
}

TEST(HostTextTest, NullArgumentsAreErrorsNotCrashes) {
    EXPECT_EQ(hosttest::KindOf([](FMX_ErrorRecord& e) { FM_Text_Assign(nullptr, "x", 1, e); }), fmx::kErrorUnknown);
    fmx::TextUniquePtr text;
    EXPECT_EQ(hosttest::KindOf([&](FMX_ErrorRecord& e) { FM_Text_Assign(text.get(), nullptr, 1, e); }),
              fmx::kErrorUnknown);
    EXPECT_EQ(hosttest::KindOf([](FMX_ErrorRecord& e) { FM_Text_GetSize(nullptr, e); }), fmx::kErrorUnknown);
}

}  // namespace
