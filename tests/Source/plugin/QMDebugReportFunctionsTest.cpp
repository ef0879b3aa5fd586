// QM_DebugInformation: the report of the plug-in, the host and the calling thread's settings and
// last transfer, read back by an independent JSON parser.  No credential is ever shown in clear.
#include "QMJSONTestSupport.h"
#include "SmtpPeer.h"
#include "QMTransferTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using qmhost::Value;
using qmtest::Call;
using qmtest::LastError;
using qmtest::Number;
using qmtest::Text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// What a report shows of an ASCII secret: two characters at each end of a long one.
std::string Masked(const std::string& secret) {
    if (secret.size() <= 4) return std::string(secret.size(), '*');
    return secret.substr(0, 2) + std::string(secret.size() - 4, '*') + secret.substr(secret.size() - 2);
}

qmhost::CallResult Report() { return Call("QM_DebugInformation"); }

qmtest::ParsedJSON ParsedReport() {
    const qmhost::CallResult report = Report();
    EXPECT_TRUE(report.ok()) << LastError();
    qmtest::ParsedJSON json = qmtest::ParseJSON(report.text());
    EXPECT_TRUE(json.ok) << report.text();
    return json;
}

class DebugReportTest : public qmtest::TransferFixture {};

TEST_F(DebugReportTest, AFreshThreadReportsThePluginTheHostAndEmptySettings) {
    Call("QM_Version");  // the plug-in is loaded and initialised before the new thread calls
    qmtest::ParsedJSON json;
    std::thread fresh([&] { json = ParsedReport(); });
    fresh.join();
    ASSERT_TRUE(json.ok);
    EXPECT_THAT(json.names.at(""), ElementsAre("Curl Information", "Date", "FileMaker Information", "Last DDL Error",
                                               "Last Error", "Plugin Information", "Script Steps", "Text Encoding"));
    EXPECT_THAT(json.names.at("Curl Information"),
                ElementsAre("Curl Options", "Custom HTTP Headers", "Custom SMTP Headers", "HTTP Proxy Information",
                            "HTTP Response Code", "HTTP Response Headers", "SMTP Attachments", "Trace"));
    for (const char* empty : {"Curl Options", "Custom HTTP Headers", "Custom SMTP Headers", "SMTP Attachments"}) {
        EXPECT_THAT(json.names.at(std::string("Curl Information/") + empty), IsEmpty()) << empty;
    }
    EXPECT_THAT(json.names.at("Curl Information/HTTP Proxy Information"),
                ElementsAre("Password", "Port", "Server", "Username"));
    for (const char* field : {"Password", "Port", "Server", "Username"}) {
        EXPECT_EQ(json[std::string("Curl Information/HTTP Proxy Information/") + field], "") << field;
    }
    EXPECT_EQ(json["Curl Information/HTTP Response Code"], "0");
    EXPECT_EQ(json["Curl Information/HTTP Response Headers"], "");
    EXPECT_EQ(json["Curl Information/Trace"], "");
    EXPECT_FALSE(json.Has("Curl Information/SMTP Server Information"));
    EXPECT_EQ(json["Text Encoding"], "UTF-8");
    EXPECT_EQ(json["Last Error"], "0");
    EXPECT_EQ(json["Last DDL Error"], "0");
    EXPECT_TRUE(std::regex_match(json["Date"], std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                                          "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}")))
        << json["Date"];
    EXPECT_THAT(json.names.at("FileMaker Information"), ElementsAre("Application", "File ID", "Session ID", "Version"));
    EXPECT_EQ(json["FileMaker Information/Application"], "3");
    EXPECT_EQ(json["FileMaker Information/Version"], "21.0.1");
    EXPECT_NE(json["FileMaker Information/File ID"], "0");
    EXPECT_NE(json["FileMaker Information/Session ID"], "0");
    EXPECT_EQ(json.kinds.at("FileMaker Information/Session ID"), "number");
    EXPECT_EQ(json["Plugin Information/ID"], "DvQM");
    EXPECT_EQ(json["Plugin Information/Name"], "Quillmate");
    EXPECT_EQ(json["Plugin Information/Version"], "5.0.0");
    EXPECT_EQ(json.kinds.at("Script Steps"), "object");  // steps are the process's, not the thread's
}

