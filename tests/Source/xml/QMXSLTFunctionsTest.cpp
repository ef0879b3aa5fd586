// XSLT transformations through the loaded plug-in, compared with xsltproc on the same files.
#include "HttpPeer.h"
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "QMStackTestSupport.h"
#include "QMThreadTestSupport.h"
#include "QMXMLTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using qmtest::Call;
using qmtest::LastError;
using qmtest::ReadBytes;
using qmtest::TempFolder;
using qmtest::Text;
using qmtest::WorkingFolder;
using qmtest::WriteBytes;

std::string Fixture(const std::string& name) { return qmtest::FixturePath("xml/xslt/" + name); }

// A command's standard output (standard error too when `withErrors`).
std::string Tool(const std::string& command, bool withErrors = false) {
    // The redirection is appended to the command text, so it binds to the last command of whatever
    // shell line is passed in. By default diagnostics are thrown away, and what comes back is the
    // tool's result alone, ready to be compared byte for byte.
    return qmtest::RunTool(command + (withErrors ? " 2>&1" : " 2>/dev/null")).output;
}


// The reference side of most comparisons. It takes paths, not texts, so a test that builds its
// inputs in strings must first write the same strings to files. Both paths are shell-quoted
// because temporary folders and test names may hold spaces or other shell characters, and --nonet
// keeps the reference run off the network.
std::string Xsltproc(const std::string& stylesheet, const std::string& document) {
    return Tool("xsltproc --nonet " + qmtest::ShellQuote(stylesheet) + " " + qmtest::ShellQuote(document));
}

// A stylesheet whose transformation stops with `message`.
std::string Stopping(const std::string& message) {
    // The message is pasted into the markup unescaped, so it must itself be well-formed XML
    // content. terminate='yes' is what turns the message into a failed transformation; with the
    // default, libxslt would print it and carry on to a result.
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
           "<xsl:template match='/'><xsl:message terminate='yes'>" +
           message + "</xsl:message></xsl:template></xsl:stylesheet>";
}

// Body and namespaces are pasted in as markup, unescaped. The text output method drops the XML
// declaration and all escaping, so a result can be compared with a bare string: with <xsl:value-of
// select='doc'/> as the body, <doc>new</doc> gives exactly "new". Extension elements such as
// exsl:document need their prefix declared through the second argument.
std::string Stylesheet(const std::string& body, const std::string& namespaces = std::string()) {
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' " + namespaces +
           "><xsl:output method='text'/><xsl:template match='/'>" + body + "</xsl:template></xsl:stylesheet>";
}

// The size test has to come first: sizes are unsigned, so with a text shorter than the ending the
// subtraction would wrap to a huge position and compare would throw.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Taken as a baseline before jobs are started. Tests then look at the entries after it, so script
// starts recorded earlier in the same run do not count.
std::size_t ScriptStartCount() { return qmhost::ScriptStarts().size(); }

// The script starts after the first `before`, once `count` of them are there (or 60 s passed).
std::vector<qmhost::ScriptStart> AwaitScriptStarts(std::size_t before, std::size_t count) {
    // 600 rounds of 100 ms make the 60 s. Running out of time is not reported here: the caller
    // gets the starts there are and has to check how many came back.
    for (int i = 0; i < 600 && ScriptStartCount() < before + count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The list is read again after the wait, so it may hold more entries than were asked for; a
    // caller that compares the size for equality therefore also catches surplus starts. The
    // iterator arithmetic needs a list that has not shrunk below the baseline.
    const auto all = qmhost::ScriptStarts();
    return std::vector<qmhost::ScriptStart>(all.begin() + long(before), all.end());
}

TEST(XSLTApplyInMemory, ResultsAreThoseOfXsltproc) {
    const std::string xml = ReadBytes(Fixture("books.xml"));
    for (const char* name : {"sorted-xml.xsl", "exslt-text.xsl", "html.xsl"}) {
        SCOPED_TRACE(name);
        // The plug-in gets the contents of the two files and xsltproc gets their paths, so the two
        // sides differ in how input arrives and not in what it is.
        const auto r = Call("QM_XSLT_ApplyInMemory", {Text(xml), Text(ReadBytes(Fixture(name)))});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text(), Xsltproc(Fixture(name), Fixture("books.xml")));
    }
}

// The text is named in reports only: handed to libxml2 as a URI it failed beyond 1 MB.
TEST(XSLTApplyInMemory, DocumentsLargerThanAURIAreTransformed) {
    TempFolder temp;
    // In UTF-8 each <n>Grüße</n> is 14 bytes, since ü and ß take two each. Starting from the 5
    // bytes of <doc>, the loop stops after 224,695 elements, the first length at or above
    // 3,145,728 bytes and so well past the 1 MB at which the text used as a name failed.
    std::string xml = "<doc>";
    while (xml.size() < (std::size_t(3) << 20)) xml += "<n>Grüße</n>";
    xml += "</doc>";
    WriteBytes(temp / "doc.xml", xml);
    const auto r = Call("QM_XSLT_ApplyInMemory", {Text(xml), Text(ReadBytes(Fixture("exslt-text.xsl")))});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), Xsltproc(Fixture("exslt-text.xsl"), temp / "doc.xml"));
}

// Copying a tree takes a stack frame a level: a very deep document is refused, never a crash.
TEST(XSLTApplyInMemory, DocumentsNestedTooDeeplyAreRefusedWithoutACrash) {
    // 200,000 levels, built as opening tags followed by as many closing tags: 1,400,000
    // characters, well-formed, and with nothing unusual but the depth. The refusal must therefore
    // come from the nesting and not from a syntax error.
    std::string xml;
    for (int i = 0; i < 200000; ++i) xml += "<a>";
    for (int i = 0; i < 200000; ++i) xml += "</a>";
    const std::string copy = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                             "<xsl:template match='/'><xsl:copy-of select='.'/></xsl:template></xsl:stylesheet>";
    const auto r = Call("QM_XSLT_ApplyInMemory", {Text(xml), Text(copy)});
    // The message is searched for rather than compared, as an XSLT report also has a line naming
    // the document. That line can be as long as the document itself, which is why a failing check
    // prints just the first 200 characters.
    EXPECT_NE(r.text().find("elements nested too deeply"), std::string::npos) << r.text().substr(0, 200);
    // The XPath function has to refuse the same document in the same words, and here they are the
    // whole answer, so the text is compared exactly.
    EXPECT_EQ(Call("QM_XPath", {Text(xml), Text("/a"), Text(""), qmtest::Boolean(false)}).text(),
              "elements nested too deeply\n");
    // A deep document within the bound still transforms.
    std::string deep;
    for (int i = 0; i < 1000; ++i) deep += "<a>";
    for (int i = 0; i < 1000; ++i) deep += "</a>";
    EXPECT_EQ(Call("QM_XSLT_ApplyInMemory", {Text(deep), Text(copy)}).rc, 0);
}

