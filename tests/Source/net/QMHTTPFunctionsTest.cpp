// The HTTP functions as a FileMaker solution calls them, against the local
// HTTP, HTTPS and proxy peer.
#include "QMTransferTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace {

using qmtest::Call;
using qmtest::EchoedBody;
using qmtest::LastError;
using qmtest::Text;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The fixture brings the local peer and a temporary folder. Response code, header text, last error
// and trace describe the latest request, so a test reads them before it sends the next one.
class HTTPFunctionsTest : public qmtest::TransferFixture {};

TEST_F(HTTPFunctionsTest, GetAnswersTheBodyAsTextOrAsAFile) {
    // The peer's /echo answers with the request it received, so the checks on the answer are
    // checks on what was sent.
    const qmhost::CallResult text = Call("QM_HTTP_GET", {Text(peer.Url("/echo"))});
    ASSERT_TRUE(text.ok());
    EXPECT_THAT(text.text(), StartsWith("GET /echo HTTP/1.1\r\nHost: 127.0.0.1:" + peer.HttpPort() + "\r\n"));
    EXPECT_THAT(text.text(), HasSubstr("User-Agent: libcurl-agent-quillmate-plugin/5.0.0\r\n"));

    // A file name as second argument turns the answer into a container with that name; without one
    // it is a text.
    const qmhost::CallResult file = Call("QM_HTTP_GET", {Text(peer.Url("/bytes?n=300")), Text("data.bin")});
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file.type(), fmx::kDTBinary);
    EXPECT_EQ(file.text(), "data.bin");
    // Stops the test on a missing stream, because the next check dereferences the pointer.
    ASSERT_NE(file.value.Find("FILE"), nullptr);
    std::string expected;
    // 300 bytes run through every byte value once and then start again: byte 255 is 0xFF, byte 256
    // is 0. A NUL that ended the data, or a character conversion, would show.
    for (int i = 0; i < 300; ++i) expected += char(i & 0xFF);
    EXPECT_EQ(file.value.Find("FILE")->bytes, expected);
}

TEST_F(HTTPFunctionsTest, ResponseCodeAndExactHeaderTextAcrossAnAuthenticationChallenge) {
    const std::string url = peer.Url("/auth?user=quill&password=pa55");
    // The empty file name keeps the answer a text and just holds the place before user and
    // password.
    const qmhost::CallResult got = Call("QM_HTTP_GET", {Text(url), Text(""), Text("quill"), Text("pa55")});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.text(), "welcome");
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 200);
    // The header text covers every answer of the request, the 401 challenge included, while the
    // body is that of the last answer alone.
    EXPECT_EQ(Call("QM_HTTP_ResponseHeaders").text(),
              "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"quillmate\"\r\nContent-Length: 0\r\n\r\n"
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\n");
    // The name matches in any letter case, and values from all answers are joined by a CR in order
    // of arrival: 0 from the 401, then 7, the length of "welcome".
    EXPECT_EQ(Call("QM_HTTP_ResponseHeaders", {Text("content-length")}).text(), "0\r7");

    // A wrong password is no transfer failure: the last answer is the 401.
    const qmhost::CallResult refused = Call("QM_HTTP_GET", {Text(url), Text(""), Text("quill"), Text("wrong")});
    EXPECT_TRUE(refused.ok());
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 401);
}

TEST_F(HTTPFunctionsTest, ExactHeaderTextAcrossContinueBlocks) {
    const std::string data(200 * 1024, 'u');  // several upload blocks, sent twice
    const std::string url = peer.Url("/auth?user=quill&password=pa55");
    const qmhost::CallResult put = Call("QM_HTTP_PUTData", {Text(url), Text(data), Text("quill"), Text("pa55")});
    ASSERT_TRUE(put.ok());
    // The rewound upload went out whole again.
    EXPECT_EQ(put.text(), "welcome:" + data);
    // "welcome:" is 8 bytes and the data 200 * 1024 = 204800, so the expected length is 204808.
    const std::string answerLength = std::to_string(put.text().size());
    // Each of the two uploads waits for its own 100 Continue, so the text holds four blocks,
    // interim answers included.
    EXPECT_EQ(Call("QM_HTTP_ResponseHeaders").text(),
              "HTTP/1.1 100 Continue\r\n\r\n"
              "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"quillmate\"\r\nContent-Length: 0\r\n\r\n"
              "HTTP/1.1 100 Continue\r\n\r\n"
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + answerLength + "\r\n\r\n");
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 200);
}

