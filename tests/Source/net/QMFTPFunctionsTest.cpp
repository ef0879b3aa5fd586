// The FTP, FTPS and SFTP functions as a FileMaker solution calls them, against
// the local FTP and SFTP peers (started once for all tests of a suite).
#include "FileTransferPeers.h"
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>

namespace {

using qmtest::Call;
using qmtest::Exists;
using qmtest::LastError;
using qmtest::Text;
using ::testing::HasSubstr;
using ::testing::Not;

// Options set here stay in force for later calls until they are cleared: QM_CurlSetOption with a
// name alone drops that option, and without arguments drops them all.
qmhost::CallResult SetOption(const std::string& name, const qmhost::Value& value) {
    return Call("QM_CurlSetOption", {Text(name), value});
}

// The SFTP tests spell out /home/quill as the folder behind "/~/", so this name and those paths
// belong together.
const std::string kUser = "quill";
const std::string kPassword = "pa55";

// One server serves the whole suite, so files and log entries of one test are still there in the
// next. Tests therefore use file names of their own and compare the command log with an earlier
// copy, not with an empty one.
class FTPFunctionsTest : public qmtest::SuitePeerFixture<qmtest::FtpPeer> {
   protected:
    // Clears the options, which would otherwise reach into the next test.
    void TearDown() override { Call("QM_CurlSetOption"); }

    // Reads the server's folder directly from disk, so an upload is checked without using the
    // functions under test.
    std::string Stored(const std::string& name) const { return qmtest::ReadBytes(peer().Root() + "/" + name); }

    qmtest::TempFolder folder;
};

TEST_F(FTPFunctionsTest, UploadsDataAndFilesOverFtpAndExplicitTls) {
    // The length is given because the text starts with a NUL, where a plain C string would end.
    // The NUL and the CR LF at the end would show a cut or a line-end conversion on the way.
    qmtest::WriteBytes(folder / "local.bin", std::string("\0\1binary\r\n", 10));
    SetOption("CURLOPT_CAINFO", Text(peer().CertificatePath()));
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "FTPS" : "FTP");
        // Set in both rounds because the option persists. CURLUSESSL_ALL makes libcurl fail rather
        // than go on without TLS.
        SetOption("CURLOPT_USE_SSL", qmtest::Number(secure ? CURLUSESSL_ALL : CURLUSESSL_NONE));
        const auto url = [&](const std::string& path) { return secure ? peer().SecureUrl(path) : peer().Url(path); };
        // Separate names per round, so the TLS round cannot pass on files the plain round left
        // behind.
        const std::string prefix = secure ? "tls-" : "plain-";

        // A text goes up as its UTF-8 bytes.
        const qmhost::CallResult data =
            Call("QM_FTP_Upload", {Text(url("/in/" + prefix + "text.txt")), Text("h\xC3\xA9llo"), Text(kUser),
                                   Text(kPassword)});
        ASSERT_TRUE(data.ok()) << LastError();
        EXPECT_EQ(data.text(), "");
        // Despite its name, the function also reports FTP replies; 226 is the server's answer
        // after a completed transfer.
        EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 226);
        EXPECT_EQ(Stored("in/" + prefix + "text.txt"), "h\xC3\xA9llo");

        const qmhost::CallResult file = Call(
            "QM_FTP_UploadFile", {Text(url("/in/" + prefix + "file.bin")), Text(folder / "local.bin"), Text(kUser),
                                  Text(kPassword)});
        ASSERT_TRUE(file.ok()) << LastError();
        EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 226);
        EXPECT_EQ(Stored("in/" + prefix + "file.bin"), std::string("\0\1binary\r\n", 10));
    }
    // The password never shows in the trace.
    EXPECT_THAT(Call("QM_CurlTrace").text(), Not(HasSubstr(kPassword)));
    // A certificate nobody vouches for ends the transfer before the login.
    Call("QM_CurlSetOption", {Text("CURLOPT_CAINFO")});
    // CURLOPT_USE_SSL is still CURLUSESSL_ALL from the second round; just the CA file is gone, so
    // the TLS handshake is what fails.
    EXPECT_EQ(Call("QM_FTP_Upload", {Text(peer().SecureUrl("/in/x.txt")), Text("x"), Text(kUser), Text(kPassword)}).rc,
              -1);
    EXPECT_EQ(LastError(), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_FALSE(Exists(peer().Root() + "/in/x.txt"));
}