// In memory the result is text: characters stay characters whatever encoding the output declares.
TEST(XSLTApplyInMemory, ResultIsTextWhateverTheDeclaredEncoding) {
    const auto r =
        Call("QM_XSLT_ApplyInMemory", {Text(ReadBytes(Fixture("books.xml"))), Text(ReadBytes(Fixture("latin1.xsl")))});
    EXPECT_EQ(r.rc, 0);
    // rfind with position 0 can match at the very start and nowhere else, which makes it a prefix
    // test. The declaration must still name ISO-8859-1, although the text handed back is not in
    // that encoding.
    EXPECT_EQ(r.text().rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", 0), 0u) << r.text();
    EXPECT_NE(r.text().find("<title>Zürich nights</title>"), std::string::npos) << r.text();
    // ISO-8859-1 has no euro sign, so output really encoded that way would have to carry a
    // character reference in its place. Finding the character itself shows that the result was
    // never squeezed through the declared encoding.
    EXPECT_NE(r.text().find("<euro>€</euro>"), std::string::npos) << r.text();
}

// Host text is UTF-8 whatever encoding its declaration names, the document's as the stylesheet's.
TEST(XSLTApplyInMemory, TextIsReadAsUTF8WhateverItDeclares) {
    // The declaration contradicts the bytes, which are UTF-8. Were it believed, the two bytes of ü
    // would be read as two Latin-1 characters and "Grüße" would come out garbled. The é in the
    // stylesheet and the word in the document check both inputs in one call.
    const std::string declaration = "<?xml version='1.0' encoding='ISO-8859-1'?>";
    const auto r = Call("QM_XSLT_ApplyInMemory", {Text(declaration + "<doc>Grüße</doc>"),
                                                  Text(declaration + Stylesheet("é <xsl:value-of select='doc'/>"))});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "é Grüße");
}

TEST(XSLTApplyInMemory, StylesheetWithCarriageReturnsCompilesAsWithLineFeeds) {
    std::string stylesheet = ReadBytes(Fixture("exslt-text.xsl"));
    // Each line feed becomes a lone carriage return, one for one, so the text given to the plug-in
    // has no line feed left. The expected result comes from the unchanged file, so the two agree
    // only if a lone carriage return counts as a line break.
    for (char& c : stylesheet) {
        if (c == '\n') c = '\r';
    }
    const auto r = Call("QM_XSLT_ApplyInMemory", {Text(ReadBytes(Fixture("books.xml"))), Text(stylesheet)});
    EXPECT_EQ(r.text(), Xsltproc(Fixture("exslt-text.xsl"), Fixture("books.xml")));
}