TEST_F(HTTPFunctionsTest, ResponseHeadersByName) {
    ASSERT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/headers"))}).ok());
    // X-TWICE-NOT has a value of its own that must not turn up under X-Twice: the whole name has
    // to match, not just its beginning. An empty or absent name gives an empty text and no error.
    const struct {
        std::string name;
        std::string values;
    } cases[] = {
        {"X-Twice", "first\r second"}, {"x-twice", "first\r second"}, {"X-TWICE-NOT", "other"},
        {"Content-Length", "7"},       {"", ""},                       {"X-Missing", ""},
    };
    for (const auto& c : cases) {
        const qmhost::CallResult got = Call("QM_HTTP_ResponseHeaders", {Text(c.name)});
        EXPECT_TRUE(got.ok());
        EXPECT_EQ(got.text(), c.values) << c.name;
    }
}

TEST_F(HTTPFunctionsTest, AnErrorStatusIsNoFailure) {
    // The transfer itself succeeded, so the body arrives and the last error is 0. Callers must
    // look at the response code to notice a 404. CURLOPT_FAILONERROR, which would change this, is
    // not settable in the option table.
    const qmhost::CallResult got = Call("QM_HTTP_GET", {Text(peer.Url("/status?code=404"))});
    EXPECT_TRUE(got.ok());
    EXPECT_EQ(got.text(), "status 404");
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 404);
    EXPECT_EQ(LastError(), 0);
}

TEST_F(HTTPFunctionsTest, AFailedGetStillSetsAnEmptyResultAndPublishesTheError) {
    const qmhost::CallResult text = Call("QM_HTTP_GET", {Text(qmtest::HttpPeer::UnreachableUrl())});
    EXPECT_EQ(text.rc, -1);
    EXPECT_EQ(LastError(), CURLE_COULDNT_CONNECT);
    // The result is set although the call returns -1, so a caller gets an empty text and not an
    // unset value.
    EXPECT_EQ(text.type(), fmx::kDTText);
    EXPECT_EQ(text.text(), "");

    const qmhost::CallResult file = Call("QM_HTTP_GET", {Text(qmtest::HttpPeer::UnreachableUrl()), Text("empty.txt")});
    EXPECT_EQ(file.rc, -1);
    EXPECT_EQ(LastError(), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(file.text(), "empty.txt");
    // With a file name the same holds for the container: it has its name and an empty FILE stream.
    ASSERT_NE(file.value.Find("FILE"), nullptr);
    EXPECT_EQ(file.value.Find("FILE")->bytes, "");
    // No code or header text is left after a connection that never came about.
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 0);
    EXPECT_EQ(Call("QM_HTTP_ResponseHeaders").text(), "");

    // The shared POST body sets nothing after a failure.
    const qmhost::CallResult post = Call("QM_HTTP_POST", {Text(qmtest::HttpPeer::UnreachableUrl()), Text("a=1"), Text(""), Text(""), Text("r.txt")});
    EXPECT_EQ(post.rc, -1);
    EXPECT_EQ(LastError(), CURLE_COULDNT_CONNECT);
    // The file name "r.txt" was given, yet no container is made.
    EXPECT_NE(post.type(), fmx::kDTBinary);
    EXPECT_EQ(post.text(), "");
}

