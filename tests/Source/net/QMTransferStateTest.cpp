// The per-thread transfer state: the trace text of libcurl's debug events,
// the response-header search, the transfer information, and one host
// thread's state staying invisible to every other thread.
#include "QMTransferState.h"

#include "QMTransferTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <locale>
#include <regex>
#include <thread>

namespace {

using qmtest::Call;
using qmtest::LastError;
using qmtest::Text;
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

class TransferStateTest : public qmtest::TransferFixture {};

TEST_F(TransferStateTest, TransferInformationNamesAnswerTheLastSuccessfulTransfer) {
    ASSERT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).ok());
    const std::string port = peer.HttpPort();
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_RESPONSE_CODE")}).text(), "200");
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("curlinfo_response_code")}).text(), "200");
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_EFFECTIVE_METHOD")}).text(), "GET");
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_EFFECTIVE_URL")}).text(), peer.Url("/echo"));
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_SCHEME")}).text(), "HTTP");
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_PRIMARY_IP")}).text(), "127.0.0.1");
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_PRIMARY_PORT")}).text(), port);
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_HTTP_VERSION")}).text(), std::to_string(CURL_HTTP_VERSION_1_1));
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_TLS_SSL_PTR")}).text(), "3");
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_REDIRECT_TIME")}).text(), "0");
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_ACTIVESOCKET")}).text(), "-1");
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_CERTINFO")}).text(), "");
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_PRIVATE")}).text(), "");
    EXPECT_TRUE(std::regex_match(Call("QM_CurlGetInfo", {Text("CURLINFO_TOTAL_TIME")}).text(),
                                 std::regex("[0-9]+\\.[0-9]{6}")));
    const qmhost::CallResult unknown = Call("QM_CurlGetInfo", {Text("CURLINFO_NO_SUCH_ITEM")});
    EXPECT_TRUE(unknown.ok());
    EXPECT_EQ(unknown.text(), "");

    // A failed transfer leaves the information of the successful one.
    EXPECT_EQ(Call("QM_HTTP_GET", {Text(qmtest::HttpPeer::UnreachableUrl())}).rc, -1);
    EXPECT_EQ(LastError(), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 0);
    EXPECT_EQ(Call("QM_HTTP_ResponseHeaders").text(), "");
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_RESPONSE_CODE")}).text(), "200");
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_EFFECTIVE_URL")}).text(), peer.Url("/echo"));
}

// A locale that writes numbers as some host processes do: decimal comma and grouped thousands.
struct CommaNumbers : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(TransferStateTest, InformationNumbersIgnoreTheProcessLocale) {
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
    const qmhost::CallResult got = Call("QM_HTTP_GET", {Text(peer.Url("/bytes?n=123456"))});
    const std::string size = Call("QM_CurlGetInfo", {Text("CURLINFO_SIZE_DOWNLOAD_T")}).text();
    const std::string time = Call("QM_CurlGetInfo", {Text("CURLINFO_STARTTRANSFER_TIME")}).text();
    const std::string port = Call("QM_CurlGetInfo", {Text("CURLINFO_LOCAL_PORT")}).text();
    std::locale::global(previous);
    ASSERT_EQ(got.rc, 0);
    EXPECT_EQ(size, "123456");
    EXPECT_TRUE(std::regex_match(time, std::regex("[0-9]+\\.[0-9]{6}"))) << time;
    EXPECT_TRUE(std::regex_match(port, std::regex("[0-9]+"))) << port;
}

TEST_F(TransferStateTest, PasswordsOfAddressesAreMaskedInTheInformation) {
    // Not the echo: a server that sends the credentials back is beyond the trace's care.
    const std::string url = "http://user:secret123@127.0.0.1:" + peer.HttpPort() + "/status?code=200";
    ASSERT_TRUE(Call("QM_HTTP_GET", {Text(url)}).ok());
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_EFFECTIVE_URL")}).text(),
              "http://user:se*****23@127.0.0.1:" + peer.HttpPort() + "/status?code=200");
    const std::string trace = Call("QM_CurlTrace").text();
    EXPECT_THAT(trace, Not(HasSubstr("secret123")));
    EXPECT_THAT(trace, Not(HasSubstr("dXNlcjpzZWNyZXQxMjM")));  // user:secret123 in Base64
}

