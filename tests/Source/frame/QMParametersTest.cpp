// Parameter readers: defaults for missing parameters, each host type, containers
// and their streams, paths, lists, PDFs, times and the header map.
#include "QMParameters.h"

#include "QMFileTestSupport.h"
#include "QMFrame.h"
#include "QMFrameTestSupport.h"
#include "QMThreadLocals.h"
#include "QMTime.h"
#include "QMGzip.h"

#include <qmhost/TestHost.h>

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using qmtest::Bytes;
using qmtest::Parameters;
using qmtest::Stream;
using qmtest::String;

// Builds the packed contents that the container tests put into ZLIB streams.
std::string Gzip(const std::string& bytes) { return String(GzipCompress(Bytes(bytes))); }

class ParametersTest : public qmtest::FrameFixture {};

TEST_F(ParametersTest, MissingParametersGiveTheReadersDefaults) {
    Parameters two;
    two.Text("a").Number(1);
    const fmx::DataVect& p = *two;
    // With two parameters, 2 is the first missing position. The largest uint32 guards the range
    // check against overflow: position + 1 would wrap to 0 and look present.
    for (const fmx::uint32 position : {2u, 5u, 0xFFFFFFFFu}) {
        EXPECT_TRUE(ParameterAsBoolean(p, position, true));
        EXPECT_FALSE(ParameterAsBoolean(p, position, false));
        EXPECT_EQ(ParameterAsLong(p, position, 7), 7);
        // The default is counted from 1 like a real value and is lowered too, so 7 gives 6 and 0
        // gives -1.
        EXPECT_EQ(ParameterAsIndex(p, position, 7), 6);
        EXPECT_EQ(ParameterAsIndex(p, position, 0), -1);
        EXPECT_EQ(ParameterAsDouble(p, position, 1.5), 1.5);
        EXPECT_EQ(ParameterAsDouble(p, position), 0);
        EXPECT_EQ(ParameterAsUTF8String(p, position), "");
        EXPECT_EQ(ParameterAsUTF8String(p, position, "UTF-8"), "UTF-8");
        EXPECT_EQ(ParameterAsWideString(p, position, L"w"), L"w");
        EXPECT_EQ(ParameterAsPath(p, position), "");
        EXPECT_EQ(ParameterAsPath(p, position, "dir/caf\xC3\xA9.txt"), "dir/caf\xC3\xA9.txt");
        EXPECT_FALSE(ParameterIsContainer(p, position));
        EXPECT_TRUE(ParameterAsBinaryData(p, position).empty());
        EXPECT_TRUE(ParameterAsBytes(p, position).empty());
        EXPECT_EQ(ParameterFileName(p, position), "");
        EXPECT_TRUE(ParameterAsNumberList(p, position).empty());
        for (const bool caseSensitive : {false, true}) {
            const auto list = ParameterAsValueList(p, position, caseSensitive, true);
            EXPECT_TRUE(list->values.empty());
            EXPECT_EQ(list->case_sensitive, caseSensitive);
        }
        // The time readers take no default, so a missing parameter is an exception. They leave
        // recording to their caller, as the check for 0 below shows.
        EXPECT_THROW(ParameterAsUnixTime(p, position), std::exception);
        EXPECT_THROW(ParameterAsClockTime(p, position), std::exception);
        EXPECT_EQ(g_last_error, 0);
        EXPECT_EQ(ParameterAsTextFromFileOrContainer(p, position), "");
        EXPECT_EQ(g_last_error, 2);  // the empty path names no file
        // Without this the recorded 2 would fail the check for 0 at the next position.
        ClearErrors();
    }
}

