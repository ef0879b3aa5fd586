// The XML parse check, validation, canonical form, tidying, stripping and
// splitting, through the loaded plug-in, judged against xmllint.
#include "HttpPeer.h"
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "QMStackTestSupport.h"
#include "QMXMLTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace qmtest;

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string kData = qmtest::FixturePath("xml/");

// A schema for <a d="..."><b>int</b>...</a>.
const std::string kSchema =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
    "<xs:element name=\"a\"><xs:complexType>"
    "<xs:sequence><xs:element name=\"b\" type=\"xs:int\" maxOccurs=\"unbounded\"/></xs:sequence>"
    "<xs:attribute name=\"d\" type=\"xs:string\" use=\"required\"/>"
    "</xs:complexType></xs:element></xs:schema>";


// Runs `work` on a thread that has never run the plug-in before.
void OnFreshThread(const std::function<void()>& work) { std::thread(work).join(); }

// ---------------------------------------------------------------- QM_XMLParse

TEST(XMLParse, WellFormedTextAndFilesGiveNothing) {
    TempFolder folder;
    WriteBytes(folder / "ok.xml", "<a><b/></a>");
    // White space before the first "<" does not turn a text into a file name, as the second input
    // shows. The third is a path, and the content of its file is what gets parsed.
    const std::vector<std::string> inputs = {
        "<a/>", " \r\n\t<a>x</a>", folder / "ok.xml",
        // Host text is UTF-8 whatever its declaration says.
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xC3\xA9</a>"};
    for (const std::string& input : inputs) {
        const qmhost::CallResult r = Call("QM_XMLParse", {Text(input)});
        EXPECT_EQ(r.rc, 0) << input;
        EXPECT_EQ(r.text(), "") << input;
    }
}

TEST(XMLParse, MessagesMatchXmllintWithCarriageReturnsCountedAsLines) {
    TempFolder folder;
    WriteBytes(folder / "bad.xml", "<a>\n<b></c>\n</a>\n");
    const std::string expected =
        XmllintMessage(Xmllint("--noout " + qmtest::ShellQuote(folder / "bad.xml"), true).output, "parser error : ");
    // Pins xmllint's own wording, so a change in libxml2 stops the test here and not in the
    // comparisons that build on it.
    ASSERT_EQ(expected, "Opening and ending tag mismatch: b line 2 and c\n");

    const qmhost::CallResult text = Call("QM_XMLParse", {Text("<a>\r<b></c>\r</a>\r")});
    EXPECT_EQ(text.rc, 0);
    EXPECT_EQ(text.text(), "XML at line 2 " + expected + "\n");

    const qmhost::CallResult file = Call("QM_XMLParse", {Text(folder / "bad.xml")});
    EXPECT_EQ(file.text(), folder / "bad.xml" + " at line 2 " + expected + "\n");
}

TEST(XMLParse, AMessageLibxmlCutsKeepsWholeCharacters) {
    // The name is 1 + 80000 bytes. Each added character takes two bytes, so a cut at a fixed byte
    // count can fall inside one, and the text still has to arrive. The result being shorter than
    // the name proves that a cut took place.
    std::string name = "a";
    for (int i = 0; i < 40000; ++i) name += "\xC3\xA9";
    const qmhost::CallResult r = Call("QM_XMLParse", {Text("<" + name + "></b>")});
    EXPECT_EQ(r.rc, 0);
    const std::string head = "XML at line 1 Opening and ending tag mismatch: a\xC3\xA9";
    EXPECT_EQ(r.text().substr(0, head.size()), head);
    EXPECT_LT(r.text().size(), name.size());
}

// All three inputs record code 2, the empty one and "a<b/>" included: a text that does not begin
// with "<" is looked up as a path, even if it holds markup further on.
TEST(XMLParse, AnythingNotBeginningWithAnAngleNamesAFile) {
    TempFolder folder;
    for (const std::string& input : {folder / "missing.xml", std::string(""), std::string("a<b/>")}) {
        const qmhost::CallResult r = Call("QM_XMLParse", {Text(input)});
        EXPECT_EQ(r.rc, -1) << input;
        EXPECT_EQ(LastError(), 2) << input;
    }
}

TEST(XMLParse, FoldersPipesAndDevicesAreRefusedWithoutWaiting) {
    TempFolder folder;
    // Opening a pipe for reading normally blocks until a writer comes, and /dev/zero has no end,
    // so a plain open and read would hang the test.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    const std::vector<std::pair<std::string, int>> cases = {
        {folder.path(), 21}, {folder / "pipe", 22}, {"/dev/zero", 22}};
    for (const auto& [path, code] : cases) {
        EXPECT_EQ(Call("QM_XMLParse", {Text(path)}).rc, -1) << path;
        EXPECT_EQ(LastError(), code) << path;
        EXPECT_EQ(Call("QM_XMLStripNodes", {Text(path), Text(folder / "out.xml"), Text("b")}).number(), code);
        EXPECT_EQ(Call("QM_SplitQMFileNodes", {Text(path)}).number(), code) << path;
    }
    EXPECT_EQ(Listing(folder.path()), "pipe\n");
}

