// The XML text reader, its file-node tests and the prolog scan that decides
// whether a document may keep libxml2's "huge" mode.
#include "QMFileTextReader.h"
#include "QMFileTestSupport.h"
#include "QMXMLLibraries.h"
#include "QMXMLSafety.h"
#include "QMXMLTextReader.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <functional>

#include <string>
#include <vector>

using namespace qmtest;

namespace {

// The libraries are started once for the whole suite, before the first reader exists; tests built
// on this fixture can therefore create readers directly.
class XMLTextReaderTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() { StartXMLLibraries(); }
};

// Runs the work and answers the code of the reader exception it throws, or 0 when it returns
// normally. A non-zero expectation thus also proves that something was thrown. An exception of
// another type is not caught here and fails the test.
int CodeOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const QMXMLReaderInterface_Exception& e) {
        return e.Code();
    }
    return 0;
}

TEST_F(XMLTextReaderTest, WalksEveryKindOfNodeWithItsNameAndDepth) {
    QMXMLTextReader reader(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<r a=\"1\"><!-- c --><?pi d?><e>t<![CDATA[c]]></e>\n <x:n "
        "xmlns:x=\"urn:x\"/></r>");
    struct Node {
        int type;
        std::string name;
        int depth;
    };
    // The types are libxml2's reader node numbers: 1 element, 3 text, 4 CDATA, 7 processing
    // instruction, 8 comment, 10 document type, 14 whitespace, 15 end of element. The XML
    // declaration gives no node. An end node has the depth of its start, and the empty x:n has no
    // end node at all, so r's end follows it directly.
    const std::vector<Node> expected = {
        {10, "r", 0},         {1, "r", 0},      {8, "#comment", 1}, {7, "pi", 1}, {1, "e", 1},  {3, "#text", 2},
        {4, "#cdata-section", 2}, {15, "e", 1}, {14, "#text", 1},   {1, "x:n", 1}, {15, "r", 0},
    };
    std::vector<Node> walked;
    // A new reader stands before the first node, so one Read comes before the first test of AtEnd.
    // The Read that passes the last node sets AtEnd, and nothing is recorded for it.
    for (reader.Read(); !reader.AtEnd(); reader.Read()) {
        walked.push_back({reader.NodeType(), reader.Name(), reader.Depth()});
    }
    // Stops the test on a length mismatch, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(walked.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(walked[i].type, expected[i].type) << i;
        EXPECT_EQ(walked[i].name, expected[i].name) << i;
        EXPECT_EQ(walked[i].depth, expected[i].depth) << i;
    }
}

TEST_F(XMLTextReaderTest, AttributesCountNamespaceDeclarations) {
    QMFileTextReader reader("<p:e xmlns:p=\"urn:p\" a=\"1 &amp; 2\" p:b=\"3\"/>");
    reader.Read();
    EXPECT_TRUE(reader.HasAttributes());
    EXPECT_TRUE(reader.IsEmptyElement());
    // Three, because the xmlns:p declaration counts beside a and p:b. Valid indexes are therefore
    // 0 to 2, and index 3 below gives -2.
    ASSERT_EQ(reader.AttributeCount(), 3);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        // While the reader stands on an attribute, Name and Value answer for that attribute, with
        // entities decoded: "1 &amp; 2" is read as "1 & 2".
        reader.MoveToAttribute(i);
        names.push_back(reader.Name() + "=" + reader.Value());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"xmlns:p=urn:p", "a=1 & 2", "p:b=3"}));
    EXPECT_EQ(CodeOf([&] { reader.MoveToAttribute(3); }), -2);
    // Goes back from the attribute to its element, so that the lookups by name and NodeName below
    // are made from p:e.
    reader.MoveToElement();
    EXPECT_EQ(reader.GetAttribute("p:b"), "3");
    EXPECT_EQ(reader.GetAttribute("xmlns:p"), "urn:p");
    EXPECT_EQ(CodeOf([&] { reader.GetAttribute("absent"); }), -2);
    // The two lookups differ on a missing name: GetAttribute throws -2, while AttributeValue
    // answers an empty string.
    EXPECT_EQ(reader.AttributeValue("absent"), "");
    EXPECT_EQ(reader.NodeName(), "p:e");
}

