// The per-thread transfer state through the functions: the transfer information, and one host
// thread's state staying invisible to every other thread.
#include "QMTransferTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <locale>
#include <regex>
#include <thread>

namespace {

using qmtest::Call;
using qmtest::LastError;
using qmtest::Text;
using ::testing::HasSubstr;
using ::testing::Not;

// What the trace keeps of one transfer's data.
const std::size_t kTraceDataLimit = 1024 * 1024;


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
    EXPECT_LT(trace.size(), 2 * kTraceDataLimit);
    EXPECT_THAT(trace, HasSubstr("<= Recv header, 17 bytes (0x11)\r0000: HTTP/1.1 200 OK\r"));
    const std::regex leftOut("== Info: ([0-9]+) bytes of data left out of the trace\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(trace, match, leftOut));
    EXPECT_EQ(std::stoul(match[1]), 5000000 - kTraceDataLimit);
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
