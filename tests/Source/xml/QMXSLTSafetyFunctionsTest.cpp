// XSLT stays safe: deep input on small host stacks, entities as xsltproc substitutes them, nothing
// fetched from the network, relative URIs resolved only where they have a base.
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

// A recursive named template wraps `wrapped` elements a level, `calls` times, into a variable of
// which `use` makes something: with 100 and 1,000, a result tree fragment 100,000 levels deep.
std::string DeepFragmentStylesheet(int wrapped, int calls, const std::string& use) {
    // Each level of the recursion writes `wrapped` opening tags, calls itself with n - 1 and then
    // writes as many closing tags, so the depth of the fragment is wrapped * calls: 10 and 10 give
    // 100 levels, 1,000 and 1,000 a million. At n = 0 the xsl:if yields nothing and the recursion
    // ends.
    std::string open, close;
    for (int i = 0; i < wrapped; ++i) {
        open += "<a>";
        close += "</a>";
    }
    // The exsl prefix is declared on the root because `use` may call exsl:node-set. The literal
    // <r> inherits the declaration and carries it into the output, which the expected text for the
    // shallow fragment has to allow for.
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
    // doc.xml is the only file in the folder, so the listing checked at the end shows whether the
    // refused QM_XSLT_Apply left an output file behind.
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
    // The identity copy has to return this text unchanged between an XML declaration and a final
    // newline, so it serves as both input and expected output.
    const std::string deepest = qmtest::Nested(2048, "a", "x");
    const std::string copied = DeepFragmentStylesheet(100, 1000, "<xsl:copy-of select='$v'/>");
    // libxslt's built-in rules walk a fragment one frame a level; a million levels outgrow any stack.
    const std::string applied =
        DeepFragmentStylesheet(1000, 1000, "<xsl:apply-templates select='exsl:node-set($v)/*'/>");
    // The same instruction as in `applied`, over 10 * 10 = 100 levels. It shows that the refusal
    // depends on the depth and not on applying templates to a node-set.
    const std::string shallow = DeepFragmentStylesheet(10, 10, "<xsl:apply-templates select='exsl:node-set($v)/*'/>");
    // The order of the calls is what the checks below index by: 0 and 1 copy the deep fragment in
    // memory and to a file, 2 counts, 3 copies the deep document, 4 and 5 apply templates to the
    // deep and the shallow fragment.
    std::vector<qmhost::CallResult> results;
    qmtest::OnSmallStack(qmtest::kHostThreadStack, [&] {
        results.push_back(Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(copied)}));
        results.push_back(Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(copied), Text(temp / "out.xml")}));
        results.push_back(Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(counting)}));
        results.push_back(Call("QM_XSLT_ApplyInMemory", {Text(deepest), Text(copy)}));
        results.push_back(Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(applied)}));
        results.push_back(Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(shallow)}));
    });
    // Fatal, because the checks below index up to 5 and would read past the end of a shorter
    // vector.
    ASSERT_EQ(results.size(), 6u);
    // A refusal is still answered with rc 0: the reason is in the result text, after the name of
    // the instruction that went too deep. That is apply-templates for call 4 and copy-of for the
    // two others.
    for (int i : {0, 1, 4}) {
        EXPECT_EQ(results[i].rc, 0) << i;
        EXPECT_NE(results[i].text().find(i == 4 ? "element apply-templates\nelements nested too deeply\n"
                                                : "element copy-of\nelements nested too deeply\n"),
                  std::string::npos)
            << results[i].text().substr(0, 300);
    }
    // The built-in rules output only text nodes and the fragment has none, so <r> stays empty.
    EXPECT_EQ(results[5].text(), "<?xml version=\"1.0\"?>\n<r xmlns:exsl=\"http://exslt.org/common\"/>\n");
    // For the file form the messages end with a line naming the input. The / of the folder binds
    // tighter than +, so the path is built before the text around it is joined.
    EXPECT_TRUE(EndsWith(results[1].text(), "no result for " + temp / "doc.xml" + "\n"));
    EXPECT_EQ(qmtest::Listing(temp.path()), "doc.xml\n");
    EXPECT_EQ(results[2].text(), "counted");
    // Compared inside EXPECT_TRUE, so a failure does not print two texts of 2,048 levels.
    EXPECT_TRUE(results[3].text() == "<?xml version=\"1.0\"?>\n" + deepest + "\n");
}