// Every failure answers libxml2's or libxslt's messages and a last line naming the document;
// the call itself succeeds.
TEST(XSLTApplyInMemory, FailuresAnswerTheirMessagesAndTheNoResultLine) {
    const std::string xml = "<doc><a>1</a></doc>";
    struct Case {
        const char* what;
        std::string xml;
        std::string stylesheet;
        std::string message;  // a piece of the report
    };
    // The first five cases fail at different stages: while running, while parsing the stylesheet,
    // while compiling it, at an unknown function, and while parsing the document. In the last,
    // 10,238 letters are followed by ü, whose two bytes would be the 10,239th and 10,240th. The
    // limit splits it, so the whole character goes and the next thing in the report is the line
    // break before "no result".
    const Case cases[] = {
        {"message terminates", xml, Stopping("stopped by the stylesheet"), "stopped by the stylesheet"},
        {"stylesheet not well-formed", xml, "<xsl:stylesheet version='1.0'", "Couldn't find end of Start Tag"},
        {"stylesheet does not compile", xml, Stylesheet("<xsl:value-of/>"), "xsl:value-of : select is missing"},
        {"unknown function", xml, Stylesheet("<xsl:value-of select='nosuch()'/>"), "nosuch"},
        {"document not well-formed", "<doc><a></doc>", Stylesheet("x"), "Opening and ending tag mismatch"},
        // Cut at 10239 bytes, before the character the limit falls in.
        {"a long message", xml, Stopping(std::string(10238, 'a') + "üüüüü"), std::string(10238, 'a') + "\nno result"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = Call("QM_XSLT_ApplyInMemory", {Text(c.xml), Text(c.stylesheet)});
        // A failed transformation is an answer and not an error of the call: the return code and
        // the recorded error both stay 0, and the text is the one sign of failure.
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(LastError(), 0);
        EXPECT_NE(r.text().find(c.message), std::string::npos) << r.text();
        // The closing line repeats the document given in memory in full. Checking it at the end of
        // the long-message case too shows that the cut applies to the messages and not to this
        // line.
        EXPECT_TRUE(EndsWith(r.text(), "no result for " + c.xml + "\n")) << r.text();
    }
}

TEST(XSLTApply, JobsWriteTheFilesXsltprocWrites) {
    TempFolder temp;
    // The argument order that the tests of this function rely on: document, first stylesheet,
    // first output path, script name, script file, then further pairs of stylesheet and output
    // path. With no script the fourth and fifth arguments still have to be passed, as empty texts,
    // because a second job is recognised by its position after them.
    const auto r = Call("QM_XSLT_Apply",
                        {Text(Fixture("books.xml")), Text(ReadBytes(Fixture("sorted-xml.xsl"))), Text(temp / "one.xml"),
                         Text(""), Text(""), Text(ReadBytes(Fixture("latin1.xsl"))), Text(temp / "two.xml")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "");
    for (const auto& job : {std::make_pair("sorted-xml.xsl", "one.xml"), std::make_pair("latin1.xsl", "two.xml")}) {
        // The expected file is rewritten for each pair. xsltproc writes it itself through -o, and
        // the comparison is of raw bytes, since output under latin1.xsl is encoded in ISO-8859-1
        // and is not valid UTF-8 once it holds a character such as ü.
        Tool("xsltproc --nonet -o " + qmtest::ShellQuote(temp / "expected.xml") + " " + qmtest::ShellQuote(Fixture(job.first)) + " " +
             qmtest::ShellQuote(Fixture("books.xml")));
        EXPECT_EQ(ReadBytes(temp / job.second), ReadBytes(temp / "expected.xml")) << job.first;
    }
}

TEST(XSLTApply, FailingJobsReportTheLastJobFirstWithoutAnError) {
    TempFolder temp;
    const std::string xmlPath = temp / "doc.xml";
    WriteBytes(xmlPath, "<doc/>");
    const auto r = Call("QM_XSLT_Apply", {Text(xmlPath), Text(Stopping("first job")), Text(temp / "one.xml"), Text(""),
                                          Text(""), Text(Stopping("second job")), Text(temp / "two.xml")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(LastError(), 0);
    // Both jobs work on the same document, so the same closing line ends both parts of the report.
    // The first find stops at the one after the second job's message, and the check at the end of
    // the text covers the one after the first job's.
    const std::string end = "no result for " + xmlPath + "\n";
    const std::string::size_type second = r.text().find("second job");
    const std::string::size_type middle = r.text().find(end);
    const std::string::size_type first = r.text().find("first job");
    EXPECT_LT(second, middle) << r.text();
    EXPECT_LT(middle, first) << r.text();
    EXPECT_TRUE(EndsWith(r.text(), end)) << r.text();
    // Neither job leaves an output file, not even an empty or partial one, and no helper file
    // stays behind in the folder.
    EXPECT_EQ(qmtest::Listing(temp.path()), "doc.xml\n");
}

// Faults record their codes; an empty stylesheet is no job, so pairs a solution leaves empty
// report and record nothing.
TEST(XSLTApply, JobFaultsRecordTheirCodes) {
    TempFolder temp;
    const std::string xmlPath = temp / "doc.xml";
    WriteBytes(xmlPath, "<doc>text</doc>");
    const std::string copy = Stylesheet("<xsl:value-of select='doc'/>");
    struct Case {
        const char* what;
        std::vector<qmhost::Value> args;
        int error;
        const char* listing;
        const char* written = "text";  // what a.txt holds when listed
    };
    // A fault in one job does not undo another: in the first case the pair without a path is an
    // error, yet a.txt from the first job is there. Empty pairs are skipped wherever they stand,
    // first or last, and an empty stylesheet is skipped even when a path comes with it, so no file
    // is created for it.
    const Case cases[] = {
        {"a last stylesheet without its path",
         {Text(xmlPath), Text(copy), Text(temp / "a.txt"), Text(""), Text(""), Text(copy)},
         102,
         "a.txt\ndoc.xml\n"},
        {"an empty output path", {Text(xmlPath), Text(copy), Text("")}, 102, "doc.xml\n"},
        {"a folder that does not exist", {Text(xmlPath), Text(copy), Text(temp / "none/a.txt")}, 2, "doc.xml\n"},
        {"a missing document", {Text(temp / "missing.xml"), Text(copy), Text(temp / "b.txt")}, 2, "doc.xml\n"},
        {"an output path that is a folder", {Text(xmlPath), Text(copy), Text(temp.path())}, 21, "doc.xml\n"},
        {"an empty last pair",
         {Text(xmlPath), Text(copy), Text(temp / "a.txt"), Text(""), Text(""), Text(""), Text("")},
         0,
         "a.txt\ndoc.xml\n"},
        {"an empty first pair",
         {Text(xmlPath), Text(""), Text(""), Text(""), Text(""), Text(copy), Text(temp / "a.txt")},
         0,
         "a.txt\ndoc.xml\n"},
        {"an empty stylesheet with a path", {Text(xmlPath), Text(""), Text(temp / "a.txt")}, 0, "doc.xml\n"},
        {"a document in a container",
         {qmhost::Value::ContainerFromFile("boxed.xml", "<doc>boxed</doc>"), Text(copy), Text(temp / "a.txt")},
         0,
         "a.txt\ndoc.xml\n",
         "boxed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = Call("QM_XSLT_Apply", c.args);
        // Unlike a failed transformation, a fault of arguments or files makes the call return -1
        // and records a code. An expected error of 0 stands for a call that succeeds with an empty
        // text.
        EXPECT_EQ(r.rc, c.error == 0 ? 0 : -1);
        EXPECT_EQ(LastError(), c.error);
        EXPECT_EQ(qmtest::Listing(temp.path()), c.listing);
        if (c.error == 0) {
            EXPECT_EQ(r.text(), "");
        }
        // Two of the cases with error 0 or an error may or may not leave a.txt, and the listing
        // above has already settled which, so the contents are checked just where the file exists.
        // Removing it at the end of each round matters, because every expected listing assumes a
        // folder that holds doc.xml alone.
        if (qmtest::Exists(temp / "a.txt")) {
            EXPECT_EQ(ReadBytes(temp / "a.txt"), c.written);
        }
        ::unlink((temp / "a.txt").c_str());
    }
    // In memory an empty stylesheet is no job either: the answer is an empty text, without the "no
    // result" line that a failure would bring.
    const auto inMemory = Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text("")});
    EXPECT_EQ(inMemory.rc, 0);
    EXPECT_EQ(inMemory.text(), "");
}

TEST(XSLTApply, OutputReplacesItsTargetOnlyWhenTheTransformationSucceeds) {
    TempFolder temp;
    const std::string xmlPath = temp / "doc.xml";
    WriteBytes(xmlPath, "<doc>new</doc>");
    WriteBytes(temp / "out.txt", "old contents");
    // The failing run comes first, while the target still has its old contents. Opening the target
    // for writing before the transformation had succeeded would truncate it and show up here.
    Call("QM_XSLT_Apply", {Text(xmlPath), Text(Stopping("no")), Text(temp / "out.txt")});
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "old contents");
    const auto r = Call("QM_XSLT_Apply",
                        {Text(xmlPath), Text(Stylesheet("<xsl:value-of select='doc'/>")), Text(temp / "out.txt")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "new");
    // Nothing but the document and the target remains after one failed and one successful run, so
    // anything written on the way to the replacement has been moved or removed.
    EXPECT_EQ(qmtest::Listing(temp.path()), "doc.xml\nout.txt\n");
}

TEST(XSLTApply, WithAScriptEveryJobStartsItWithItsOutputPath) {
    TempFolder temp;
    const std::string xmlPath = temp / "doc.xml";
    WriteBytes(xmlPath, "<doc>done</doc>");
    const std::string copy = Stylesheet("<xsl:value-of select='doc'/>");
    struct Case {
        const char* database;
        const char* file;  // as the host receives it
    };
    for (const Case& c : {Case{"Invoices", "Invoices"}, Case{"", "Untitled"}}) {
        // The baseline has to be taken before the call, since a job may finish and start its
        // script before the call has even returned.
        const std::size_t before = ScriptStartCount();
        const auto r = Call("QM_XSLT_Apply", {Text(xmlPath), Text(copy), Text(temp / "one.txt"), Text("After XSLT"),
                                              Text(c.database), Text(copy), Text(temp / "two.txt")});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text(), "");
        // With a script named, the call does not wait for its jobs, so the starts are awaited.
        // Asking for two entries per call checks that the script runs once for each job and not
        // once for the whole call.
        const auto starts = AwaitScriptStarts(before, 2);
        ASSERT_EQ(starts.size(), 2u);
        std::vector<std::string> parameters;
        for (const auto& start : starts) {
            EXPECT_EQ(start.script, "After XSLT");
            EXPECT_EQ(start.file, c.file);
            EXPECT_EQ(start.control, 3);
            parameters.push_back(start.parameter);
            // The script's parameter is the job's output path. Reading the file through it shows
            // that the output was already complete when the script was started.
            EXPECT_EQ(ReadBytes(start.parameter), "done");
        }
        // The two jobs may finish in either order, so the paths are sorted before they are
        // compared.
        std::sort(parameters.begin(), parameters.end());
        EXPECT_EQ(parameters, (std::vector<std::string>{temp / "one.txt", temp / "two.txt"}));
    }
}

// Host threads transforming at once each get their own messages and files.
TEST(XSLTApply, CallsOnSeveralThreadsKeepTheirMessagesAndFilesApart) {
    TempFolder temp;
    const std::string xmlPath = temp / "doc.xml";
    WriteBytes(xmlPath, "<doc>shared</doc>");
    const int threads = 6;
    std::vector<std::string> reports(threads);
    // Both vectors get their full size before a thread starts, so each thread writes its own
    // element without a lock and nothing is reallocated under it. The initial -2 is neither of the
    // return codes expected in these tests, so a thread that stored nothing cannot pass for a
    // success.
    std::vector<int> codes(threads, -2);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run. The rest is captured by reference, which holds as long as all threads are joined
        // before these locals go out of scope. Checks are made after the joins, on the test's own
        // thread.
        running.emplace_back([&, t] {
            const std::string mark = "thread-" + std::to_string(t);
            const std::string copy = Stylesheet("<xsl:value-of select='doc'/>" + mark);
            const auto files = Call("QM_XSLT_Apply", {Text(xmlPath), Text(copy), Text(temp / (mark + "a")), Text(""),
                                                      Text(""), Text(copy), Text(temp / (mark + "b"))});
            const auto failed = Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(Stopping(mark))});
            codes[t] = files.rc;
            reports[t] = failed.text();
        });
    }
    for (auto& t : running) t.join();
    for (int t = 0; t < threads; ++t) {
        const std::string mark = "thread-" + std::to_string(t);
        EXPECT_EQ(codes[t], 0);
        // The report is compared whole, so a single message from another thread fails the test.
        // The files work the same way: thread 3 must find "sharedthread-3" in both of its own.
        EXPECT_EQ(reports[t], mark + "\nno result for <doc/>\n");
        EXPECT_EQ(ReadBytes(temp / (mark + "a")), "shared" + mark);
        EXPECT_EQ(ReadBytes(temp / (mark + "b")), "shared" + mark);
    }
}

