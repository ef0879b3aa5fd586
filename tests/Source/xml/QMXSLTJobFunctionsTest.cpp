// XSLT jobs that write files through the loaded plug-in, compared with xsltproc on the same files.
#include "HttpPeer.h"
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "QMStackTestSupport.h"
#include "QMThreadTestSupport.h"
#include "QMXMLTestSupport.h"
#include "QMXSLTFunctionsTestData.h"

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

using namespace qmxslttest;

// Both jobs run in one call and xsltproc then repeats each of them separately, so the comparison
// covers whole files byte for byte, including the output encoding and XML declaration that each
// stylesheet asks for.
TEST(XSLTApply, JobsWriteTheFilesXsltprocWrites) {
    TempFolder temp;
    // The argument order used throughout these tests is document path, first stylesheet, its
    // output path, script name, database name, then further pairs of stylesheet and output path.
    // Stylesheets go in as text, not as paths, hence ReadBytes. The two empty strings mean that no
    // script is started.
    const auto r = Call("QM_XSLT_Apply",
                        {Text(Fixture("books.xml")), Text(ReadBytes(Fixture("sorted-xml.xsl"))), Text(temp / "one.xml"),
                         Text(""), Text(""), Text(ReadBytes(Fixture("latin1.xsl"))), Text(temp / "two.xml")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "");
    for (const auto& job : {std::make_pair("sorted-xml.xsl", "one.xml"), std::make_pair("latin1.xsl", "two.xml")}) {
        // Each pass overwrites expected.xml, so the comparison has to follow its own xsltproc run
        // inside the loop.
        Tool("xsltproc --nonet -o " + qmtest::ShellQuote(temp / "expected.xml") + " " + qmtest::ShellQuote(Fixture(job.first)) + " " +
             qmtest::ShellQuote(Fixture("books.xml")));
        EXPECT_EQ(ReadBytes(temp / job.second), ReadBytes(temp / "expected.xml")) << job.first;
    }
}

// A stylesheet that stops itself is an outcome told in the returned text, not a fault: the call
// still returns 0 and records no error, and the messages of both jobs come back in one string.
TEST(XSLTApply, FailingJobsReportTheLastJobFirstWithoutAnError) {
    TempFolder temp;
    const std::string xmlPath = temp / "doc.xml";
    WriteBytes(xmlPath, "<doc/>");
    const auto r = Call("QM_XSLT_Apply", {Text(xmlPath), Text(Stopping("first job")), Text(temp / "one.xml"), Text(""),
                                          Text(""), Text(Stopping("second job")), Text(temp / "two.xml")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(LastError(), 0);
    // Each failed job's messages close with this line, which names the document and not the output
    // path, so it is the same for both jobs.
    const std::string end = "no result for " + xmlPath + "\n";
    const std::string::size_type second = r.text().find("second job");
    // The search finds the first closing line, which belongs to the second job. The expected text
    // is therefore the second job's message, its closing line, the first job's message and the
    // closing line again, which the EndsWith check covers.
    const std::string::size_type middle = r.text().find(end);
    const std::string::size_type first = r.text().find("first job");
    EXPECT_LT(second, middle) << r.text();
    EXPECT_LT(middle, first) << r.text();
    EXPECT_TRUE(EndsWith(r.text(), end)) << r.text();
    // Only the input remains, so a failed job leaves neither its output file nor a partly written
    // one under another name.
    EXPECT_EQ(qmtest::Listing(temp.path()), "doc.xml\n");
}

// Faults record their codes; an empty stylesheet is no job, so pairs a solution leaves empty
// report and record nothing.
TEST(XSLTApply, JobFaultsRecordTheirCodes) {
    TempFolder temp;
    const std::string xmlPath = temp / "doc.xml";
    WriteBytes(xmlPath, "<doc>text</doc>");
    const std::string copy = Stylesheet("<xsl:value-of select='doc'/>");
    // Here `error` is the code expected from LastError, with 0 for a call that succeeds, and
    // `listing` is the whole content of the folder afterwards, so a stray file fails a case as
    // well.
    struct Case {
        const char* what;
        std::vector<qmhost::Value> args;
        int error;
        const char* listing;
        const char* written = "text";  // what a.txt holds when listed
    };
    // A fault in one pair does not undo another: in the first case the last stylesheet has no path
    // and the call records 102, yet a.txt from the complete first pair is still there. Only the
    // container case overrides `written`, because its document holds "boxed" where doc.xml holds
    // "text".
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
        // Any recorded error goes with a return of -1, in contrast to a stylesheet that stops
        // itself, which returns 0.
        EXPECT_EQ(r.rc, c.error == 0 ? 0 : -1);
        EXPECT_EQ(LastError(), c.error);
        EXPECT_EQ(qmtest::Listing(temp.path()), c.listing);
        if (c.error == 0) {
            EXPECT_EQ(r.text(), "");
        }
        // The content is checked only where a job wrote the file. The unlink that follows runs for
        // every case, since a leftover a.txt would show up in the next case's listing.
        if (qmtest::Exists(temp / "a.txt")) {
            EXPECT_EQ(ReadBytes(temp / "a.txt"), c.written);
        }
        ::unlink((temp / "a.txt").c_str());
    }
    // The in-memory function treats an empty stylesheet the same way: success with an empty result
    // and no "no result for" line.
    const auto inMemory = Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text("")});
    EXPECT_EQ(inMemory.rc, 0);
    EXPECT_EQ(inMemory.text(), "");
}