TEST_F(FTPFunctionsTest, FailuresGiveTheirCodesAndSendNothingForABadSource) {
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    // Two kinds of failure: the first two cases reach the server and carry libcurl's codes, while
    // those with 17 are decided by looking at the local source and must not open a connection.
    const struct {
        const char* what;
        std::string function;
        std::string url;
        std::string source;
        std::string password;
        int code;
    } cases[] = {
        {"wrong password", "QM_FTP_Upload", "/in/denied.txt", "x", "wrong", CURLE_LOGIN_DENIED},
        {"missing folder", "QM_FTP_Upload", "/missing/x.txt", "x", kPassword, CURLE_REMOTE_ACCESS_DENIED},
        {"folder as file", "QM_FTP_UploadFile", "/in/folder.txt", folder.path(), kPassword, 17},
        {"missing file", "QM_FTP_UploadFile", "/in/missing.txt", folder / "missing", kPassword, 17},
        {"empty path", "QM_FTP_UploadFile", "/in/empty.txt", "", kPassword, 17},
        // Opened without waiting for a writer that never comes.
        {"FIFO", "QM_FTP_UploadFile", "/in/fifo.txt", folder / "fifo", kPassword, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case, as the earlier cases that reach the server add to the same
        // log.
        const std::string before = peer().Commands();
        const auto start = std::chrono::steady_clock::now();
        const qmhost::CallResult r =
            Call(c.function, {Text(peer().Url(c.url)), Text(c.source), Text(kUser), Text(c.password)});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(r.rc, -1);
        // A failed upload leaves the result unset, unlike a failed QM_HTTP_GET, which still sets
        // an empty text.
        EXPECT_EQ(r.type(), fmx::kDTInvalid);
        EXPECT_EQ(LastError(), c.code);
        // Reads 0 even in the first two cases, where the server did answer with a refusal.
        EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 0);
        if (c.code == 17) {
            EXPECT_EQ(peer().Commands(), before);  // not even a connection
        }
    }
}

TEST_F(FTPFunctionsTest, DeleteSendsDeleWithTheDecodedPath) {
    ASSERT_EQ(::mkdir((peer().Root() + "/in/sub").c_str(), 0700), 0);
    qmtest::WriteBytes(peer().Root() + "/in/sub/a b.txt", "gone");
    // The path is decoded before it goes into the command, so "a%20b.txt" must arrive as "a
    // b.txt".
    const qmhost::CallResult r =
        Call("QM_FTP_Delete", {Text(peer().Url("/in/sub/a%20b.txt")), Text(kUser), Text(kPassword)});
    ASSERT_TRUE(r.ok()) << LastError();
    EXPECT_FALSE(Exists(peer().Root() + "/in/sub/a b.txt"));
    // The blank before DELE and the line end after the name pin down the whole command: the URL's
    // leading slash is gone, so the path is relative to the login folder.
    EXPECT_THAT(peer().Commands(), HasSubstr(" DELE in/sub/a b.txt\n"));
    // The answer is the listing of the server's folder that libcurl fetches afterwards.
    EXPECT_THAT(r.text(), HasSubstr("in"));

    // Over explicit TLS the same.
    qmtest::WriteBytes(peer().Root() + "/in/sub/tls.txt", "gone");
    SetOption("CURLOPT_CAINFO", Text(peer().CertificatePath()));
    SetOption("CURLOPT_USE_SSL", qmtest::Number(CURLUSESSL_ALL));
    ASSERT_TRUE(Call("QM_FTP_Delete", {Text(peer().SecureUrl("/in/sub/tls.txt")), Text(kUser), Text(kPassword)}).ok())
        << LastError();
    EXPECT_FALSE(Exists(peer().Root() + "/in/sub/tls.txt"));
    // Back to plain FTP for the refusals below.
    Call("QM_CurlSetOption");

    // A file that is not there: the command is refused.
    EXPECT_EQ(Call("QM_FTP_Delete", {Text(peer().Url("/in/sub/a%20b.txt")), Text(kUser), Text(kPassword)}).rc, -1);
    EXPECT_EQ(LastError(), CURLE_QUOTE_ERROR);
    // A URL the parser refuses.
    EXPECT_EQ(Call("QM_FTP_Delete", {Text("ftp://[127.0.0.1/x"), Text(kUser), Text(kPassword)}).rc, -1);
    EXPECT_EQ(LastError(), -1);
}