// A recursive named template wraps `wrapped` elements a level, `calls` times, into a variable of
// which `use` makes something: with 100 and 1,000, a result tree fragment 100,000 levels deep.
std::string DeepFragmentStylesheet(int wrapped, int calls, const std::string& use) {
    // Each call puts out the opening tags, calls itself with n - 1 and then closes, and at 0 it
    // adds nothing: 2 elements and 3 calls give 6 levels. The depth arises while the stylesheet
    // runs. Its own source is nested little deeper than the wrapped elements, so it is the
    // fragment that meets the limit and not the parsing of the stylesheet.
    std::string open, close;
    for (int i = 0; i < wrapped; ++i) {
        open += "<a>";
        close += "</a>";
    }
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
           "xmlns:exsl='http://exslt.org/common'>"
           "<xsl:template name='wrap'><xsl:param name='n'/><xsl:if test='$n &gt; 0'>" +
           open + "<xsl:call-template name='wrap'><xsl:with-param name='n' select='$n - 1'/></xsl:call-template>" +
           close +
           "</xsl:if></xsl:template><xsl:template match='/'><xsl:variable name='v'><xsl:call-template name='wrap'>"
           "<xsl:with-param name='n' select='" +
           std::to_string(calls) + "'/></xsl:call-template></xsl:variable><r>" + use +
           "</r></xsl:template></xsl:stylesheet>";
}

// Host threads are not the plug-in's: their stack may be small, the stylesheet deep.
TEST(XSLTDeepInput, CopiesTooDeepAreRefusedAndDeepRecursionRunsOnASmallHostStack) {
    TempFolder temp;
    WriteBytes(temp / "doc.xml", "<doc/>");
    // 1,400 templates one inside the other, within libxslt's own bound of 3,000 calls and parameters.
    const std::string counting = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                                 "<xsl:output method='text'/><xsl:template name='count'><xsl:param name='n'/>"
                                 "<xsl:choose><xsl:when test='$n &gt; 0'><xsl:call-template name='count'>"
                                 "<xsl:with-param name='n' select='$n - 1'/></xsl:call-template></xsl:when>"
                                 "<xsl:otherwise>counted</xsl:otherwise></xsl:choose></xsl:template>"
                                 "<xsl:template match='/'><xsl:call-template name='count'><xsl:with-param name='n' "
                                 "select='1400'/></xsl:call-template></xsl:template></xsl:stylesheet>";
    // Copies of what a document may hold still work.
    const std::string copy = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                             "<xsl:template match='/'><xsl:copy-of select='.'/></xsl:template></xsl:stylesheet>";
    // A nested document rather than a fragment: it has to pass through the copy and come back
    // whole, showing that the check on copies does not refuse what the parser accepts.
    const std::string deepest = qmtest::Nested(2048, "a", "x");
    const std::string copied = DeepFragmentStylesheet(100, 1000, "<xsl:copy-of select='$v'/>");
    // libxslt's built-in rules walk a fragment one frame a level; a million levels outgrow any stack.
    const std::string applied =
        DeepFragmentStylesheet(1000, 1000, "<xsl:apply-templates select='exsl:node-set($v)/*'/>");
    // 10 elements in 10 calls make 100 levels, the counterpart of the refused fragment: the same
    // instruction over the same kind of tree, but shallow enough to be walked.
    const std::string shallow = DeepFragmentStylesheet(10, 10, "<xsl:apply-templates select='exsl:node-set($v)/*'/>");
    std::vector<qmhost::CallResult> results;
    // Only the calls run on the small stack. Their results are collected in order and checked
    // afterwards on the test's stack, so the indexes below follow the order of these six lines.
    qmtest::OnSmallStack(qmtest::kHostThreadStack, [&] {
        results.push_back(Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(copied)}));
        results.push_back(Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(copied), Text(temp / "out.xml")}));
        results.push_back(Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(counting)}));
        results.push_back(Call("QM_XSLT_ApplyInMemory", {Text(deepest), Text(copy)}));
        results.push_back(Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(applied)}));
        results.push_back(Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(shallow)}));
    });
    // This must stop the test when a result is missing, because the checks below index the vector
    // without testing its bounds.
    ASSERT_EQ(results.size(), 6u);
    // Results 0 and 1 are the copied fragment, in memory and to a file, and 4 is the fragment
    // walked by templates. The report names the instruction that was refused: copy-of for the
    // first two and apply-templates for the last.
    for (int i : {0, 1, 4}) {
        EXPECT_EQ(results[i].rc, 0) << i;
        EXPECT_NE(results[i].text().find(i == 4 ? "element apply-templates\nelements nested too deeply\n"
                                                : "element copy-of\nelements nested too deeply\n"),
                  std::string::npos)
            << results[i].text().substr(0, 300);
    }
    // The built-in rules put out text and no elements, and the fragment has no text, so r stays
    // empty. The exsl declaration appears because the stylesheet element has it in scope and does
    // not exclude it, so it is copied along with the literal element r.
    EXPECT_EQ(results[5].text(), "<?xml version=\"1.0\"?>\n<r xmlns:exsl=\"http://exslt.org/common\"/>\n");
    EXPECT_TRUE(EndsWith(results[1].text(), "no result for " + temp / "doc.xml" + "\n"));
    EXPECT_EQ(qmtest::Listing(temp.path()), "doc.xml\n");
    EXPECT_EQ(results[2].text(), "counted");
    // A plain truth check instead of an equality check keeps a mismatch from printing both long
    // texts in full.
    EXPECT_TRUE(results[3].text() == "<?xml version=\"1.0\"?>\n" + deepest + "\n");
}

// Namespace nodes selected for a copy or for templates are checked as what they are.
TEST(XSLTApplyInMemory, NamespaceNodesAreCopiedAsXsltprocCopiesThem) {
    TempFolder temp;
    // libxml2 represents a namespace node with a structure of its own, xmlNs, which is laid out
    // differently from an ordinary node. A depth check that followed child or parent pointers
    // without looking at the type first would read unrelated memory. The stylesheet sends these
    // nodes through both copy-of and apply-templates.
    const std::string xml = "<doc xmlns:p='urn:p' xmlns:q='urn:q'/>";
    const std::string stylesheet = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                                   "<xsl:template match='/'><r><xsl:copy-of select='/*/namespace::*'/>"
                                   "<xsl:apply-templates select='/*/namespace::*'/></r></xsl:template></xsl:stylesheet>";
    WriteBytes(temp / "doc.xml", xml);
    WriteBytes(temp / "style.xsl", stylesheet);
    const auto r = Call("QM_XSLT_ApplyInMemory", {Text(xml), Text(stylesheet)});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), Xsltproc(temp / "style.xsl", temp / "doc.xml"));
}

