// XSLT transformations in memory through the loaded plug-in, compared with xsltproc on the same
// files.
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

TEST(XSLTApplyInMemory, ResultsAreThoseOfXsltproc) {
    const std::string xml = ReadBytes(Fixture("books.xml"));
    for (const char* name : {"sorted-xml.xsl", "exslt-text.xsl", "html.xsl"}) {
        SCOPED_TRACE(name);
        const auto r = Call("QM_XSLT_ApplyInMemory", {Text(xml), Text(ReadBytes(Fixture(name)))});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text(), Xsltproc(Fixture(name), Fixture("books.xml")));
    }
}

// The text is named in reports only: handed to libxml2 as a URI it failed beyond 1 MB.
TEST(XSLTApplyInMemory, DocumentsLargerThanAURIAreTransformed) {
    TempFolder temp;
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
    std::string xml;
    for (int i = 0; i < 200000; ++i) xml += "<a>";
    for (int i = 0; i < 200000; ++i) xml += "</a>";
    const std::string copy = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                             "<xsl:template match='/'><xsl:copy-of select='.'/></xsl:template></xsl:stylesheet>";
    const auto r = Call("QM_XSLT_ApplyInMemory", {Text(xml), Text(copy)});
    EXPECT_NE(r.text().find("elements nested too deeply"), std::string::npos) << r.text().substr(0, 200);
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
    EXPECT_EQ(r.text().rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", 0), 0u) << r.text();
    EXPECT_NE(r.text().find("<title>Zürich nights</title>"), std::string::npos) << r.text();
    EXPECT_NE(r.text().find("<euro>€</euro>"), std::string::npos) << r.text();
}

// Host text is UTF-8 whatever encoding its declaration names, the document's as the stylesheet's.
TEST(XSLTApplyInMemory, TextIsReadAsUTF8WhateverItDeclares) {
    const std::string declaration = "<?xml version='1.0' encoding='ISO-8859-1'?>";
    const auto r = Call("QM_XSLT_ApplyInMemory", {Text(declaration + "<doc>Grüße</doc>"),
                                                  Text(declaration + Stylesheet("é <xsl:value-of select='doc'/>"))});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "é Grüße");
}

TEST(XSLTApplyInMemory, StylesheetWithCarriageReturnsCompilesAsWithLineFeeds) {
    std::string stylesheet = ReadBytes(Fixture("exslt-text.xsl"));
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
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(LastError(), 0);
        EXPECT_NE(r.text().find(c.message), std::string::npos) << r.text();
        EXPECT_TRUE(EndsWith(r.text(), "no result for " + c.xml + "\n")) << r.text();
    }
}

// Namespace nodes selected for a copy or for templates are checked as what they are.
TEST(XSLTApplyInMemory, NamespaceNodesAreCopiedAsXsltprocCopiesThem) {
    TempFolder temp;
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

TEST(XSLTApplyInMemory, StylesheetWithCRLFLineEndsKeepsOneLineBreakEach) {
    const std::string stylesheet = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>\r\n"
                                   "<xsl:output method='text'/>\r\n<xsl:template match='/'>one\r\ntwo\rthree\n"
                                   "</xsl:template>\r\n</xsl:stylesheet>\r\n";
    TempFolder temp;
    WriteBytes(temp / "style.xsl", stylesheet);
    WriteBytes(temp / "doc.xml", "<doc/>");
    const auto r = Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(stylesheet)});
    EXPECT_EQ(r.text(), "one\ntwo\nthree\n");
    EXPECT_EQ(r.text(), Xsltproc(temp / "style.xsl", temp / "doc.xml"));
}

// A message libxml2 shows with 80 bytes of the line around the error, begun inside a character.
TEST(XSLTApplyInMemory, AContextLineThatBeginsInsideACharacterKeepsTheReport) {
    std::string letters;
    for (int i = 0; i < 70; ++i) letters += "\xC3\xA9";
    for (const char* lead : {"", "a"}) {
        const std::string xml = "<doc>" + letters + lead + "</b>";
        const auto r = Call("QM_XSLT_ApplyInMemory", {Text(xml), Text(Stylesheet("x"))});
        EXPECT_EQ(r.rc, 0) << lead;
        EXPECT_NE(r.text().find("Opening and ending tag mismatch"), std::string::npos) << r.text();
    }
}

}  // namespace