TEST_F(TransferStateTest, ALargeDownloadKeepsOneMebibyteOfItsDataInTheTrace) {
    ASSERT_TRUE(Call("QM_HTTP_GETFile", {Text(peer.Url("/bytes?n=5000000")), Text(folder / "big.bin")}).ok());
    const std::string trace = Call("QM_CurlTrace").text();
    EXPECT_LT(trace.size(), 2 * QMCurlTrace::kDataLimit);
    EXPECT_THAT(trace, HasSubstr("<= Recv header, 17 bytes (0x11)\r0000: HTTP/1.1 200 OK\r"));
    const std::regex leftOut("== Info: ([0-9]+) bytes of data left out of the trace\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(trace, match, leftOut));
    EXPECT_EQ(std::stoul(match[1]), 5000000 - QMCurlTrace::kDataLimit);
}

// What a thread that never made a request answers.
void ExpectFreshThreadState() {
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 0);
    EXPECT_EQ(Call("QM_HTTP_ResponseHeaders").text(), "");
    EXPECT_EQ(Call("QM_CurlTrace").text(), "");
    for (const char* name : {"CURLINFO_RESPONSE_CODE", "CURLINFO_EFFECTIVE_URL", "CURLINFO_TLS_SSL_PTR"}) {
        EXPECT_EQ(Call("QM_CurlGetInfo", {Text(name)}).text(), "") << name;
    }
}

TEST_F(TransferStateTest, OneThreadsStateIsInvisibleToAnother) {
    qmtest::HttpPeer::Options withProxy;
    withProxy.proxy = true;
    withProxy.proxyUser = "pu";
    withProxy.proxyPassword = "pp";
    qmtest::HttpPeer proxyPeer(withProxy);

    std::thread([] { ExpectFreshThreadState(); }).join();

    // This thread: a result, a proxy, an option and a custom header for its next request.
    ASSERT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/status?code=202"))}).ok());
    Call("QM_HTTP_SetProxy", {Text("127.0.0.1"), Text(proxyPeer.ProxyPort()), Text("pu"), Text("pp")});
    Call("QM_CurlSetOption", {Text("CURLOPT_USERAGENT"), Text("main-thread-agent")});
    Call("QM_HTTP_SetCustomHeader", {Text("X-Main"), Text("1")});

    std::thread([&] {
        ExpectFreshThreadState();
        const qmhost::CallResult echo = Call("QM_HTTP_GET", {Text(peer.Url("/echo"))});
        ASSERT_TRUE(echo.ok());
        EXPECT_THAT(echo.text(), Not(HasSubstr("X-Main")));
        EXPECT_THAT(echo.text(), HasSubstr("User-Agent: libcurl-agent-quillmate-plugin/5.0.0\r\n"));
        EXPECT_THAT(Call("QM_HTTP_ResponseHeaders").text(), Not(HasSubstr("X-Proxied-By")));
        EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 200);
    }).join();

    // This thread's state is as it left it.
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 202);
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_RESPONSE_CODE")}).text(), "202");
    const qmhost::CallResult echo = Call("QM_HTTP_GET", {Text(proxyPeer.Url("/echo"))});
    ASSERT_TRUE(echo.ok());
    EXPECT_THAT(echo.text(), HasSubstr("X-Main: 1\r\n"));
    EXPECT_THAT(echo.text(), HasSubstr("User-Agent: main-thread-agent\r\n"));
    EXPECT_EQ(Call("QM_HTTP_ResponseHeaders", {Text("X-Proxied-By")}).text(), "http_peer");
}

TEST_F(TransferStateTest, ThreadsTransferAtTheSameTimeWithTheirOwnSettings) {
    std::vector<std::thread> threads;
    std::vector<std::string> failures(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const std::string mine = "thread-" + std::to_string(t);
            for (int round = 0; round < 5; ++round) {
                Call("QM_HTTP_SetCustomHeader", {Text("X-Thread"), Text(mine)});
                const qmhost::CallResult echo = Call("QM_HTTP_GET", {Text(peer.Url("/echo?" + mine))});
                if (echo.rc != 0 || echo.text().find("X-Thread: " + mine + "\r\n") == std::string::npos ||
                    Call("QM_CurlTrace").text().find("GET /echo?" + mine + " ") == std::string::npos) {
                    failures[t] = mine + " saw another thread's request";
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