// As xsltproc reads them: entities of stylesheets and documents substituted.
TEST(XSLTEntities, AreSubstitutedAsXsltprocDoes) {
    TempFolder temp;
    struct Case {
        const char* what;
        std::string xml;
        std::string stylesheet;
    };
    const Case cases[] = {
        {"an entity of the stylesheet", "<doc/>",
         "<!DOCTYPE xsl:stylesheet [<!ENTITY nbsp '&#160;'>]><xsl:stylesheet version='1.0' "
         "xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:template match='/'><b>1&nbsp;2</b></xsl:template>"
         "</xsl:stylesheet>"},
        {"an entity of the document, copied", "<!DOCTYPE doc [<!ENTITY e 'ENT'>]><doc>a&e;b</doc>",
         "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:template match='/'>"
         "<xsl:copy-of select='.'/></xsl:template></xsl:stylesheet>"},
        {"a default attribute of the document", "<!DOCTYPE doc [<!ATTLIST doc d CDATA 'dflt'>]><doc/>",
         "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:template match='/'>"
         "<r><xsl:value-of select='doc/@d'/></r></xsl:template></xsl:stylesheet>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(temp / "doc.xml", c.xml);
        WriteBytes(temp / "style.xsl", c.stylesheet);
        const std::string expected = Xsltproc(temp / "style.xsl", temp / "doc.xml");
        // Each case goes through both functions, since one reads the document from a text and the
        // other from a file. The stylesheet is a text in both, while xsltproc reads the two files
        // written above.
        const auto inMemory = Call("QM_XSLT_ApplyInMemory", {Text(c.xml), Text(c.stylesheet)});
        EXPECT_EQ(inMemory.rc, 0);
        EXPECT_EQ(inMemory.text(), expected);
        const auto applied = Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(c.stylesheet), Text(temp / "out.xml")});
        EXPECT_EQ(applied.rc, 0);
        EXPECT_EQ(ReadBytes(temp / "out.xml"), expected);
        // A separate parse by xmllint makes sure the written file is well-formed by itself, for
        // example that no reference to an undeclared entity was left in it.
        EXPECT_EQ(qmtest::Xmllint("--noout " + qmtest::ShellQuote(temp / "out.xml")).status, 0);
    }
    // After the loop out.xml is the output of the last case. The comparison alone would also hold
    // if both sides had ignored the attribute default, so the value itself is looked for.
    EXPECT_NE(ReadBytes(temp / "out.xml").find("dflt"), std::string::npos);
}

// A file declares its encoding; one that does not is in the thread's text encoding.
TEST(XSLTApply, DocumentFilesAreReadInTheEncodingTheyDeclare) {
    TempFolder temp;
    const std::string stylesheet = Stylesheet("[<xsl:value-of select='d'/>]");
    WriteBytes(temp / "style.xsl", stylesheet);
    // The literal is split after \xDF because a hexadecimal escape takes in every hexadecimal
    // digit that follows, and the e of "Grüße" is one. The bytes FC and DF are ü and ß in
    // ISO-8859-1 and do not form valid UTF-8 here.
    WriteBytes(temp / "declared.xml", "<?xml version='1.0' encoding='ISO-8859-1'?><d>Gr\xFC\xDF" "e</d>");
    WriteBytes(temp / "undeclared.xml", "<d>Gr\xFC\xDF" "e</d>");
    const auto declared = Call("QM_XSLT_Apply", {Text(temp / "declared.xml"), Text(stylesheet), Text(temp / "out.txt")});
    EXPECT_EQ(declared.rc, 0);
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "[Grüße]");
    EXPECT_EQ(ReadBytes(temp / "out.txt"), Xsltproc(temp / "style.xsl", temp / "declared.xml"));
    // This changes the thread's encoding for the calls that follow. The same bytes without a
    // declaration can now be read, while the file in the container still goes by its own
    // declaration.
    ASSERT_EQ(Call("QM_SetTextEncoding", {Text("ISO-8859-1")}).rc, 0);
    const auto undeclared =
        Call("QM_XSLT_Apply", {Text(temp / "undeclared.xml"), Text(stylesheet), Text(temp / "out.txt")});
    const auto boxed = Call("QM_XSLT_Apply", {qmhost::Value::ContainerFromFile("d.xml", ReadBytes(temp / "declared.xml")),
                                              Text(stylesheet), Text(temp / "boxed.txt")});
    // The encoding is set back before the results are checked, so that whatever the checks find,
    // later tests on this thread start with UTF-8 again.
    Call("QM_SetTextEncoding", {Text("UTF-8")});
    EXPECT_EQ(undeclared.rc, 0);
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "[Grüße]");
    EXPECT_EQ(boxed.rc, 0);
    EXPECT_EQ(ReadBytes(temp / "boxed.txt"), "[Grüße]");
}

TEST(XSLTApplyInMemory, StylesheetWithCRLFLineEndsKeepsOneLineBreakEach) {
    const std::string stylesheet = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>\r\n"
                                   "<xsl:output method='text'/>\r\n<xsl:template match='/'>one\r\ntwo\rthree\n"
                                   "</xsl:template>\r\n</xsl:stylesheet>\r\n";
    TempFolder temp;
    WriteBytes(temp / "style.xsl", stylesheet);
    WriteBytes(temp / "doc.xml", "<doc/>");
    const auto r = Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(stylesheet)});
    // Each kind of line end becomes a single line feed: \r\n after "one", a lone \r after "two"
    // and \n after "three". The line ends between the top-level elements do not show, because
    // whitespace outside a template produces no output.
    EXPECT_EQ(r.text(), "one\ntwo\nthree\n");
    EXPECT_EQ(r.text(), Xsltproc(temp / "style.xsl", temp / "doc.xml"));
}

// A message libxml2 shows with 80 bytes of the line around the error, begun inside a character.
TEST(XSLTApplyInMemory, AContextLineThatBeginsInsideACharacterKeepsTheReport) {
    std::string letters;
    // 70 times é is 140 bytes, longer than the 80 bytes shown, so the excerpt begins somewhere
    // among these two-byte characters. The extra "a" of the second round shifts that point by one
    // byte, so in one of the two rounds it falls between the halves of a character. The message
    // must survive the broken half.
    for (int i = 0; i < 70; ++i) letters += "\xC3\xA9";
    for (const char* lead : {"", "a"}) {
        const std::string xml = "<doc>" + letters + lead + "</b>";
        const auto r = Call("QM_XSLT_ApplyInMemory", {Text(xml), Text(Stylesheet("x"))});
        EXPECT_EQ(r.rc, 0) << lead;
        EXPECT_NE(r.text().find("Opening and ending tag mismatch"), std::string::npos) << r.text();
    }
}

// document('') is the stylesheet itself, as a stylesheet file is to xsltproc.
TEST(XSLTApply, DocumentOfTheEmptyReferenceIsTheStylesheet) {
    TempFolder temp;
    WriteBytes(temp / "doc.xml", "<doc/>");
    const std::string stylesheet = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
                                   "xmlns:my='urn:my'><my:data>kept</my:data><xsl:output method='text'/>"
                                   "<xsl:template match='/'><xsl:value-of select=\"document('')/*/my:data\"/>,"
                                   "<xsl:value-of select=\"count(document('')//xsl:template)\"/></xsl:template>"
                                   "</xsl:stylesheet>";
    WriteBytes(temp / "style.xsl", stylesheet);
    const std::string expected = Xsltproc(temp / "style.xsl", temp / "doc.xml");
    // Pinning the reference value keeps the checks below from agreeing on an empty text. "kept" is
    // read from the stylesheet's own my:data element, and 1 is the number of its templates.
    ASSERT_EQ(expected, "kept,1");
    const auto applied = Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(stylesheet), Text(temp / "out.txt")});
    EXPECT_EQ(applied.text(), "");
    EXPECT_EQ(ReadBytes(temp / "out.txt"), expected);
    // A stylesheet given as text has no location, yet document('') must also work in memory, where
    // other relative references are refused.
    EXPECT_EQ(Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(stylesheet)}).text(), expected);
}

