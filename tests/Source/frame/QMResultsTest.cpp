// Result setters: text (checked UTF-8, wide, bytes, value lists), numbers and
// containers, as the host receives them.
#include "QMResults.h"

#include "QMFrame.h"
#include "QMFrameTestSupport.h"
#include "QMParameters.h"
#include "QMThreadLocals.h"
#include "QMGzip.h"

#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

using qmtest::Bytes;
using qmtest::PluginCode;
using qmtest::ResultStreams;
using qmtest::ResultText;
using qmtest::Stream;
using qmtest::String;

std::string Shape(const std::vector<Stream>& streams) {
    std::string shape;
    for (const Stream& s : streams) shape += "[" + s.type + "]";
    return shape;
}

class ResultsTest : public qmtest::FrameFixture {
   protected:
    fmx::DataUniquePtr result_;
};

TEST_F(ResultsTest, SetResultStoresValidUTF8UpToTheFirstZeroByte) {
    struct Case {
        std::string utf8, stored;
    };
    const Case cases[] = {
        {"", ""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), "a"},
        {"line 1\rline 2", "line 1\rline 2"},
    };
    for (const Case& c : cases) {
        SetResult(c.utf8, *result_);
        EXPECT_EQ(result_->GetNativeType(), fmx::kDTText);
        EXPECT_EQ(ResultText(*result_), c.stored);
    }
}

TEST_F(ResultsTest, SetResultRefusesTextThatIsNotUTF8) {
    struct Case {
        std::string bytes;
        int code;
    };
    const Case cases[] = {
        {"a\xFF" "b", 10100},
        {"\xED\xA0\x80", 10100},      // a surrogate
        {"\xF4\x90\x80\x80", 10100},  // above U+10FFFF
        {"\xC0\xAF", 10100},          // overlong
        {"a\xC3", 22},                // ends inside a sequence
    };
    for (const Case& c : cases) {
        fmx::DataUniquePtr result;
        EXPECT_EQ(PluginCode([&] { SetResult(c.bytes, *result); }), c.code);
        EXPECT_TRUE(result->IsEmpty()) << "nothing is stored";
    }
}

TEST_F(ResultsTest, TextSettersThatBuildOnSetResult) {
    SetResultValueList({"a", "b", "c"}, *result_);
    EXPECT_EQ(ResultText(*result_), "a\rb\rc");
    SetResultValueList({"", "x", ""}, *result_);
    EXPECT_EQ(ResultText(*result_), "\rx\r");
    SetResultValueList({}, *result_);
    EXPECT_EQ(ResultText(*result_), "");

    std::vector<char> bytes = Bytes("abc");
    SetResultChars(bytes, *result_);
    EXPECT_EQ(ResultText(*result_), "abc");
    EXPECT_EQ(String(bytes), std::string("abc\0", 4));
    std::vector<char> invalid = Bytes("\xFF");
    EXPECT_EQ(PluginCode([&] { SetResultChars(invalid, *result_); }), 10100);
    // The text ends at the first zero byte: what follows is neither kept nor checked.
    std::vector<char> cut = Bytes(std::string("ab\0\xFF", 4));
    SetResultChars(cut, *result_);
    EXPECT_EQ(ResultText(*result_), "ab");
}

TEST_F(ResultsTest, WideTextAndNumbers) {
    SetResultWide(std::wstring(L"wide \u00E9") + L'\0' + L"cut", *result_);
    EXPECT_EQ(ResultText(*result_), "wide \xC3\xA9");

    for (const double n : {0.0, 2.5, -7.0, 1e15, 0.1}) {
        SetResultNumber(*result_, n);
        EXPECT_EQ(result_->GetNativeType(), fmx::kDTNumber);
        EXPECT_DOUBLE_EQ(result_->GetAsNumber().AsFloat(), n);
    }
}

TEST_F(ResultsTest, TrySetResultWideAnswersFailuresWithoutRecordingThem) {
    EXPECT_EQ(TrySetResultWide(L"5.0.0", *result_), 0);
    EXPECT_EQ(ResultText(*result_), "5.0.0");
    qmhost::FailNextHostCall("FM_Text_AssignWide", fmx::kErrorBadAlloc);
    EXPECT_EQ(TrySetResultWide(L"x", *result_), 7);
    qmhost::FailNextHostCall("FM_Data_SetAsText", fmx::kErrorUnknown);
    EXPECT_EQ(TrySetResultWide(L"x", *result_), -1);
    EXPECT_EQ(g_last_error, 0);
}

TEST_F(ResultsTest, SetResultFileMakesAContainerOfNameAndBytes) {
    const std::vector<char> bytes = Bytes("abc");
    SetResultFile("report.txt", bytes, *result_);
    EXPECT_EQ(result_->GetNativeType(), fmx::kDTBinary);
    const std::vector<Stream> streams = ResultStreams(*result_);
    ASSERT_EQ(Shape(streams), "[FNAM][FILE]");
    EXPECT_EQ(streams[0].bytes, "file:report.txt");
    EXPECT_EQ(streams[1].bytes, "abc");
    EXPECT_EQ(String(bytes), "abc");

    SetResultFile("empty.bin", {}, *result_);
    EXPECT_EQ(Shape(ResultStreams(*result_)), "[FNAM][FILE]");
    EXPECT_EQ(ResultStreams(*result_)[1].bytes, "");
}