// An FTP command ends at its line break. Decoded, "%0D%0A" would end the DELE for keep.txt and
// make "DELE in/victim.txt" a command of its own. A lone line feed and a NUL are refused in the
// same way.
TEST_F(FTPFunctionsTest, DeleteRefusesALineBreakThatWouldSendASecondCommand) {
    qmtest::WriteBytes(peer().Root() + "/in/keep.txt", "keep");
    qmtest::WriteBytes(peer().Root() + "/in/victim.txt", "victim");
    for (const std::string injected : {"%0D%0ADELE%20in/victim.txt", "%0ADELE%20in/victim.txt", "%00.txt"}) {
        SCOPED_TRACE(injected);
        const std::string before = peer().Commands();
        const qmhost::CallResult r =
            Call("QM_FTP_Delete", {Text(peer().Url("/in/keep.txt" + injected)), Text(kUser), Text(kPassword)});
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(LastError(), CURLE_URL_MALFORMAT);
        // An unchanged log shows that the refusal comes before any command is sent, the login
        // included.
        EXPECT_EQ(peer().Commands(), before);
    }
    // Neither file may go: not the one named before the break, nor the one named after it.
    EXPECT_TRUE(Exists(peer().Root() + "/in/keep.txt"));
    EXPECT_TRUE(Exists(peer().Root() + "/in/victim.txt"));
}

class SFTPFunctionsTest : public qmtest::SuitePeerFixture<qmtest::SftpPeer> {
   protected:
    // Each test starts with the server's key known. A test about strangers has to clear that
    // option itself.
    void SetUp() override { TrustPeer(); }
    void TearDown() override { Call("QM_CurlSetOption"); }

    static void TrustPeer() { SetOption("CURLOPT_SSH_KNOWNHOSTS", Text(peer().KnownHosts())); }
    static std::string Root(const std::string& path) { return peer().Root() + path; }
    // Counts the "password " entries in the server's log, each search starting one character after
    // the last match. The log covers the whole suite, so callers compare the count before and
    // after a step.
    static int Passwords() {
        const std::string events = peer().Events();
        int count = 0;
        for (std::string::size_type at = events.find("password "); at != std::string::npos;
             at = events.find("password ", at + 1)) {
            ++count;
        }
        return count;
    }

    qmtest::TempFolder folder;
};

TEST_F(SFTPFunctionsTest, UploadsDataAndFilesToAKnownHost) {
    qmtest::WriteBytes(folder / "local.bin", std::string("\0sftp\n", 6));
    const qmhost::CallResult data =
        Call("QM_FTP_Upload", {Text(peer().Url("/data.txt")), Text("sftp text"), Text(kUser), Text(kPassword)});
    ASSERT_TRUE(data.ok()) << LastError() << Call("QM_CurlTrace").text();
    EXPECT_EQ(qmtest::ReadBytes(Root("/data.txt")), "sftp text");
    // "/data.txt" above is an absolute path from the server's root, while "/~/" leads to the
    // user's home folder.
    const qmhost::CallResult file = Call(
        "QM_FTP_UploadFile", {Text(peer().Url("/~/file.bin")), Text(folder / "local.bin"), Text(kUser), Text(kPassword)});
    ASSERT_TRUE(file.ok()) << LastError();
    EXPECT_EQ(qmtest::ReadBytes(Root("/home/quill/file.bin")), std::string("\0sftp\n", 6));
    // SFTP has no numeric replies as FTP has, so the code is 0 even after success.
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 0);
    EXPECT_THAT(Call("QM_CurlTrace").text(), Not(HasSubstr(kPassword)));

    // The host key is known here, so the failure is the login's own and has a different code from
    // a refused host.
    EXPECT_EQ(Call("QM_FTP_Upload", {Text(peer().Url("/x.txt")), Text("x"), Text(kUser), Text("wrong")}).rc, -1);
    EXPECT_EQ(LastError(), CURLE_LOGIN_DENIED);
}