TEST_F(HTTPFunctionsTest, PostSendsTextAFileOrAMultipartForm) {
    const qmhost::CallResult text = Call("QM_HTTP_POST", {Text(peer.Url("/echo")), Text("a=1&b=two words")});
    ASSERT_TRUE(text.ok());
    EXPECT_THAT(text.text(), StartsWith("POST /echo HTTP/1.1\r\n"));
    EXPECT_THAT(text.text(), HasSubstr("Content-Type: application/x-www-form-urlencoded\r\n"));
    // The text goes out byte for byte: the blank in "two words" is not encoded, although the
    // content type says form data.
    EXPECT_EQ(EchoedBody(text.text()), "a=1&b=two words");

    // The length 9 keeps the leading NUL. The escape \xFF ends before "l" because that is no hex
    // digit; a letter from a to f there would be read as part of it.
    const std::string binary("\x00\x01\xFFline\r\n", 9);
    qmtest::WriteBytes(folder / "body.bin", binary);
    // A leading "@" sends the named file as the whole body. The two empty texts are user and
    // password, and the fifth argument names the container for the answer.
    const qmhost::CallResult file = Call("QM_HTTP_POST", {Text(peer.Url("/echo")), Text("@" + folder / "body.bin"),
                                                          Text(""), Text(""), Text("echo.bin")});
    ASSERT_TRUE(file.ok());
    ASSERT_NE(file.value.Find("FILE"), nullptr);
    EXPECT_EQ(EchoedBody(file.value.Find("FILE")->bytes), binary);

    qmtest::WriteBytes(folder / "note.txt", "file part");
    // The "=@" makes this a multipart form, split at each "&". The empty piece in "&&" becomes a
    // field with an empty name and value, "c=3=4" keeps just 3, the part up to the second "=", and
    // "d" gets an empty value.
    const qmhost::CallResult form =
        Call("QM_HTTP_POST", {Text(peer.Url("/echo")), Text("a=1&&c=3=4&d&b=@" + folder / "note.txt")});
    ASSERT_TRUE(form.ok());
    const std::string body = EchoedBody(form.text());
    EXPECT_THAT(form.text(), HasSubstr("Content-Type: multipart/form-data; boundary="));
    EXPECT_THAT(body, HasSubstr("Content-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"));
    EXPECT_THAT(body, HasSubstr("Content-Disposition: form-data; name=\"\"\r\n\r\n\r\n"));
    EXPECT_THAT(body, HasSubstr("Content-Disposition: form-data; name=\"c\"\r\n\r\n3\r\n"));
    EXPECT_THAT(body, HasSubstr("Content-Disposition: form-data; name=\"d\"\r\n\r\n\r\n"));
    // Just the file's own name is sent, without its folder.
    EXPECT_THAT(body, HasSubstr("Content-Disposition: form-data; name=\"b\"; filename=\"note.txt\"\r\n"
                                "Content-Type: text/plain\r\n\r\nfile part\r\n"));

    // Texts with an "@" elsewhere, or no "=@", go out unchanged.
    const qmhost::CallResult at = Call("QM_HTTP_POST", {Text(peer.Url("/echo")), Text("name@host")});
    EXPECT_EQ(EchoedBody(at.text()), "name@host");
    const qmhost::CallResult empty = Call("QM_HTTP_POST", {Text(peer.Url("/echo")), Text("")});
    // An empty text is still a POST with a body of length 0; an empty PATCH, by contrast, sends no
    // Content-Length.
    EXPECT_THAT(empty.text(), HasSubstr("Content-Length: 0\r\n"));
    EXPECT_EQ(EchoedBody(empty.text()), "");
}

TEST_F(HTTPFunctionsTest, BodiesThatCannotBeReadAreNeverSent) {
    // The code depends on the function as well as on the cause: a missing file gives -1 with POST
    // and PATCH but 17 with QM_HTTP_PUTFile, and a folder gives 38 with POST but 17 with
    // QM_HTTP_PUTFile.
    const struct {
        const char* function;
        std::vector<qmhost::Value> tail;
        int error;
    } cases[] = {
        {"QM_HTTP_POST", {Text("@" + folder / "missing.bin")}, -1},
        {"QM_HTTP_POST", {Text("@" + folder.path())}, 38},
        {"QM_HTTP_POST", {Text("a=1&f=@" + folder / "missing.pdf")}, -1},
        {"QM_HTTP_PATCH", {Text("@" + folder / "missing.bin")}, -1},
        {"QM_HTTP_PUTFile", {Text(folder / "missing.bin")}, 17},
        {"QM_HTTP_PUTFile", {Text(folder.path())}, 17},
        {"QM_HTTP_PUTFile", {Text("")}, 17},
        {"QM_HTTP_PUTData", {qmhost::Value::Container({{"FNAM", "x.txt"}, {"SIZE", ""}})}, 10},
        {"QM_HTTP_PUTData", {qmhost::Value::Container({{"FNAM", "x.txt"}, {"ZLIB", "not gzip at all"}})}, -3},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case has its own query, so its request could be told apart in a log that covers
        // them all.
        const std::string tag = "/echo?case=" + std::to_string(n++);
        std::vector<qmhost::Value> args{Text(peer.Url(tag))};
        args.insert(args.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(Call(c.function, args).rc, -1) << tag;
        EXPECT_EQ(LastError(), c.error) << tag;
        // The blank that follows the URL in a request line ends the match, so "case=1" would not
        // be found in "case=10".
        EXPECT_THAT(peer.Log(), Not(HasSubstr(tag + " "))) << tag;
    }
}

TEST_F(HTTPFunctionsTest, AFifoDeviceOrFolderAsBodyFileIsRefusedAtOnceWith38) {
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);  // nobody ever writes into it
    // Both ways to name a file are covered, as the whole body and as a form part. Reading
    // /dev/zero would never end, and /dev/null would pass for an empty body if it were not
    // refused.
    const std::string bodies[] = {"@" + folder / "fifo", "@/dev/null", "@" + folder.path(),
                                  "a=1&f=@" + folder / "fifo", "a=1&f=@/dev/zero"};
    int n = 0;
    for (const std::string& body : bodies) {
        const std::string tag = "/echo?fifo=" + std::to_string(n++);
        for (const char* function : {"QM_HTTP_POST", "QM_HTTP_PATCH"}) {
            ::alarm(60);  // a body reader that waited for a writer would hang the whole run
            // The alarm ends the run if the call never returns; this clock catches a call that
            // does return, but late.
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(Call(function, {Text(peer.Url(tag)), Text(body)}).rc, -1) << function << " " << body;
            ::alarm(0);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << body;
            EXPECT_EQ(LastError(), 38) << function << " " << body;
        }
        // Checked once after both functions, because they share the tag.
        EXPECT_THAT(peer.Log(), Not(HasSubstr(tag + " "))) << body;
    }
}

