// Stripping nodes from a document and splitting its "quillmate:file" elements into files,
// through the loaded plug-in.
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "QMXMLFunctionsTestData.h"
#include "QMXMLTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

using namespace qmtest;

namespace {

// ---------------------------------------------------------- QM_XMLStripNodes

struct StripCase {
    // XML given as text; the test passes it straight to the function.
    const char* input;
    // Names are separated by a carriage return, as in "b\rc". An empty list strips nothing.
    const char* names;
    const char* body;  // the output after the declaration
};

TEST(XMLStripNodes, LeavesOutListedElementsWithTheirContent) {
    // Besides stripping, the cases fix how the output is written. Names match by case and with
    // their prefix: "B" leaves <b/> alone, and "p:b" does not touch <b/>. Blank text between
    // elements, comments and processing instructions go, while CDATA sections stay. Empty elements
    // are closed in short form and attributes get double quotes.
    const std::vector<StripCase> cases = {
        {"<r><x/><b>1<i/></b><b/><y/></r>", "b", "<r><x/><y/></r>"},
        {"<r><p><x/><b/></p><q>t</q></r>", "b", "<r><p><x/></p><q>t</q></r>"},
        {"<r>\n <!-- c --><?pi d?>\n <t>a &lt; &amp; b &#x3E;</t><c><![CDATA[<raw>&]]></c>\n</r>", "none",
         "<r><t>a &lt; &amp; b &gt;</t><c><![CDATA[<raw>&]]></c></r>"},
        {"<r><b/><B>x</B></r>", "B", "<r><b/></r>"},
        {"<r xmlns:p=\"urn:p\"><p:b/><b/></r>", "p:b", "<r xmlns:p=\"urn:p\"><b/></r>"},
        {"<r xmlns=\"urn:d\" a=\"&quot;&lt;\" b='2'><e></e></r>", "", "<r xmlns=\"urn:d\" a=\"&quot;&lt;\" b=\"2\"><e/></r>"},
        {"<r><b/><c><d/></c><e/></r>", "b\rc", "<r><e/></r>"},
        {"<r a=\"caf\xC3\xA9\">\xE2\x82\xAC &#x1F600;</r>", "b", "<r a=\"caf\xC3\xA9\">\xE2\x82\xAC \xF0\x9F\x98\x80</r>"},
        {"<b><x/></b>", "b", ""},
        // CR LF is one line end, as the parser reads it.
        {"<r>a\r\nb\rc</r>", "x", "<r>a\nb\nc</r>"},
    };
    TempFolder folder;
    for (const StripCase& c : cases) {
        const qmhost::CallResult r =
            Call("QM_XMLStripNodes", {Text(c.input), Text(folder / "out.xml"), Text(c.names)});
        EXPECT_EQ(r.rc, 0) << c.input;
        EXPECT_EQ(r.number(), 0) << c.input;
        // The declaration ends with its own line break. When the root itself is stripped the body
        // is empty, and the file holds the declaration and a blank line.
        const std::string expected = kDeclaration + c.body + "\n";
        EXPECT_EQ(ReadBytes(folder / "out.xml"), expected) << c.input;
        // Without a root element the output is no well-formed document, so xmllint would rightly
        // reject it.
        if (*c.body != 0) {
            EXPECT_EQ(Xmllint("--noout " + qmtest::ShellQuote(folder / "out.xml")).status, 0) << c.input;
        }
    }
}

TEST(XMLStripNodes, ReplacesItsOwnInputFile) {
    TempFolder folder;
    // The stripped element takes 3 MiB. Output written straight over the input would cut the
    // document off while it is still being read.
    WriteBytes(folder / "doc.xml", "<r><b>" + std::string(3 << 20, 'x') + "</b><k>kept</k></r>");
    const qmhost::CallResult r =
        Call("QM_XMLStripNodes", {Text(folder / "doc.xml"), Text(folder / "doc.xml"), Text("b")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(ReadBytes(folder / "doc.xml"), kDeclaration + "<r><k>kept</k></r>\n");
    // Nothing but the document is left, so no intermediate file stays behind.
    EXPECT_EQ(Listing(folder.path()), "doc.xml\n");
}

TEST(XMLStripNodes, FailuresLeaveTheOutputAsItWas) {
    struct Case {
        std::string input;
        std::string output;
        // Expected both as the function's number and as the last error.
        int code;
    };
    TempFolder folder;
    // The malformed part lies beyond the first mebibyte, so output has begun when it is met.
    const std::string late = "<r>" + std::string(2 << 20, 'x') + "<b></c></r>";
    // 76 is libxml2's code for a mismatched end tag; 2 is the system's error for a missing file or
    // folder.
    const std::vector<Case> cases = {
        {"<r><b></c></r>", folder / "out.xml", 76},
        {late, folder / "out.xml", 76},
        {folder / "missing.xml", folder / "out.xml", 2},
        {"<r/>", folder / "no/such/folder/out.xml", 2},
    };
    for (const Case& c : cases) {
        // Written afresh in each round, so that "old" afterwards proves this call left the file
        // alone.
        WriteBytes(folder / "out.xml", "old");
        const qmhost::CallResult r = Call("QM_XMLStripNodes", {Text(c.input), Text(c.output), Text("b")});
        EXPECT_EQ(r.rc, -1) << c.code;
        EXPECT_EQ(r.number(), c.code);
        EXPECT_EQ(LastError(), c.code);
        EXPECT_EQ(ReadBytes(folder / "out.xml"), "old") << c.code;
        // A half-written file under another name would show up in this listing, and so would a
        // folder created for the last case.
        EXPECT_EQ(Listing(folder.path()), "out.xml\n") << c.code;
    }
}

// ------------------------------------------------------- QM_SplitQMFileNodes

TEST(SplitQMFileNodes, WritesEachFileElementByItsNameTypeAndOverwriteAttributes) {
    TempFolder folder;
    // Made beforehand, because the splitter does not create the folders that a name asks for.
    ASSERT_EQ(::mkdir((folder / "sub").c_str(), 0755), 0);
    // The type replaces an extension in the name and keeps its own spelling: "one.dat" with "XML"
    // gives one.XML. Element names and the values "TRUE" and "Xml" are matched without regard to
    // case, but "quillmate:files" is a different element and writes nothing.
    WriteBytes(folder / "doc.xml",
               "<root xmlns:quillmate=\"urn:qm\">\n"
               "<quillmate:file name=\"one.dat\" type=\"XML\" overwrite=\"TRUE\"><a x=\"1\">t &amp; <b/></a></quillmate:file>\n"
               "<QuillMate:FILE name=\"sub/two\" type=\"txt\"><a>te<b>xt</b></a></QuillMate:FILE>\n"
               "<quillmate:file name=\"three.txt\" type=\"Xml\"><outer><quillmate:file name=\"inner\" "
               "type=\"txt\" overwrite=\"true\">in</quillmate:file></outer></quillmate:file>\n"
               "<quillmate:files name=\"not\" type=\"txt\">longer name</quillmate:files>\n"
               "</root>\n");
    // Longer than the new content, so an overwrite that did not shorten the file would leave a
    // tail.
    WriteBytes(folder / "one.XML", "a longer old content");
    // A second run tells overwriting from appending: overwritten files look the same after it,
    // appended ones hold their content twice.
    for (int run = 0; run < 2; ++run) {
        const qmhost::CallResult r = Call("QM_SplitQMFileNodes", {Text(folder / "doc.xml")});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.number(), 0);
    }
    EXPECT_EQ(ReadBytes(folder / "one.XML"), "<a x=\"1\">t &amp; <b/></a>");
    // Each run appends "te" and "xt" joined as "text"; the tags inside are dropped.
    EXPECT_EQ(ReadBytes(folder / "sub/two.txt"), "texttext");
    // The inner markup declares the namespaces it uses.
    const std::string outer =
        "<outer xmlns:quillmate=\"urn:qm\"><quillmate:file name=\"inner\" type=\"txt\" "
        "overwrite=\"true\">in</quillmate:file></outer>";
    EXPECT_EQ(ReadBytes(folder / "three.Xml"), outer + outer);
    // The nested element is also written as a file of its own, and overwrites it on each run.
    EXPECT_EQ(ReadBytes(folder / "inner.txt"), "in");
    // No "not.txt" appears here, which shows that the longer element name was passed over.
    EXPECT_EQ(Listing(folder.path()), "doc.xml\ninner.txt\none.XML\nsub\nthree.Xml\n");
}

TEST(SplitQMFileNodes, TargetsOutsideTheDocumentsFolderAreRefused) {
    TempFolder outer;
    // The document sits one level below the temporary folder, so a file written beside its folder
    // would show in the listing of the outer one.
    const std::string folder = outer / "doc";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // A step up, a path that climbs out after going down, an absolute path, and an empty name.
    const std::vector<std::string> names = {"../escape", "sub/../../escape", outer / "escape", ""};
    for (const std::string& name : names) {
        // The second element is harmless. It must still be written after the first is refused.
        WriteBytes(folder + "/doc.xml", "<r><quillmate:file name=\"" + name +
                                            "\" type=\"txt\">bad</quillmate:file><quillmate:file name=\"ok\" "
                                            "type=\"txt\" overwrite=\"true\">good</quillmate:file></r>");
        const qmhost::CallResult r = Call("QM_SplitQMFileNodes", {Text(folder + "/doc.xml")});
        // A refused element makes the call fail and sets the last error to 13, permission denied.
        // The number stays 0, because it speaks for the parsing of the document.
        EXPECT_EQ(r.rc, -1) << name;
        EXPECT_EQ(r.number(), 0) << name;
        EXPECT_EQ(LastError(), 13) << name;
        EXPECT_EQ(Listing(outer.path()), "doc\n") << name;
        EXPECT_EQ(ReadBytes(folder + "/ok.txt"), "good") << name;
    }
}

TEST(SplitQMFileNodes, LinksThatLeadOutOfTheFolderAreRefused) {
    TempFolder outer;
    const std::string folder = outer / "doc";
    const std::string elsewhere = outer / "elsewhere";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0755), 0);
    // The file that must keep its content, whichever link leads to it.
    WriteBytes(elsewhere + "/victim.txt", "victim");
    // A linked folder: both a new file and an existing one can be reached through it.
    ASSERT_EQ(::symlink(elsewhere.c_str(), (folder + "/away").c_str()), 0);
    // A relative link to the file itself, which could be appended to or overwritten.
    ASSERT_EQ(::symlink("../elsewhere/victim.txt", (folder + "/victim.txt").c_str()), 0);
    // The target does not exist. Opening this link for creation would make the file over there.
    ASSERT_EQ(::symlink((elsewhere + "/created.txt").c_str(), (folder + "/dangling.txt").c_str()), 0);
    // The counterpart that must keep working: a link whose target lies inside the document's
    // folder.
    ASSERT_EQ(::symlink("sub", (folder + "/inner").c_str()), 0);
    struct Case {
        const char* name;
        const char* overwrite;
    };
    const std::vector<Case> cases = {
        {"away/new", "true"}, {"away/victim", "false"}, {"victim", "false"}, {"victim", "true"}, {"dangling", "true"},
    };
    for (const Case& c : cases) {
        WriteBytes(folder + "/doc.xml", std::string("<r><quillmate:file name=\"") + c.name +
                                            "\" type=\"txt\" overwrite=\"" + c.overwrite +
                                            "\">bad</quillmate:file><quillmate:file name=\"inner/ok\" "
                                            "type=\"txt\" overwrite=\"true\">good</quillmate:file></r>");
        const qmhost::CallResult r = Call("QM_SplitQMFileNodes", {Text(folder + "/doc.xml")});
        EXPECT_EQ(r.rc, -1) << c.name;
        EXPECT_EQ(r.number(), 0) << c.name;
        EXPECT_EQ(LastError(), 13) << c.name;
        // Neither "new.txt" nor "created.txt" may turn up here.
        EXPECT_EQ(Listing(elsewhere), "victim.txt\n") << c.name;
        EXPECT_EQ(ReadBytes(elsewhere + "/victim.txt"), "victim") << c.name;
        // A link that stays inside the folder is followed.
        EXPECT_EQ(ReadBytes(folder + "/sub/ok.txt"), "good") << c.name;
    }
}