TEST(XMLParse, AFileIsReadInTheEncodingItDeclares) {
    // The declaration counts for a file, unlike for host text. xmllint accepting the fixture first
    // shows that a failure below would be the plug-in's.
    ASSERT_EQ(Xmllint("--noout " + qmtest::ShellQuote(kData + "latin1.xml")).status, 0);
    const qmhost::CallResult r = Call("QM_XMLParse", {Text(kData + "latin1.xml")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "");
}

// ------------------------------------------------------------- QM_XMLValidate

TEST(XMLValidate, ValidDocumentsGiveNothing) {
    const std::vector<std::string> documents = {
        "<a d=\"x\"><b>1</b><b>2</b></a>",
        // The required attribute comes from the DTD, the number through an entity.
        "<!DOCTYPE a [<!ATTLIST a d CDATA \"def\"><!ENTITY one \"1\">]><a><b>&one;</b></a>",
    };
    for (const std::string& document : documents) {
        const qmhost::CallResult r = Call("QM_XMLValidate", {Text(document), Text(kSchema)});
        EXPECT_EQ(r.rc, 0) << document;
        EXPECT_EQ(r.text(), "") << document;
    }
}

// The expected message comes from running xmllint on the same schema and document. The three
// documents fail for different reasons: an element the schema does not allow, a value that is no
// integer, and a required attribute left out.
TEST(XMLValidate, InvalidDocumentsGiveXmllintsMessages) {
    TempFolder folder;
    WriteBytes(folder / "schema.xsd", kSchema);
    for (const std::string& document : {std::string("<a d=\"x\"><c/></a>"), std::string("<a d=\"x\"><b>z</b></a>"),
                                        std::string("<a><b>1</b></a>")}) {
        WriteBytes(folder / "doc.xml", document);
        const XmllintRun lint =
            Xmllint("--noout --schema " + qmtest::ShellQuote(folder / "schema.xsd") + " " + qmtest::ShellQuote(folder / "doc.xml"), true);
        // A zero status would mean that xmllint found the document valid, and the comparison below
        // would prove nothing.
        ASSERT_NE(lint.status, 0) << document;
        const qmhost::CallResult r = Call("QM_XMLValidate", {Text(document), Text(kSchema)});
        // Invalidity is an answer and not a failed call: rc stays 0 and the message is the result.
        EXPECT_EQ(r.rc, 0) << document;
        EXPECT_EQ(r.text(), XmllintMessage(lint.output, "Schemas validity error : ")) << document;
    }
}

TEST(XMLValidate, AMessageCutAtItsLimitKeepsWholeCharacters) {
    std::string value;
    for (int i = 0; i < 6000; ++i) value += "\xC3\xA9";
    const qmhost::CallResult r = Call("QM_XMLValidate", {Text("<a d=\"x\"><b>" + value + "</b></a>"), Text(kSchema)});
    EXPECT_EQ(r.rc, 0);
    // Cut at 10239 bytes, before the character the limit falls in.
    const std::string head = "Element 'b': '";
    // The head takes 14 bytes and leaves 10225, an odd number. Dividing by 2 and multiplying again
    // gives 10224, so 5112 whole characters remain and the message ends at 10238 bytes, one short
    // of the limit. EXPECT_TRUE keeps a failure from printing both long texts.
    EXPECT_TRUE(r.text() == head + value.substr(0, (10239 - head.size()) / 2 * 2)) << r.text().substr(0, 40);
}

// libxml2 keeps its error handling per thread, so a handler set by an earlier call could change
// what becomes of the schema parser's message. The text from a thread new to the plug-in is the
// reference, and this thread has to give the same after another validation.
TEST(XMLValidate, ASchemaThatDoesNotParseIsReportedWhateverTheThreadDidBefore) {
    const std::string brokenSchema = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
    std::string fresh;
    OnFreshThread([&] { fresh = Call("QM_XMLValidate", {Text("<a/>"), Text(brokenSchema)}).text(); });
    EXPECT_NE(fresh.find("parser error"), std::string::npos) << fresh;
    // An earlier validation on this thread changes nothing.
    Call("QM_XMLValidate", {Text("<a d=\"x\"><c/></a>"), Text(kSchema)});
    EXPECT_EQ(Call("QM_XMLValidate", {Text("<a/>"), Text(brokenSchema)}).text(), fresh);
}

// The two pairs leave the document and the schema empty in turn. Both give the same message with
// rc 0, so the message does not tell which of the two was empty.
TEST(XMLValidate, AnEmptyDocumentOrSchemaIsReported) {
    for (const auto& [xml, schema] : {std::make_pair(std::string(), kSchema),
                                      std::make_pair(std::string("<a d=\"x\"><b>1</b></a>"), std::string())}) {
        const qmhost::CallResult r = Call("QM_XMLValidate", {Text(xml), Text(schema)});
        EXPECT_EQ(r.rc, 0) << schema;
        EXPECT_EQ(r.text(), "Document is empty\n") << schema;
    }
}

// libxml2 shows 80 bytes of the line around an error, which may begin inside a character.
TEST(XMLValidate, AContextLineThatBeginsInsideACharacterKeepsTheReport) {
    // 70 two-byte characters are 140 bytes, more than the 80 shown. Each ASCII byte added before
    // the end tag moves the start of that window by one, so the four leads make it begin both on
    // and inside a character.
    std::string letters;
    for (int i = 0; i < 70; ++i) letters += "\xC3\xA9";
    for (const char* lead : {"", "a", "ab", "abc"}) {
        const std::string document = "<a d=\"x\">" + letters + lead + "</b>";
        const qmhost::CallResult r = Call("QM_XMLValidate", {Text(document), Text(kSchema)});
        EXPECT_EQ(r.rc, 0) << lead;
        EXPECT_NE(r.text().find("Opening and ending tag mismatch: a line 1 and b"), std::string::npos) << lead;
    }
}

TEST(XMLValidate, SchemasIncludeFilesByAbsolutePathOnly) {
    TempFolder folder;
    const std::string part =
        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"p\" type=\"xs:int\"/></xs:schema>";
    WriteBytes(folder / "part.xsd", part);
    // The schema built here declares nothing itself, so p can come from the included file alone.
    // An empty answer for a p holding 1 therefore shows that the file was read.
    auto including = [](const std::string& location) {
        return "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:include schemaLocation=\"" + location +
               "\"/></xs:schema>";
    };
    EXPECT_EQ(Call("QM_XMLValidate", {Text("<p>1</p>"), Text(including(folder / "part.xsd"))}).text(), "");
    EXPECT_NE(Call("QM_XMLValidate", {Text("<p>x</p>"), Text(including(folder / "part.xsd"))}).text(), "");
    // A schema given as text has no folder; nor has the host's working folder any say.
    const WorkingFolder inFolder(folder.path());
    // part.xsd lies in the folder moved to, so a lookup from the working folder would find it. The
    // refusal shows that no such lookup is made.
    ASSERT_TRUE(inFolder.Moved());
    const std::string relative = Call("QM_XMLValidate", {Text("<p>1</p>"), Text(including("part.xsd"))}).text();
    EXPECT_NE(relative.find("failed to load external entity \"part.xsd\": relative URI refused, it has no base"),
              std::string::npos)
        << relative;
}

// ------------------------------------------------------------ QM_XMLCanonical

TEST(XMLCanonical, EqualsXmllintC14n11) {
    // Between them the documents hold comments outside and inside the root, an attribute default
    // and an entity from the DTD, an unused namespace, characters to escape, a CR LF, a processing
    // instruction and a CDATA section. xmllint's output is the expected text for each.
    const std::vector<std::string> documents = {
        "<?xml version=\"1.0\"?>\n<!-- head -->\n<a z=\"1\" b=\"2\"><e/><!-- in --></a>\n<!-- tail -->",
        "<!DOCTYPE a [<!ATTLIST a d CDATA \"def\"><!ENTITY e \"ent &amp; more\">]><a>&e;<b/></a>",
        "<a xmlns=\"urn:d\" xmlns:y=\"urn:y\" xmlns:unused=\"urn:u\"><y:b y:c=\"1\" x=\"2\"/></a>",
        "<a t=\"x&#9;y &lt;\">&lt;&gt;&amp;\"\r\nline&#13;</a>",
        "<?pi  data ?><a><![CDATA[<raw> & ]]></a>",
    };
    TempFolder folder;
    for (const std::string& document : documents) {
        WriteBytes(folder / "doc.xml", document);
        const XmllintRun lint = Xmllint("--c14n11 " + qmtest::ShellQuote(folder / "doc.xml"));
        ASSERT_EQ(lint.status, 0) << document;
        const qmhost::CallResult r = Call("QM_XMLCanonical", {Text(document)});
        EXPECT_EQ(r.rc, 0) << document;
        EXPECT_EQ(r.text(), lint.output) << document;
    }
}

TEST(XMLCanonical, HostTextIsUTF8WhateverItsDeclarationSays) {
    // Read as Latin-1, the bytes C3 A9 would become two characters. The result holding the same
    // two bytes shows that the declaration was passed over.
    const qmhost::CallResult r =
        Call("QM_XMLCanonical", {Text("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xC3\xA9</a>")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "<a>caf\xC3\xA9</a>");
}

TEST(XMLCanonical, TextThatDoesNotParseGivesNothingWithoutAnError) {
    // QM_XMLTidy treats the same text as a failed call and records 718. Here rc is 0 and the text
    // empty, so a caller has to look for an empty result.
    const qmhost::CallResult r = Call("QM_XMLCanonical", {Text("<a><b></a>")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "");
}

// ----------------------------------------------------------------- QM_XMLTidy

TEST(XMLTidy, OneElementALineIndentedByTabsEndedByCR) {
    // Each attribute stands on a line of its own, one tab deeper than its element, so x and y of
    // the root get one tab. Text stays on the line of its element, an empty element is written
    // with both tags, and the declaration is left out.
    const qmhost::CallResult r = Call("QM_XMLTidy", {Text("<?xml version=\"1.0\"?><a x=\"1\" y=\"2\"><b>t</b><c/></a>")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "<a\r\tx=\"1\"\r\ty=\"2\">\r\t<b>t</b>\r\t<c></c>\r</a>\r");
}

// Both the input and the tidied text go through xmllint --format, which sets its own indentation,
// so equal outputs mean that names, attributes, text and comments came through unchanged. The
// second document already has white space between its elements.
TEST(XMLTidy, ChangesOnlyTheWhiteSpaceBetweenElements) {
    const std::vector<std::string> documents = {
        "<r a=\"1\" b=\"&amp;&lt;\"><x>text &amp; more</x><!-- c --><y><z/><z q=\"2\">t</z></y></r>",
        "<?xml version=\"1.0\"?>\n<r xmlns=\"urn:d\">\n  <e a=\"v\">caf\xC3\xA9</e><f/>\n</r>\n",
    };
    TempFolder folder;
    for (const std::string& document : documents) {
        const qmhost::CallResult r = Call("QM_XMLTidy", {Text(document)});
        ASSERT_EQ(r.rc, 0) << document;
        std::string tidy = r.text();
        for (char& c : tidy) c = c == '\r' ? '\n' : c;
        WriteBytes(folder / "given.xml", document);
        WriteBytes(folder / "tidy.xml", tidy);
        const XmllintRun given = Xmllint("--format " + qmtest::ShellQuote(folder / "given.xml"));
        // Without this check two failed runs with empty output would count as equal.
        ASSERT_EQ(given.status, 0) << document;
        EXPECT_EQ(Xmllint("--format " + qmtest::ShellQuote(folder / "tidy.xml")).output, given.output) << document;
    }
}

TEST(XMLTidy, MalformedTextRecords718AndGivesNoResult) {
    const qmhost::CallResult r = Call("QM_XMLTidy", {Text("<a><b></a>")});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.type(), 0);
    EXPECT_EQ(LastError(), 718);
}

TEST(XMLTidy, KeepsWhatTheDocumentSays) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Host text is UTF-8 whatever its declaration says.
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xC3\xA9</a>", "<a>caf\xC3\xA9</a>\r"},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>caf\xC3\xA9</a>", "<a>caf\xC3\xA9</a>\r"},
        // b stays outside its parent's namespace.
        {"<a xmlns=\"urn:x\"><b xmlns=\"\"/></a>", "<a\r\txmlns=\"urn:x\">\r\t<b\r\t\txmlns=\"\"></b>\r</a>\r"},
        // A CR written as it is would be read back as a line feed.
        {"<a>x&#13;y<![CDATA[z]]></a>", "<a>x&#xD;y<![CDATA[z]]></a>\r"},
    };
    TempFolder folder;
    for (const auto& [document, tidy] : cases) {
        const qmhost::CallResult r = Call("QM_XMLTidy", {Text(document)});
        EXPECT_EQ(r.rc, 0) << document;
        EXPECT_EQ(r.text(), tidy) << document;
    }
    // The tidied text is read back here with its CR line ends as they are, and the CR between x
    // and y is still a character of the text.
    WriteBytes(folder / "tidy.xml", Call("QM_XMLTidy", {Text("<a>x&#13;y</a>")}).text());
    EXPECT_EQ(Xmllint("--c14n " + qmtest::ShellQuote(folder / "tidy.xml")).output, "<a>x&#xD;y</a>");
}

