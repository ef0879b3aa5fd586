// The request object: downloads into files, the protocols it speaks, the
// bodies it sends and the safe limits every user option stays within.
#include "QMTransferTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qmtest::Call;
using qmtest::EchoedBody;
using qmtest::LastError;
using qmtest::Text;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class CurlTest : public qmtest::TransferFixture {};

std::string Pattern(std::size_t n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes += char(i & 0xFF);
    return bytes;
}

TEST_F(CurlTest, DownloadIntoAFileReplacesItOnlyAfterACompleteTransfer) {
    const std::string target = folder / "target.bin";
    ASSERT_TRUE(Call("QM_HTTP_GETFile", {Text(peer.Url("/bytes?n=300000")), Text(target)}).ok());
    EXPECT_EQ(qmtest::ReadBytes(target), Pattern(300000));
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 200);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(qmtest::ModeBits(target), 0666u & ~mask);

    qmtest::WriteBytes(target, "old content");
    ::chmod(target.c_str(), 0640);
    SetOption("CURLOPT_TIMEOUT_MS", qmhost::Value::Number(500));
    const struct {
        std::string url;
        int error;
    } failures[] = {
        {peer.Url("/drop?n=200000"), CURLE_PARTIAL_FILE},
        {qmtest::HttpPeer::UnreachableUrl(), CURLE_COULDNT_CONNECT},
        {peer.Url("/slow?ms=3000"), CURLE_OPERATION_TIMEDOUT},
        {"file://" + target, CURLE_UNSUPPORTED_PROTOCOL},
    };
    for (const auto& f : failures) {
        EXPECT_EQ(Call("QM_HTTP_GETFile", {Text(f.url), Text(target)}).rc, -1) << f.url;
        EXPECT_EQ(LastError(), f.error) << f.url;
        EXPECT_EQ(qmtest::ReadBytes(target), "old content") << f.url;
        EXPECT_EQ(qmtest::Listing(folder.path()), "target.bin\n") << f.url;  // no partial file beside it
    }
    // A successful replacement keeps the permissions of the file it replaces.
    ASSERT_TRUE(Call("QM_HTTP_GETFile", {Text(peer.Url("/bytes?n=10")), Text(target)}).ok());
    EXPECT_EQ(qmtest::ReadBytes(target), Pattern(10));
    EXPECT_EQ(qmtest::ModeBits(target), 0640u);
    EXPECT_EQ(qmtest::Listing(folder.path()), "target.bin\n");
}

TEST_F(CurlTest, DownloadFileThatCannotBeWrittenFailsWith23BeforeTheTransfer) {
    ::mkdir((folder / "dir").c_str(), 0755);
    const std::string targets[] = {folder / "missing/x.bin", folder / "dir", ""};
    int n = 0;
    for (const std::string& target : targets) {
        const std::string tag = "/bytes?n=5&case=" + std::to_string(n++);
        EXPECT_EQ(Call("QM_HTTP_GETFile", {Text(peer.Url(tag)), Text(target)}).rc, -1) << target;
        EXPECT_EQ(LastError(), CURLE_WRITE_ERROR) << target;
        EXPECT_THAT(peer.Log(), Not(HasSubstr(tag + " "))) << target;
    }
    EXPECT_EQ(qmtest::Listing(folder.path()), "dir\n");
}

TEST_F(CurlTest, DownloadWhoseFileCannotBeCompletedLeavesTheOldFile) {
    const std::string target = folder / "limited.bin";
    qmtest::WriteBytes(target, "old content");
    ASSERT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/status?code=202"))}).ok());
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // Files may hold 100 bytes: a small body fails when the file is closed, a large one on writing.
    const rlimit small{100, previous.rlim_max};
    qmhost::CallResult results[2];
    int errors[2];
    ::setrlimit(RLIMIT_FSIZE, &small);
    const char* paths[] = {"/bytes?n=1000", "/bytes?n=100000"};
    for (int i = 0; i < 2; ++i) {
        results[i] = Call("QM_HTTP_GETFile", {Text(peer.Url(paths[i])), Text(target)});
        errors[i] = LastError();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(results[i].rc, -1) << paths[i];
        EXPECT_EQ(errors[i], CURLE_WRITE_ERROR) << paths[i];
    }
    EXPECT_EQ(qmtest::ReadBytes(target), "old content");
    EXPECT_EQ(qmtest::Listing(folder.path()), "limited.bin\n");
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 0);
    // The information still describes the last successful transfer.
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_RESPONSE_CODE")}).text(), "202");
}