TEST_F(ParametersTest, NumbersFromEachHostType) {
    struct Case {
        const char* text;  // a text parameter, or nullptr for the number
        double number;
        long asLong;
        double asDouble;
        bool asBoolean;
    };
    // Fractions are cut toward zero, so 12.7 gives 12 and -3.9 gives -3. A number too large for 32
    // bits stops at the maximum: 3e9 gives 2147483647 as a long but stays 3e9 as a double. Text
    // goes through the same conversion, so "-8.25" gives -8.
    const Case cases[] = {
        {nullptr, 12.7, 12, 12.7, true},
        {nullptr, -3.9, -3, -3.9, true},
        {nullptr, 0, 0, 0, false},
        {nullptr, -5, -5, -5, true},  // sign-extended
        {nullptr, 3e9, 2147483647, 3e9, true},
        {"42", 0, 42, 42, true},
        {"-8.25", 0, -8, -8.25, true},
    };
    for (const Case& c : cases) {
        Parameters value;
        if (c.text)
            value.Text(c.text);
        else
            value.Number(c.number);
        const std::string what = c.text ? std::string("text ") + c.text : "number " + std::to_string(c.number);
        EXPECT_EQ(ParameterAsLong(*value, 0, 99), c.asLong) << what;
        // The index is the long value less one, with no lower bound: 0 gives -1 and -5 gives -6.
        EXPECT_EQ(ParameterAsIndex(*value, 0, 99), c.asLong - 1) << what;
        EXPECT_DOUBLE_EQ(ParameterAsDouble(*value, 0, 99), c.asDouble) << what;
        // The default is the opposite of the expected answer, so a reader that fell back to it
        // would fail here. The 99 above serves the same purpose.
        EXPECT_EQ(ParameterAsBoolean(*value, 0, !c.asBoolean), c.asBoolean) << what;
        EXPECT_FALSE(ParameterIsContainer(*value, 0)) << what;
    }
    EXPECT_EQ(ParameterAsIndex(*Parameters().Number(1), 0, 9), 0);
}