TEST_F(HTTPFunctionsTest, PutSendsAFileOrData) {
    qmtest::WriteBytes(folder / "upload.txt", "uploaded file");
    const qmhost::CallResult file = Call("QM_HTTP_PUTFile", {Text(peer.Url("/echo")), Text(folder / "upload.txt")});
    ASSERT_TRUE(file.ok());
    EXPECT_THAT(file.text(), StartsWith("PUT /echo HTTP/1.1\r\n"));
    // "uploaded file" has 13 bytes. Even so small an upload is announced with Expect, which is why
    // the header text below starts with a 100 block.
    EXPECT_THAT(file.text(), HasSubstr("Content-Length: 13\r\nExpect: 100-continue\r\n"));
    EXPECT_EQ(EchoedBody(file.text()), "uploaded file");
    EXPECT_THAT(Call("QM_HTTP_ResponseHeaders").text(), StartsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"));

    // A file upload rewound after a challenge goes out whole again.
    const qmhost::CallResult challenged = Call("QM_HTTP_PUTFile", {Text(peer.Url("/auth?user=u&password=p")),
                                                                   Text(folder / "upload.txt"), Text("u"), Text("p")});
    EXPECT_EQ(challenged.text(), "welcome:uploaded file");

    const qmhost::CallResult text = Call("QM_HTTP_PUTData", {Text(peer.Url("/echo")), Text("h\xC3\xA9llo")});
    ASSERT_TRUE(text.ok());
    // The accented letter takes two bytes in UTF-8, so the five characters go out as six bytes.
    EXPECT_EQ(EchoedBody(text.text()), "h\xC3\xA9llo");

    const qmhost::CallResult container = Call(
        "QM_HTTP_PUTData", {Text(peer.Url("/echo")), qmhost::Value::ContainerFromFile("c.bin", std::string("c\0d", 3))});
    ASSERT_TRUE(container.ok());
    // The length 3 shows that the NUL in the middle did not end the container's data.
    EXPECT_THAT(container.text(), HasSubstr("Content-Length: 3\r\n"));
}

TEST_F(HTTPFunctionsTest, PatchAndDelete) {
    const qmhost::CallResult patch = Call("QM_HTTP_PATCH", {Text(peer.Url("/echo")), Text("{\"x\":1}")});
    ASSERT_TRUE(patch.ok());
    EXPECT_THAT(patch.text(), StartsWith("PATCH /echo HTTP/1.1\r\n"));
    EXPECT_EQ(EchoedBody(patch.text()), "{\"x\":1}");

    const qmhost::CallResult bare = Call("QM_HTTP_PATCH", {Text(peer.Url("/echo")), Text("")});
    ASSERT_TRUE(bare.ok());
    EXPECT_THAT(bare.text(), StartsWith("PATCH /echo HTTP/1.1\r\n"));
    // An empty text means a PATCH without any body, not one with a body of length 0.
    EXPECT_THAT(bare.text(), Not(HasSubstr("Content-Length")));
    EXPECT_EQ(EchoedBody(bare.text()), "");

    const qmhost::CallResult deleted = Call("QM_HTTP_DELETE", {Text(peer.Url("/echo?item=7"))});
    ASSERT_TRUE(deleted.ok());
    EXPECT_THAT(deleted.text(), StartsWith("DELETE /echo?item=7 HTTP/1.1\r\n"));

    // User and password follow the URL directly here; QM_HTTP_GET has the file name in between.
    const qmhost::CallResult authorised =
        Call("QM_HTTP_DELETE", {Text(peer.Url("/auth?user=u&password=p")), Text("u"), Text("p")});
    EXPECT_EQ(authorised.text(), "welcome");
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 200);

    EXPECT_EQ(Call("QM_HTTP_DELETE", {Text(qmtest::HttpPeer::UnreachableUrl())}).rc, -1);
    EXPECT_EQ(LastError(), CURLE_COULDNT_CONNECT);
}