TEST_F(CurlTest, DownloadIntoAPipeNobodyReadsFailsAtOnceWith23) {
    const std::string pipe = folder / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ::alarm(60);  // a download that waited for a reader would hang the whole run
    EXPECT_EQ(Call("QM_HTTP_GETFile", {Text(peer.Url("/bytes?n=5&case=fifo")), Text(pipe)}).rc, -1);
    ::alarm(0);
    EXPECT_EQ(LastError(), CURLE_WRITE_ERROR);
    EXPECT_THAT(peer.Log(), Not(HasSubstr("case=fifo")));  // nothing was asked of the server
}

TEST_F(CurlTest, DownloadIntoAWritableFileOfAFolderThatRefusesNewFiles) {
    const std::string target = folder / "open.bin";
    qmtest::WriteBytes(target, "old content");
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    qmtest::LoadedPlugin();
    const int code = qmtest::InChildWithoutRoot([&] {
        return Call("QM_HTTP_GETFile", {Text(peer.Url("/bytes?n=70000")), Text(target)}).ok() ? 0 : 100 + LastError();
    });
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(qmtest::ReadBytes(target), Pattern(70000));
    EXPECT_EQ(qmtest::ModeBits(target), 0666u);
    EXPECT_EQ(qmtest::Listing(folder.path()), "open.bin\n");
}