TEST_F(DebugReportTest, SettingsAndTheLastRequestShowWithEveryCredentialMasked) {
    // A request whose trace holds credentials: the login's Authorization and a Cookie header.
    const std::string cookie = "sid=sent-cookie-secret";
    Call("QM_HTTP_SetCustomHeader", {Text("Cookie"), Text(cookie)});
    const std::string url = peer.Url("/auth?user=quill&password=pa55");
    ASSERT_TRUE(Call("QM_HTTP_GET", {Text(url), Text(""), Text("quill"), Text("pa55")}).ok());
    const std::string responseHeaders = Call("QM_HTTP_ResponseHeaders").text();

    const std::string proxyPassword = "proxy-secret-1";
    Call("QM_HTTP_SetProxy", {Text("127.0.0.1"), Text("3128"), Text("proxy-user"), Text(proxyPassword)});
    struct Setting {
        std::string name;
        Value value;
        std::string shown;
    };
    const std::vector<Setting> options = {
        {"CURLOPT_USERPWD", Text("user:userpwd-secret"), Masked("user:userpwd-secret")},
        {"CURLOPT_PASSWORD", Text("password-secret"), Masked("password-secret")},
        {"CURLOPT_PROXYUSERPWD", Text("pu:proxyuserpwd-secret"), Masked("pu:proxyuserpwd-secret")},
        {"CURLOPT_PROXYPASSWORD", Text("proxypassword-secret"), Masked("proxypassword-secret")},
        {"CURLOPT_KEYPASSWD", Text("keypasswd-secret"), Masked("keypasswd-secret")},
        {"CURLOPT_XOAUTH2_BEARER", Text("bearer-secret-token"), Masked("bearer-secret-token")},
        {"curlopt_tlsauth_password", Text("tlsauth-secret"), Masked("tlsauth-secret")},  // any letter case
        {"CURLOPT_COOKIE", Text("a=option-cookie-secret"), Masked("a=option-cookie-secret")},
        {"CURLOPT_PROXY", Text("http://pu:proxy-url-secret@127.0.0.1:3128"),
         "http://pu:" + Masked("proxy-url-secret") + "@127.0.0.1:3128"},
        {"CURLOPT_USERNAME", Text("visible-user"), "visible-user"},
        {"CURLOPT_TIMEOUT", Number(30), "30"},
        {"CURLOPT_MAXFILESIZE_LARGE", Number(5e9), "5000000000"},
        {"CURLOPT_HTTPAUTH", Text("CURLAUTH_BASIC"), "1"},
    };
    for (const Setting& option : options) ASSERT_TRUE(SetOption(option.name, option.value).ok()) << option.name;
    const std::vector<Setting> headers = {
        {"Authorization", Text("Bearer header-secret-1"), Masked("Bearer header-secret-1")},
        {"proxy-authorization", Text("Basic proxy-header-secret"), Masked("Basic proxy-header-secret")},
        {"COOKIE", Text("a=cookie-header-secret"), Masked("a=cookie-header-secret")},
        {"X-Plain", Text("visible-value"), "visible-value"},
    };
    for (const Setting& header : headers) {
        Call("QM_HTTP_SetCustomHeader", {Text(header.name), header.value});
        Call("QM_SMTPSetHeader", {Text(header.name), header.value});
    }

    const qmhost::CallResult report = Report();
    ASSERT_TRUE(report.ok());
    for (const std::string& secret :
         {std::string("userpwd-secret"), std::string("password-secret"), std::string("keypasswd-secret"),
          std::string("bearer-secret"), std::string("tlsauth-secret"), std::string("cookie-secret"),
          std::string("proxy-url-secret"), std::string("header-secret"), proxyPassword,
          std::string("cXVpbGw6cGE1NQ==")}) {
        EXPECT_THAT(report.text(), Not(HasSubstr(secret)));
    }
    const qmtest::ParsedJSON json = qmtest::ParseJSON(report.text());
    ASSERT_TRUE(json.ok);
    for (const Setting& option : options) EXPECT_EQ(json["Curl Information/Curl Options/" + option.name], option.shown);
    for (const Setting& header : headers) {
        EXPECT_EQ(json["Curl Information/Custom HTTP Headers/" + header.name], header.shown);
        EXPECT_EQ(json["Curl Information/Custom SMTP Headers/" + header.name], header.shown);
    }
    EXPECT_EQ(json["Curl Information/HTTP Proxy Information/Password"], Masked(proxyPassword));
    EXPECT_EQ(json["Curl Information/HTTP Proxy Information/Port"], "3128");
    EXPECT_EQ(json["Curl Information/HTTP Proxy Information/Server"], "127.0.0.1");
    EXPECT_EQ(json["Curl Information/HTTP Proxy Information/Username"], "proxy-user");
    EXPECT_EQ(json["Curl Information/HTTP Response Code"], "200");
    EXPECT_EQ(json["Curl Information/HTTP Response Headers"], responseHeaders);
    const std::string trace = json["Curl Information/Trace"];
    EXPECT_THAT(trace, HasSubstr("=> Send header"));
    EXPECT_THAT(trace, HasSubstr("Authorization: Ba"));
    EXPECT_THAT(trace, HasSubstr("Cookie: " + Masked(cookie)));
    EXPECT_EQ(trace, Call("QM_CurlTrace").text());
}