TEST_F(ResultsTest, ZlibContainersHoldAGzipStreamThatReadsBack) {
    std::string data;
    for (int i = 0; i < 1000; ++i) data += "row " + std::to_string(i) + "\n";
    SetResultContainer("data.csv", Bytes(data), "ZLIB", *result_);
    const std::vector<Stream> streams = ResultStreams(*result_);
    ASSERT_EQ(Shape(streams), "[FNAM][ZLIB]");
    EXPECT_EQ(String(GzipDecompress(Bytes(streams[1].bytes))), data);

    qmtest::Parameters parameters;
    parameters.Push(*result_);
    EXPECT_EQ(String(ParameterAsBinaryData(*parameters, 0)), data);
    EXPECT_EQ(ParameterFileName(*parameters, 0), "data.csv");
    EXPECT_EQ(g_last_error, 0);

    // A compression that succeeds leaves an earlier error of the call in place.
    RecordError(4);
    SetResultContainer("again.csv", Bytes(data), "ZLIB", *result_);
    EXPECT_EQ(Shape(ResultStreams(*result_)), "[FNAM][ZLIB]");
    EXPECT_EQ(g_last_error, 4);
}

TEST_F(ResultsTest, KnownTypesAreBuiltByTheHostOthersKeepTheirType) {
    const std::string jpeg("\xFF\xD8\xFF\xE0 jpeg bytes", 15);
    SetResultContainer("photo.jpg", Bytes(jpeg), "JPEG", *result_);
    const std::vector<Stream> built = ResultStreams(*result_);
    const auto found = std::find_if(built.begin(), built.end(), [](const Stream& s) { return s.type == "JPEG"; });
    ASSERT_NE(found, built.end()) << Shape(built);
    EXPECT_EQ(found->bytes, jpeg);
    EXPECT_EQ(built.front().bytes, "file:photo.jpg");

    SetResultContainer("odd.bin", Bytes("xyz"), "XYZW", *result_);
    const std::vector<Stream> odd = ResultStreams(*result_);
    ASSERT_EQ(Shape(odd), "[FNAM][XYZW]");
    EXPECT_EQ(odd[1].bytes, "xyz");
}

TEST_F(ResultsTest, AStreamTypeMustHaveFourBytes) {
    for (const char* type : {"FIL", "", "FILES"}) {
        EXPECT_THROW(SetResultContainer("a.txt", Bytes("x"), type, *result_), std::out_of_range) << type;
        EXPECT_THROW(SetResultContainer("", Bytes("x"), type, *result_), std::out_of_range) << type;
    }
}

TEST_F(ResultsTest, WithoutAFileNameTheBytesAreTextInTheThreadsEncoding) {
    struct Case {
        std::string encoding, bytes, type, text;
    };
    const Case cases[] = {
        {"UTF-8", "AB", "FILE", "AB"},
        {"ISO-8859-1", "caf\xE9", "FILE", "caf\xC3\xA9"},
        {"UTF-8", std::string("\xFF\xFE\x41\x00", 4), "JPEG", "A"},
        {"UTF-8", std::string("ab\0cd", 5), "FILE", "ab"},
        {"UTF-8", std::string("\xDC\x00", 2), "FILE", ""},  // nothing reads it
        {"UTF-8", "", "ZLIB", ""},
    };
    for (const Case& c : cases) {
        g_text_encoding = c.encoding;
        fmx::DataUniquePtr result;
        SetResultContainer("", Bytes(c.bytes), c.type, *result);
        EXPECT_EQ(result->GetNativeType(), fmx::kDTText) << c.encoding << " " << c.bytes;
        EXPECT_EQ(ResultText(*result), c.text) << c.encoding << " " << c.bytes;
    }
    g_text_encoding = "NO-SUCH-ENCODING";
    EXPECT_EQ(PluginCode([&] { SetResultContainer("", Bytes("x"), "FILE", *result_); }), 22);
    // Compressed bytes are no text.
    g_text_encoding = "UTF-8";
    EXPECT_EQ(PluginCode([&] { SetResultContainer("", Bytes("abc"), "ZLIB", *result_); }), 10100);
}

TEST_F(ResultsTest, HostFailuresAreRaised) {
    qmhost::FailNextHostCall("FM_BinaryData_Add", fmx::kErrorBadAlloc);
    EXPECT_THROW(SetResultFile("a.txt", Bytes("x"), *result_), std::bad_alloc);
    qmhost::FailNextHostCall("FM_Text_AssignWithLength", fmx::kErrorUnknown);
    EXPECT_THROW(SetResult("x", *result_), std::exception);
}

}  // namespace
