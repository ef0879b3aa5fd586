// The mail functions as a FileMaker solution calls them, against the local
// SMTP peer (plain, STARTTLS, implicit TLS, AUTH), which keeps every message
// raw and as Python's email package reads it.
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "SmtpPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using qmtest::Call;
using qmtest::Exists;
using qmtest::LastError;
using qmtest::Text;
using ::testing::HasSubstr;
using ::testing::Not;
using qmhost::Value;

const char kFrom[] = "Quill Mate <sender@quillmate.test>";

// The header block of a raw message, every header on one line (folding undone).
std::string UnfoldedHeaders(const std::string& raw) {
    // The + 2 keeps the line end of the last header, so a check for "Name: value\r\n" also matches
    // when that header comes last. The empty line and the body are cut off.
    std::string headers = raw.substr(0, raw.find("\r\n\r\n") + 2);
    // Each round swaps the three characters CR, LF and blank for one blank, so a fold leaves a
    // single blank behind. The search starts again at the front every time and ends because each
    // round removes one line end.
    for (std::string::size_type at; (at = headers.find("\r\n ")) != std::string::npos;) headers.replace(at, 3, " ");
    return headers;
}

// The plug-in's server, headers, options and attachment list outlive a single call, so TearDown
// has to clear them or they would leak into the next test. The peer is reached through a static
// peer(), which lets static helpers and capture-free thread lambdas use it. Since it counts
// messages across tests, the tests compare its count with a value taken just before the send
// rather than with a fixed number.
class MailFunctionsTest : public qmtest::SuitePeerFixture<qmtest::SmtpPeer> {
   protected:
    void SetUp() override {
        // Attachment files go into this test's own temporary folder.
        const char* temporary = std::getenv("TMPDIR");
        // getenv returns a pointer into the environment, so the value is copied before setenv
        // replaces it.
        if (temporary != nullptr) savedTmpdir_ = temporary;
        ::setenv("TMPDIR", folder.path().c_str(), 1);
    }
    // A call without arguments empties the list or the options it would otherwise add to. The
    // attachments go first, while TMPDIR still names this test's folder and the folder still
    // exists; the variable is put back only after that.
    void TearDown() override {
        Call("QM_SMTPAddAttachment");
        Call("QM_SMTPSetHeader");
        Call("QM_CurlSetOption");
        Call("QM_SMTPServer", {Text("")});
        if (savedTmpdir_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", savedTmpdir_.c_str(), 1);
        }
    }

    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // and its later checks fail as well.
    static void UsePlainServer() { ASSERT_TRUE(Call("QM_SMTPServer", {Text("127.0.0.1"), Text(peer().PlainPort())}).ok()); }
    // The arguments go by position: from, to, subject, text, cc, bcc, reply-to, HTML body,
    // attachment paths. Those at the end can be left out, but an earlier one that is not wanted
    // has to be passed as an empty text, as the attachment tests do.
    static qmhost::CallResult Send(const std::vector<Value>& arguments) { return Call("QM_SMTPSend", arguments); }
    // The private folders of attachment files in the temporary folder.
    std::string AttachmentFolders() const { return qmtest::Listing(folder / "Quillmate/SMTP_Attachments"); }

    // A member is destroyed only after TearDown has run, so the folder is still there while
    // TearDown clears the attachment list.
    qmtest::TempFolder folder;

   private:
    // Empty means that TMPDIR was unset or empty before the test; TearDown unsets it in both
    // cases.
    std::string savedTmpdir_;
};