TEST_F(XMLTextReaderTest, ContentAndSerialisedSubtrees) {
    QMXMLTextReader reader("<r><e a=\"1\">x<i>y</i>&amp;</e></r>");
    reader.Read();
    reader.Read();
    // The two Reads put the reader on e. None of the calls from here on moves it, so each one
    // answers for the same element.
    EXPECT_EQ(reader.ReadInnerXml(), "x<i>y</i>&amp;");
    EXPECT_EQ(reader.ReadOuterXml(), "<e a=\"1\">x<i>y</i>&amp;</e>");
    // Text is gathered from all depths and decoded, x from e, y from i and then the ampersand,
    // whereas the inner markup above keeps the tags and the escape. Value is empty because an
    // element has no value of its own.
    EXPECT_EQ(reader.ReadString(), "xy&");
    EXPECT_EQ(reader.NodeContent(), "xy&");
    EXPECT_EQ(reader.Value(), "");
}

// What libxml2's own `read` answers on the first element named "e".
std::string LibxmlOnE(const std::string& document, xmlChar* (*read)(xmlTextReaderPtr)) {
    xmlTextReaderPtr raw = xmlReaderForMemory(document.data(), int(document.size()), "XML", "UTF-8", 0);
    // Differs from the empty string, so a document in which e is not reached cannot pass for one
    // with an empty e.
    std::string inner = "<not found>";
    // xmlTextReaderRead answers 1 on a node, 0 at the end and a negative number on an error, so
    // the loop ends in all three situations.
    while (xmlTextReaderRead(raw) == 1) {
        if (xmlStrEqual(xmlTextReaderConstName(raw), BAD_CAST "e")) {
            xmlChar* bytes = read(raw);
            // A null answer is turned into an empty string, since std::string cannot be built from
            // null. The bytes belong to the caller and are freed once they have been copied.
            inner = bytes ? reinterpret_cast<const char*>(bytes) : "";
            xmlFree(bytes);
            break;
        }
    }
    xmlFreeTextReader(raw);
    return inner;
}

TEST_F(XMLTextReaderTest, InnerMarkupAndTextAreLibxmlsWithAndWithoutNamespaces) {
    // The first documents cover escapes, character references, comments, CDATA, an empty element
    // and an internal entity. The last three cover a prefix declared outside e, a default
    // namespace declared outside e, and one declared on a child of e.
    const std::vector<std::string> documents = {
        "<r><e>t &amp; &lt; \xC3\xA9 &#x1F600;<i a='\"&apos;&#10;'/><!--c--><?p d?><![CDATA[<x>]]>\n <j>k</j></e></r>",
        "<r><e/></r>",
        "<r><e>only text</e></r>",
        "<!DOCTYPE r [<!ENTITY n 'ent'>]><r><e>&n;<i>&n;</i></e></r>",
        "<r xmlns:p='urn:p'><e><p:i p:a='1'><p:j/></p:i><k/></e></r>",
        "<r xmlns='urn:d'><e><i/>t</e></r>",
        "<r><e><i xmlns='urn:i'><j/></i><k xml:lang='de'/></e></r>",
    };
    for (const std::string& document : documents) {
        QMXMLTextReader reader(document);
        // Moves to the first e with an empty body; the AtEnd test keeps the loop finite if there
        // is none.
        for (reader.Read(); !reader.AtEnd() && reader.Name() != "e"; reader.Read()) {
        }
        EXPECT_EQ(reader.ReadInnerXml(), LibxmlOnE(document, xmlTextReaderReadInnerXml)) << document;
        EXPECT_EQ(reader.ReadString(), LibxmlOnE(document, xmlTextReaderReadString)) << document;
    }
}

