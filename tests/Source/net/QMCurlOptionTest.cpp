// The libcurl option table and QM_CurlSetOption.
#include "QMCurlOption.h"

#include "QMFrameTestSupport.h"
#include "QMTransferTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using qmtest::Call;
using qmtest::LastError;
using qmtest::Text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CurlOptionTableTest, TypesAndNumbersByNameInAnyLetterCase) {
    const struct {
        std::string name;
        int type;
        long number;  // -1: the number table lacks the name
    } cases[] = {
        {"CURLOPT_TIMEOUT", kCurlOptionNumber, CURLOPT_TIMEOUT},
        {"curlopt_timeout", kCurlOptionNumber, CURLOPT_TIMEOUT},
        {"CurlOpt_CAInfo", kCurlOptionText, CURLOPT_CAINFO},
        {"CURLOPT_COPYPOSTFIELDS", kCurlOptionText, CURLOPT_COPYPOSTFIELDS},
        {"CURLOPT_MAXFILESIZE_LARGE", kCurlOptionLargeNumber, CURLOPT_MAXFILESIZE_LARGE},
        {"CURLOPT_HTTPAUTH", kCurlOptionAuthMask, CURLOPT_HTTPAUTH},
        {"CURLOPT_PROXYAUTH", kCurlOptionAuthMask, CURLOPT_PROXYAUTH},
        {"CURLOPT_URL", kCurlOptionNotSettable, CURLOPT_URL},
        {"CURLOPT_FAILONERROR", kCurlOptionNotSettable, CURLOPT_FAILONERROR},
        {"CURLOPT_WRITEHEADER", kCurlOptionNotSettable, CURLOPT_HEADERDATA},
        {"CURLOPT_POSTFIELDS", kCurlOptionDataPointer, CURLOPT_POSTFIELDS},
        {"CURLOPT_PRIVATE", kCurlOptionDataPointer, CURLOPT_PRIVATE},
        {"CURLOPT_MAIL_RCPT_ALLLOWFAILS", kCurlOptionNumber, 290},
        {"CURLMOPT_PIPELINING", kCurlOptionNotSettable, -1},
        {"CURLINFO_RETRY_AFTER", kCurlOptionNotSettable, -1},
        {"QM_CURLOPT_FORCE_STARTTLS", kCurlOptionOfPlugin, 10000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QMCurlOption::OptionType(c.name), c.type) << c.name;
        if (c.number < 0) {
            EXPECT_THROW(QMCurlOption::OptionId(c.name), std::out_of_range) << c.name;
        } else {
            EXPECT_EQ(QMCurlOption::OptionId(c.name), c.number) << c.name;
        }
    }
    // Names of the number table alone, and names of neither.
    for (const char* name : {"CURLOPT_EXPECT_100_TIMEOUT_MS", "CURLOPT_SSL_ENABLE_ALPN", "CURLOPT_PROTOCOLS_STR",
                             "CURLOPT_NOTHING", ""}) {
        EXPECT_THROW(QMCurlOption::OptionType(name), std::out_of_range) << name;
    }
    EXPECT_EQ(QMCurlOption::OptionId("CURLOPT_EXPECT_100_TIMEOUT_MS"), CURLOPT_EXPECT_100_TIMEOUT_MS);
}

TEST(CurlOptionTableTest, AuthenticationMasksByNameOrNumber) {
    const struct {
        std::string text;
        long mask;
    } cases[] = {
        {"CURLAUTH_BASIC", 1},      {"CURLAUTH_DIGEST", 2},       {"CURLAUTH_NEGOTIATE", 4},
        {"CURLAUTH_NTLM", 8},       {"CURLAUTH_DIGEST_IE", 16},   {"CURLAUTH_NTLM_WB", 32},
        {"CURLAUTH_ANY", -17},      {"CURLAUTH_ANYSAFE", -18},    {"CURLAUTH_ONLY", 2147483648L},
        {"3", 3},                   {"  12abc", 12},              {"CURLAUTH_Basic", 0},
        {"CURLAUTH_BASIC,CURLAUTH_DIGEST", 0}, {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CurlAuthFromText(c.text), c.mask) << c.text;
}

TEST(CurlOptionTableTest, ValuesAreConvertedByTheOptionsType) {
    qmtest::Parameters values;
    values.Number(1.9).Number(-1.9).Text("CURLAUTH_DIGEST").Text("/etc/ssl/ca.pem").Number(1e300).Number(30.7);
    const fmx::DataVect& v = *values;
    EXPECT_EQ(QMCurlOption("CURLOPT_MAXFILESIZE_LARGE", v.At(0)).LargeNumber(), 1);
    EXPECT_EQ(QMCurlOption("CURLOPT_MAXFILESIZE_LARGE", v.At(1)).LargeNumber(), -1);
    EXPECT_EQ(QMCurlOption("CURLOPT_MAXFILESIZE_LARGE", v.At(4)).LargeNumber(), INT64_MAX);
    EXPECT_EQ(QMCurlOption("CURLOPT_HTTPAUTH", v.At(2)).Number(), 2);
    const QMCurlOption text("curlopt_cainfo", v.At(3));
    EXPECT_EQ(text.Text(), "/etc/ssl/ca.pem");
    EXPECT_EQ(text.Name(), "curlopt_cainfo");
    EXPECT_EQ(QMCurlOption("CURLOPT_TIMEOUT", v.At(5)).Number(), 30);
    EXPECT_EQ(QMCurlOption("QM_CURLOPT_FORCE_STARTTLS", v.At(5)).Number(), 30);
    try {
        QMCurlOption("CURLOPT_SHARE", v.At(0));
        ADD_FAILURE() << "no exception";
    } catch (const QMCurlOption_Exception& e) {
        EXPECT_EQ(e.Code(), 13000);
        EXPECT_STREQ(e.what(), "QMCurlOption_Exception");
    }
}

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

class CurlSetOptionPeerTest : public qmtest::TransferFixture {};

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