TEST_F(MailFunctionsTest, PlainSessionWritesTheExactHeadersAndTheEnvelope) {
    UsePlainServer();
    Call("QM_SMTPSetHeader", {Text("X-Custom"), Text("custom value")});
    Call("QM_SMTPSetHeader", {Text("Reply-To"), Text("replaced@quillmate.test")});
    // The body's structure decides its own type.
    Call("QM_SMTPSetHeader", {Text("content-type"), Text("text/evil")});
    // The recipients are separated by CR, the line end of a FileMaker value list. The body mixes
    // CR, LF and CR LF so that one message shows how each of them is converted.
    const qmhost::CallResult r = Send({Text(kFrom), Text("Ann <ann@quillmate.test>\rbob@quillmate.test"),
                                       Text("Plain subject"), Text("one\rtwo\nthree\r\nfour"),
                                       Text("cc@quillmate.test"), Text("Secret <hidden@quillmate.test>"),
                                       Text("reply@quillmate.test")});
    ASSERT_TRUE(r.ok()) << LastError() << Call("QM_CurlTrace").text();
    // A successful send sets no result value; a solution learns of a failure from the return code
    // and the last error.
    EXPECT_EQ(r.type(), fmx::kDTInvalid);
    // The reply codes of the mail server are not passed on as an HTTP status, so the response code
    // is 0 after a mail.
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 0);

    const std::string raw = peer().LastRaw();
    const std::string headers = UnfoldedHeaders(raw);
    // Each expected line includes its CR LF, so a value with something added at its end would not
    // match. The order of the headers is left open.
    for (const std::string line : {
             "From: \"Quill Mate\" <sender@quillmate.test>\r\n", "Subject: Plain subject\r\n",
             "Mime-Version: 1.0\r\n", "X-Mailer: libcurl-agent-quillmate-plugin/5.0.0 ( 05000002 )\r\n",
             "X-Custom: custom value\r\n",
             // The replyTo parameter replaces a custom Reply-To.
             "Reply-To: reply@quillmate.test\r\n", "To: \"Ann\" <ann@quillmate.test>, bob@quillmate.test\r\n",
             "CC: cc@quillmate.test\r\n", "Content-Type: text/plain; charset=\"utf-8\"\r\n",
             "Content-Transfer-Encoding: quoted-printable\r\n"}) {
        EXPECT_THAT(headers, HasSubstr(line));
    }
    // MatchesRegex has to match the whole string, hence the pattern for any text, line ends
    // included, on both sides of the Date line.
    EXPECT_THAT(headers, ::testing::MatchesRegex("(.|\r|\n)*Date: [A-Z][a-z][a-z], [0-9]+ [A-Z][a-z][a-z] 2[0-9]{3} "
                                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n(.|\r|\n)*"));
    // The whole raw message is searched here, not just the headers, so the refused type cannot
    // turn up in a part's own header either.
    EXPECT_THAT(raw, Not(HasSubstr("text/evil")));
    // Bcc recipients are in the envelope only.
    EXPECT_THAT(raw, Not(HasSubstr("hidden")));
    const std::string summary = peer().LastSummary();
    // The envelope holds bare addresses without display names, in the order to, cc, bcc. All of
    // them are in one expected string, so a missing, extra or reordered recipient in between
    // breaks the match.
    EXPECT_THAT(summary, HasSubstr("mail_from sender@quillmate.test\nrcpt ann@quillmate.test\nrcpt bob@quillmate.test\n"
                                   "rcpt cc@quillmate.test\nrcpt hidden@quillmate.test\n"));
    // No TLS and an empty login name: without credentials a plain session is allowed, in contrast
    // to CredentialsNeverGoOutWithoutTls.
    EXPECT_THAT(summary, HasSubstr("tls 0\nlogin \n"));
    // CR and LF line ends become CR LF; a CR LF pair is two line breaks.
    EXPECT_THAT(summary, HasSubstr("body \"one\\r\\ntwo\\r\\nthree\\r\\n\\r\\nfour"));

    // The custom headers served that message only.
    ASSERT_TRUE(Send({Text(kFrom), Text("ann@quillmate.test"), Text("again"), Text("x")}).ok());
    // Nothing cleared the headers between the two sends, so their absence here shows that the send
    // itself used them up. This send also passes no replyTo, which would otherwise bring a
    // Reply-To back.
    EXPECT_THAT(peer().LastRaw(), Not(HasSubstr("X-Custom")));
    EXPECT_THAT(peer().LastRaw(), Not(HasSubstr("Reply-To")));
    // A custom X-Mailer replaces the plug-in's.
    Call("QM_SMTPSetHeader", {Text("X-Mailer"), Text("Mine")});
    ASSERT_TRUE(Send({Text(kFrom), Text("ann@quillmate.test"), Text("mine"), Text("x")}).ok());
    EXPECT_THAT(UnfoldedHeaders(peer().LastRaw()), HasSubstr("X-Mailer: Mine\r\n"));
}

TEST_F(MailFunctionsTest, BodiesMakeTheirMimeStructure) {
    UsePlainServer();
    qmtest::WriteBytes(folder / "notes.txt", "attached");
    // An empty string in a case is passed on as an empty argument and has to count as absent. With
    // text alone the message is a bare text/plain; text with HTML becomes an alternative inside a
    // mixed part even without an attachment; an attachment alone still gets the mixed part around
    // it.
    const struct {
        std::string text;
        std::string html;
        std::string attachment;
        std::string structure;
    } cases[] = {
        {"text", "", "", "structure text/plain\n"},
        {"", "<b>html</b>", "", "structure text/html\n"},
        {"text", "<b>html</b>", "", "structure multipart/mixed(multipart/alternative(text/plain,text/html))\n"},
        {"text", "<b>html</b>", folder / "notes.txt",
         "structure multipart/mixed(multipart/alternative(text/plain,text/html),application/octet-stream)\n"},
        {"text", "", folder / "notes.txt", "structure multipart/mixed(text/plain,application/octet-stream)\n"},
        {"", "", folder / "notes.txt", "structure multipart/mixed(application/octet-stream)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.structure);
        const qmhost::CallResult r = Send({Text(kFrom), Text("ann@quillmate.test"), Text("bodies"), Text(c.text),
                                           Text(""), Text(""), Text(""), Text(c.html), Text(c.attachment)});
        ASSERT_TRUE(r.ok()) << LastError();
        // Later checks read this copy of the summary, which is the message as Python parsed it;
        // the transfer encoding is checked on the raw message because parsing undoes it.
        const std::string summary = peer().LastSummary();
        EXPECT_THAT(summary, HasSubstr(c.structure));
        if (!c.text.empty()) {
            EXPECT_THAT(summary, HasSubstr("body \"text"));
        }
        if (!c.html.empty()) {
            EXPECT_THAT(summary, HasSubstr("body \"<b>html</b>"));
        }
        if (!c.attachment.empty()) {
            // The 8 is the size in bytes of "attached" after decoding, so it shows that the file
            // came through at full length and not only that a part with its name exists.
            EXPECT_THAT(summary, HasSubstr("part application/octet-stream attachment \"notes.txt\" 8 "));
            EXPECT_THAT(peer().LastRaw(), HasSubstr("Content-Transfer-Encoding: base64\r\n"));
        }
        if (c.text.empty() && c.html.empty() && c.attachment.empty()) continue;
        EXPECT_THAT(peer().LastRaw(), Not(HasSubstr("\n.")));  // no line of the body lost its leading dot
    }
    // A user's file is read, never removed.
    EXPECT_EQ(qmtest::ReadBytes(folder / "notes.txt"), "attached");
}

TEST_F(MailFunctionsTest, NamesAndSubjectsOutsideAsciiAreEncodedWords) {
    UsePlainServer();
    std::string subject;
    // One round is 2 + 3 + 4 bytes of characters and a blank, 10 bytes, so 30 rounds make 300
    // bytes and need several encoded words. The mixed character lengths make it likely that a
    // split by bytes would fall inside a character.
    for (int i = 0; i < 30; ++i) subject += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA7 ";  // é€📧, never split
    // The quotes and commas belong to the names and must not end them. Only the CR separates
    // recipients, so "Plain, Name" stays one person and comes out in quotes.
    const qmhost::CallResult r = Send({Text("J\xC3\xB6rg \"Boss\", Sr. <joerg@quillmate.test>"),
                                       Text("Zo\xC3\xAB <zoe@quillmate.test>\rPlain, Name <plain@quillmate.test>"),
                                       Text(subject), Text("\xC3\xBC" "ber")});
    ASSERT_TRUE(r.ok()) << LastError();
    const std::string raw = peer().LastRaw();
    // The headers stay folded here, unlike in UnfoldedHeaders, because the length of the physical
    // lines is what is measured.
    const std::string headers = raw.substr(0, raw.find("\r\n\r\n") + 2);
    // No line of encoded words is longer than 75 characters.
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = headers.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = headers.substr(start, end - start);
        // Lines that also hold an address in angle brackets are not measured, so the limit is
        // checked on lines such as those of the subject.
        if (line.find("=?") != std::string::npos && line.find('<') == std::string::npos) {
            EXPECT_LE(line.size(), 75u) << line;
        }
    }
    EXPECT_THAT(headers, HasSubstr("Subject: =?UTF-8?q?"));
    const std::string summary = peer().LastSummary();
    // The subject ends in a blank, which is left out of the comparison: 299 of its 300 bytes are
    // expected.
    EXPECT_THAT(summary, HasSubstr("header Subject: " + subject.substr(0, subject.size() - 1)));
    EXPECT_THAT(summary, HasSubstr("header From: \"J\xC3\xB6rg \\\"Boss\\\", Sr.\" <joerg@quillmate.test>\n"));
    EXPECT_THAT(summary, HasSubstr("header To: Zo\xC3\xAB <zoe@quillmate.test>, \"Plain, Name\" <plain@quillmate.test>\n"));
    // The literal is split because "b" and "e" are hexadecimal digits: written in one piece, the
    // escape \xBC would go on into "be".
    EXPECT_THAT(summary, HasSubstr("body \"\xC3\xBC" "ber"));
}

TEST_F(MailFunctionsTest, LoginOverImplicitTlsAndStartTlsWithTheCredentialsMasked) {
    // The peer's own certificate serves as the authority, so both TLS sessions can be verified.
    // Without it they would end like the last session of this test.
    Call("QM_CurlSetOption", {Text("CURLOPT_CAINFO"), Text(peer().CertificatePath())});
    const struct {
        const char* what;
        std::string port;
        bool forceStartTls;
    } cases[] = {{"smtps", peer().SmtpsPort(), false}, {"starttls", peer().StartTlsPort(), true}};
    // Each case first logs in with the right password and then with a wrong one, over the same
    // port. The text in what is at once the trace label, the subject and the server name expected
    // in the peer's summary.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Options stay set from one round to the next, so the switch is written in every round,
        // also when it is 0.
        Call("QM_CurlSetOption", {Text("QM_CURLOPT_FORCE_STARTTLS"), qmtest::Number(c.forceStartTls ? 1 : 0)});
        ASSERT_TRUE(Call("QM_SMTPServer", {Text("127.0.0.1"), Text(c.port), Text("quill"), Text("pa55")}).ok());
        const qmhost::CallResult r = Send({Text(kFrom), Text("ann@quillmate.test"), Text(c.what), Text("secure")});
        ASSERT_TRUE(r.ok()) << LastError() << Call("QM_CurlTrace").text();
        EXPECT_THAT(peer().LastSummary(), HasSubstr(std::string("server ") + c.what + "\ntls 1\nlogin quill\n"));
        // The trace is read before the next send, so it belongs to the login that succeeded. The
        // AUTH PLAIN line must be there, otherwise the two checks for missing credentials would
        // also pass on an empty trace.
        const std::string trace = Call("QM_CurlTrace").text();
        EXPECT_THAT(trace, HasSubstr("AUTH PLAIN"));
        EXPECT_THAT(trace, Not(HasSubstr("pa55")));
        // The 11 bytes encode to 15 characters and one "=" of padding; the padding is left out so
        // that the search does not depend on it.
        EXPECT_THAT(trace, Not(HasSubstr("AHF1aWxsAHBhNTU")));  // Base64 of "\0quill\0pa55"

        ASSERT_TRUE(Call("QM_SMTPServer", {Text("127.0.0.1"), Text(c.port), Text("quill"), Text("wrong")}).ok());
        EXPECT_EQ(Send({Text(kFrom), Text("ann@quillmate.test"), Text("refused"), Text("x")}).rc, -1);
        EXPECT_EQ(LastError(), CURLE_LOGIN_DENIED);
    }
    // A certificate nobody vouches for ends the session before the login.
    Call("QM_CurlSetOption");
    // Clearing the options just before this also dropped CURLOPT_CAINFO, which is what makes the
    // certificate unknown. The events are compared as a whole: a login attempt recorded by the
    // peer would make them differ.
    const std::string events = peer().Events();
    ASSERT_TRUE(Call("QM_SMTPServer", {Text("127.0.0.1"), Text(peer().SmtpsPort()), Text("quill"), Text("pa55")}).ok());
    EXPECT_EQ(Send({Text(kFrom), Text("ann@quillmate.test"), Text("untrusted"), Text("x")}).rc, -1);
    EXPECT_EQ(LastError(), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(peer().Events(), events);
}

TEST_F(MailFunctionsTest, CredentialsNeverGoOutWithoutTls) {
    // The plain server offers AUTH in the clear: a session with credentials must refuse to use it.
    const struct {
        // The cases bring the credentials in by different ways: separate options, a combined
        // option, the session's own parameters with TLS switched off, and the server name. All
        // have to end in the same error.
        const char* what;
        std::vector<std::pair<std::string, Value>> options;
        bool userInSession;
        std::string server;
    } cases[] = {
        {"credentials from options",
         {{"CURLOPT_USERNAME", Text("quill")}, {"CURLOPT_PASSWORD", Text("pa55")}},
         false,
         "127.0.0.1"},
        {"user and password option", {{"CURLOPT_USERPWD", Text("quill:pa55")}}, false, "127.0.0.1"},
        {"STARTTLS switched off by an option",
         {{"QM_CURLOPT_FORCE_STARTTLS", qmtest::Number(1)}, {"CURLOPT_USE_SSL", qmtest::Number(CURLUSESSL_NONE)}},
         true,
         "127.0.0.1"},
        {"credentials in the server name", {}, false, "quill:pa55@127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Options left over from the case before would supply credentials that this case does not
        // mean to test.
        Call("QM_CurlSetOption");
        for (const auto& option : c.options) Call("QM_CurlSetOption", {Text(option.first), option.second});
        std::vector<Value> server{Text(c.server), Text(peer().PlainPort())};
        // User and password are the third and fourth parameters, right after server and port. The
        // other cases leave them out, so the session itself knows of no credentials.
        if (c.userInSession) server.insert(server.end(), {Text("quill"), Text("pa55")});
        ASSERT_TRUE(Call("QM_SMTPServer", server).ok());
        const int before = peer().Count();
        const std::string events = peer().Events();
        EXPECT_EQ(Send({Text(kFrom), Text("ann@quillmate.test"), Text("clear"), Text("x")}).rc, -1);
        EXPECT_EQ(LastError(), CURLE_USE_SSL_FAILED);
        EXPECT_EQ(peer().Count(), before);
        // An unchanged count only shows that no message arrived; the unchanged events also cover a
        // session that broke off before its message.
        EXPECT_EQ(peer().Events(), events);
    }
}

TEST_F(MailFunctionsTest, LineBreaksInAddressesAndHeadersAreRefused) {
    UsePlainServer();
    qmtest::WriteBytes(folder / "kept.txt", "kept");
    // Each case has a line break in one argument and valid values in the others, so a refusal can
    // only come from that argument. Arguments after the tested one are left out.
    const struct {
        const char* what;
        std::vector<Value> arguments;
    } cases[] = {
        {"from", {Text("a@quillmate.test\nBcc: spy@evil.test"), Text("ann@quillmate.test"), Text("s"), Text("t")}},
        {"to, a LF inside one value", {Text(kFrom), Text("Ann\n<ann@quillmate.test>"), Text("s"), Text("t")}},
        {"cc", {Text(kFrom), Text("ann@quillmate.test"), Text("s"), Text("t"), Text("c@x.test\nX: y")}},
        // A CR inside a value survives the list's split at CR only as a line break of its own, so
        // a lone LF is what reaches a value.
        {"bcc", {Text(kFrom), Text("ann@quillmate.test"), Text("s"), Text("t"), Text(""),
                 Text("Spy\n <spy@evil.test>")}},
        {"reply-to", {Text(kFrom), Text("ann@quillmate.test"), Text("s"), Text("t"), Text(""), Text(""),
                      Text("r@x.test\nBcc: spy@evil.test")}},
        {"subject", {Text(kFrom), Text("ann@quillmate.test"), Text("s\nBcc: spy@evil.test"), Text("t")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every send empties the list, also a refused one, so each round needs a new attachment to
        // show that it is removed.
        ASSERT_EQ(Call("QM_SMTPAddAttachment", {Value::ContainerFromFile("c.txt", "container")}).rc, 0);
        const int before = peer().Count();
        const qmhost::CallResult r = Send(c.arguments);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(LastError(), 43);
        EXPECT_EQ(peer().Count(), before);
        // The attachment list was emptied all the same.
        EXPECT_EQ(AttachmentFolders(), "");
    }
    // A header or media type that would break its line is refused when it is set.
    EXPECT_EQ(Call("QM_SMTPSetHeader", {Text("X-Bad"), Text("v\rBcc: spy@evil.test")}).rc, -1);
    // The file exists and can be read, which leaves the line break in the media type as the only
    // reason for a refusal.
    EXPECT_EQ(Call("QM_SMTPAddAttachment", {Text(folder / "kept.txt"), Text("text/plain\r\nBcc: spy@evil.test")}).rc,
              -1);
    EXPECT_EQ(LastError(), 43);
}

TEST_F(MailFunctionsTest, AttachmentsFromPathsAndContainersKeepTheirNames) {
    UsePlainServer();
    // The name holds both non-ASCII characters and quotes, so it needs encoding as well as
    // quoting. The content is 14 bytes long, the size expected in the summary below.
    qmtest::WriteBytes(folder / "r\xC3\xA9sum\xC3\xA9 \"final\".pdf", "%PDF user file");
    ASSERT_EQ(Call("QM_SMTPAddAttachment", {Value::ContainerFromFile("photo.jpg", "first photo")}).rc, 0);
    // The same name twice: two files, each with its own bytes.
    ASSERT_EQ(Call("QM_SMTPAddAttachment", {Value::ContainerFromFile("photo.jpg", "second photo")}).rc, 0);
    // A name that tries to climb out of the folder stays one component inside it.
    ASSERT_EQ(Call("QM_SMTPAddAttachment", {Value::ContainerFromFile("../../escape\x01.txt", "climber"),
                                            Text("text/plain")}).rc,
              0);
    ASSERT_EQ(Call("QM_SMTPAddAttachment", {Text(folder / "r\xC3\xA9sum\xC3\xA9 \"final\".pdf"), Text("application/pdf")})
                  .rc,
              0);

    // The files wait in one private folder, readable by the host's user alone.
    const std::string base = folder / "Quillmate/SMTP_Attachments";
    const std::string privateName = AttachmentFolders();
    // A second folder would add another seven characters to the listing, so this also shows that
    // all the attachments share one folder.
    ASSERT_EQ(privateName.size(), 7u) << privateName;  // six characters and the line end
    const std::string privateFolder = base + "/" + privateName.substr(0, 6);
    EXPECT_EQ(qmtest::ModeBits(privateFolder), 0700u);
    EXPECT_EQ(qmtest::ModeBits(privateFolder + "/photo.jpg"), 0600u);
    EXPECT_EQ(qmtest::ReadBytes(privateFolder + "/photo.jpg"), "first photo");
    // The directories are dropped and the control character becomes "_", but only in the file's
    // name on disk. The mail itself carries the name escape\x01.txt, as the summary shows further
    // down.
    EXPECT_EQ(qmtest::ReadBytes(privateFolder + "/escape_.txt"), "climber");
    EXPECT_FALSE(Exists(folder / "escape\x01.txt"));

    const qmhost::CallResult r = Send({Text(kFrom), Text("ann@quillmate.test"), Text("attachments"), Text("see"),
                                       Text(""), Text(""), Text(""), Text(""), Text(folder / "kept-missing.txt")});
    // A listed path that is missing sends nothing (2), and the list is emptied all the same.
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), 2);
    EXPECT_EQ(AttachmentFolders(), "");

    // The failed send emptied the list, so the containers are added again.
    ASSERT_EQ(Call("QM_SMTPAddAttachment", {Value::ContainerFromFile("photo.jpg", "first photo")}).rc, 0);
    ASSERT_EQ(Call("QM_SMTPAddAttachment", {Value::ContainerFromFile("photo.jpg", "second photo")}).rc, 0);
    ASSERT_EQ(Call("QM_SMTPAddAttachment", {Value::ContainerFromFile("../../escape\x01.txt", "climber")}).rc, 0);
    // This time the user's file comes in through the last parameter instead of the list, so one
    // message combines both sources.
    const qmhost::CallResult sent =
        Send({Text(kFrom), Text("ann@quillmate.test"), Text("attachments"), Text("see"), Text(""), Text(""), Text(""),
              Text(""), Text(folder / "r\xC3\xA9sum\xC3\xA9 \"final\".pdf")});
    ASSERT_TRUE(sent.ok()) << LastError();
    const std::string summary = peer().LastSummary();
    // Both parts have the same name, so the sizes tell them apart: "first photo" has 11 bytes and
    // "second photo" has 12.
    EXPECT_THAT(summary, HasSubstr("part application/octet-stream attachment \"photo.jpg\" 11 "));
    EXPECT_THAT(summary, HasSubstr("part application/octet-stream attachment \"photo.jpg\" 12 "));
    EXPECT_THAT(summary, HasSubstr("attachment \"escape\x01.txt\" 7 "));
    EXPECT_THAT(summary, HasSubstr("attachment \"r\xC3\xA9sum\xC3\xA9 \"final\".pdf\" 14 "));
    EXPECT_THAT(peer().LastRaw(), Not(HasSubstr("\"final\"")));  // encoded, never raw
    // The plug-in's files and its folder are gone; the user's file stays.
    EXPECT_EQ(AttachmentFolders(), "");
    EXPECT_TRUE(Exists(folder / "r\xC3\xA9sum\xC3\xA9 \"final\".pdf"));
}

TEST_F(MailFunctionsTest, LongSubjectsAndNamesAndTrailingBlanksGoOutWhole) {
    UsePlainServer();
    std::string words;
    // This makes 300 * 5 + 3 = 1503 characters, well above the 998 of one line, with blanks at
    // which the header can be folded.
    for (int i = 0; i < 300; ++i) words += "word ";
    words += "end";
    std::string cyrillic;
    // Each letter takes two bytes in UTF-8, so the name has 300 bytes even before any encoding
    // makes it longer.
    for (int i = 0; i < 150; ++i) cyrillic += "\xD0\x96";  // Ж
    // A media type of 65 characters, so that the headers of the part have a long value beside the
    // long name.
    const std::string spreadsheet = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    const struct {
        const char* what;
        std::string subject;
        std::string attachmentName;
        std::string text;
    } cases[] = {
        {"a long plain subject", words, "a.txt", "x"},
        {"a long subject without blanks", std::string(1500, 's'), "a.txt", "x"},
        {"a long non-ASCII attachment name", "s", cyrillic + ".xlsx", "x"},
        {"a long plain attachment name", "s", std::string(1200, 'n') + ".txt", "x"},
        {"text ending in blanks", "s", "a.txt", "end \t " + std::string(60, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Call("QM_SMTPAddAttachment", {Value::ContainerFromFile(c.attachmentName, "data"), Text(spreadsheet)})
                      .rc,
                  0);
        const qmhost::CallResult r = Send({Text(kFrom), Text("ann@quillmate.test"), Text(c.subject), Text(c.text)});
        EXPECT_TRUE(r.ok()) << LastError();
        // The failure is already recorded; going on to the checks would read the message of an
        // earlier send.
        if (!r.ok()) continue;
        // No line of the message passes the 998 characters a mail line may hold.
        const std::string raw = peer().LastRaw();
        std::string::size_type start = 0;
        for (std::string::size_type end; (end = raw.find("\r\n", start)) != std::string::npos; start = end + 2) {
            // The line end is not counted, so a line may have 998 characters plus its CR LF.
            ASSERT_LE(end - start, 998u) << raw.substr(start, 80);
        }
        const std::string summary = peer().LastSummary();
        // The peer reports the header unfolded and decoded, so it must equal the original exactly:
        // a blank lost or added at a fold would show. The line end after it catches text added at
        // the end.
        EXPECT_THAT(summary, HasSubstr("header Subject: " + c.subject + "\n"));
        EXPECT_THAT(summary, HasSubstr("attachment \"" + c.attachmentName + "\" 4 "));
        // The summary writes a tab as a backslash and a "t", so the expected text is spelled out
        // for that case instead of being taken from c.text.
        EXPECT_THAT(summary, HasSubstr("body \"" + std::string(c.text == "x" ? "x" : "end \\t " + std::string(60, ' ')) +
                                       "\"\n"));
    }
    // A long custom header folds the same way.
    Call("QM_SMTPSetHeader", {Text("X-Long"), Text(words)});
    ASSERT_TRUE(Send({Text(kFrom), Text("ann@quillmate.test"), Text("s"), Text("x")}).ok()) << LastError();
    EXPECT_THAT(peer().LastSummary(), HasSubstr("header X-Long: " + words + "\n"));
}

TEST_F(MailFunctionsTest, AFifoOrDeviceAsAttachmentIsRefusedWithoutWaiting) {
    UsePlainServer();
    // Opening a FIFO for reading normally waits for a writer, and there is none here, while
    // /dev/zero can be read without end. Both have to be recognised by their kind before anything
    // is read.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    for (const std::string& path : {folder / "fifo", std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        // The path takes both ways in, as a parameter of the send and through the list. Adding it
        // to the list succeeds; the refusal comes with the send.
        for (const bool listedFirst : {false, true}) {
            if (listedFirst) {
                ASSERT_EQ(Call("QM_SMTPAddAttachment", {Text(path)}).rc, 0);
            }
            const int before = peer().Count();
            const auto start = std::chrono::steady_clock::now();
            const qmhost::CallResult r = Send({Text(kFrom), Text("ann@quillmate.test"), Text("s"), Text("x"), Text(""),
                                               Text(""), Text(""), Text(""), Text(listedFirst ? "" : path)});
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
            EXPECT_EQ(r.rc, -1);
            EXPECT_EQ(LastError(), 38);
            EXPECT_EQ(peer().Count(), before);
        }
    }
}

TEST_F(MailFunctionsTest, AttachmentFilesGoWhenTheListIsClearedOrTheThreadEnds) {
    ASSERT_EQ(Call("QM_SMTPAddAttachment", {Value::ContainerFromFile("a.txt", "a")}).rc, 0);
    EXPECT_NE(AttachmentFolders(), "");
    ASSERT_EQ(Call("QM_SMTPAddAttachment").rc, 0);
    EXPECT_EQ(AttachmentFolders(), "");

    // The list belongs to the thread, so nothing on the main thread could clear it. The thread
    // clears nothing itself, and its folder has to be gone once join returns.
    std::thread([] {
        Call("QM_SMTPAddAttachment", {Value::ContainerFromFile("b.txt", "b")});
        Call("QM_SMTPAddAttachment", {Value::ContainerFromFile("c.txt", "c")});
    }).join();
    EXPECT_EQ(AttachmentFolders(), "");

    // A container that cannot be read is neither written nor listed: its error stands.
    const qmhost::CallResult r =
        Call("QM_SMTPAddAttachment", {Value::Container({{"FNAM", "x.txt"}, {"ZLIB", "not gzip at all"}})});
    // The container claims compressed data that does not unpack. The call fails at once, not at
    // the next send, and leaves no private folder behind.
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), -3);
    EXPECT_EQ(AttachmentFolders(), "");
}