// The failing run has to come first, while out.txt still holds its old contents. The second run
// then shows that the same target can be replaced.
TEST(XSLTApply, OutputReplacesItsTargetOnlyWhenTheTransformationSucceeds) {
    TempFolder temp;
    const std::string xmlPath = temp / "doc.xml";
    WriteBytes(xmlPath, "<doc>new</doc>");
    WriteBytes(temp / "out.txt", "old contents");
    Call("QM_XSLT_Apply", {Text(xmlPath), Text(Stopping("no")), Text(temp / "out.txt")});
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "old contents");
    const auto r = Call("QM_XSLT_Apply",
                        {Text(xmlPath), Text(Stylesheet("<xsl:value-of select='doc'/>")), Text(temp / "out.txt")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "new");
    // The listing shows that neither the failed nor the successful run leaves an extra file beside
    // the target.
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
    // An empty database name reaches the host as "Untitled", while any other name is passed on as
    // given.
    for (const Case& c : {Case{"Invoices", "Invoices"}, Case{"", "Untitled"}}) {
        // The host's list of script starts keeps growing across tests and passes, so the count is
        // taken before the call and only later entries are looked at.
        const std::size_t before = ScriptStartCount();
        const auto r = Call("QM_XSLT_Apply", {Text(xmlPath), Text(copy), Text(temp / "one.txt"), Text("After XSLT"),
                                              Text(c.database), Text(copy), Text(temp / "two.txt")});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text(), "");
        // The starts may arrive after the call has returned, so the test waits for both. The size
        // is asserted next because the wait also ends at its time limit with fewer entries.
        const auto starts = AwaitScriptStarts(before, 2);
        ASSERT_EQ(starts.size(), 2u);
        std::vector<std::string> parameters;
        for (const auto& start : starts) {
            EXPECT_EQ(start.script, "After XSLT");
            EXPECT_EQ(start.file, c.file);
            EXPECT_EQ(start.control, 3);
            parameters.push_back(start.parameter);
            // The parameter is the output path itself, and by the time the start is visible the
            // file behind it must be readable with its full contents.
            EXPECT_EQ(ReadBytes(start.parameter), "done");
        }
        // The two jobs may start their scripts in either order, so the paths are sorted before
        // they are compared.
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
    // Both vectors get their full size before any thread starts. Each thread then writes only its
    // own element and nothing reallocates, so no lock is needed. The initial -2 differs from the 0
    // and -1 that calls return, so a slot that was never filled stands out.
    std::vector<std::string> reports(threads);
    std::vector<int> codes(threads, -2);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop goes on changing it while the thread runs;
        // everything else is shared by reference and outlives the threads, which are joined below.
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
    // The joins make the threads' writes to `codes` and `reports` visible here, so the results
    // must not be read any earlier.
    for (auto& t : running) t.join();
    for (int t = 0; t < threads; ++t) {
        const std::string mark = "thread-" + std::to_string(t);
        EXPECT_EQ(codes[t], 0);
        // The exact match catches messages that stray between threads: thread 3 must report
        // "thread-3", a newline and the closing line, with nothing from the others. In memory
        // there is no path, so the closing line quotes the document text.
        EXPECT_EQ(reports[t], mark + "\nno result for <doc/>\n");
        EXPECT_EQ(ReadBytes(temp / (mark + "a")), "shared" + mark);
        EXPECT_EQ(ReadBytes(temp / (mark + "b")), "shared" + mark);
    }
}