// A mail session and its attachments, after a login over TLS, on a thread of its own so that the
// session ends with it.
TEST_F(DebugReportTest, TheMailSessionShowsItsServerAndAttachmentsWithThePasswordMasked) {
    const qmtest::SmtpPeer mail;
    const char* temporary = std::getenv("TMPDIR");
    const std::string savedTmpdir = temporary != nullptr ? temporary : "";
    ::setenv("TMPDIR", folder.path().c_str(), 1);  // attachment files go into this test's folder
    qmtest::WriteBytes(folder / "user.pdf", "%PDF-1.4");
    std::string report;
    std::string sendError;
    std::thread session([&] {
        Call("QM_CurlSetOption", {Text("CURLOPT_CAINFO"), Text(mail.CertificatePath())});
        Call("QM_SMTPServer", {Text("127.0.0.1"), Text(mail.SmtpsPort()), Text("quill"), Text("pa55"), Number(1)});
        const qmhost::CallResult sent = Call(
            "QM_SMTPSend", {Text("sender@quillmate.test"), Text("ann@quillmate.test"), Text("subject"), Text("text")});
        if (!sent.ok()) sendError = std::to_string(LastError());
        Call("QM_SMTPAddAttachment", {Value::ContainerFromFile("note.txt", "attached"), Text("text/plain")});
        Call("QM_SMTPAddAttachment", {Text(folder / "user.pdf"), Text("application/pdf")});
        report = Report().text();
        Call("QM_SMTPAddAttachment");
        Call("QM_CurlSetOption");
    });
    session.join();
    if (savedTmpdir.empty()) {
        ::unsetenv("TMPDIR");
    } else {
        ::setenv("TMPDIR", savedTmpdir.c_str(), 1);
    }
    EXPECT_EQ(sendError, "");
    for (const char* secret : {"pa55", "AHF1aWxsAHBhNTU"}) EXPECT_THAT(report, Not(HasSubstr(secret)));
    const qmtest::ParsedJSON json = qmtest::ParseJSON(report);
    ASSERT_TRUE(json.ok) << report;
    const std::string server = "Curl Information/SMTP Server Information";
    EXPECT_THAT(json.names.at(server), ElementsAre("Password", "Port", "Server", "Username"));
    EXPECT_EQ(json[server + "/Password"], "****");
    EXPECT_EQ(json[server + "/Port"], mail.SmtpsPort());
    EXPECT_EQ(json[server + "/Server"], "127.0.0.1");
    EXPECT_EQ(json[server + "/Username"], "quill");
    // The user's file as given, the container's data in a private file of the temporary folder.
    const std::vector<std::string>& attachments = json.names.at("Curl Information/SMTP Attachments");
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(json["Curl Information/SMTP Attachments/" + (folder / "user.pdf")], "application/pdf");
    for (const std::string& path : attachments) {
        if (path == folder / "user.pdf") continue;
        EXPECT_THAT(path, StartsWith(folder / "Quillmate/SMTP_Attachments/"));
        EXPECT_THAT(path, ::testing::EndsWith("/note.txt"));
        EXPECT_EQ(json["Curl Information/SMTP Attachments/" + path], "text/plain");
    }
    // The session's login and message are in the trace, the login masked.
    EXPECT_THAT(json["Curl Information/Trace"], HasSubstr("AUTH PLAIN"));
    EXPECT_THAT(json["Curl Information/Trace"], HasSubstr("MAIL FROM:<sender@quillmate.test>"));
}

