// Request objects made directly, as the mail session and background tasks make them.
#include "QMCurl.h"

#include "QMCurlOption.h"
#include "QMFrameTestSupport.h"
#include "QMHostCalls.h"
#include "QMTransferState.h"
#include "HttpPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using qmtest::EchoedBody;
using ::testing::StartsWith;

// Request objects made directly, as the mail session and background tasks make them.
class CurlObjectTest : public qmtest::FrameFixture {
   protected:
    void TearDown() override {
        g_curl_options.clear();
        g_http_custom_headers.clear();
        ForgetHostFacts();
    }
    static std::shared_ptr<QMCurlOption> NumberOption(const std::string& name, double value) {
        qmtest::Parameters parameters;
        parameters.Number(value);
        return std::make_shared<QMCurlOption>(name, (*parameters).At(0));
    }

    qmtest::HttpPeer peer;
};

TEST_F(CurlObjectTest, AGetWithParametersSendsThemAsAPostBody) {
    std::vector<char> body;
    {
        QMCurl request(peer.Url("/echo"), QMCurlMethod::GET, "", "", "", "a=1&b=2", {});
        body = request.Download();
        EXPECT_EQ(request.LastError(), 0);
        EXPECT_EQ(request.ResponseCode(), 200);
    }
    const std::string echo(body.begin(), body.end());
    EXPECT_THAT(echo, StartsWith("POST /echo HTTP/1.1\r\n"));
    EXPECT_EQ(EchoedBody(echo), "a=1&b=2");
    EXPECT_EQ(g_http_response_code, 200);
    EXPECT_EQ(g_last_error, 0);
}

TEST_F(CurlObjectTest, ProgressSwitchedOnEndsTheTransferOnHostsWithAWindowOnly) {
    g_curl_options["CURLOPT_NOPROGRESS"] = NumberOption("CURLOPT_NOPROGRESS", 0);
    const struct {
        bool known;
        unsigned char application;
        int error;
    } cases[] = {
        {true, 0, CURLE_ABORTED_BY_CALLBACK},  // a desktop host: the refused window ends it
        {true, 3, CURLE_OK},                   // a server host never shows progress
        {false, 0, CURLE_OK},                  // no host known counts as a server
    };
    for (const auto& c : cases) {
        QMHostFacts facts;
        facts.application = c.application;
        if (c.known)
            SetHostFacts(facts);
        else
            ForgetHostFacts();
        {
            QMCurl request(peer.Url("/bytes?n=3000000"), QMCurlMethod::GET, "", "", "", "", {});
            request.Download();
        }
        EXPECT_EQ(g_last_error, c.error) << int(c.application);
    }
    ForgetHostFacts();
}

}  // namespace