TEST_F(HTTPFunctionsTest, CustomHeadersServeExactlyOneRequest) {
    // Headers are collected until the next request, which sends them and uses them up. That is why
    // the second GET below goes out without X-One.
    EXPECT_EQ(Call("QM_HTTP_SetCustomHeader", {Text("X-One"), Text("1")}).number(), 0);
    Call("QM_HTTP_SetCustomHeader", {Text("X-Empty"), Text("")});
    Call("QM_HTTP_SetCustomHeader", {Text("Accept"), Text("")});  // an empty value, not libcurl's removal
    Call("QM_HTTP_SetCustomHeader", {Text("X-Gone"), Text("g")});
    // Without a value argument the header is removed, whereas an empty text, as for X-Empty, sets
    // it to an empty value.
    Call("QM_HTTP_SetCustomHeader", {Text("X-Gone")});
    const std::string first = Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).text();
    EXPECT_THAT(first, HasSubstr("X-One: 1\r\n"));
    EXPECT_THAT(first, HasSubstr("X-Empty: \r\n"));
    EXPECT_THAT(first, HasSubstr("Accept: \r\n"));
    EXPECT_THAT(first, Not(HasSubstr("X-Gone")));
    const std::string second = Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).text();
    EXPECT_THAT(second, Not(HasSubstr("X-One")));
    // The default is back, so the empty Accept did not outlive its request either.
    EXPECT_THAT(second, HasSubstr("Accept: */*\r\n"));

    Call("QM_HTTP_SetCustomHeader", {Text("X-Cleared"), Text("c")});
    // Without arguments every header collected so far is dropped.
    Call("QM_HTTP_SetCustomHeader");
    EXPECT_THAT(Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).text(), Not(HasSubstr("X-Cleared")));

    // Mail headers are a map of their own.
    EXPECT_EQ(Call("QM_SMTPSetHeader", {Text("X-Mail"), Text("m")}).number(), 0);
    EXPECT_THAT(Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).text(), Not(HasSubstr("X-Mail")));
}

TEST_F(HTTPFunctionsTest, AHeaderWithALineBreakIsRefusedAndNeverSent) {
    // FileMaker values often hold a ¶ (a CR): sent, it would start header lines of its own.
    Call("QM_HTTP_SetCustomHeader", {Text("X-Kept"), Text("k")});
    struct Case {
        std::string name, value;
    };
    // CR, LF and both together are tried in the value, and CR and LF in the name as well, because
    // either part could start a new line.
    const Case cases[] = {{"X-A", "v\rInjected: yes"}, {"X-A", "v\nInjected: yes"}, {"X-A", "v\r\nInjected: yes"},
                          {"X-A\rInjected", "yes"},    {"X-A\nInjected", "yes"}};
    for (const Case& c : cases) {
        const qmhost::CallResult r = Call("QM_HTTP_SetCustomHeader", {Text(c.name), Text(c.value)});
        EXPECT_EQ(r.rc, -1) << c.name << c.value;
        // The refusal shows in three places: the return code, the result and the last error.
        EXPECT_EQ(r.number(), 43) << c.name << c.value;
        EXPECT_EQ(LastError(), 43);
        // Mail headers are kept apart from HTTP headers but refuse the same line breaks.
        EXPECT_EQ(Call("QM_SMTPSetHeader", {Text(c.name), Text(c.value)}).number(), 43);
    }
    const std::string sent = Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).text();
    EXPECT_THAT(sent, HasSubstr("X-Kept: k\r\n"));  // the headers set before stay
    EXPECT_THAT(sent, Not(HasSubstr("Injected")));
    EXPECT_THAT(sent, Not(HasSubstr("X-A")));
}