TEST_F(DebugReportTest, BytesThatAreNoUTF8InTheHeadersAndTheTraceAreShownEscaped) {
    ASSERT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/latin1"))}).ok());
    EXPECT_EQ(Call("QM_HTTP_ResponseHeaders").rc, -1);  // the raw header text is no UTF-8
    const qmtest::ParsedJSON json = ParsedReport();
    ASSERT_TRUE(json.ok);
    EXPECT_THAT(json["Curl Information/HTTP Response Headers"], HasSubstr("\r\nX-Name: caf\\xe9\r\n"));
    EXPECT_THAT(json["Curl Information/Trace"], HasSubstr("X-Name: caf."));
}

TEST_F(DebugReportTest, ScriptStepsTheEncodingAndTheLastSchemaStatementError) {
    const std::string definition = "<PluginStep><Parameter Type=\"target\"/></PluginStep>";
    for (const auto& step : std::vector<std::pair<int, std::string>>{
             {901, "\"report a\""}, {902, "\"report b\""}, {903, "\"report a\""}}) {
        ASSERT_TRUE(Call("QM_ScriptStepInstall",
                         {Text("Step"), Text(definition), Number(step.first), Text("A step"), Text(step.second)})
                        .ok());
    }
    ASSERT_TRUE(qmtest::SetTextEncoding("ISO-8859-1"));
    Call("QM_FileMakerSQL", {Text("DROP TABLE qm_no_such_table")});
    qmtest::LoadedPlugin().Idle(1);
    ASSERT_EQ(Call("QM_GetLastDDLError").number(), 8310);

    const qmtest::ParsedJSON json = ParsedReport();
    for (const int id : {901, 902, 903}) Call("QM_ScriptStepRemove", {Number(id)});
    qmtest::SetTextEncoding("UTF-8");
    ASSERT_TRUE(json.ok);
    // Steps that share their calculation show once, under the highest id.
    EXPECT_EQ(json["Script Steps/\"report a\""], "903");
    EXPECT_EQ(json["Script Steps/\"report b\""], "902");
    EXPECT_EQ(json["Text Encoding"], "ISO-8859-1");
    EXPECT_EQ(json["Last DDL Error"], "8310");
    EXPECT_EQ(json["Last Error"], "0");
}

TEST_F(DebugReportTest, EveryThreadReportsItsOwnSettings) {
    Call("QM_Version");
    const int threads = 16;
    std::vector<std::string> servers(threads);
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            Call("QM_HTTP_SetProxy", {Text("proxy-" + std::to_string(t)), Text(std::to_string(t))});
            for (int i = 0; i < 5; ++i) {
                const qmtest::ParsedJSON json = qmtest::ParseJSON(Report().text());
                servers[t] += json["Curl Information/HTTP Proxy Information/Server"] + ":" +
                              json["Curl Information/HTTP Proxy Information/Port"] + ";";
                if (i == 0) Call("QM_HTTP_SetProxy", {Text("proxy-" + std::to_string(t)), Text(std::to_string(t))});
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    for (int t = 0; t < threads; ++t) {
        std::string expected;
        for (int i = 0; i < 5; ++i) expected += "proxy-" + std::to_string(t) + ":" + std::to_string(t) + ";";
        EXPECT_EQ(servers[t], expected);
    }
}

}  // namespace