TEST_F(ParametersTest, TextFromEachHostType) {
    Parameters p;
    // The text ends in a character outside the 16-bit range, which the host holds as a surrogate
    // pair, and the Unicode value has a zero unit in its middle.
    p.Text("caf\xC3\xA9 \xF0\x9F\x98\x80").Number(2.5).Unicode(std::u16string(u"a\0b", 3)).Container({{"FNAM", "x.txt"}, {"FILE", "x"}});
    EXPECT_EQ(ParameterAsUTF8String(*p, 0), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(ParameterAsUTF8String(*p, 1), "2.5");
    // Reading stops at the zero unit, so the "b" behind it is lost, in the narrow and the wide
    // reader alike.
    EXPECT_EQ(ParameterAsUTF8String(*p, 2), "a");
    // Wide text keeps one character per UTF-16 unit.
    EXPECT_EQ(ParameterAsWideString(*p, 0), std::wstring(L"caf\u00E9 ") + wchar_t(0xD83D) + wchar_t(0xDE00));
    EXPECT_EQ(ParameterAsWideString(*p, 1), L"2.5");
    EXPECT_EQ(ParameterAsWideString(*p, 2), L"a");
}

TEST_F(ParametersTest, SwallowingReadersAnswerTheDefaultWhenTheHostFails) {
    Parameters p;
    p.Number(3).Text("t");
    // Each failure is set up for the one reader call that follows it, so the pairs must stay
    // together. The host status differs between them, yet the swallowing readers answer the
    // default for both.
    qmhost::FailNextHostCall("FM_DataVect_AtAsNumber", fmx::kErrorBadAlloc);
    EXPECT_EQ(ParameterAsLong(*p, 0, 7), 7);
    qmhost::FailNextHostCall("FM_DataVect_AtAsNumber", fmx::kErrorUnknown);
    EXPECT_EQ(ParameterAsDouble(*p, 0, 1.5), 1.5);
    qmhost::FailNextHostCall("FM_DataVect_AtAsBoolean", fmx::kErrorBadAlloc);
    // Number(3) would read as true, so false can only come from the default.
    EXPECT_FALSE(ParameterAsBoolean(*p, 0, false));
    qmhost::FailNextHostCall("FM_DataVect_AtAsText", fmx::kErrorUnknown);
    EXPECT_EQ(ParameterAsUTF8String(*p, 1, "d"), "d");
    qmhost::FailNextHostCall("FM_Text_GetBytes", fmx::kErrorUnknown);
    // Here the text was fetched and only turning it into bytes failed, so the answer is empty and
    // not the default "d".
    EXPECT_EQ(ParameterAsUTF8String(*p, 1, "d"), "");
    qmhost::FailNextHostCall("FM_DataVect_Size", fmx::kErrorUnknown);
    // A failed size query counts as a missing parameter, although the text is there.
    EXPECT_EQ(ParameterAsWideString(*p, 1, L"d"), L"d");
    // The others raise.
    qmhost::FailNextHostCall("FM_DataVect_AtAsBinaryData", fmx::kErrorBadAlloc);
    // A host memory error arrives as std::bad_alloc, so it can be told from the host's other
    // failures.
    EXPECT_THROW(ParameterAsBinaryData(*p, 1), std::bad_alloc);
    qmhost::FailNextHostCall("FM_DataVect_AtAsBinaryData", fmx::kErrorUnknown);
    EXPECT_THROW(ParameterIsContainer(*p, 1), std::exception);
}

TEST_F(ParametersTest, BytesOfContainersAndOfOtherValues) {
    struct Case {
        const char* what;
        std::vector<Stream> streams;
        std::string bytes;
        std::string fileName;
    };
    const std::string pdf = "%PDF-1.4 ...";
    // The rows fix which stream wins. PNGf is taken over the JPEG preview, and FILE over ZLIB. A
    // MAIN stream overrides this order by holding the type of the stream to read, so "GIFf"
    // selects the gif even beside a FILE. ZLIB contents are unpacked only when that stream is the
    // one chosen.
    const Case cases[] = {
        {"file", {{"FNAM", "report.pdf"}, {"FILE", pdf}}, pdf, "report.pdf"},
        {"zlib", {{"FNAM", "a.txt"}, {"ZLIB", Gzip("abc")}}, "abc", "a.txt"},
        {"image", {{"FNAM", "p.png"}, {"SIZE", ""}, {"JPEG", "preview"}, {"PNGf", "png bytes"}}, "png bytes", "p.png"},
        {"main", {{"FNAM", "m.gif"}, {"FILE", "file"}, {"GIFf", "gif"}, {"MAIN", "GIFf"}}, "gif", "m.gif"},
        {"no name", {{"FILE", std::string("\0\1\2", 3)}}, std::string("\0\1\2", 3), ""},
        // A plain file stream is not decompressed because a ZLIB stream is also there.
        {"file and zlib", {{"FNAM", "b.txt"}, {"ZLIB", Gzip("other")}, {"FILE", "plain"}}, "plain", "b.txt"},
        {"main names zlib", {{"FILE", "plain"}, {"ZLIB", Gzip("packed")}, {"MAIN", "ZLIB"}}, "packed", ""},
    };
    for (const Case& c : cases) {
        Parameters p;
        p.Container(c.streams);
        EXPECT_TRUE(ParameterIsContainer(*p, 0)) << c.what;
        EXPECT_EQ(String(ParameterAsBinaryData(*p, 0)), c.bytes) << c.what;
        // The unsigned variant has to choose and unpack the same stream as the reader above.
        const std::vector<unsigned char> bytes = ParameterAsBytes(*p, 0);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.what;
        EXPECT_EQ(ParameterFileName(*p, 0), c.fileName) << c.what;
        EXPECT_EQ(g_last_error, 0) << c.what;
    }
}

TEST_F(ParametersTest, TextWhereBytesAreExpected) {
    Parameters p;
    p.Text("dir/sub/caf\xC3\xA9.txt").Text("folder/").Text("plain").Number(12);
    // Text is not opened as a path here: the bytes are those of the text itself.
    EXPECT_EQ(String(ParameterAsBinaryData(*p, 0)), "dir/sub/caf\xC3\xA9.txt");
    EXPECT_FALSE(ParameterIsContainer(*p, 0));
    EXPECT_EQ(ParameterFileName(*p, 0), "caf\xC3\xA9.txt");
    // A trailing slash leaves no last name, and that is reported as "." and not as an empty
    // string.
    EXPECT_EQ(ParameterFileName(*p, 1), ".");
    EXPECT_EQ(ParameterFileName(*p, 2), "plain");
    EXPECT_EQ(String(ParameterAsBinaryData(*p, 3)), "12");
}

TEST_F(ParametersTest, UnreadableContainersRecordTheirErrorAndCarryOn) {
    struct Case {
        const char* what;
        std::vector<Stream> streams;
        int code;
    };
    // 10 stands for a container without a stream the reader accepts. The negative values are
    // zlib's own codes: -3 is Z_DATA_ERROR for bytes that are no gzip, and -5 is Z_BUF_ERROR for
    // input that ends early. The 15 bytes kept in the last row are the 10-byte gzip header and 5
    // bytes of packed data.
    const Case cases[] = {
        {"metadata only", {{"FNAM", "a.txt"}, {"SIZE", ""}}, 10},
        {"fork only", {{"FORK", "f"}}, 10},
        {"zlib that is no gzip", {{"FNAM", "a.txt"}, {"ZLIB", "not gzip at all"}}, -3},
        {"truncated zlib", {{"ZLIB", Gzip(std::string(5000, 'x') + "tail").substr(0, 15)}}, -5},
    };
    for (const Case& c : cases) {
        Parameters p;
        p.Container(c.streams);
        // Both readers are to record the code themselves, so the state is cleared before each.
        // Otherwise the second check would only see what the first reader left.
        ClearErrors();
        EXPECT_TRUE(ParameterAsBinaryData(*p, 0).empty()) << c.what;
        EXPECT_EQ(g_last_error, c.code) << c.what;
        ClearErrors();
        EXPECT_TRUE(ParameterAsBytes(*p, 0).empty()) << c.what;
        EXPECT_EQ(g_last_error, c.code) << c.what;
        // The first error of the call stays.
        ClearErrors();
        // Recorded ahead of the read, 3 must survive the container's own code.
        RecordError(3);
        ParameterAsBinaryData(*p, 0);
        EXPECT_EQ(g_last_error, 3) << c.what;
    }
}

TEST_F(ParametersTest, AWellReadContainerKeepsAnEarlierError) {
    Parameters p;
    p.Container({{"FNAM", "a.txt"}, {"ZLIB", Gzip("abc")}});
    // Unpacking succeeds here, and success must not reset a code that an earlier reader of the
    // same call recorded.
    RecordError(2);
    EXPECT_EQ(String(ParameterAsBinaryData(*p, 0)), "abc");
    EXPECT_EQ(g_last_error, 2);
}

TEST_F(ParametersTest, PathsJoinSurrogatePairs) {
    Parameters p;
    p.Text("/tmp/\xF0\x9F\x98\x80 caf\xC3\xA9.txt").Unicode(u"/tmp/\xD83D" u"x").Number(3);
    // The host holds the emoji as two UTF-16 units. They must be joined into one four-byte UTF-8
    // character, since encoding each unit alone would name a different file.
    EXPECT_EQ(ParameterAsPath(*p, 0), "/tmp/\xF0\x9F\x98\x80 caf\xC3\xA9.txt");
    EXPECT_EQ(ParameterFileName(*p, 0), "\xF0\x9F\x98\x80 caf\xC3\xA9.txt");
    // A lone surrogate has no file-system form.
    EXPECT_THROW(ParameterAsPath(*p, 1), boost::system::system_error);
    // A number is accepted as a path through its text form.
    EXPECT_EQ(ParameterAsPath(*p, 2), "3");
}

TEST_F(ParametersTest, TextFromAFileOrAContainer) {
    qmtest::TempFolder folder;
    // The byte E9 is é in ISO-8859-1, but at the end of a text it is not valid UTF-8. The result
    // therefore shows which encoding was applied.
    qmtest::WriteBytes(folder / "latin1.txt", "caf\xE9");
    qmtest::WriteBytes(folder / "utf8.txt", "caf\xC3\xA9");
    Parameters p;
    p.Text(folder / "utf8.txt")
        .Text(folder / "latin1.txt")
        .Container({{"FNAM", "c.txt"}, {"FILE", "caf\xE9"}})
        .Container({{"FNAM", "c.txt"}, {"FILE", std::string("\xDC\x00", 2)}})
        .Text(folder / "missing.txt");
    EXPECT_EQ(ParameterAsTextFromFileOrContainer(*p, 0), "caf\xC3\xA9");
    // The encoding is global state read at the time of the call, and it applies to files and
    // container streams alike. Under it the single byte E9 becomes the UTF-8 pair C3 A9.
    g_text_encoding = "ISO-8859-1";
    EXPECT_EQ(ParameterAsTextFromFileOrContainer(*p, 1), "caf\xC3\xA9");
    EXPECT_EQ(ParameterAsTextFromFileOrContainer(*p, 2), "caf\xC3\xA9");
    // ISO-8859-1 gives every byte a meaning, so the undecodable case needs UTF-8 again: DC opens a
    // two-byte character and 00 cannot continue it.
    g_text_encoding = "UTF-8";
    EXPECT_EQ(ParameterAsTextFromFileOrContainer(*p, 3), "");  // no raw fall-back for containers
    // Text that cannot be decoded gives an empty result without a recorded error, unlike the
    // missing file below, which records 2.
    EXPECT_EQ(g_last_error, 0);
    EXPECT_EQ(ParameterAsTextFromFileOrContainer(*p, 4), "");
    EXPECT_EQ(g_last_error, 2);
}

TEST_F(ParametersTest, ValueAndNumberLists) {
    Parameters p;
    p.Text("a\r\rb").Text("1\r2.5\rx\r\r-4").Text("");
    // The last argument decides about empty lines: false drops the one between the two returns,
    // true keeps it as an empty value.
    EXPECT_EQ(ParameterAsValueList(*p, 0, true, false)->values, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ParameterAsValueList(*p, 0, true, true)->values, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_FALSE(ParameterAsValueList(*p, 0, false, false)->case_sensitive);
    // An empty line is skipped, but a line that is no number still takes a place as 0. The five
    // lines "1", "2.5", "x", "" and "-4" therefore give four numbers.
    EXPECT_EQ(ParameterAsNumberList(*p, 1), (std::vector<double>{1, 2.5, 0, -4}));
    EXPECT_TRUE(ParameterAsNumberList(*p, 2).empty());
}

TEST_F(ParametersTest, UnixTimeOfATimestamp) {
    const char* oldTZ = std::getenv("TZ");
    // Kept as a copy because setenv may invalidate the pointer. The pointer itself is used later
    // only to tell whether TZ was set at all.
    const std::string saved = oldTZ ? oldTZ : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // A host timestamp carries no zone, so the expected values hold only with TZ set to UTC. It
    // counts seconds from the start of year 1: 63113904000 for 2001 less 62135596800 for 1970
    // gives the 978307200 expected below.
    Parameters p;
    p.Timestamp(double(kFileMakerUnixEpochSeconds))
        .Timestamp(double(kFileMakerUnixEpochSeconds) + 86400.75)  // the fraction is dropped
        .Timestamp(63113904000.0)                                   // 2001-01-01
        .Timestamp(94670856000.0)                                   // 3001-01-01
        .Timestamp(1.0);                                            // 0001-01-01
    EXPECT_EQ(ParameterAsUnixTime(*p, 0), 0);
    EXPECT_EQ(ParameterAsUnixTime(*p, 1), 86400);
    EXPECT_EQ(ParameterAsUnixTime(*p, 2), 978307200);
    // As a clock reading the fraction stays.
    using std::chrono::system_clock;
    // 0.75 has an exact binary form, so the comparison with 750 milliseconds needs no tolerance.
    EXPECT_EQ(ParameterAsClockTime(*p, 1), system_clock::from_time_t(86400) + std::chrono::milliseconds(750));
    EXPECT_EQ(ParameterAsClockTime(*p, 2), system_clock::from_time_t(978307200));
    // A 64-bit nanosecond clock reaches from about 1677 to 2262. The years 3001 and 1 lie outside
    // it and must stop at its ends, because an overflow would give an unrelated date.
    EXPECT_EQ(ParameterAsClockTime(*p, 3), system_clock::time_point::max());
    EXPECT_EQ(ParameterAsClockTime(*p, 4), system_clock::time_point::min());
    // The checks above are EXPECTs, which carry on after a failure, so the zone is still restored
    // for later tests.
    if (oldTZ)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(ParametersTest, ParametersToMapSetsKeepsAndRemovesEntries) {
    std::map<std::string, std::string> map{{"Accept", "text/plain"}, {"X-Other", "1"}};
    // The number of parameters selects the action: two set an entry, one removes it, none empties
    // the map. The calls share one map, so each check builds on the ones before.
    ParametersToMap(*Parameters().Text("X-Name").Text("1"), map);
    EXPECT_EQ(map["X-Name"], "1");
    ParametersToMap(*Parameters().Text("X-Name").Number(2), map);
    EXPECT_EQ(map["X-Name"], "2");
    ParametersToMap(*Parameters().Text("Accept").Text(""), map);  // kept, empty
    // Counted before it is read, because operator[] would insert a missing key and hide a removal.
    ASSERT_EQ(map.count("Accept"), 1u);
    EXPECT_EQ(map["Accept"], "");
    ParametersToMap(*Parameters().Text("X-Name"), map);  // removed
    EXPECT_EQ(map.count("X-Name"), 0u);
    // Removing a name that is not there must neither fail nor add it.
    ParametersToMap(*Parameters().Text("Absent"), map);
    EXPECT_EQ(map.count("Absent"), 0u);
    // "Accept" and "X-Other" are left, so the removals touched nothing else.
    EXPECT_EQ(map.size(), 2u);
    ParametersToMap(*Parameters(), map);
    EXPECT_TRUE(map.empty());
}

// These readers take one host value instead of a position in a list. They convert by the same
// rules, with -42.75 cut to -42, but have no default to fall back on.
TEST_F(ParametersTest, ReadersOfASingleHostValue) {
    fmx::FixPtUniquePtr number;
    number->AssignDouble(-42.75);
    fmx::DataUniquePtr value;
    value->SetAsNumber(*number);
    EXPECT_EQ(DataAsUTF8String(*value), "-42.75");
    EXPECT_EQ(DataAsLong(*value), -42);
    EXPECT_DOUBLE_EQ(DataAsDouble(*value), -42.75);

    fmx::DataUniquePtr text;
    text->SetAsText(*qmtest::HostText("-7.5"), *fmx::LocaleUniquePtr());
    EXPECT_EQ(DataAsUTF8String(*text), "-7.5");
    EXPECT_EQ(DataAsLong(*text), -7);
    EXPECT_DOUBLE_EQ(DataAsDouble(*text), -7.5);

    qmhost::FailNextHostCall("FM_Data_GetAsNumber", fmx::kErrorUnknown);
    // The same kind of host failure that ParameterAsLong answers with its default is raised here.
    EXPECT_THROW(DataAsLong(*value), std::exception);
}

}  // namespace