TEST_F(SFTPFunctionsTest, AnUnknownOrChangedHostKeyIsRefusedBeforeThePassword) {
    // Without a known-hosts option the user's own ~/.ssh/known_hosts is read, and this server's
    // fresh key on its random port is in nobody's.
    for (const bool otherKey : {false, true}) {
        SCOPED_TRACE(otherKey ? "changed key" : "unknown key");
        // Undoes the trust that SetUp gave; the second round then names a file that holds a
        // different key.
        Call("QM_CurlSetOption");
        if (otherKey) SetOption("CURLOPT_SSH_KNOWNHOSTS", Text(peer().OtherKnownHosts()));
        const int passwordsBefore = Passwords();
        for (const std::string function : {"QM_FTP_Upload", "QM_FTP_Delete"}) {
            // An upload takes its data as second argument and a deletion does not, hence the two
            // argument lists.
            const qmhost::CallResult r =
                function == "QM_FTP_Upload"
                    ? Call(function, {Text(peer().Url("/stranger.txt")), Text("x"), Text(kUser), Text(kPassword)})
                    : Call(function, {Text(peer().Url("/data.txt")), Text(kUser), Text(kPassword)});
            EXPECT_EQ(r.rc, -1) << function;
            EXPECT_EQ(LastError(), CURLE_PEER_FAILED_VERIFICATION) << function;
        }
        // An unchanged count shows that the password was not offered to a server whose key did not
        // match.
        EXPECT_EQ(Passwords(), passwordsBefore);
        EXPECT_FALSE(Exists(Root("/stranger.txt")));
    }
}

TEST_F(SFTPFunctionsTest, DeleteRemovesTheAbsolutePathItNames) {
    // The same name in the root and in the home folder: only the one the URL names goes.
    for (const std::string base : {"/x", "/home/quill/x"}) {
        ASSERT_EQ(::mkdir(Root(base).c_str(), 0700), 0);
        // Blanks and double quotes in the name test the quoting: libcurl splits an SFTP quote
        // command at blanks unless the path is quoted, and quotes inside it need escaping. The
        // content is the folder's own path.
        qmtest::WriteBytes(Root(base + "/a b \"c\".txt"), base);
    }
    const qmhost::CallResult r =
        Call("QM_FTP_Delete", {Text(peer().Url("/x/a%20b%20%22c%22.txt")), Text(kUser), Text(kPassword)});
    ASSERT_TRUE(r.ok()) << LastError() << Call("QM_CurlTrace").text();
    EXPECT_FALSE(Exists(Root("/x/a b \"c\".txt")));
    EXPECT_TRUE(Exists(Root("/home/quill/x/a b \"c\".txt")));
    // The server sees the plain name, with no escapes left in it.
    EXPECT_THAT(peer().Events(), HasSubstr("remove /x/a b \"c\".txt\n"));

    // "/~/" names the home folder; the scheme in any letter case is SFTP.
    const std::string url = peer().Url("/~/x/a%20b%20%22c%22.txt");
    // substr(4) cuts off "sftp" and keeps "://" and the rest, so just the scheme's letter case
    // changes.
    ASSERT_TRUE(Call("QM_FTP_Delete", {Text("SFTP" + url.substr(4)), Text(kUser), Text(kPassword)}).ok())
        << LastError();
    EXPECT_FALSE(Exists(Root("/home/quill/x/a b \"c\".txt")));

    EXPECT_EQ(Call("QM_FTP_Delete", {Text(peer().Url("/x/missing.txt")), Text(kUser), Text(kPassword)}).rc, -1);
    EXPECT_EQ(LastError(), CURLE_QUOTE_ERROR);
}

}  // namespace