TEST(XMLTidy, DocumentsWithThousandsOfNamesAreTidied) {
    std::string document = "<r>";
    // Each element brings a name of its own and one for its attribute, 6000 different names beside
    // r.
    for (int i = 0; i < 3000; ++i) document += "<e" + std::to_string(i) + " a" + std::to_string(i) + "=\"v\"/>";
    document += "</r>";
    const qmhost::CallResult r = Call("QM_XMLTidy", {Text(document)});
    ASSERT_EQ(r.rc, 0);
    TempFolder folder;
    std::string tidy = r.text();
    for (char& c : tidy) c = c == '\r' ? '\n' : c;
    WriteBytes(folder / "given.xml", document);
    WriteBytes(folder / "tidy.xml", tidy);
    EXPECT_EQ(Xmllint("--format " + qmtest::ShellQuote(folder / "tidy.xml")).output,
              Xmllint("--format " + qmtest::ShellQuote(folder / "given.xml")).output);
}

// ---------------------------------------------------------- QM_XMLStripNodes

struct StripCase {
    const char* input;
    // A CR-separated list. An empty one names no element, so none is left out.
    const char* names;
    const char* body;  // the output after the declaration
};

TEST(XMLStripNodes, LeavesOutListedElementsWithTheirContent) {
    // Names are compared as written, with case and prefix: "B" leaves b in place and "p:b" leaves
    // the b without a prefix. Comments, processing instructions and text of white space alone are
    // not written either, references are resolved and escaped anew, and an empty element becomes a
    // single tag.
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
        const std::string expected = kDeclaration + c.body + "\n";
        EXPECT_EQ(ReadBytes(folder / "out.xml"), expected) << c.input;
        // Leaving out the root leaves the declaration and a line feed, which is no document, so
        // xmllint is not asked about it.
        if (*c.body != 0) {
            EXPECT_EQ(Xmllint("--noout " + qmtest::ShellQuote(folder / "out.xml")).status, 0) << c.input;
        }
    }
}