// Relative exsl:document hrefs land beside the output file whatever its path holds.
TEST(XSLTApply, RelativeOutputHrefsResolveAgainstAnyOutputPath) {
    TempFolder temp;
    WriteBytes(temp / "doc.xml", "<doc/>");
    // Listing the prefix as an extension prefix makes exsl:document an instruction that writes a
    // file. Without it the element would be a literal one and would be copied to the output.
    const std::string exsl = "xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'";
    const std::string stylesheet =
        Stylesheet("main<exsl:document href='part.txt' method='text'>part</exsl:document>", exsl);
    // Each name has a character that means something in a URI or must be escaped there: a space, a
    // non-ASCII letter, brackets, # for a fragment, ? for a query, and %41, which would decode to
    // "A". A path used as a base URI without escaping would lose part of the folder name.
    for (const char* name : {"a b", "caf\xC3\xA9", "x[1]", "n#1", "q?x=1", "p%41"}) {
        SCOPED_TRACE(name);
        const std::string folder = temp / name;
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const auto r = Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(stylesheet), Text(folder + "/out.txt")});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text(), "");
        EXPECT_EQ(qmtest::Listing(folder), "out.txt\npart.txt\n");
        EXPECT_EQ(ReadBytes(folder + "/part.txt"), "part");
    }
    // Listing the parent as well shows that no part.txt strayed out of its folder and that no
    // folder with a shortened or decoded name, such as "pA", was created.
    EXPECT_EQ(qmtest::Listing(temp.path()), "a b\ncaf\xC3\xA9\ndoc.xml\nn#1\np%41\nq?x=1\nx[1]\n");
}

// A document() that reads nothing, or what does not parse, leaves the transformation without result.
TEST(XSLTApply, AResultMadeWhileADocumentFailedIsNoSuccess) {
    TempFolder temp;
    WriteBytes(temp / "doc.xml", "<doc/>");
    WriteBytes(temp / "broken.xml", "<broken>");
    for (const std::string& file : {temp / "missing.xml", temp / "broken.xml"}) {
        SCOPED_TRACE(file);
        // The stylesheet puts out "made[" whether or not the document can be read, so libxslt
        // could deliver a result that looks finished. The checks below want that text withheld and
        // the failure reported instead.
        const std::string stylesheet = Stylesheet("made[<xsl:value-of select=\"document('" + file + "')\"/>]");
        const auto inMemory = Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(stylesheet)});
        EXPECT_EQ(inMemory.text().find("made"), std::string::npos) << inMemory.text();
        EXPECT_TRUE(EndsWith(inMemory.text(), "no result for <doc/>\n")) << inMemory.text();
        const auto applied = Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(stylesheet), Text(temp / "out.txt")});
        EXPECT_TRUE(EndsWith(applied.text(), "no result for " + temp / "doc.xml" + "\n")) << applied.text();
        EXPECT_FALSE(qmtest::Exists(temp / "out.txt"));
    }
}

// A document file loads its entities and DTD from the regular files beside it, never a pipe.
TEST(XSLTApply, DocumentFilesLoadTheirEntitiesFromRegularFilesOnly) {
    TempFolder temp;
    // The space and the # in the folder name have to be escaped in the base URI, or the two
    // relative names in the document would resolve to somewhere else.
    const std::string folder = temp / "a b#1";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    WriteBytes(folder + "/part.ent", "from the entity");
    WriteBytes(folder + "/doc.xml", "<!DOCTYPE doc SYSTEM 'doc.dtd' [<!ENTITY e SYSTEM 'part.ent'>]><doc>&e;</doc>");
    // The two external parts reach the result by different ways: part.ent gives the text of the
    // element, and the DTD gives a default for an attribute that the document does not write.
    // Either one failing to load would leave its side of the "|" empty.
    WriteBytes(folder + "/doc.dtd", "<!ATTLIST doc d CDATA 'from the DTD'>");
    const std::string stylesheet = Stylesheet("<xsl:value-of select='doc'/>|<xsl:value-of select='doc/@d'/>");
    const auto r = Call("QM_XSLT_Apply", {Text(folder + "/doc.xml"), Text(stylesheet), Text(temp / "out.txt")});
    EXPECT_EQ(r.text(), "");
    // (xsltproc, handed the path as it is, finds neither in a folder whose name holds "#".)
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "from the entity|from the DTD");

    const std::string pipe = temp / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    WriteBytes(temp / "piped.xml", "<!DOCTYPE doc [<!ENTITY e SYSTEM 'pipe'>]><doc>&e;</doc>");
    // Opening a FIFO to read normally blocks until someone opens it to write, which nothing here
    // does, so a call that simply opened it would hang. Both ways to a file are tried, an entity
    // of the document and document() in the stylesheet, and both must report the refusal.
    qmtest::NotWaitingFor(pipe, [&] {
        const auto entity = Call("QM_XSLT_Apply", {Text(temp / "piped.xml"), Text(stylesheet), Text(temp / "p.txt")});
        EXPECT_NE(entity.text().find(": not a regular file"), std::string::npos) << entity.text();
        const auto read = Call("QM_XSLT_ApplyInMemory",
                               {Text("<doc/>"), Text(Stylesheet("<xsl:copy-of select=\"document('" + pipe + "')\"/>"))});
        EXPECT_NE(read.text().find(": not a regular file"), std::string::npos) << read.text();
    });
    EXPECT_FALSE(qmtest::Exists(temp / "p.txt"));
}

// libxml2 reads the document from the plug-in: a relative path is never taken for a URL.
TEST(XSLTApply, ARelativePathThatLooksLikeAURLNamesAFile) {
    qmtest::HttpPeer peer;
    TempFolder temp;
    const std::string url = peer.Url("/doc.xml");
    // The URL serves as a relative path: its last part is cut off and the rest becomes a chain of
    // folders under the temporary one. The double slash after the scheme counts as a single
    // separator in a file path.
    const std::string local = temp / url.substr(0, url.rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p " + qmtest::ShellQuote(local)).c_str()), 0);
    WriteBytes(local + "/doc.xml", "<doc/>");
    WriteBytes(local + "/data.xml", "<data>local</data>");
    // The document path and "out.txt" are relative, so they lead into the temporary folder only
    // while it is the working folder.
    const WorkingFolder inTemp(temp.path());
    ASSERT_TRUE(inTemp.Moved());
    const auto r = Call("QM_XSLT_Apply",
                        {Text(url), Text(Stylesheet("<xsl:value-of select=\"document('data.xml')\"/>")), Text("out.txt")});
    EXPECT_EQ(r.text(), "");
    // "local" stands in the data.xml beside the document on disk, so document() resolved its
    // reference against the file as well. The empty log of the peer shows that no request was
    // made.
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "local");
    EXPECT_EQ(peer.Log(), "");
}