// As xsltproc reads them: entities of stylesheets and documents substituted.
TEST(XSLTEntities, AreSubstitutedAsXsltprocDoes) {
    TempFolder temp;
    // `what` is only the trace label. The expected output is not part of a case, since xsltproc
    // supplies it when the test runs.
    struct Case {
        const char* what;
        std::string xml;
        std::string stylesheet;
    };
    // The last case has to stay last: the check after the loop reads the out.xml that it leaves
    // behind.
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
    // Each round overwrites doc.xml, style.xsl and out.xml. The two input files exist for xsltproc
    // and for the document path of QM_XSLT_Apply; the stylesheet itself is passed as text in both
    // calls.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(temp / "doc.xml", c.xml);
        WriteBytes(temp / "style.xsl", c.stylesheet);
        // xsltproc reads the very bytes that the plug-in is given, so both results are compared
        // byte for byte, with the declaration and the final newline.
        const std::string expected = Xsltproc(temp / "style.xsl", temp / "doc.xml");
        const auto inMemory = Call("QM_XSLT_ApplyInMemory", {Text(c.xml), Text(c.stylesheet)});
        EXPECT_EQ(inMemory.rc, 0);
        EXPECT_EQ(inMemory.text(), expected);
        const auto applied = Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(c.stylesheet), Text(temp / "out.xml")});
        EXPECT_EQ(applied.rc, 0);
        EXPECT_EQ(ReadBytes(temp / "out.xml"), expected);
        // Agreement with xsltproc is not enough: the file must also parse by itself, without the
        // stylesheet or the source document beside it.
        EXPECT_EQ(qmtest::Xmllint("--noout " + qmtest::ShellQuote(temp / "out.xml")).status, 0);
    }
    // out.xml still holds the output of the default attribute case. Finding the value there rules
    // out that both sides agreed on an empty <r>.
    EXPECT_NE(ReadBytes(temp / "out.xml").find("dflt"), std::string::npos);
}

// No document, stylesheet, import, entity or output reaches the network.
TEST(XSLTNetwork, NothingIsFetchedOrSent) {
    // The peer stands in for the network. Each remote reference below points to it, so a request
    // that gets out shows up in its log.
    qmtest::HttpPeer peer;
    TempFolder temp;
    const std::string url = peer.Url("/echo");
    const std::string entityDoc = "<!DOCTYPE doc [<!ENTITY e SYSTEM '" + url + "'>]><doc>&e;</doc>";
    const std::string dtdDoc = "<!DOCTYPE doc SYSTEM '" + url + "'><doc/>";
    const std::string exsl = "xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'";
    // The first four name the URL themselves: through document(), import, include and as an
    // output. The fifth names nothing, so only the source document can cause a request. The last
    // reads a local file whose entity points to the URL, which tests documents loaded during the
    // transformation.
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
    // Has to exist before the loop. Without it the last stylesheet would fail on a missing file,
    // and its entity would never be tried.
    WriteBytes(temp / "entity.xml", entityDoc);
    // Three documents, six stylesheets and two functions make 36 calls. The second document has an
    // external entity and the third an external DTD.
    for (const std::string& xml : {std::string("<doc/>"), entityDoc, dtdDoc}) {
        WriteBytes(temp / "doc.xml", xml);
        for (const std::string& stylesheet : stylesheets) {
            // The results are ignored on purpose: a call may fail or give partial output, as long
            // as nothing reaches the peer.
            Call("QM_XSLT_ApplyInMemory", {Text(xml), Text(stylesheet)});
            Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(stylesheet), Text(temp / "out.xml")});
        }
    }
    // Checked once after all the calls, so a failure shows the requests but not directly which
    // combination made them.
    EXPECT_EQ(peer.Log(), "");
}