TEST(SplitQMFileNodes, AFailedAppendLeavesTheFileAsItWas) {
    TempFolder folder;
    // Ten bytes. With the limit of 15 only five of the hundred new ones fit, so the file has
    // already grown when the append fails and must be cut back to ten.
    WriteBytes(folder / "part.txt", "0123456789");
    WriteBytes(folder / "doc.xml",
               "<r><quillmate:file name=\"part\" type=\"txt\">" + std::string(100, 'x') + "</quillmate:file></r>");
    // A size limit a few bytes past the file's end: the append stops part way with EFBIG.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process; ignored, the write returns EFBIG.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 15;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Only this call runs under the limit. It is lifted before the checks, since it holds for the
    // whole process.
    const qmhost::CallResult r = Call("QM_SplitQMFileNodes", {Text(folder / "doc.xml")});
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.number(), 0);
    EXPECT_EQ(LastError(), EFBIG);
    EXPECT_EQ(ReadBytes(folder / "part.txt"), "0123456789");
    EXPECT_EQ(Listing(folder.path()), "doc.xml\npart.txt\n");
}

TEST(SplitQMFileNodes, FailuresOfOneElementOrOfTheDocument) {
    TempFolder folder;
    // A missing folder: that element alone is skipped.
    WriteBytes(folder / "doc.xml",
               "<r><quillmate:file name=\"no/x\" type=\"txt\">m</quillmate:file>"
               "<quillmate:file name=\"a\" type=\"txt\">a</quillmate:file></r>");
    qmhost::CallResult r = Call("QM_SplitQMFileNodes", {Text(folder / "doc.xml")});
    // The failed element shows in the return code and the last error, while the element after it
    // is still written.
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.number(), 0);
    EXPECT_EQ(LastError(), 2);
    EXPECT_EQ(ReadBytes(folder / "a.txt"), "a");

    // Malformed after the first element: what was written stays, the number is libxml2's code.
    // The error lies beyond what the reader parses ahead.
    WriteBytes(folder / "doc.xml", "<r><quillmate:file name=\"b\" type=\"txt\">b</quillmate:file><x>" +
                                       std::string(1 << 16, ' ') + "</y></r>");
    r = Call("QM_SplitQMFileNodes", {Text(folder / "doc.xml")});
    // The other way round: no element failed, so the call succeeds and only the number tells of
    // the malformed document.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.number(), 76);
    EXPECT_EQ(ReadBytes(folder / "b.txt"), "b");

    // A missing document: the number only.
    r = Call("QM_SplitQMFileNodes", {Text(folder / "missing.xml")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.number(), 2);

    // A pipe named by the document is not waited for.
    ASSERT_EQ(::mkfifo((folder / "p.txt").c_str(), 0600), 0);
    WriteBytes(folder / "doc.xml", "<r><quillmate:file name=\"p\" type=\"txt\">p</quillmate:file></r>");
    r = Call("QM_SplitQMFileNodes", {Text(folder / "doc.xml")});
    EXPECT_EQ(r.rc, -1);
    // Opening a pipe for writing would block until a reader came. It is refused with ENOSYS
    // instead.
    EXPECT_EQ(LastError(), ENOSYS);
    // Removed so that the final listing holds only what the splitter wrote and the document.
    ASSERT_EQ(::unlink((folder / "p.txt").c_str()), 0);

    // XML given as text has no folder to write into.
    r = Call("QM_SplitQMFileNodes", {Text("<r><quillmate:file name=\"t\" type=\"txt\">t</quillmate:file></r>")});
    // The same refusal as for a target outside the document's folder.
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), 13);
    EXPECT_EQ(Listing(folder.path()), "a.txt\nb.txt\ndoc.xml\n");
}

