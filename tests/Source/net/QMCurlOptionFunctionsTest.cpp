// Setting libcurl options for the next requests through QM_CurlSetOption.
#include "QMTransferTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>
#include <vector>

namespace {

using qmtest::Call;
using qmtest::LastError;
using qmtest::Text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class CurlSetOptionPeerTest : public qmtest::TransferFixture {};

TEST(CurlSetOptionTest, RefusedNamesAndRemovalsAnswerTheirCodes) {
    const struct {
        std::vector<qmhost::Value> args;
        int error;
    } cases[] = {
        {{Text("CURLOPT_NO_SUCH_OPTION"), qmhost::Value::Number(1)}, 11},
        {{Text("CURLOPT_EXPECT_100_TIMEOUT_MS"), qmhost::Value::Number(1)}, 11},
        {{Text("CURLOPT_URL"), Text("http://127.0.0.1/")}, 13000},
        {{Text("CURLOPT_WRITEFUNCTION"), Text("x")}, 13000},
        {{Text("CURLOPT_POSTFIELDS"), Text("a=1")}, 13000},
        {{Text("CURLOPT_TIMEOUT")}, 401},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call("QM_CurlSetOption", c.args).rc, -1) << c.args[0].text;
        EXPECT_EQ(LastError(), c.error) << c.args[0].text;
    }
    EXPECT_TRUE(Call("QM_CurlSetOption", {Text("CURLOPT_TIMEOUT"), qmhost::Value::Number(30)}).ok());
    EXPECT_TRUE(Call("QM_CurlSetOption", {Text("CURLOPT_TIMEOUT")}).ok());
    EXPECT_EQ(Call("QM_CurlSetOption", {Text("CURLOPT_TIMEOUT")}).rc, -1);
    EXPECT_EQ(LastError(), 401);
    EXPECT_TRUE(Call("QM_CurlSetOption").ok());
    EXPECT_TRUE(Call("QM_CurlSetOption").ok());
}

TEST_F(CurlSetOptionPeerTest, OptionsServeEveryLaterRequestInTheOrderOfTheirKeys) {
    // Keys are the names as typed: both are applied, the upper-case key first.
    ASSERT_TRUE(Call("QM_CurlSetOption", {Text("curlopt_useragent"), Text("lower")}).ok());
    ASSERT_TRUE(Call("QM_CurlSetOption", {Text("CURLOPT_USERAGENT"), Text("upper")}).ok());
    for (int i = 0; i < 2; ++i) {
        EXPECT_THAT(Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).text(), HasSubstr("User-Agent: lower\r\n"));
    }
    Call("QM_CurlSetOption", {Text("curlopt_useragent")});
    EXPECT_THAT(Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).text(), HasSubstr("User-Agent: upper\r\n"));

    // Large numbers lose their fraction: 10.9 allows ten bytes.
    ASSERT_TRUE(Call("QM_CurlSetOption", {Text("CURLOPT_MAXFILESIZE_LARGE"), qmhost::Value::Number(10.9)}).ok());
    EXPECT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/bytes?n=10"))}).ok());
    EXPECT_EQ(Call("QM_HTTP_GET", {Text(peer.Url("/bytes?n=11"))}).rc, -1);
    EXPECT_EQ(LastError(), CURLE_FILESIZE_EXCEEDED);
    Call("QM_CurlSetOption", {Text("CURLOPT_MAXFILESIZE_LARGE")});

    // The plug-in's own option never reaches libcurl.
    ASSERT_TRUE(Call("QM_CurlSetOption", {Text("QM_CURLOPT_FORCE_STARTTLS"), qmhost::Value::Number(1)}).ok());
    EXPECT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).ok());
}

TEST_F(CurlSetOptionPeerTest, AuthenticationMaskChoosesTheMethod) {
    const std::string url = peer.Url("/auth?user=u&password=p");
    ASSERT_TRUE(Call("QM_CurlSetOption", {Text("CURLOPT_HTTPAUTH"), Text("CURLAUTH_BASIC")}).ok());
    EXPECT_EQ(Call("QM_HTTP_GET", {Text(url), Text(""), Text("u"), Text("p")}).text(), "welcome");
    // Basic from the start: one answer, no challenge.
    EXPECT_THAT(Call("QM_HTTP_ResponseHeaders").text(), StartsWith("HTTP/1.1 200 OK\r\n"));
    ASSERT_TRUE(Call("QM_CurlSetOption", {Text("CURLOPT_HTTPAUTH"), Text("CURLAUTH_DIGEST")}).ok());
    EXPECT_TRUE(Call("QM_HTTP_GET", {Text(url), Text(""), Text("u"), Text("p")}).ok());
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 401);
}

}  // namespace