// The text of an element is read to the element's end: a document malformed before it gives
// libxml2's code, never a text cut short.
TEST_F(XMLTextReaderTest, TextOfAnElementMalformedInsideThrowsLibxmlsCode) {
    // The 600 characters keep the wrong end tag well behind the start of e. The two Reads below
    // are outside CodeOf, so the error has to come up in ReadString and not before it.
    QMXMLTextReader reader("<r><e>" + std::string(600, 'x') + "<i></j></e></r>");
    reader.Read();
    reader.Read();
    // 76 is XML_ERR_TAG_NAME_MISMATCH: i is open when the end tag of j arrives.
    EXPECT_EQ(CodeOf([&] { reader.ReadString(); }), 76);
}

TEST_F(XMLTextReaderTest, SkipSubtreeStopsOnTheNodeAfterTheElement) {
    struct Case {
        const char* document;
        int reads;  // to reach the element to skip
        int type;   // what follows it
        const char* name;
    };
    // In turn, b is an empty tag, has children, is the last child so that the end of p comes next,
    // and has a separate end tag that must be passed too.
    const std::vector<Case> cases = {
        {"<r><b/><c/></r>", 2, 1, "c"},
        {"<r><b><i/>x</b>text</r>", 2, 3, "#text"},
        {"<r><p><b/></p></r>", 3, 15, "p"},
        {"<r><b></b><c/></r>", 2, 1, "c"},
    };
    for (const Case& c : cases) {
        QMXMLTextReader reader(c.document);
        for (int i = 0; i < c.reads; ++i) reader.Read();
        // Confirms that the read count of the case really leads to b, since the skip starts from
        // the current node.
        ASSERT_EQ(reader.Name(), "b") << c.document;
        reader.SkipSubtree();
        EXPECT_EQ(reader.NodeType(), c.type) << c.document;
        EXPECT_EQ(reader.Name(), c.name) << c.document;
    }
    // Here the skipped element is the root, so no node follows and the reader is at its end.
    QMXMLTextReader last("<b><i/></b>");
    last.Read();
    last.SkipSubtree();
    EXPECT_TRUE(last.AtEnd());
}

TEST_F(XMLTextReaderTest, InputKindAndMissingFiles) {
    TempFolder folder;
    WriteBytes(folder / "f.xml", "<f/>");
    // Input whose first character after whitespace is "<" is taken as a document and its source is
    // named "XML"; other input is a path and is its own source name.
    EXPECT_EQ(QMXMLTextReader(" \t\r\n<a/>").Source(), "XML");
    EXPECT_EQ(QMXMLTextReader(folder / "f.xml").Source(), folder / "f.xml");
    // None of these starts with "<" after whitespace, so each is treated as a file name. "a<b/>"
    // shows that a later "<" does not make it a document.
    for (const std::string& path : {std::string(""), std::string("   "), std::string("a<b/>"), folder / "none"}) {
        EXPECT_EQ(CodeOf([&] { QMXMLTextReader reader(path); }), 2) << path;
    }
}

TEST_F(XMLTextReaderTest, MalformedDocumentsThrowLibxmlsCodeOrGiveMessages) {
    QMXMLTextReader reader("<a><b></c></a>");
    EXPECT_EQ(CodeOf([&] {
                  while (!reader.AtEnd()) reader.Read();
              }),
              XML_ERR_TAG_NAME_MISMATCH);

    EXPECT_EQ(QMXMLTextReader("<a>\r\r<b></c>").CollectParseErrors(),
              "XML at line 3 Opening and ending tag mismatch: b line 3 and c\n\n");
    // CR LF is one line end, as the parser reads it.
    EXPECT_EQ(QMXMLTextReader("<a>\r\n\r\n<b></c>").CollectParseErrors(),
              "XML at line 3 Opening and ending tag mismatch: b line 3 and c\n\n");
    EXPECT_EQ(QMXMLTextReader("<a><b/></a>").CollectParseErrors(), "");
}