// Content malformed part way: the element's file stays as it was and the failure is recorded.
TEST(SplitQMFileNodes, AnElementMalformedInsideLeavesItsFileAsItWas) {
    TempFolder folder;
    // Text and inner markup are produced differently, so both are checked.
    for (const std::string type : {"txt", "xml"}) {
        WriteBytes(folder / ("part." + type), "old");
        // 600 characters come before the wrong end tag, so part of the content has been read when
        // the error appears.
        WriteBytes(folder / "doc.xml", "<r><quillmate:file name=\"part\" type=\"" + type + "\" overwrite=\"true\">" +
                                           std::string(600, 'x') + "<i></j></quillmate:file></r>");
        const qmhost::CallResult r = Call("QM_SplitQMFileNodes", {Text(folder / "doc.xml")});
        // Unlike an error after a finished element, this one counts against both: the call fails
        // for the element and the number reports the document, each with libxml2's code 76.
        EXPECT_EQ(r.rc, -1) << type;
        EXPECT_EQ(r.number(), 76) << type;
        EXPECT_EQ(LastError(), 76) << type;
        EXPECT_EQ(ReadBytes(folder / ("part." + type)), "old") << type;
    }
    EXPECT_EQ(Listing(folder.path()), "doc.xml\npart.txt\npart.xml\n");
}

TEST(SplitQMFileNodes, AnErrorLeftByAnEarlierCallFailsNoLaterElement) {
    TempFolder folder;
    WriteBytes(folder / "doc.xml", "<r><quillmate:file name=\"x\" type=\"xml\"><i/></quillmate:file></r>");
    // Leaves libxml2's last error set on this thread.
    Call("QM_XMLCanonical", {Text("<a><b></a>")});
    // This document is well formed. If the splitter took the error still set on the thread for its
    // own, it would discard the element.
    const qmhost::CallResult r = Call("QM_SplitQMFileNodes", {Text(folder / "doc.xml")});
    EXPECT_EQ(r.rc, 0);
    // The file did not exist before, so appending creates it.
    EXPECT_EQ(ReadBytes(folder / "x.xml"), "<i/>");
}

}  // namespace