// A file declares its encoding; one that does not is in the thread's text encoding.
TEST(XSLTApply, DocumentFilesAreReadInTheEncodingTheyDeclare) {
    TempFolder temp;
    const std::string stylesheet = Stylesheet("[<xsl:value-of select='d'/>]");
    // This copy on disk is for xsltproc only, as the plug-in gets the same stylesheet as text.
    WriteBytes(temp / "style.xsl", stylesheet);
    // The literal is split before the "e" because a hex escape takes every hex digit that follows,
    // so "\xDFe" would be read as one escape. FC and DF are ü and ß in ISO-8859-1.
    WriteBytes(temp / "declared.xml", "<?xml version='1.0' encoding='ISO-8859-1'?><d>Gr\xFC\xDF" "e</d>");
    WriteBytes(temp / "undeclared.xml", "<d>Gr\xFC\xDF" "e</d>");
    const auto declared = Call("QM_XSLT_Apply", {Text(temp / "declared.xml"), Text(stylesheet), Text(temp / "out.txt")});
    EXPECT_EQ(declared.rc, 0);
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "[Grüße]");
    EXPECT_EQ(ReadBytes(temp / "out.txt"), Xsltproc(temp / "style.xsl", temp / "declared.xml"));
    // The setting outlasts the call and would affect later tests on this thread, so it is put back
    // to UTF-8 as soon as the two calls that need it are done.
    ASSERT_EQ(Call("QM_SetTextEncoding", {Text("ISO-8859-1")}).rc, 0);
    const auto undeclared =
        Call("QM_XSLT_Apply", {Text(temp / "undeclared.xml"), Text(stylesheet), Text(temp / "out.txt")});
    // The container holds the raw bytes of the file that declares its encoding, and it must give
    // the same text as the file on disk.
    const auto boxed = Call("QM_XSLT_Apply", {qmhost::Value::ContainerFromFile("d.xml", ReadBytes(temp / "declared.xml")),
                                              Text(stylesheet), Text(temp / "boxed.txt")});
    Call("QM_SetTextEncoding", {Text("UTF-8")});
    EXPECT_EQ(undeclared.rc, 0);
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "[Grüße]");
    EXPECT_EQ(boxed.rc, 0);
    EXPECT_EQ(ReadBytes(temp / "boxed.txt"), "[Grüße]");
}

// document('') is the stylesheet itself, as a stylesheet file is to xsltproc.
TEST(XSLTApply, DocumentOfTheEmptyReferenceIsTheStylesheet) {
    TempFolder temp;
    WriteBytes(temp / "doc.xml", "<doc/>");
    // The stylesheet reads its own my:data element and counts its own templates, of which it has
    // one, so the output is "kept,1".
    const std::string stylesheet = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
                                   "xmlns:my='urn:my'><my:data>kept</my:data><xsl:output method='text'/>"
                                   "<xsl:template match='/'><xsl:value-of select=\"document('')/*/my:data\"/>,"
                                   "<xsl:value-of select=\"count(document('')//xsl:template)\"/></xsl:template>"
                                   "</xsl:stylesheet>";
    WriteBytes(temp / "style.xsl", stylesheet);
    const std::string expected = Xsltproc(temp / "style.xsl", temp / "doc.xml");
    // Pinning xsltproc's answer first keeps an empty output, as from a tool that did not run, from
    // serving as the expected value.
    ASSERT_EQ(expected, "kept,1");
    const auto applied = Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(stylesheet), Text(temp / "out.txt")});
    EXPECT_EQ(applied.text(), "");
    EXPECT_EQ(ReadBytes(temp / "out.txt"), expected);
    // The in-memory call has no files at all, yet document('') must still find the stylesheet
    // text.
    EXPECT_EQ(Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(stylesheet)}).text(), expected);
}

// Relative exsl:document hrefs land beside the output file whatever its path holds.
TEST(XSLTApply, RelativeOutputHrefsResolveAgainstAnyOutputPath) {
    TempFolder temp;
    WriteBytes(temp / "doc.xml", "<doc/>");
    const std::string exsl = "xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'";
    // "main" goes to the job's own output file and "part" to the file that exsl:document names, so
    // every run makes two files.
    const std::string stylesheet =
        Stylesheet("main<exsl:document href='part.txt' method='text'>part</exsl:document>", exsl);
    // Each name holds something that a URI treats specially: a space, a non-ASCII letter,
    // brackets, a fragment mark, a query mark and a percent escape. Decoded once too often, "p%41"
    // would become "pA".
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
    // Exactly the folders made above may exist, so an href resolved to a wrongly escaped or
    // shortened path would show up here.
    EXPECT_EQ(qmtest::Listing(temp.path()), "a b\ncaf\xC3\xA9\ndoc.xml\nn#1\np%41\nq?x=1\nx[1]\n");
}

