// The XML parse check, validation, canonical form and tidying, through the loaded plug-in,
// judged against xmllint.
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "QMXMLFunctionsTestData.h"
#include "QMXMLTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace qmtest;

namespace {

// ---------------------------------------------------------------- QM_XMLParse

TEST(XMLParse, WellFormedTextAndFilesGiveNothing) {
    TempFolder folder;
    WriteBytes(folder / "ok.xml", "<a><b/></a>");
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
    ASSERT_EQ(expected, "Opening and ending tag mismatch: b line 2 and c\n");

    const qmhost::CallResult text = Call("QM_XMLParse", {Text("<a>\r<b></c>\r</a>\r")});
    EXPECT_EQ(text.rc, 0);
    EXPECT_EQ(text.text(), "XML at line 2 " + expected + "\n");

    const qmhost::CallResult file = Call("QM_XMLParse", {Text(folder / "bad.xml")});
    EXPECT_EQ(file.text(), folder / "bad.xml" + " at line 2 " + expected + "\n");
}

TEST(XMLParse, AMessageLibxmlCutsKeepsWholeCharacters) {
    std::string name = "a";
    for (int i = 0; i < 40000; ++i) name += "\xC3\xA9";
    const qmhost::CallResult r = Call("QM_XMLParse", {Text("<" + name + "></b>")});
    EXPECT_EQ(r.rc, 0);
    const std::string head = "XML at line 1 Opening and ending tag mismatch: a\xC3\xA9";
    EXPECT_EQ(r.text().substr(0, head.size()), head);
    EXPECT_LT(r.text().size(), name.size());
}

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

TEST(XMLValidate, InvalidDocumentsGiveXmllintsMessages) {
    TempFolder folder;
    WriteBytes(folder / "schema.xsd", kSchema);
    for (const std::string& document : {std::string("<a d=\"x\"><c/></a>"), std::string("<a d=\"x\"><b>z</b></a>"),
                                        std::string("<a><b>1</b></a>")}) {
        WriteBytes(folder / "doc.xml", document);
        const XmllintRun lint =
            Xmllint("--noout --schema " + qmtest::ShellQuote(folder / "schema.xsd") + " " + qmtest::ShellQuote(folder / "doc.xml"), true);
        ASSERT_NE(lint.status, 0) << document;
        const qmhost::CallResult r = Call("QM_XMLValidate", {Text(document), Text(kSchema)});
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
    EXPECT_TRUE(r.text() == head + value.substr(0, (10239 - head.size()) / 2 * 2)) << r.text().substr(0, 40);
}

TEST(XMLValidate, ASchemaThatDoesNotParseIsReportedWhateverTheThreadDidBefore) {
    const std::string brokenSchema = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
    std::string fresh;
    OnFreshThread([&] { fresh = Call("QM_XMLValidate", {Text("<a/>"), Text(brokenSchema)}).text(); });
    EXPECT_NE(fresh.find("parser error"), std::string::npos) << fresh;
    // An earlier validation on this thread changes nothing.
    Call("QM_XMLValidate", {Text("<a d=\"x\"><c/></a>"), Text(kSchema)});
    EXPECT_EQ(Call("QM_XMLValidate", {Text("<a/>"), Text(brokenSchema)}).text(), fresh);
}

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
    auto including = [](const std::string& location) {
        return "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:include schemaLocation=\"" + location +
               "\"/></xs:schema>";
    };
    EXPECT_EQ(Call("QM_XMLValidate", {Text("<p>1</p>"), Text(including(folder / "part.xsd"))}).text(), "");
    EXPECT_NE(Call("QM_XMLValidate", {Text("<p>x</p>"), Text(including(folder / "part.xsd"))}).text(), "");
    // A schema given as text has no folder; nor has the host's working folder any say.
    const WorkingFolder inFolder(folder.path());
    ASSERT_TRUE(inFolder.Moved());
    const std::string relative = Call("QM_XMLValidate", {Text("<p>1</p>"), Text(including("part.xsd"))}).text();
    EXPECT_NE(relative.find("failed to load external entity \"part.xsd\": relative URI refused, it has no base"),
              std::string::npos)
        << relative;
}

// ------------------------------------------------------------ QM_XMLCanonical

TEST(XMLCanonical, EqualsXmllintC14n11) {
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
    const qmhost::CallResult r =
        Call("QM_XMLCanonical", {Text("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xC3\xA9</a>")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "<a>caf\xC3\xA9</a>");
}

TEST(XMLCanonical, TextThatDoesNotParseGivesNothingWithoutAnError) {
    const qmhost::CallResult r = Call("QM_XMLCanonical", {Text("<a><b></a>")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "");
}

// ----------------------------------------------------------------- QM_XMLTidy

TEST(XMLTidy, OneElementALineIndentedByTabsEndedByCR) {
    const qmhost::CallResult r = Call("QM_XMLTidy", {Text("<?xml version=\"1.0\"?><a x=\"1\" y=\"2\"><b>t</b><c/></a>")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "<a\r\tx=\"1\"\r\ty=\"2\">\r\t<b>t</b>\r\t<c></c>\r</a>\r");
}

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
    WriteBytes(folder / "tidy.xml", Call("QM_XMLTidy", {Text("<a>x&#13;y</a>")}).text());
    EXPECT_EQ(Xmllint("--c14n " + qmtest::ShellQuote(folder / "tidy.xml")).output, "<a>x&#xD;y</a>");
}

TEST(XMLTidy, DocumentsWithThousandsOfNamesAreTidied) {
    std::string document = "<r>";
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

}  // namespace