TEST(XMLStripNodes, ReplacesItsOwnInputFile) {
    TempFolder folder;
    // k stands after 3 MiB of content, so writing over the input while it is still being read
    // would lose it. The listing at the end shows that no helper file stays behind.
    WriteBytes(folder / "doc.xml", "<r><b>" + std::string(3 << 20, 'x') + "</b><k>kept</k></r>");
    const qmhost::CallResult r =
        Call("QM_XMLStripNodes", {Text(folder / "doc.xml"), Text(folder / "doc.xml"), Text("b")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(ReadBytes(folder / "doc.xml"), kDeclaration + "<r><k>kept</k></r>\n");
    EXPECT_EQ(Listing(folder.path()), "doc.xml\n");
}

TEST(XMLStripNodes, FailuresLeaveTheOutputAsItWas) {
    struct Case {
        std::string input;
        std::string output;
        int code;
    };
    TempFolder folder;
    // The malformed part lies beyond the first mebibyte, so output has begun when it is met.
    const std::string late = "<r>" + std::string(2 << 20, 'x') + "<b></c></r>";
    // The malformed texts answer libxml2's 76 whether the mismatch comes at once or after 2 MiB.
    // An input file that does not exist and an output folder that does not exist both answer 2; in
    // that last row out.xml is not the target and just has to stay untouched.
    const std::vector<Case> cases = {
        {"<r><b></c></r>", folder / "out.xml", 76},
        {late, folder / "out.xml", 76},
        {folder / "missing.xml", folder / "out.xml", 2},
        {"<r/>", folder / "no/such/folder/out.xml", 2},
    };
    for (const Case& c : cases) {
        WriteBytes(folder / "out.xml", "old");
        const qmhost::CallResult r = Call("QM_XMLStripNodes", {Text(c.input), Text(c.output), Text("b")});
        EXPECT_EQ(r.rc, -1) << c.code;
        EXPECT_EQ(r.number(), c.code);
        EXPECT_EQ(LastError(), c.code);
        EXPECT_EQ(ReadBytes(folder / "out.xml"), "old") << c.code;
        EXPECT_EQ(Listing(folder.path()), "out.xml\n") << c.code;
    }
}

// ------------------------------------------------------- QM_SplitQMFileNodes

TEST(SplitQMFileNodes, WritesEachFileElementByItsNameTypeAndOverwriteAttributes) {
    TempFolder folder;
    ASSERT_EQ(::mkdir((folder / "sub").c_str(), 0755), 0);
    // The type becomes the extension as it is spelled and also chooses, ignoring case, between
    // inner markup and plain text. The element name is matched ignoring case too, but whole, so
    // "files" is not taken. A file element inside another is written by itself and as part of the
    // outer one's markup.
    WriteBytes(folder / "doc.xml",
               "<root xmlns:quillmate=\"urn:qm\">\n"
               "<quillmate:file name=\"one.dat\" type=\"XML\" overwrite=\"TRUE\"><a x=\"1\">t &amp; <b/></a></quillmate:file>\n"
               "<QuillMate:FILE name=\"sub/two\" type=\"txt\"><a>te<b>xt</b></a></QuillMate:FILE>\n"
               "<quillmate:file name=\"three.txt\" type=\"Xml\"><outer><quillmate:file name=\"inner\" "
               "type=\"txt\" overwrite=\"true\">in</quillmate:file></outer></quillmate:file>\n"
               "<quillmate:files name=\"not\" type=\"txt\">longer name</quillmate:files>\n"
               "</root>\n");
    // Longer than what replaces it, so a tail of the old content would show if the file were
    // written over without being cut.
    WriteBytes(folder / "one.XML", "a longer old content");
    // The second run tells appending from overwriting. Without overwrite="true" content is added,
    // so sub/two.txt ends as "text" twice and three.Xml holds its markup twice; one.XML and
    // inner.txt are replaced and hold theirs once.
    for (int run = 0; run < 2; ++run) {
        const qmhost::CallResult r = Call("QM_SplitQMFileNodes", {Text(folder / "doc.xml")});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.number(), 0);
    }
    EXPECT_EQ(ReadBytes(folder / "one.XML"), "<a x=\"1\">t &amp; <b/></a>");
    EXPECT_EQ(ReadBytes(folder / "sub/two.txt"), "texttext");
    // The inner markup declares the namespaces it uses.
    const std::string outer =
        "<outer xmlns:quillmate=\"urn:qm\"><quillmate:file name=\"inner\" type=\"txt\" "
        "overwrite=\"true\">in</quillmate:file></outer>";
    EXPECT_EQ(ReadBytes(folder / "three.Xml"), outer + outer);
    EXPECT_EQ(ReadBytes(folder / "inner.txt"), "in");
    EXPECT_EQ(Listing(folder.path()), "doc.xml\ninner.txt\none.XML\nsub\nthree.Xml\n");
}

TEST(SplitQMFileNodes, TargetsOutsideTheDocumentsFolderAreRefused) {
    TempFolder outer;
    const std::string folder = outer / "doc";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // A parent folder, a way out through a subfolder, an absolute path and no name at all. An
    // escaped file would land in outer, one level above the document, and show in its listing.
    const std::vector<std::string> names = {"../escape", "sub/../../escape", outer / "escape", ""};
    for (const std::string& name : names) {
        WriteBytes(folder + "/doc.xml", "<r><quillmate:file name=\"" + name +
                                            "\" type=\"txt\">bad</quillmate:file><quillmate:file name=\"ok\" "
                                            "type=\"txt\" overwrite=\"true\">good</quillmate:file></r>");
        const qmhost::CallResult r = Call("QM_SplitQMFileNodes", {Text(folder + "/doc.xml")});
        // A refused element makes the call fail with 13, while the number stays 0 because the
        // document itself was read to its end. The element after it is still written.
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
    WriteBytes(elsewhere + "/victim.txt", "victim");
    // away leads to a folder outside, victim.txt to an existing file there, dangling.txt to a file
    // not yet there, and inner to a folder inside. As text all these names stay in the folder;
    // where they lead shows when the links are followed.
    ASSERT_EQ(::symlink(elsewhere.c_str(), (folder + "/away").c_str()), 0);
    ASSERT_EQ(::symlink("../elsewhere/victim.txt", (folder + "/victim.txt").c_str()), 0);
    ASSERT_EQ(::symlink((elsewhere + "/created.txt").c_str(), (folder + "/dangling.txt").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (folder + "/inner").c_str()), 0);
    struct Case {
        const char* name;
        const char* overwrite;
    };
    // Both appending and overwriting are tried, on files that exist outside and on files that
    // would have to be created there.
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
        EXPECT_EQ(Listing(elsewhere), "victim.txt\n") << c.name;
        EXPECT_EQ(ReadBytes(elsewhere + "/victim.txt"), "victim") << c.name;
        // A link that stays inside the folder is followed.
        EXPECT_EQ(ReadBytes(folder + "/sub/ok.txt"), "good") << c.name;
    }
}

TEST(SplitQMFileNodes, AFailedAppendLeavesTheFileAsItWas) {
    TempFolder folder;
    WriteBytes(folder / "part.txt", "0123456789");
    // Written before the limit is set, since the document itself is longer than 15 bytes.
    WriteBytes(folder / "doc.xml",
               "<r><quillmate:file name=\"part\" type=\"txt\">" + std::string(100, 'x') + "</quillmate:file></r>");
    // A size limit a few bytes past the file's end: the append stops part way with EFBIG.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ ends the process by default when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG instead.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // Of the 100 bytes to append, 5 fit after the 10 already there. Those must not remain, as the
    // last expectations check.
    limited.rlim_cur = 15;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const qmhost::CallResult r = Call("QM_SplitQMFileNodes", {Text(folder / "doc.xml")});
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit goes back first and the signal second: in the reverse order, a write past the
    // limit in between would end the process. Both come before the expectations, as the limit
    // holds for the whole process.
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
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.number(), 0);
    EXPECT_EQ(LastError(), 2);
    EXPECT_EQ(ReadBytes(folder / "a.txt"), "a");

    // Malformed after the first element: what was written stays, the number is libxml2's code.
    // The error lies beyond what the reader parses ahead.
    WriteBytes(folder / "doc.xml", "<r><quillmate:file name=\"b\" type=\"txt\">b</quillmate:file><x>" +
                                       std::string(1 << 16, ' ') + "</y></r>");
    r = Call("QM_SplitQMFileNodes", {Text(folder / "doc.xml")});
    // The reverse of the case above: the element met was written, so rc is 0, and the number tells
    // that the document was not read to its end.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.number(), 76);
    EXPECT_EQ(ReadBytes(folder / "b.txt"), "b");

    // A missing document: the number only.
    r = Call("QM_SplitQMFileNodes", {Text(folder / "missing.xml")});
    // QM_XMLStripNodes gives rc -1 for an input file that does not exist. Here rc is 0 and the
    // caller has to look at the number.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.number(), 2);

    // A pipe named by the document is not waited for.
    ASSERT_EQ(::mkfifo((folder / "p.txt").c_str(), 0600), 0);
    WriteBytes(folder / "doc.xml", "<r><quillmate:file name=\"p\" type=\"txt\">p</quillmate:file></r>");
    r = Call("QM_SplitQMFileNodes", {Text(folder / "doc.xml")});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), ENOSYS);
    // Removed so that the listing at the end holds regular files alone.
    ASSERT_EQ(::unlink((folder / "p.txt").c_str()), 0);

    // XML given as text has no folder to write into.
    r = Call("QM_SplitQMFileNodes", {Text("<r><quillmate:file name=\"t\" type=\"txt\">t</quillmate:file></r>")});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), 13);
    EXPECT_EQ(Listing(folder.path()), "a.txt\nb.txt\ndoc.xml\n");
}

