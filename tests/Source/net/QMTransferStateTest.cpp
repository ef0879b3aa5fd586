// The per-thread transfer state's parts: the trace text of libcurl's debug events and the
// response-header search.
#include "QMTransferState.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Traced(std::initializer_list<std::pair<curl_infotype, std::string>> events) {
    QMCurlTrace trace;
    trace.BeginTransfer();
    for (const auto& event : events) trace.Append(event.first, event.second.data(), event.second.size());
    trace.EndTransfer();
    return trace.Text();
}

TEST(CurlTraceTest, HeadingsLabelEachEventWithItsSize) {
    const struct {
        curl_infotype type;
        std::string data;
        std::string trace;
    } cases[] = {
        {CURLINFO_HEADER_IN, "HTTP/1.1 200 OK\r\n", "<= Recv header, 17 bytes (0x11)\r0000: HTTP/1.1 200 OK\r"},
        {CURLINFO_HEADER_OUT, "GET / HTTP/1.1\r\n", "=> Send header, 16 bytes (0x10)\r0000: GET / HTTP/1.1\r"},
        {CURLINFO_DATA_IN, "abc", "<= Recv data, 3 bytes (0x3)\r0000: abc\r"},
        {CURLINFO_DATA_OUT, "abc", "=> Send data, 3 bytes (0x3)\r0000: abc\r"},
        {CURLINFO_SSL_DATA_IN, "\x16\x03", "<= Recv SSL data, 2 bytes (0x2)\r0000: ..\r"},
        {CURLINFO_SSL_DATA_OUT, "\x17", "=> Send SSL data, 1 bytes (0x1)\r0000: .\r"},
        {CURLINFO_DATA_IN, "", "<= Recv data, 0 bytes (00)\r"},
        {CURLINFO_TEXT, "Connected to 127.0.0.1\n", "== Info: Connected to 127.0.0.1\n"},
        {CURLINFO_END, "ignored", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Traced({{c.type, c.data}}), c.trace) << c.data;
}

TEST(CurlTraceTest, LinesShowSixtyFourBytesAtHexOffsetsAndNeverACRLFPair) {
    const std::string x64(64, 'x');
    const struct {
        std::string data;
        std::string lines;
    } cases[] = {
        {std::string(130, 'y'), "0000: " + std::string(64, 'y') + "\r0040: " + std::string(64, 'y') + "\r0080: yy\r"},
        {"AB\r\nCD", "0000: AB\r0004: CD\r"},
        {x64 + "\r\nZ", "0000: " + x64 + "\r0042: Z\r"},  // no empty line after a full one
        {"\r\n\r\nX", "0000: \r0002: \r0004: X\r"},
        {"a\rb\nc\r", "0000: a.b.c.\r"},  // lone CR and LF
        {std::string("\x7F\x09\x80\xFF \x00~", 7), "0000: \x7F... .~\r"},
    };
    for (const auto& c : cases) {
        const std::string trace = Traced({{CURLINFO_DATA_IN, c.data}});
        EXPECT_EQ(trace.substr(trace.find('\r') + 1), c.lines);
    }
    // Offsets keep four digits at least and grow beyond them.
    const std::string big = Traced({{CURLINFO_DATA_IN, std::string(70000, 'z')}});
    EXPECT_THAT(big, HasSubstr("\r10f80: zzzz"));
}

TEST(CurlTraceTest, EveryEventUsesDecimalSizesWhateverCameBefore) {
    EXPECT_EQ(Traced({{CURLINFO_DATA_IN, std::string(17, 'a')}, {CURLINFO_TEXT, "next\n"},
                      {CURLINFO_HEADER_IN, std::string(100, 'b')}}),
              "<= Recv data, 17 bytes (0x11)\r0000: " + std::string(17, 'a') +
                  "\r== Info: next\n<= Recv header, 100 bytes (0x64)\r0000: " + std::string(64, 'b') + "\r0040: " +
                  std::string(36, 'b') + "\r");
}

TEST(CurlTraceTest, DataBeyondOneMebibytePerTransferIsCountedNotKept) {
    const std::string block(600 * 1024, '#');
    QMCurlTrace trace;
    trace.BeginTransfer();
    trace.Append(CURLINFO_DATA_IN, block.data(), block.size());
    trace.Append(CURLINFO_DATA_IN, block.data(), block.size());
    trace.Append(CURLINFO_HEADER_IN, "X-Late: 1\r\n", 11);
    trace.Append(CURLINFO_DATA_IN, block.data(), 100 * 1024);
    trace.EndTransfer();
    const std::string& text = trace.Text();
    // Both headings of data that was shown, the header in full, and one line for the rest.
    EXPECT_EQ(text.find("<= Recv data, 614400 bytes"), 0u);
    EXPECT_NE(text.find("<= Recv data, 614400 bytes", 1), std::string::npos);
    EXPECT_EQ(text.find("<= Recv data, 102400 bytes"), std::string::npos);
    EXPECT_THAT(text, HasSubstr("<= Recv header, 11 bytes (0xb)\r0000: X-Late: 1\r"));
    const std::size_t shown = std::count(text.begin(), text.end(), '#');
    EXPECT_EQ(shown, QMCurlTrace::kDataLimit);
    EXPECT_THAT(text, HasSubstr("== Info: " + std::to_string(2 * block.size() + 100 * 1024 - QMCurlTrace::kDataLimit) +
                                " bytes of data left out of the trace\n"));
    EXPECT_LT(text.size(), 2 * QMCurlTrace::kDataLimit);

    // The next transfer has its own budget.
    trace.BeginTransfer();
    trace.Append(CURLINFO_DATA_IN, "fresh", 5);
    trace.EndTransfer();
    EXPECT_THAT(trace.Text(), HasSubstr("<= Recv data, 5 bytes (0x5)\r0000: fresh\r"));
}

TEST(CurlTraceTest, CredentialsSentAreMasked) {
    const std::string trace = Traced({
        {CURLINFO_HEADER_OUT, "GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n"},
        {CURLINFO_TEXT, "Issue another request to this URL: 'http://u:secret123@h/x'\n"},
    });
    EXPECT_THAT(trace, Not(HasSubstr("dXNlcjpzZWNyZXQ")));
    EXPECT_THAT(trace, Not(HasSubstr("secret123")));
    EXPECT_THAT(trace, HasSubstr("\r0010: Authorization: Ba******************Q=\r"));
    EXPECT_THAT(trace, HasSubstr("'http://u:se*****23@h/x'"));
}

TEST(FindResponseHeaderTest, AnswersEveryValueOfTheNameIgnoringCase) {
    const std::string headers =
        "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"
        "HTTP/1.1 200 OK\r\ncontent-length: 5\r\nX-Spaced:   three\r\nX-Empty: \r\nX-Twice-Not: no\r\n\r\n";
    const struct {
        std::string name;
        std::string values;
    } cases[] = {
        {"Content-Length", "0\r5"}, {"LOCATION", "/next"}, {"x-spaced", "  three"},
        {"X-Empty", ""},            {"X-Twice", ""},       {"", ""},
        {"Missing", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FindResponseHeader(headers, c.name), c.values) << c.name;
}

}  // namespace