TEST_F(XMLTextReaderTest, AnErrorLeftOnTheThreadFailsNoLaterReader) {
    // Leaves libxml2's last error set on this thread.
    xmlFreeDoc(xmlReadMemory("<a>", 3, nullptr, nullptr, XML_PARSE_NOERROR));
    // Checks the starting condition: without an error left on the thread, the reads below would
    // prove nothing.
    ASSERT_NE(xmlGetLastError(), nullptr);
    QMXMLTextReader reader("<a><b/></a>");
    reader.Read();
    EXPECT_EQ(reader.ReadInnerXml(), "<b/>");
}

TEST_F(XMLTextReaderTest, FileNodeNamesAndAttributesIgnoreCase) {
    struct Case {
        const char* element;
        bool file, xml, overwrite;
    };
    // Besides changes of case, the near misses "files", "fil" and "xmls" show that whole values
    // are compared. The prefix is bound to no namespace here, so the name is matched as written,
    // and a plain "file" does not match.
    const std::vector<Case> cases = {
        {"<quillmate:file type=\"xml\" overwrite=\"true\"/>", true, true, true},
        {"<QuillMate:FILE type=\"XmL\" overwrite=\"TRUE\"/>", true, true, true},
        {"<quillmate:files type=\"xmls\" overwrite=\"yes\"/>", false, false, false},
        {"<quillmate:fil/>", false, false, false},
        {"<file type=\"txt\"/>", false, false, false},
    };
    for (const Case& c : cases) {
        QMFileTextReader reader(c.element);
        reader.Read();
        EXPECT_EQ(reader.IsFileNode(), c.file) << c.element;
        EXPECT_EQ(reader.IsXMLType(), c.xml) << c.element;
        EXPECT_EQ(reader.IsOverwrite(), c.overwrite) << c.element;
    }
}

TEST(XMLSafetyScan, EntityDeclarationsAreFoundInThePrologOnly) {
    struct Case {
        std::string start;
        int options;
        bool declares;
    };
    const int load = XML_PARSE_DTDLOAD;
    // The prolog ends at the first element, so an ENTITY after it does not count, nor does one
    // inside a comment. A "]>" within quotes, a comment or a processing instruction does not close
    // the internal subset. An external DTD counts only when the options load it. A start that is
    // cut off, empty or in UTF-16 counts as declaring, since no first element can be found in it.
    const std::vector<Case> cases = {
        {"<a>&lt;<!ENTITY x 'y'></a>", 0, false},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- <!ENTITY -->\n<a/>", 0, false},
        {"<!DOCTYPE a [<!ELEMENT a ANY><!ATTLIST a b CDATA \"]>\">]><a/>", 0, false},
        {"<!DOCTYPE a [<!-- ]> --><!ENTITY e 'x'>]><a/>", 0, true},
        {"<!DOCTYPE a [<?pi ]>?><!ENTITY e 'x'>]><a/>", 0, true},
        {"<!DOCTYPE a [<!ENTITY % p SYSTEM 'p.ent'>%p;]><a/>", 0, true},
        {"<!DOCTYPE a SYSTEM 'a.dtd'><a/>", 0, false},
        {"<!DOCTYPE a SYSTEM 'a.dtd'><a/>", load, true},
        {"<!DOCTYPE a [<!ELEMENT a ANY>", 0, true},
        {"<?xml version=\"1.0\"", 0, true},
        {"", 0, true},
        {std::string("<\0a\0/\0>\0", 8), 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MayDeclareEntities(c.start.data(), c.start.size(), c.options), c.declares) << c.start;
        const int options = SafeParseOptionsFor(XML_PARSE_HUGE | c.options, c.start.data(), c.start.size());
        EXPECT_TRUE(options & XML_PARSE_NONET);
        // The huge option survives exactly when no entity may be declared, while the ban on
        // network access is set in both outcomes.
        EXPECT_EQ((options & XML_PARSE_HUGE) != 0, !c.declares) << c.start;
    }
    // The option is only kept, not added: a caller who did not ask for it does not get it.
    EXPECT_EQ(SafeParseOptionsFor(0, "<a/>", 4) & XML_PARSE_HUGE, 0);
}

}  // namespace