// Stylesheets given as text have no location: for QM_XSLT_Apply relative URIs read from resolve
// against the document's folder and output hrefs against the output file; in memory they are
// refused, never resolved against the working directory.
TEST(XSLTRelativeURIs, ResolveAgainstTheDocumentsFolderOrAreRefused) {
    TempFolder temp;
    TempFolder workingDirectory;
    // Both folders get files of the same names, but each data.xml contains the path of its own
    // folder. The output therefore tells which folder a relative URI was resolved against.
    for (const std::string& folder : {temp.path(), workingDirectory.path()}) {
        WriteBytes(folder + "/data.xml", "<data>read from " + folder + "</data>");
        WriteBytes(folder + "/inc.xsl",
                   "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                   "<xsl:template name='included'>included</xsl:template></xsl:stylesheet>");
    }
    WriteBytes(temp / "doc.xml", "<doc/>");
    const std::string exsl = "xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'";
    // Three relative references in one stylesheet: inc.xsl is needed to compile it, data.xml is
    // read while it runs, and part.txt is written as a second output.
    const std::string stylesheet =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' " + exsl +
        "><xsl:include href='inc.xsl'/><xsl:output method='text'/><xsl:template match='/'>"
        "<xsl:call-template name='included'/>,<xsl:value-of select=\"document('data.xml')\"/>"
        "<exsl:document href='part.txt' method='text'>part</exsl:document></xsl:template></xsl:stylesheet>";
    // The same without the include. An include is resolved when the stylesheet is compiled, so its
    // refusal would keep the in-memory call from ever reaching document() and exsl:document.
    const std::string noInclude =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' " + exsl +
        "><xsl:output method='text'/><xsl:template match='/'>"
        "<xsl:value-of select=\"document('data.xml')\"/>"
        "<exsl:document href='part.txt' method='text'>part</exsl:document></xsl:template></xsl:stylesheet>";
    // From here on a URI resolved against the working directory would find a matching file. Had
    // the move failed, the checks on that folder would prove nothing, hence the fatal assertion.
    const WorkingFolder inWorkingDirectory(workingDirectory.path());
    ASSERT_TRUE(inWorkingDirectory.Moved());

    const auto applied = Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(stylesheet), Text(temp / "out.txt")});
    EXPECT_EQ(applied.rc, 0);
    // The text before the comma comes from the included template, the text after it from data.xml
    // in the document's folder.
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "included,read from " + temp.path());
    EXPECT_EQ(ReadBytes(temp / "part.txt"), "part");
    // A relative output path is the caller's own choice; only what the stylesheet names is refused.
    Call("QM_XSLT_Apply", {Text(temp / "doc.xml"), Text(Stylesheet("<xsl:value-of select=\"document('data.xml')\"/>")),
                           Text("out.txt")});
    // Two bases in one call: the relative output path lands in the working directory, while
    // data.xml is still read from the document's folder.
    EXPECT_EQ(ReadBytes(workingDirectory / "out.txt"), "read from " + temp.path());

    const auto included = Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(stylesheet)});
    EXPECT_NE(included.text().find("relative URI refused"), std::string::npos) << included.text();
    const auto inMemory = Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(noInclude)});
    // Only the absence of the data is required here, whichever of the two files it might have come
    // from. The wording of the refusal is checked for the include alone.
    EXPECT_EQ(inMemory.text().find("read from"), std::string::npos) << inMemory.text();
    EXPECT_FALSE(qmtest::Exists(workingDirectory / "part.txt"));
    // out.txt comes from the call with the relative output path above. Nothing else may have been
    // added, part.txt in particular.
    EXPECT_EQ(qmtest::Listing(workingDirectory.path()), "data.xml\ninc.xsl\nout.txt\n");
    // Absolute ones need no base.
    const std::string absolute =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:include href='" +
        temp / "inc.xsl" + "'/><xsl:output method='text'/><xsl:template match='/'><xsl:call-template name='included'/>,"
        "<xsl:value-of select=\"document('" + temp / "data.xml" + "')\"/></xsl:template></xsl:stylesheet>";
    // The same include and document() that were refused in memory succeed once their paths are
    // absolute, so it is the missing base that counts and not the file access.
    EXPECT_EQ(Call("QM_XSLT_ApplyInMemory", {Text("<doc/>"), Text(absolute)}).text(),
              "included,read from " + temp.path());
}

}  // namespace