TEST_F(HTTPFunctionsTest, ProxyWithAuthenticationServesEveryLaterRequest) {
    qmtest::HttpPeer::Options options;
    options.proxy = true;
    options.proxyUser = "pro:xy%user";  // ":" and "%" arrive unchanged
    options.proxyPassword = "se:cret%41";
    // A second peer that serves as proxy alone; the requests still name the first peer's URL.
    qmtest::HttpPeer proxied(options);
    EXPECT_EQ(Call("QM_HTTP_SetProxy", {Text("127.0.0.1"), Text(proxied.ProxyPort()), Text("pro:xy%user"),
                                        Text("se:cret%41")})
                  .number(),
              0);
    // The proxy is set once and used by both requests, unlike custom headers, which serve one.
    for (int i = 0; i < 2; ++i) {
        const qmhost::CallResult got = Call("QM_HTTP_GET", {Text(peer.Url("/echo"))});
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 200);
        // Each request is first refused with 407 and then repeated with credentials, so the header
        // text starts with the refusal although the final code is 200.
        EXPECT_THAT(Call("QM_HTTP_ResponseHeaders").text(),
                    StartsWith("HTTP/1.1 407 Proxy Authentication Required\r\n"));
        // This header comes from the proxy, so its presence shows which way the request went.
        EXPECT_EQ(Call("QM_HTTP_ResponseHeaders", {Text("X-Proxied-By")}).text(), "http_peer");
        // The echo shows what the target received: the proxy's credentials must end at the proxy.
        EXPECT_THAT(got.text(), Not(HasSubstr("Proxy-Authorization")));
    }
    // The proxy's credentials stay out of the trace.
    const std::string trace = Call("QM_CurlTrace").text();
    // The trace keeps the header's name and the beginning of its value, enough to see that
    // credentials were sent but not what they were.
    EXPECT_THAT(trace, HasSubstr("Proxy-Authorization: Ba"));
    EXPECT_THAT(trace, Not(HasSubstr("cHLnNsr3AXObZMJ5l8H6T8QidOK3CA")));  // the Base64 of user:password

    Call("QM_HTTP_SetProxy", {Text("127.0.0.1"), Text(proxied.ProxyPort()), Text("pro:xy%user"), Text("wrong")});
    // A refusal by the proxy is an answer like any other: the call succeeds and just the code 407
    // tells of it.
    EXPECT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).ok());
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 407);

    // An empty proxy host means no proxy.
    Call("QM_HTTP_SetProxy", {Text(""), Text(proxied.ProxyPort())});
    ASSERT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).ok());
    EXPECT_EQ(Call("QM_HTTP_ResponseHeaders", {Text("X-Proxied-By")}).text(), "");
}

TEST_F(HTTPFunctionsTest, ProxyUserWithoutPassword) {
    qmtest::HttpPeer::Options options;
    options.proxy = true;
    options.proxyUser = "only-user";
    qmtest::HttpPeer proxied(options);
    // The password argument is left out altogether, and the login must still be tried with an
    // empty one.
    Call("QM_HTTP_SetProxy", {Text("127.0.0.1"), Text(proxied.ProxyPort()), Text("only-user")});
    ASSERT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).ok());
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 200);
    EXPECT_EQ(Call("QM_HTTP_ResponseHeaders", {Text("X-Proxied-By")}).text(), "http_peer");
}

TEST_F(HTTPFunctionsTest, TimeOutEndsATransferWith28) {
    // A limit of 300 ms against an answer that takes 3000 ms leaves a wide margin on a slow
    // machine.
    Call("QM_CurlSetOption", {Text("CURLOPT_TIMEOUT_MS"), qmhost::Value::Number(300)});
    const qmhost::CallResult got = Call("QM_HTTP_GET", {Text(peer.Url("/slow?ms=3000"))});
    EXPECT_EQ(got.rc, -1);
    EXPECT_EQ(LastError(), CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 0);
    // The option serves every later request of the thread.
    EXPECT_EQ(Call("QM_HTTP_GET", {Text(peer.Url("/slow?ms=2000"))}).rc, -1);
    EXPECT_EQ(LastError(), CURLE_OPERATION_TIMEDOUT);
    // The limit is still set, so an answer that comes in time passes under it.
    EXPECT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/slow?ms=0"))}).ok());
}