// No document, stylesheet, import, entity or output reaches the network.
TEST(XSLTNetwork, NothingIsFetchedOrSent) {
    qmtest::HttpPeer peer;
    TempFolder temp;
    const std::string url = peer.Url("/echo");
    const std::string entityDoc = "<!DOCTYPE doc [<!ENTITY e SYSTEM '" + url + "'>]><doc>&e;</doc>";
    const std::string dtdDoc = "<!DOCTYPE doc SYSTEM '" + url + "'><doc/>";
    const std::string exsl = "xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'";
    // The ways a stylesheet might reach out: reading with document(), importing, including,
    // writing with exsl:document, and reading a local file whose entity points to the network. The
    // plain one that copies doc is there for the documents that carry a network entity or DTD
    // themselves.
    const std::string stylesheets[] = {
        Stylesheet("<xsl:copy-of select=\"document('" + url + "')\"/>"),
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:import href='" + url +
            "'/></xsl:stylesheet>",
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:include href='" + url +
            "'/></xsl:stylesheet>",
        Stylesheet("<exsl:document href='" + url + "'><x/></exsl:document>", exsl),
        Stylesheet("<xsl:value-of select='doc'/>"),
        Stylesheet("<xsl:copy-of select=\"document('" + temp / "entity.xml" + "')\"/>"),
    };
    // The last stylesheet above has just the path of this file, so it is enough that the file
    // exists before the first transformation.
    WriteBytes(temp / "entity.xml", entityDoc);
    for (const std::string& xml : {std::string("<doc/>"), entityDoc, dtdDoc}) {
        WriteBytes(temp / "doc.xml", xml);
        for (const std::string& stylesheet : stylesheets) {
            // Three documents, six stylesheets and two functions make 36 calls. Their answers are
            // ignored on purpose, as many of these combinations cannot succeed; what counts is
            // that the peer's log is still empty at the end.
            Call("QM_XSLT_ApplyInMemory", {Text(xml), Text(stylesheet)});
            Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(stylesheet), Text(temp / "out.xml")});
        }
    }
    EXPECT_EQ(peer.Log(), "");
}

// A file that document() reads is bytes in the encoding it declares, unlike the host's text.
TEST(XSLTApply, FilesReadByTheStylesheetKeepTheirDeclaredEncoding) {
    TempFolder temp;
    WriteBytes(temp / "doc.xml", "<doc/>");
    WriteBytes(temp / "latin1.xml", "<?xml version='1.0' encoding='ISO-8859-1'?><d>Gr\xFC\xDF" "e</d>");
    const std::string stylesheet = Stylesheet("[<xsl:value-of select=\"document('latin1.xml')\"/>]");
    // The stylesheet is stored beside the document because xsltproc resolves
    // document('latin1.xml') against the stylesheet's folder and the plug-in against the
    // document's. In one folder both find the same file.
    WriteBytes(temp / "read.xsl", stylesheet);
    const auto r = Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(stylesheet), Text(temp / "out.txt")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "[Grüße]");
    EXPECT_EQ(ReadBytes(temp / "out.txt"), Xsltproc(temp / "read.xsl", temp / "doc.xml"));
}

// Stylesheets given as text have no location: for QM_XSLT_Apply relative URIs read from resolve
// against the document's folder and output hrefs against the output file; in memory they are
// refused, never resolved against the working directory.
TEST(XSLTRelativeURIs, ResolveAgainstTheDocumentsFolderOrAreRefused) {
    TempFolder temp;
    TempFolder workingDirectory;
    // Both folders get files with the same names, but data.xml names the folder it lies in. The
    // output therefore tells which folder a relative reference was resolved against, and a wrong
    // choice cannot pass as a missing file.
    for (const std::string& folder : {temp.path(), workingDirectory.path()}) {
        WriteBytes(folder + "/data.xml", "<data>read from " + folder + "</data>");
        WriteBytes(folder + "/inc.xsl",
                   "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                   "<xsl:template name='included'>included</xsl:template></xsl:stylesheet>");
    }
    WriteBytes(temp / "doc.xml", "<doc/>");
    const std::string exsl = "xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'";
    const std::string stylesheet =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' " + exsl +
        "><xsl:include href='inc.xsl'/><xsl:output method='text'/><xsl:template match='/'>"
        "<xsl:call-template name='included'/>,<xsl:value-of select=\"document('data.xml')\"/>"
        "<exsl:document href='part.txt' method='text'>part</exsl:document></xsl:template></xsl:stylesheet>";
    // The same stylesheet without the include. In memory a refused include already ends the
    // attempt at compiling, so this one is needed to get as far as document() and exsl:document.
    const std::string noInclude =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' " + exsl +
        "><xsl:output method='text'/><xsl:template match='/'>"
        "<xsl:value-of select=\"document('data.xml')\"/>"
        "<exsl:document href='part.txt' method='text'>part</exsl:document></xsl:template></xsl:stylesheet>";
    const WorkingFolder inWorkingDirectory(workingDirectory.path());
    ASSERT_TRUE(inWorkingDirectory.Moved());

    const auto applied = Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(stylesheet), Text(temp / "out.txt")});
    EXPECT_EQ(applied.rc, 0);
    // The working directory has a data.xml of its own, so this text proves that the document's
    // folder was used.
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "included,read from " + temp.path());
    EXPECT_EQ(ReadBytes(temp / "part.txt"), "part");
    // A relative output path is the caller's own choice; only what the stylesheet names is refused.
    Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(Stylesheet("<xsl:value-of select=\"document('data.xml')\"/>")),
                           Text("out.txt")});
    EXPECT_EQ(ReadBytes(workingDirectory / "out.txt"), "read from " + temp.path());

    const auto included = Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(stylesheet)});
    EXPECT_NE(included.text().find("relative URI refused"), std::string::npos) << included.text();
    const auto inMemory = Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(noInclude)});
    EXPECT_EQ(inMemory.text().find("read from"), std::string::npos) << inMemory.text();
    EXPECT_FALSE(qmtest::Exists(workingDirectory / "part.txt"));
    // out.txt comes from the call with a relative output path above. Neither in-memory call has
    // added anything.
    EXPECT_EQ(qmtest::Listing(workingDirectory.path()), "data.xml\ninc.xsl\nout.txt\n");
    // Absolute ones need no base.
    const std::string absolute =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:include href='" +
        temp / "inc.xsl" + "'/><xsl:output method='text'/><xsl:template match='/'><xsl:call-template name='included'/>,"
        "<xsl:value-of select=\"document('" + temp / "data.xml" + "')\"/></xsl:template></xsl:stylesheet>";
    EXPECT_EQ(Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(absolute)}).text(),
              "included,read from " + temp.path());
}