// Content malformed part way: the element's file stays as it was and the failure is recorded.
TEST(SplitQMFileNodes, AnElementMalformedInsideLeavesItsFileAsItWas) {
    TempFolder folder;
    for (const std::string type : {"txt", "xml"}) {
        WriteBytes(folder / ("part." + type), "old");
        // The mismatch comes after 600 bytes of content, inside the element. Both kinds of content
        // are tried, plain text and inner markup.
        WriteBytes(folder / "doc.xml", "<r><quillmate:file name=\"part\" type=\"" + type + "\" overwrite=\"true\">" +
                                           std::string(600, 'x') + "<i></j></quillmate:file></r>");
        const qmhost::CallResult r = Call("QM_SplitQMFileNodes", {Text(folder / "doc.xml")});
        // An error inside an element counts against the element and the document, so rc is -1 and
        // the number is 76 as well. An error after the element leaves rc at 0, as in the test of
        // single failures above.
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
    // Judging the element by libxml2's last error without clearing it first would make this
    // well-formed one fail with the earlier call's code.
    const qmhost::CallResult r = Call("QM_SplitQMFileNodes", {Text(folder / "doc.xml")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(ReadBytes(folder / "x.xml"), "<i/>");
}

// ------------------------------------------------------ parsing stays safe

// Every function given a document, on the thread that started the plug-in and on a fresh one.
std::vector<std::string> RunEveryFunction(const std::string& document, const std::string& schema,
                                          const std::string& folder) {
    WriteBytes(folder + "/doc.xml", document);
    std::vector<std::string> results;
    // Joins rc, the recorded error and the text into one string, so that comparing two vectors
    // compares all three for each function. It has to run right after its call, before another one
    // can change the recorded error.
    auto record = [&](const qmhost::CallResult& r) {
        results.push_back(std::to_string(r.rc) + "|" + std::to_string(LastError()) + "|" + r.text());
    };
    record(Call("QM_XMLParse", {Text(document)}));
    record(Call("QM_XMLParse", {Text(folder + "/doc.xml")}));
    record(Call("QM_XMLCanonical", {Text(document)}));
    record(Call("QM_XMLValidate", {Text(document), Text(schema)}));
    record(Call("QM_XMLTidy", {Text(document)}));
    record(Call("QM_XMLStripNodes", {Text(folder + "/doc.xml"), Text(folder + "/out.xml"), Text("x")}));
    // The written files belong to the answer as well. They stay in the folder for the next run, so
    // two runs meant to be compared use the same folder, one after the other.
    results.push_back(ReadBytes(folder + "/out.xml"));
    record(Call("QM_SplitQMFileNodes", {Text(folder + "/doc.xml")}));
    results.push_back(ReadBytes(folder + "/part.xml"));
    return results;
}

TEST(XMLSafety, NoExternalEntityIsEverFetched) {
    HttpPeer peer;
    const std::string entity = peer.Url("/entity");
    // The documents try four ways to reach the peer: an external entity, an external DTD, a
    // parameter entity and an XInclude. The schema passed along with each of them adds an include.
    const std::vector<std::string> documents = {
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + entity + "\">]><a><quillmate:file name=\"part\" type=\"xml\" overwrite=\"true\">&e;"
        "</quillmate:file></a>",
        "<!DOCTYPE a SYSTEM \"" + peer.Url("/dtd") + "\"><a d=\"x\">&e;</a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + peer.Url("/parameter") + "\"> %p;]><a/>",
        "<a xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + peer.Url("/xinclude") + "\"/></a>",
    };
    const std::string schema = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:include schemaLocation=\"" +
                               peer.Url("/schema") + "\"/></xs:schema>";
    TempFolder folder;
    for (const std::string& document : documents) {
        // libxml2 keeps some settings per thread, so one made on the starting thread alone would
        // be absent on the fresh one. The peer's log at the end covers the runs on both.
        std::vector<std::string> initThread = RunEveryFunction(document, schema, folder.path());
        std::vector<std::string> freshThread;
        OnFreshThread([&] { freshThread = RunEveryFunction(document, schema, folder.path()); });
        EXPECT_EQ(freshThread, initThread) << document;
    }
    EXPECT_EQ(peer.Log(), "");
}

TEST(XMLSafety, PipesNamedByADocumentOrASchemaAreNeverWaitedFor) {
    TempFolder folder;
    const std::string pipe = folder / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<std::string> documents = {
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + pipe + "\">]><a d=\"x\"><b>1</b>&e;</a>",
        "<!DOCTYPE a SYSTEM \"" + pipe + "\"><a d=\"x\"><b>1</b></a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + pipe + "\"> %p;]><a d=\"x\"><b>1</b></a>",
    };
    const std::string including = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:include schemaLocation=\"" +
                                  pipe + "\"/></xs:schema>";
    // Opening a pipe that has no writer would block, so it has to be refused by its kind before
    // any reading. The documents name it as entity, as DTD and as parameter entity, and the schema
    // names it in an include.
    NotWaitingFor(pipe, [&] {
        for (const std::string& document : documents) {
            EXPECT_EQ(Call("QM_XMLCanonical", {Text(document)}).rc, 0) << document;
            EXPECT_EQ(Call("QM_XMLValidate", {Text(document), Text(kSchema)}).rc, 0) << document;
        }
        const qmhost::CallResult r = Call("QM_XMLValidate", {Text("<a/>"), Text(including)});
        EXPECT_NE(r.text().find("\"" + pipe + "\": not a regular file"), std::string::npos) << r.text();
    });
}

// XML given as text has no folder, and what it reads is the host's business: its external
// entities and DTD are not loaded; its internal subset still counts.
TEST(XMLSafety, XMLGivenAsTextReadsNoFileThroughItsEntitiesOrDTD) {
    TempFolder folder;
    WriteBytes(folder / "secret.txt", "secret words");
    // The DTD would bring the words in twice, as the entity e and as a default for the attribute
    // s.
    WriteBytes(folder / "secret.dtd", "<!ENTITY e \"secret words\"><!ATTLIST a s CDATA \"secret words\">");
    const std::string absolute = folder / "secret.txt";
    const std::vector<std::string> documents = {
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + absolute + "\"><!ENTITY i \"inner\">]><a>&i;&e;</a>",
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"secret.txt\"><!ENTITY i \"inner\">]><a>&i;&e;</a>",
        "<!DOCTYPE a SYSTEM \"" + (folder / "secret.dtd") + "\" [<!ENTITY i \"inner\">]><a>&i;</a>",
    };
    // Prints the text of a and its attribute s with a bar between, so words arriving by the
    // attribute default would show too.
    const std::string valueOf = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                "<xsl:output method=\"text\"/><xsl:template match=\"/\"><xsl:value-of select=\"a\"/>|"
                                "<xsl:value-of select=\"a/@s\"/></xsl:template></xsl:stylesheet>";
    const std::string anyA = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"a\"/></xs:schema>";
    // From the folder of the files too: the working folder is no base.
    const WorkingFolder inFolder(folder.path());
    ASSERT_TRUE(inFolder.Moved());
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        const std::vector<qmhost::CallResult> results = {
            Call("QM_XMLCanonical", {Text(document)}),
            Call("QM_XMLValidate", {Text(document), Text(anyA)}),
            Call("QM_XMLTidy", {Text(document)}),
            Call("QM_XPath", {Text(document), Text("string(/a)")}),
            Call("QM_XPath", {Text(document), Text("/a"), Text(""), qmtest::Boolean(false)}),
            Call("QM_XSLT_ApplyInMemory", {Text(document), Text(valueOf)}),
        };
        for (const qmhost::CallResult& r : results) {
            EXPECT_EQ(r.text().find("secret words"), std::string::npos) << r.text();
        }
        // Results 0 and 3 are those of QM_XMLCanonical and the XPath string value. Both hold
        // "inner" alone: the internal entity is replaced, while the external one gives nothing and
        // does not fail the parse.
        EXPECT_EQ(results[0].text(), "<a>inner</a>");
        EXPECT_EQ(results[3].text(), "inner");
    }
}

// libxml2 is handed descriptors and file URIs: a path is never taken for a URL.
TEST(XMLSafety, ARelativePathThatLooksLikeAURLNamesAFile) {
    HttpPeer peer;
    TempFolder folder;
    const std::string url = peer.Url("/doc.xml");  // http://127.0.0.1:port/doc.xml
    // Cuts the URL at its last slash, which leaves scheme, host and port as a relative folder
    // path. The file system takes the double slash as one, so mkdir -p makes a folder for the
    // scheme and one inside it.
    const std::string local = folder / url.substr(0, url.rfind('/'));
    ASSERT_EQ(::system(("mkdir -p " + ShellQuote(local)).c_str()), 0);
    WriteBytes(local + "/doc.xml",
               "<r xmlns:quillmate=\"urn:qm\"><x/><quillmate:file name=\"part\" type=\"txt\" overwrite=\"true\">local"
               "</quillmate:file></r>");
    const WorkingFolder inFolder(folder.path());
    ASSERT_TRUE(inFolder.Moved());
    // Relative to the working folder, the URL's text names a real file. An empty answer means that
    // this file was parsed, the results of stripping and splitting come from its content, and the
    // peer's empty log shows that no request was sent.
    EXPECT_EQ(Call("QM_XMLParse", {Text(url)}).text(), "");
    EXPECT_EQ(Call("QM_XMLStripNodes", {Text(url), Text(folder / "out.xml"), Text("x")}).number(), 0);
    EXPECT_EQ(ReadBytes(folder / "out.xml"),
              kDeclaration +
                  "<r xmlns:quillmate=\"urn:qm\"><quillmate:file name=\"part\" type=\"txt\" overwrite=\"true\">local"
                  "</quillmate:file></r>\n");
    EXPECT_EQ(Call("QM_SplitQMFileNodes", {Text(url)}).number(), 0);
    EXPECT_EQ(ReadBytes(local + "/part.txt"), "local");
    EXPECT_EQ(peer.Log(), "");
}

// What libxml2 reports while the functions run is theirs: none of it reaches standard error.
TEST(XMLSafety, NoMessageReachesTheHostsStandardError) {
    TempFolder folder;
    WriteBytes(folder / "big.xml", "<r>" + std::string(1 << 20, 'x') + "</r>");
    WriteBytes(folder / "closed.xml", "<r/>");
    ::chmod((folder / "closed.xml").c_str(), 0);
    // Flushed first so that nothing printed earlier lands in the capture.
    fflush(stderr);
    const int saved = ::dup(2);
    // Standard error is exchanged at descriptor level, which catches what a C library prints as
    // well as what C++ streams print.
    const int capture = ::open((folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(capture, 0);
    ::dup2(capture, 2);
    {
        // A size limit the output passes: the writer meets "write error".
        struct rlimit old;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = old;
        // 4096 bytes against an output of more than 1 MiB makes the write fail. The signal is
        // ignored so that the process lives to see it.
        limited.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        EXPECT_NE(Call("QM_XMLStripNodes", {Text(folder / "big.xml"), Text(folder / "out.xml"), Text("y")}).number(), 0);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);
    }
    // A file the process may not read (as root, one it may).
    Call("QM_XMLParse", {Text(folder / "closed.xml")});
    Call("QM_XMLStripNodes", {Text(folder / "closed.xml"), Text(folder / "out.xml"), Text("y")});
    // Flushed while descriptor 2 still leads to the file; later, buffered text would go to the
    // real standard error and escape the check.
    fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(capture);
    // What a sanitizer notes of its own ("==pid==WARNING: ...") is not the plug-in's.
    std::string printed;
    std::istringstream lines(ReadBytes(folder / "stderr.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("==", 0) != 0) printed += line + "\n";
    }
    EXPECT_EQ(printed, "");
}

TEST(XMLSafety, ResultsDoNotDependOnTheThread) {
    TempFolder folder;
    const std::vector<std::string> documents = {
        "<!DOCTYPE a [<!ATTLIST a d CDATA \"def\"><!ENTITY e \"ent\">]><a><quillmate:file name=\"part\" "
        "type=\"xml\" overwrite=\"true\">&e;<x/><b>1</b></quillmate:file></a>",
        "<a d=\"1\"><b>2</b><x>3</x></a>",
        "<a><b></c></a>",
    };
    for (const std::string& document : documents) {
        const std::vector<std::string> initThread = RunEveryFunction(document, kSchema, folder.path());
        std::vector<std::string> freshThread;
        OnFreshThread([&] { freshThread = RunEveryFunction(document, kSchema, folder.path()); });
        EXPECT_EQ(freshThread, initThread) << document;
    }
}

TEST(XMLSafety, ThreadsCallingAtOnceKeepTheirMessagesApart) {
    // Three documents fail validation in different ways and the fourth passes; the added end tag
    // gives each a parse error too. Messages collected in shared storage would show up in another
    // thread's answer.
    const std::vector<std::string> documents = {"<a d=\"x\"><c/></a>", "<a d=\"x\"><b>z</b></a>", "<a><b>1</b></a>",
                                                "<a d=\"x\"><b>1</b></a>"};
    std::vector<std::string> expected;
    for (const std::string& document : documents) {
        expected.push_back(Call("QM_XMLValidate", {Text(document), Text(kSchema)}).text() + "|" +
                           Call("QM_XMLParse", {Text(document + "</x>")}).text());
    }
    // One counter for each thread, written by that thread alone and read after the joins, so no
    // lock is needed.
    std::vector<int> mismatches(documents.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < documents.size(); ++t) {
        // t is captured by value because the loop goes on changing it while the threads run. The
        // rest is captured by reference and outlives them thanks to the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string got = Call("QM_XMLValidate", {Text(documents[t]), Text(kSchema)}).text() + "|" +
                                        Call("QM_XMLParse", {Text(documents[t] + "</x>")}).text();
                if (got != expected[t]) ++mismatches[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(documents.size(), 0));
}

// A schema of `levels` nested element declarations (three elements a level) and a document of
// as many nested elements that it allows.
std::string NestedSchema(int levels) {
    // With levels = 2 this opens element, complexType and sequence twice, puts a string element a
    // inside and closes them again. A matching document has levels + 1 nested elements, the
    // innermost holding text.
    std::string schema = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
    for (int i = 0; i < levels; ++i) schema += "<xs:element name=\"a\"><xs:complexType><xs:sequence>";
    schema += "<xs:element name=\"a\" type=\"xs:string\"/>";
    for (int i = 0; i < levels; ++i) schema += "</xs:sequence></xs:complexType></xs:element>";
    return schema + "</xs:schema>";
}

// Host threads are not the plug-in's: their stack may be small, the input deep.
TEST(XMLDeepInput, DeepSchemasAndDocumentsOnASmallHostStack) {
    const std::string atLimit = Nested(2048, "a", "x");
    const std::string tooDeep = NestedSchema(20000);
    // 682 levels of three elements are as deep as a parse allows.
    const std::string deepSchema = NestedSchema(682);
    // 683 elements fit the 682 levels and the string element at the bottom. The schema itself is
    // then 1 + 3 * 682 + 1 = 2048 elements deep, just what the limit allows.
    const std::string deepDocument = Nested(683, "a", "x");
    std::vector<qmhost::CallResult> results;
    OnSmallStack(kHostThreadStack, [&] {
        results.push_back(Call("QM_XMLValidate", {Text("<a/>"), Text(tooDeep)}));
        results.push_back(Call("QM_XMLValidate", {Text(deepDocument), Text(deepSchema)}));
        results.push_back(Call("QM_XMLCanonical", {Text(atLimit)}));
        results.push_back(Call("QM_XMLTidy", {Text(atLimit)}));
        results.push_back(Call("QM_XMLParse", {Text(atLimit)}));
    });
    // The checks below index into the vector, so the test has to stop here if an answer is
    // lacking.
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0].text(), "elements nested too deeply\n");
    EXPECT_EQ(results[1].text(), "");
    EXPECT_TRUE(results[2].text() == atLimit);
    EXPECT_EQ(results[3].rc, 0);
    EXPECT_EQ(results[4].text(), "");
}

TEST(XMLSafety, TreesTooDeepForTheStackAreRefusedWithoutACrash) {
    TempFolder folder;
    // Puts the content into a file element below a root that declares p, so markup taken out of it
    // has to bring that declaration along. overwrite="true" makes each call start the file anew.
    auto split = [&](const std::string& content, const std::string& type) {
        WriteBytes(folder / "doc.xml", "<r xmlns:p=\"urn:p\"><quillmate:file name=\"part\" type=\"" + type +
                                           "\" overwrite=\"true\">" + content + "</quillmate:file></r>");
        return Call("QM_SplitQMFileNodes", {Text(folder / "doc.xml")});
    };
    // At the limit of 2048 levels everything answers.
    const std::string deepest = Nested(2048, "a", "x");
    EXPECT_TRUE(Call("QM_XMLCanonical", {Text(deepest)}).text() == deepest);
    EXPECT_EQ(Call("QM_XMLTidy", {Text(deepest)}).rc, 0);
    EXPECT_EQ(split(Nested(2048, "p:a", "x"), "xml").rc, 0);
    // The declaration appears once, on the outermost of the 2048 elements, and the 2047 inside
    // rely on it.
    EXPECT_TRUE(ReadBytes(folder / "part.xml") == "<p:a xmlns:p=\"urn:p\">" + Nested(2047, "p:a", "x") + "</p:a>");
    // 2049 is the first depth past the limit; 300000 could exhaust a stack if each level took a
    // nested call.
    for (const int depth : {2049, 300000}) {
        const std::string deep = Nested(depth, "a", "x");
        qmhost::CallResult r = Call("QM_XMLCanonical", {Text(deep)});
        EXPECT_EQ(r.rc, 0) << depth;
        EXPECT_EQ(r.text(), "") << depth;
        r = Call("QM_XMLTidy", {Text(deep)});
        EXPECT_EQ(r.rc, -1) << depth;
        EXPECT_EQ(LastError(), 718) << depth;
        // Inner markup is written as it is read, at any depth, still declaring what it uses.
        r = split(Nested(depth, "p:a", "x"), "xml");
        EXPECT_EQ(r.rc, 0) << depth;
        EXPECT_EQ(r.number(), 0) << depth;
        EXPECT_TRUE(ReadBytes(folder / "part.xml") == "<p:a xmlns:p=\"urn:p\">" + Nested(depth - 1, "p:a", "x") + "</p:a>")
            << depth;
    }
    // Text content and inner markup without namespaces are gathered without recursion.
    EXPECT_EQ(split(Nested(1000000, "a", "deep"), "txt").rc, 0);
    // The text of a million nested elements is the single word at the bottom; the tags around it
    // add nothing.
    EXPECT_EQ(ReadBytes(folder / "part.txt"), "deep");
    EXPECT_EQ(split(Nested(300000, "a", "deep"), "xml").rc, 0);
    EXPECT_TRUE(ReadBytes(folder / "part.xml") == Nested(300000, "a", "deep"));
}

TEST(XMLSafety, EntityAmplificationIsRefused) {
    TempFolder folder;
    const std::string path = kData + "billion-laughs.xml";
    const std::string document = ReadBytes(path);
    EXPECT_NE(Call("QM_XMLParse", {Text(path)}).text().find("Detected an entity reference loop"), std::string::npos);
    EXPECT_NE(Call("QM_XMLParse", {Text(document)}).text().find("Detected an entity reference loop"),
              std::string::npos);

    // The refusal looks like that of malformed text: an empty text from QM_XMLCanonical and 718
    // from QM_XMLTidy.
    qmhost::CallResult r = Call("QM_XMLCanonical", {Text(document)});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "");
    EXPECT_NE(Call("QM_XMLValidate", {Text(document), Text(kSchema)}).text().find("entity reference loop"),
              std::string::npos);
    // Stripping and splitting give libxml2's code as their number. The listing at the end shows
    // that the refused strip left no out.xml behind.
    EXPECT_EQ(Call("QM_XMLStripNodes", {Text(path), Text(folder / "out.xml"), Text("")}).number(), 89);
    EXPECT_EQ(Call("QM_SplitQMFileNodes", {Text(path)}).number(), 89);
    r = Call("QM_XMLTidy", {Text(document)});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), 718);
    EXPECT_EQ(Listing(folder.path()), "");
}

}  // namespace