TEST_F(CurlTest, DownloadThroughASymbolicLinkKeepsTheLink) {
    qmtest::WriteBytes(folder / "real.bin", "old");
    ASSERT_EQ(::symlink((folder / "real.bin").c_str(), (folder / "link.bin").c_str()), 0);
    ASSERT_TRUE(Call("QM_HTTP_GETFile", {Text(peer.Url("/bytes?n=4")), Text(folder / "link.bin")}).ok());
    struct stat status {};
    ASSERT_EQ(::lstat((folder / "link.bin").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(qmtest::ReadBytes(folder / "real.bin"), Pattern(4));
}

TEST_F(CurlTest, DownloadIntoAPipeWritesIntoItAndLeavesItInPlace) {
    const std::string pipe = folder / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(Call("QM_HTTP_GETFile", {Text(peer.Url("/bytes?n=5000")), Text(pipe)}).ok());
    std::string received;
    char buffer[8192];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, std::size_t(n));
    ::close(reader);
    EXPECT_EQ(received.size(), 5000u);
    EXPECT_TRUE(received == Pattern(5000));
    struct stat status {};
    ASSERT_EQ(::lstat(pipe.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(qmtest::Listing(folder.path()), "pipe\n");
}

TEST_F(CurlTest, HTTPFunctionsNeverReadOrWriteLocalFiles) {
    const std::string secret = folder / "secret.txt";
    qmtest::WriteBytes(secret, "local secret");
    const std::string written = folder / "written.txt";
    const struct {
        const char* function;
        std::vector<qmhost::Value> args;
    } cases[] = {
        {"QM_HTTP_GET", {Text("file://" + secret)}},
        {"QM_HTTP_GET", {Text("FILE://" + secret), Text("x.txt")}},
        {"QM_HTTP_POST", {Text("file://" + secret), Text("a=1")}},
        {"QM_HTTP_PUTData", {Text("file://" + written), Text("data")}},
        {"QM_HTTP_PUTFile", {Text("file://" + written), Text(secret)}},
        {"QM_HTTP_DELETE", {Text("file://" + secret)}},
        {"QM_HTTP_GET", {Text("ftp://127.0.0.1:" + peer.HttpPort() + "/")}},
    };
    for (const auto& c : cases) {
        const qmhost::CallResult got = Call(c.function, c.args);
        EXPECT_EQ(got.rc, -1) << c.function;
        EXPECT_EQ(LastError(), CURLE_UNSUPPORTED_PROTOCOL) << c.function;
        EXPECT_THAT(got.text(), Not(HasSubstr("local secret"))) << c.function;
        if (const qmhost::Stream* file = got.value.Find("FILE")) {
            EXPECT_EQ(file->bytes, "");
        }
    }
    EXPECT_FALSE(qmtest::Exists(written));
    EXPECT_EQ(qmtest::ReadBytes(secret), "local secret");

    // Redirects may lead to HTTP only.
    SetOption("CURLOPT_FOLLOWLOCATION", qmhost::Value::Number(1));
    EXPECT_EQ(Call("QM_HTTP_GET", {Text(peer.Url("/redirect?to=file://" + secret))}).rc, -1);
    EXPECT_EQ(LastError(), CURLE_UNSUPPORTED_PROTOCOL);
    const qmhost::CallResult followed = Call("QM_HTTP_GET", {Text(peer.Url("/redirect?to=/echo"))});
    ASSERT_TRUE(followed.ok());
    EXPECT_THAT(followed.text(), StartsWith("GET /echo HTTP/1.1\r\n"));
    EXPECT_THAT(Call("QM_HTTP_ResponseHeaders").text(), StartsWith("HTTP/1.1 302 Found\r\nLocation: /echo\r\n"));
    EXPECT_EQ(Call("QM_HTTP_ResponseHeaders", {Text("Content-Length")}).text(),
              "0\r" + std::to_string(followed.text().size()));
}

TEST_F(CurlTest, ProxyCredentialsStayOutOfTheTraceWhenLibcurlRefusesTheProxy) {
    const struct {
        const char* host;
        const char* port;
        const char* message;
    } cases[] = {
        {"bad host", "8080", "== Info: Unsupported proxy syntax in 'bad host:8080'"},
        {"127.0.0.1", "no-port", "== Info: Unsupported proxy syntax in '127.0.0.1:no-port'"},
        {"socks9://127.0.0.1", "8080", "== Info: Unsupported proxy scheme for 'socks9://user:to*******99@127.0.0.1"},
    };
    for (const auto& c : cases) {
        Call("QM_HTTP_SetProxy", {Text(c.host), Text(c.port), Text("user"), Text("topsecret99")});
        EXPECT_EQ(Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).rc, -1) << c.host;
        const std::string trace = Call("QM_CurlTrace").text();
        EXPECT_THAT(trace, HasSubstr(c.message)) << c.host;
        EXPECT_THAT(trace, Not(HasSubstr("topsecret99"))) << c.host;
    }
}

TEST_F(CurlTest, APostSizeLargerThanTheBodyIsRefused) {
    qmtest::WriteBytes(folder / "nul.bin", std::string("ab\0cd", 5));
    const struct {
        const char* option;
        double size;
        std::string parameters;
        bool sent;
        std::string body;
    } cases[] = {
        {"CURLOPT_POSTFIELDSIZE", 1000, "abc", false, ""},
        {"CURLOPT_POSTFIELDSIZE_LARGE", 4, "abc", false, ""},
        {"CURLOPT_POSTFIELDSIZE", 6, "@" + folder / "nul.bin", false, ""},
        {"CURLOPT_POSTFIELDSIZE", 2, "abc", true, "ab"},
        {"CURLOPT_POSTFIELDSIZE_LARGE", 3, "abc", true, "abc"},
        {"CURLOPT_POSTFIELDSIZE", -1, "@" + folder / "nul.bin", true, "ab"},  // up to the first 0 byte
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string tag = "/echo?case=" + std::to_string(n++);
        SetOption(c.option, qmhost::Value::Number(c.size));
        const qmhost::CallResult got = Call("QM_HTTP_POST", {Text(peer.Url(tag)), Text(c.parameters)});
        Call("QM_CurlSetOption", {Text(c.option)});
        if (!c.sent) {
            EXPECT_EQ(got.rc, -1) << tag;
            EXPECT_THAT(peer.Log(), Not(HasSubstr(tag + " "))) << tag;
        } else {
            ASSERT_TRUE(got.ok()) << tag;
            EXPECT_EQ(EchoedBody(got.text()), c.body) << tag;
        }
    }

    // Copied post fields: libcurl copies the size it was told.
    SetOption("CURLOPT_COPYPOSTFIELDS", Text("copied"));
    const qmhost::CallResult copied = Call("QM_HTTP_GET", {Text(peer.Url("/echo"))});
    ASSERT_TRUE(copied.ok());
    EXPECT_THAT(copied.text(), StartsWith("POST /echo HTTP/1.1\r\n"));
    EXPECT_EQ(EchoedBody(copied.text()), "copied");
    SetOption("CURLOPT_COPYPOSTFIELDS", Text("xy"));
    EXPECT_EQ(Call("QM_HTTP_POST", {Text(peer.Url("/echo?longer")), Text("abcdef")}).rc, -1);
    EXPECT_THAT(peer.Log(), Not(HasSubstr("/echo?longer ")));
}

// The host's standard input as a pipe holding a marker, for as long as the object lives.
class StandardInputMarker {
   public:
    StandardInputMarker() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        saved_ = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        const std::string marker = "STDIN-MARKER";
        if (::write(fds[1], marker.data(), marker.size()) != ssize_t(marker.size())) throw std::runtime_error("write");
        ::close(fds[1]);
        ::fcntl(0, F_SETFL, O_NONBLOCK);
    }
    ~StandardInputMarker() {
        ::dup2(saved_, 0);
        ::close(saved_);
    }
    std::string Left() const {
        char buffer[64];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
    }

   private:
    int saved_ = -1;
};

TEST_F(CurlTest, NothingReadsTheHostsStandardInput) {
    StandardInputMarker input;
    SetOption("CURLOPT_UPLOAD", qmhost::Value::Number(1));
    const qmhost::CallResult upload = Call("QM_HTTP_GET", {Text(peer.Url("/echo"))});
    Call("QM_CurlSetOption", {Text("CURLOPT_UPLOAD")});
    ASSERT_TRUE(upload.ok());
    EXPECT_THAT(upload.text(), StartsWith("PUT /echo HTTP/1.1\r\n"));
    EXPECT_EQ(EchoedBody(upload.text()), "");

    for (const std::string parameters : {"@/dev/stdin", "a=1&f=@/dev/stdin"}) {
        EXPECT_EQ(Call("QM_HTTP_POST", {Text(peer.Url("/echo?stdin")), Text(parameters)}).rc, -1) << parameters;
    }
    EXPECT_EQ(Call("QM_HTTP_PUTFile", {Text(peer.Url("/echo?stdin")), Text("/dev/stdin")}).rc, -1);
    EXPECT_EQ(LastError(), 17);

    // Options naming a file to read refuse the host's standard input, by name or by "-".
    const std::pair<const char*, const char*> fileOptions[] = {
        {"CURLOPT_COOKIEFILE", "-"},
        {"CURLOPT_COOKIEFILE", "/dev/stdin"},
        {"curlopt_netrc_file", "/proc/self/fd/0"},
        {"CURLOPT_CAINFO", "/dev/fd/0"},
    };
    SetOption("CURLOPT_NETRC", qmhost::Value::Number(CURL_NETRC_REQUIRED));
    for (const auto& option : fileOptions) {
        SetOption(option.first, Text(option.second));
        EXPECT_EQ(Call("QM_HTTP_GET", {Text(peer.Url("/echo?stdin"))}).rc, -1) << option.first;
        EXPECT_EQ(LastError(), -1) << option.first;
        Call("QM_CurlSetOption", {Text(option.first)});
    }
    Call("QM_CurlSetOption", {Text("CURLOPT_NETRC")});
    SetOption("CURLOPT_COOKIEFILE", Text(folder / "no-cookies.txt"));  // any other file is the user's choice
    EXPECT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/echo?cookies"))}).ok());
    EXPECT_THAT(peer.Log(), Not(HasSubstr("/echo?stdin ")));
    EXPECT_EQ(input.Left(), "STDIN-MARKER");
}

TEST_F(CurlTest, AnOptionLibcurlRefusesFailsEveryRequestWhileItIsBuilt) {
    SetOption("CURLOPT_HTTP_VERSION", qmhost::Value::Number(99));
    Call("QM_HTTP_SetCustomHeader", {Text("X-Kept"), Text("k")});
    ASSERT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/status?code=201"))}).rc == -1);
    EXPECT_EQ(LastError(), -1);
    EXPECT_THAT(peer.Log(), Not(HasSubstr("/status?code=201 ")));
    EXPECT_EQ(Call("QM_HTTP_GETFile", {Text(peer.Url("/bytes?n=3")), Text(folder / "never.bin")}).rc, -1);
    EXPECT_FALSE(qmtest::Exists(folder / "never.bin"));

    // A request that was never built leaves the custom headers for the next one.
    Call("QM_CurlSetOption", {Text("CURLOPT_HTTP_VERSION")});
    const qmhost::CallResult got = Call("QM_HTTP_GET", {Text(peer.Url("/echo"))});
    ASSERT_TRUE(got.ok());
    EXPECT_THAT(got.text(), HasSubstr("X-Kept: k\r\n"));
}

TEST_F(CurlTest, RequestsAskForHTTP11UnlessAnOptionSaysOtherwise) {
    EXPECT_THAT(Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).text(), StartsWith("GET /echo HTTP/1.1\r\n"));
    SetOption("CURLOPT_HTTP_VERSION", qmhost::Value::Number(CURL_HTTP_VERSION_1_0));
    EXPECT_THAT(Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).text(), StartsWith("GET /echo HTTP/1.0\r\n"));
}

}  // namespace