// Output files that are FIFOs the test holds open without reading: a job writing more than a
// pipe holds stays running, in its slot, until the test drains its FIFO.
class BlockedOutputs {
   public:
    // A FIFO opened for reading with O_NONBLOCK opens at once although nobody writes yet, and with
    // its read end held open a job can open the other end without waiting. The descriptors are not
    // passed on to programs the process starts. Paths and descriptors share their index.
    BlockedOutputs(const TempFolder& folder, int count) {
        for (int i = 0; i < count; ++i) {
            paths_.push_back(folder / ("fifo-" + std::to_string(i)));
            EXPECT_EQ(::mkfifo(paths_.back().c_str(), 0600), 0);
            fds_.push_back(::open(paths_.back().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            EXPECT_GE(fds_.back(), 0);
        }
    }
    ~BlockedOutputs() {
        // Closing the read ends also releases jobs that are still writing, since a write to a pipe
        // without a reader fails. The FIFOs themselves are left in the folder.
        for (int fd : fds_) ::close(fd);
    }
    const std::string& Path(int i) const { return paths_[std::size_t(i)]; }
    // Waits (bounded) until every job has begun to write.
    bool AllWriting() const {
        for (int i = 0; i < 600; ++i) {
            if (std::all_of(fds_.begin(), fds_.end(), [](int fd) {
                    int pending = 0;
                    // FIONREAD asks how many bytes are waiting without taking them out, so the
                    // jobs stay blocked. As nothing is read meanwhile, a FIFO that has data keeps
                    // it, and a later round can find all of them filled at once. The 600 rounds of
                    // 50 ms give up after 30 s.
                    return ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
                })) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Reads every FIFO to its end (each job's output complete): their sizes.
    std::vector<std::size_t> Drain() const {
        std::vector<std::size_t> sizes(fds_.size(), 0);
        std::vector<bool> open(fds_.size(), true);
        char buffer[65536];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // All FIFOs are read in turn until each has ended or 60 s have passed. After a timeout the
        // sizes are those reached so far, so a comparison with the full size fails instead of the
        // test hanging.
        while (std::find(open.begin(), open.end(), true) != open.end() && std::chrono::steady_clock::now() < end) {
            bool read = false;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (!open[i]) continue;
                // The :: is needed because the local flag named read hides the system call. The
                // descriptors do not block: a negative result means nothing to read at the moment,
                // and 0 means that no writer has the FIFO open. The latter is also true before a
                // job has opened it, so AllWriting has to come first or an output would be taken
                // as finished with size 0.
                const ssize_t got = ::read(fds_[i], buffer, sizeof buffer);
                if (got > 0) {
                    sizes[i] += std::size_t(got);
                    read = true;
                } else if (got == 0) {
                    open[i] = false;  // the job closed its output
                }
            }
            // Pausing only after a round in which no FIFO had data keeps the reading fast while
            // jobs write, without spinning while they do not.
            if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return sizes;
    }

   private:
    std::vector<std::string> paths_;
    std::vector<int> fds_;
};

// This has to equal the number of jobs the plug-in runs at once. With a smaller value slots would
// stay free and the jobs meant to wait would run; with a larger one some FIFOs would never get a
// writer and SetUp would fail in AllWriting.
const int kSlots = 16;
const std::size_t kBigText = 1 << 20;  // far more than a pipe holds

// Every slot taken by a job with a script, each held up writing into one of the FIFOs, over a
// document of one long text that the stylesheet copies.
class XSLTSlotsTest : public ::testing::Test {
   protected:
    void SetUp() override {
        WriteBytes(xmlPath_, "<doc>" + std::string(kBigText, 'x') + "</doc>");
        // Counted before the first job starts, so both tests can tell the scripts of their own
        // jobs from earlier ones.
        before_ = ScriptStartCount();
        for (int i = 0; i < kSlots; ++i) {
            // Each call returns although its job cannot finish, because a job with a script runs
            // in the background. An empty script name here would make the first call wait for
            // output that nobody reads yet.
            ASSERT_EQ(Start(blocked_.Path(i), "Done").rc, 0);
        }
        ASSERT_TRUE(blocked_.AllWriting());
    }
    qmhost::CallResult Start(const std::string& output, const std::string& script) const {
        return Call("QM_XSLT_Apply", {Text(xmlPath_), Text(copy_), Text(output), Text(script), Text("")});
    }

    // The order of these members matters: the path and the FIFOs are built from the folder, so it
    // comes first. Destruction runs the other way round and closes the FIFOs while the folder
    // object still exists.
    TempFolder temp_;
    const std::string xmlPath_ = temp_ / "doc.xml";
    const std::string copy_ = Stylesheet("<xsl:value-of select='doc'/>");
    BlockedOutputs blocked_{temp_, kSlots};
    std::size_t before_ = 0;
};

TEST_F(XSLTSlotsTest, AtMostSixteenJobsRunAtOnceWhateverTheNumberOfCalls) {
    // Measured while all sixteen jobs are blocked, so it includes their threads. The 300 further
    // calls may add at most one to it, where a thread for each waiting job would add hundreds.
    const std::size_t running = qmtest::ThreadCount();
    const int waiting = 300;
    for (int i = 0; i < waiting; ++i) {
        ASSERT_EQ(Start(temp_ / ("out-" + std::to_string(i)), "Done").rc, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The waiting jobs hold no thread, and none of them has started.
    EXPECT_LE(qmtest::ThreadCount(), running + 1);
    // The first job in the queue stands for the rest: had any slot been free, it would have been
    // written during the pause above.
    EXPECT_FALSE(qmtest::Exists(temp_ / "out-0"));
    EXPECT_EQ(ScriptStartCount(), before_);
    // Reading the FIFOs lets the sixteen jobs finish, and this is what frees the slots for the
    // queue. Each must have delivered the 1,048,576 characters of the document's text.
    EXPECT_EQ(blocked_.Drain(), std::vector<std::size_t>(kSlots, kBigText));
    const auto starts = AwaitScriptStarts(before_, kSlots + waiting);
    // 16 held jobs and 300 waiting ones make 316 script starts: none lost in the queue and none
    // started twice.
    EXPECT_EQ(starts.size(), std::size_t(kSlots + waiting));
    // A step of 37 samples nine of the 300 files, from 0 to 296, spread over the whole queue,
    // instead of reading 300 MiB.
    for (int i = 0; i < waiting; i += 37) {
        EXPECT_EQ(ReadBytes(temp_ / ("out-" + std::to_string(i))).size(), kBigText) << i;
    }
}

// Shutdown drops the jobs still waiting (a call that waits for them answers -1), waits for the
// running ones, and no job starts its script once it has begun.
TEST_F(XSLTSlotsTest, ShutdownDropsWaitingJobsWaitsForRunningOnesAndStartsNoScript) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Start(temp_ / ("later-" + std::to_string(i)), "Done").rc, 0);
    }
    qmhost::CallResult awaited;
    // This call has no script, so it waits for its two jobs, which sit in the queue behind the
    // blocked ones. It needs a thread of its own, and its result is read only after that thread
    // has been joined.
    std::thread caller([&] {
        awaited = Call("QM_XSLT_Apply", {Text(xmlPath_), Text(copy_), Text(temp_ / "awaited-1"), Text(""), Text(""),
                                         Text(copy_), Text(temp_ / "awaited-2")});
    });
    // Time for the waiting call to queue its jobs (jobs refused at shutdown answer -1 as well).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Shutdown waits for the running jobs, and they wait for the FIFOs to be read further down.
    // Called on this thread it would never return, so it runs beside the test.
    std::thread shutdown([] { qmtest::LoadedPlugin().Shutdown(); });
    // Joined before anything is drained: the waiting call must be released as soon as its jobs are
    // dropped, not when the running ones end.
    caller.join();
    EXPECT_EQ(awaited.rc, -1);
    // The running jobs still deliver their complete output, so shutdown neither cuts them off nor
    // abandons them.
    EXPECT_EQ(blocked_.Drain(), std::vector<std::size_t>(kSlots, kBigText));
    shutdown.join();
    // Leaves time for a late script start to show, since the jobs that were running have finished
    // by now and each of them had a script to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ScriptStartCount(), before_);
    EXPECT_EQ(qmtest::Listing(temp_.path()).find("later-"), std::string::npos);
    EXPECT_EQ(qmtest::Listing(temp_.path()).find("awaited-"), std::string::npos);
    // The plug-in is shared by the tests of this process, so it is started again for those that
    // follow.
    qmtest::LoadedPlugin().Init();
}

}  // namespace