// A document() that reads nothing, or what does not parse, leaves the transformation without result.
TEST(XSLTApply, AResultMadeWhileADocumentFailedIsNoSuccess) {
    TempFolder temp;
    WriteBytes(temp / "doc.xml", "<doc/>");
    WriteBytes(temp / "broken.xml", "<broken>");
    for (const std::string& file : {temp / "missing.xml", temp / "broken.xml"}) {
        SCOPED_TRACE(file);
        // The literal "made[" does not depend on the document, so it would appear in the output if
        // the transformation's partial result were handed back.
        const std::string stylesheet = Stylesheet("made[<xsl:value-of select=\"document('" + file + "')\"/>]");
        const auto inMemory = Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(stylesheet)});
        EXPECT_EQ(inMemory.text().find("made"), std::string::npos) << inMemory.text();
        EXPECT_TRUE(EndsWith(inMemory.text(), "no result for <doc/>\n")) << inMemory.text();
        const auto applied = Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(stylesheet), Text(temp / "out.txt")});
        // The division binds tighter than the plus signs, so the path is joined first and then
        // placed in the message. Only the end is compared because the messages about the failed
        // read come before it.
        EXPECT_TRUE(EndsWith(applied.text(), "no result for " + temp / "doc.xml" + "\n")) << applied.text();
        EXPECT_FALSE(qmtest::Exists(temp / "out.txt"));
    }
}

// A document file loads its entities and DTD from the regular files beside it, never a pipe.
TEST(XSLTApply, DocumentFilesLoadTheirEntitiesFromRegularFilesOnly) {
    TempFolder temp;
    // The space and the "#" in the folder name check that the relative names part.ent and doc.dtd
    // still resolve beside the document when its path needs escaping as a URI.
    const std::string folder = temp / "a b#1";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    WriteBytes(folder + "/part.ent", "from the entity");
    // The internal subset defines the entity, while the external DTD supplies a default for the
    // attribute `d` that the document never sets. Each half of the output thus proves that one of
    // the two files was loaded.
    WriteBytes(folder + "/doc.xml", "<!DOCTYPE doc SYSTEM 'doc.dtd' [<!ENTITY e SYSTEM 'part.ent'>]><doc>&e;</doc>");
    WriteBytes(folder + "/doc.dtd", "<!ATTLIST doc d CDATA 'from the DTD'>");
    const std::string stylesheet = Stylesheet("<xsl:value-of select='doc'/>|<xsl:value-of select='doc/@d'/>");
    const auto r = Call("QM_XSLT_Apply", {Text(folder + "/doc.xml"), Text(stylesheet), Text(temp / "out.txt")});
    EXPECT_EQ(r.text(), "");
    // (xsltproc, handed the path as it is, finds neither in a folder whose name holds "#".)
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "from the entity|from the DTD");

    const std::string pipe = temp / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    WriteBytes(temp / "piped.xml", "<!DOCTYPE doc [<!ENTITY e SYSTEM 'pipe'>]><doc>&e;</doc>");
    // Opening a FIFO for reading normally blocks until a writer appears, so a plug-in that opened
    // this one could hang. Both routes to it are tried, an external entity and document(), and
    // each must report that it is not a regular file.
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
    const std::string local = temp / url.substr(0, url.rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p " + qmtest::ShellQuote(local)).c_str()), 0);
    WriteBytes(local + "/doc.xml", "<doc/>");
    WriteBytes(local + "/data.xml", "<data>local</data>");
    // The document path and "out.txt" are both relative, so the call depends on the working folder
    // being the temporary one.
    const WorkingFolder inTemp(temp.path());
    ASSERT_TRUE(inTemp.Moved());
    const auto r = Call("QM_XSLT_Apply",
                        {Text(url), Text(Stylesheet("<xsl:value-of select=\"document('data.xml')\"/>")), Text("out.txt")});
    EXPECT_EQ(r.text(), "");
    // The stylesheet was passed as text and data.xml exists only beside doc.xml, so this also
    // shows that its relative references resolve from the document's folder.
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "local");
    // An empty log means that the peer, which was listening at that very URL, received no request.
    EXPECT_EQ(peer.Log(), "");
}

// A file that document() reads is bytes in the encoding it declares, unlike the host's text.
TEST(XSLTApply, FilesReadByTheStylesheetKeepTheirDeclaredEncoding) {
    TempFolder temp;
    WriteBytes(temp / "doc.xml", "<doc/>");
    WriteBytes(temp / "latin1.xml", "<?xml version='1.0' encoding='ISO-8859-1'?><d>Gr\xFC\xDF" "e</d>");
    const std::string stylesheet = Stylesheet("[<xsl:value-of select=\"document('latin1.xml')\"/>]");
    // xsltproc resolves document('latin1.xml') from the stylesheet's own location, so its copy has
    // to lie in the same folder as the file it reads.
    WriteBytes(temp / "read.xsl", stylesheet);
    const auto r = Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(stylesheet), Text(temp / "out.txt")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "[Grüße]");
    EXPECT_EQ(ReadBytes(temp / "out.txt"), Xsltproc(temp / "read.xsl", temp / "doc.xml"));
}

}  // namespace