TEST_F(MailFunctionsTest, ThreadsAttachingFilesOfOneNameKeepTheirOwn) {
    // Each thread's list has a folder of its own: no thread replaces or removes another's file.
    constexpr int kThreads = 16;
    std::vector<std::thread> threads;
    // The value -99 marks a thread that never reported. Each thread writes only its own element
    // and the vector does not change its size, so no lock is needed.
    std::vector<int> codes(kThreads, -99);
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop changes it while the threads run. Each
        // thread has to name the server itself, since a new thread starts without one.
        threads.emplace_back([i, &codes] {
            Call("QM_SMTPServer", {Text("127.0.0.1"), Text(peer().PlainPort())});
            const std::string content = "content of thread " + std::to_string(i) + std::string(100000, 'x');
            Call("QM_SMTPAddAttachment", {Value::ContainerFromFile("same.txt", content)});
            const qmhost::CallResult r = Call("QM_SMTPSend", {Text(kFrom), Text("ann@quillmate.test"),
                                                              Text("thread " + std::to_string(i)), Text("x")});
            // The last error is read in the thread that sent, right after the send.
            codes[i] = r.rc == 0 ? 0 : LastError();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(codes[i], 0) << i;
    // The messages arrive in any order, so the last 16 are gone through by number and each one
    // tells by its subject which thread sent it.
    for (int n = peer().Count(); n > peer().Count() - kThreads; --n) {
        const std::string summary = peer().Summary(n);
        const std::string::size_type subject = summary.find("header Subject: thread ");
        ASSERT_NE(subject, std::string::npos);
        // The 23 is the length of "header Subject: thread "; what follows up to the line end is
        // the thread's number.
        const std::string thread = summary.substr(subject + 23, summary.find('\n', subject) - subject - 23);
        const std::string content = "content of thread " + thread + std::string(100000, 'x');
        // The expected content is built again from the number and compared by size and MD5 sum.
        // For thread 7 the size is 18 + 1 + 100000 = 100019 bytes. Since the number is part of the
        // content, another thread's file would give a different sum. The final substr drops the
        // line end of the tool's output.
        EXPECT_THAT(summary, HasSubstr("attachment \"same.txt\" " + std::to_string(content.size()) + " " +
                                       qmtest::RunTool("printf '%s' '" + content + "' | md5sum | cut -c1-32").output.substr(0, 32)));
    }
    EXPECT_EQ(AttachmentFolders(), "");
}

TEST_F(MailFunctionsTest, ADeliveredMailIsNoFailureWhenATemporaryFileStays) {
    UsePlainServer();
    ASSERT_EQ(Call("QM_SMTPAddAttachment", {Value::ContainerFromFile("stays.txt", "x")}).rc, 0);
    // The listing is the folder's six characters and a line end, which substr cuts off.
    const std::string privateFolder = folder / ("Quillmate/SMTP_Attachments/" + AttachmentFolders().substr(0, 6));
    // The peer puts a folder in the file's place before it confirms the delivery.
    Call("QM_SMTPSetHeader", {Text("X-Test-Replace-With-Folder"), Text(privateFolder + "/stays.txt")});
    const int before = peer().Count();
    const qmhost::CallResult r = Send({Text(kFrom), Text("ann@quillmate.test"), Text("delivered"), Text("x")});
    // The file can no longer be removed as a file, but the mail is already delivered. Reporting an
    // error could make a solution send it a second time.
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(peer().Count(), before + 1);
}

TEST_F(MailFunctionsTest, SendsWithoutRecipientsOrServerFail) {
    UsePlainServer();
    const int before = peer().Count();
    EXPECT_EQ(Send({Text(kFrom), Text(""), Text("nobody"), Text("x")}).rc, -1);
    EXPECT_EQ(LastError(), 43);
    EXPECT_EQ(peer().Count(), before);

    // A thread that never named a server.
    int code = 0;
    std::string folders;
    // The folders are listed inside the thread, before it ends. Afterwards the end of the thread
    // would have removed them anyway, and the check would say nothing about the failed send.
    std::thread([&] {
        Call("QM_SMTPAddAttachment", {Value::ContainerFromFile("a.txt", "a")});
        const qmhost::CallResult r = Send({Text(kFrom), Text("ann@quillmate.test"), Text("no server"), Text("x")});
        code = r.rc == 0 ? 0 : LastError();
        folders = AttachmentFolders();
    }).join();
    EXPECT_EQ(code, CURLE_URL_MALFORMAT);
    EXPECT_EQ(folders, "");
}

TEST_F(MailFunctionsTest, AKeptSessionServesEverySendOnOneConnection) {
    // The port may be part of the server name when the port parameter is empty.
    ASSERT_TRUE(Call("QM_SMTPServer", {Text("127.0.0.1:" + peer().PlainPort()), Text(""), Text(""), Text(""),
                                       qmtest::Boolean(true)})
                    .ok());
    const int before = peer().Count();
    ASSERT_TRUE(Send({Text(kFrom), Text("ann@quillmate.test"), Text("first"), Text("x")}).ok()) << LastError();
    ASSERT_TRUE(Send({Text(kFrom), Text("ann@quillmate.test"), Text("second"), Text("x")}).ok()) << LastError();
    EXPECT_EQ(peer().Count(), before + 2);
    // The trace has to show the reuse in libcurl's own words; two delivered messages alone would
    // not tell one connection from two.
    EXPECT_THAT(Call("QM_CurlTrace").text(), HasSubstr("Re-using existing connection"));
}

TEST_F(MailFunctionsTest, AThreadEndsWithItsSessionAfterItsTransferState) {
    // A session that ends with its thread publishes into the thread's transfer state, which must
    // still be there: the custom headers it clears are not empty.
    for (int i = 0; i < 4; ++i) {
        // The thread leaves a server, a header and an attachment behind without sending, so
        // everything is cleaned up at its end. The header has 200 characters, too many for the
        // buffer inside a typical std::string, so it holds memory of its own, and access after its
        // release is more likely to show.
        std::thread([] {
            Call("QM_SMTPServer", {Text("127.0.0.1"), Text(peer().PlainPort())});
            Call("QM_HTTP_SetCustomHeader", {Text("X-Left"), Text(std::string(200, 'h'))});
            Call("QM_SMTPAddAttachment", {Value::ContainerFromFile("left.txt", "left")});
        }).join();
    }
    EXPECT_EQ(AttachmentFolders(), "");
}

}  // namespace