TEST_F(HTTPFunctionsTest, CertificatesAreVerified) {
    qmtest::HttpPeer::Options options;
    options.tls = true;
    qmtest::HttpPeer secure(options);
    // No CA file is set yet, so the peer's certificate has nothing to vouch for it.
    EXPECT_EQ(Call("QM_HTTP_GET", {Text(secure.SecureUrl("/echo"))}).rc, -1);
    EXPECT_EQ(LastError(), CURLE_PEER_FAILED_VERIFICATION);

    Call("QM_CurlSetOption", {Text("CURLOPT_CAINFO"), Text(secure.CertificatePath())});
    // The certificate details are collected during the handshake, so this has to be set before the
    // request whose CURLINFO_CERTINFO is read below.
    Call("QM_CurlSetOption", {Text("CURLOPT_CERTINFO"), qmhost::Value::Number(1)});
    const qmhost::CallResult trusted = Call("QM_HTTP_GET", {Text(secure.SecureUrl("/echo"))});
    ASSERT_TRUE(trusted.ok());
    EXPECT_THAT(trusted.text(), StartsWith("GET /echo HTTP/1.1\r\n"));
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_SCHEME")}).text(), "HTTPS");
    // 0 means the verification passed; numbers too come back as text here.
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_SSL_VERIFYRESULT")}).text(), "0");
    const std::string certificate = Call("QM_CurlGetInfo", {Text("CURLINFO_CERTINFO")}).text();
    EXPECT_THAT(certificate, HasSubstr("Subject:"));
    EXPECT_THAT(certificate, HasSubstr("CN = 127.0.0.1\n"));
    EXPECT_THAT(Call("QM_CurlTrace").text(), HasSubstr("=> Send SSL data, "));
    // A trusted chain is not enough: the certificate names 127.0.0.1, not localhost.
    const std::string byName = "https://localhost:" + secure.SecureUrl("/echo").substr(std::string("https://127.0.0.1:").size());
    EXPECT_EQ(Call("QM_HTTP_GET", {Text(byName)}).rc, -1);
    EXPECT_EQ(LastError(), CURLE_PEER_FAILED_VERIFICATION);

    // Switching verification off is the user's choice.
    Call("QM_CurlSetOption");
    Call("QM_CurlSetOption", {Text("CURLOPT_SSL_VERIFYPEER"), qmhost::Value::Number(0)});
    EXPECT_TRUE(Call("QM_HTTP_GET", {Text(secure.SecureUrl("/echo"))}).ok());
}

TEST_F(HTTPFunctionsTest, TraceShowsTheLastRequestOnlyAndKeepsTheRecordedError) {
    // The two queries differ so that the trace shows which request it belongs to.
    ASSERT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/echo?first"))}).ok());
    ASSERT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/echo?second"))}).ok());
    const std::string trace = Call("QM_CurlTrace").text();
    EXPECT_THAT(trace, StartsWith("== Info: "));
    // Lines in the trace end with a CR, FileMaker's own line break, and the data lines start with
    // their offset in hex.
    EXPECT_THAT(trace, HasSubstr("\r0000: GET /echo?second HTTP/1.1\r"));
    EXPECT_THAT(trace, Not(HasSubstr("first")));
    // "HTTP/1.1 200 OK" has 15 characters, and the CR LF that ends it makes 17 bytes, 0x11.
    EXPECT_THAT(trace, HasSubstr("<= Recv header, 17 bytes (0x11)\r0000: HTTP/1.1 200 OK\r"));
    EXPECT_THAT(trace, HasSubstr("<= Recv data, "));

    EXPECT_EQ(Call("QM_HTTP_GET", {Text(qmtest::HttpPeer::UnreachableUrl())}).rc, -1);
    const qmhost::CallResult failedTrace = Call("QM_CurlTrace");
    EXPECT_EQ(failedTrace.rc, 0);
    EXPECT_THAT(failedTrace.text(), HasSubstr("== Info: "));
    // Reading the trace succeeds, yet it must leave the error of the failed request in place, so a
    // script can fetch both in either order.
    EXPECT_EQ(LastError(), CURLE_COULDNT_CONNECT);
}

}  // namespace
