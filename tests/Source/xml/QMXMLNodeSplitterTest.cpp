// Split elements are written while they are read: the bytes must be those libxml2 gives for the
// element's inner markup (its copies of the children) and text, whatever the document holds.
#include "QMFileTestSupport.h"
#include "QMFileTextReader.h"
#include "QMXMLLibraries.h"
#include "QMXMLNodeSplitter.h"

#include "QMFrame.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

using namespace qmtest;

namespace {

// Checks what SplitQMFileNodes writes for split elements against what QMFileTextReader gives for
// the same element, and then how it copes with elements inside elements. Each Document is put
// together around one split element, split to a file, and read back through the reader for the
// expected bytes. The last test uses FileNode to nest elements under a lowered descriptor limit
// and past the depth that is accepted. The libraries are started once for the suite, before either
// test calls the splitter or the reader directly.
class XMLNodeSplitterTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() { StartXMLLibraries(); }
};

// What the reader, whose serialisation is libxml2's, gives for the first split element.
std::string ReadFirstFileNode(const std::string& path, bool xml) {
    QMFileTextReader reader(path);
    // Stops at the first element node (type 1) that is a split element. A document without one
    // gives the marker text below, which no case expects, so the comparison fails visibly.
    for (reader.Read(); !reader.AtEnd(); reader.Read()) {
        if (reader.NodeType() == 1 && reader.IsFileNode()) return xml ? reader.ReadInnerXml() : reader.ReadString();
    }
    return "<not found>";
}

// The pieces of one test document. The test puts the split element between root and its end tag,
// so content becomes exactly the inner markup under test.
struct Document {
    const char* what;
    std::string prolog;  // before the root
    // The name must be followed directly by a space or ">", because End cuts there: "<r
    // xmlns:p='urn:p'>" gives "</r>".
    std::string root;    // the root's start tag
    std::string content;
};

// The end tag of a root's start tag.
std::string End(const std::string& root) { return "</" + root.substr(1, root.find_first_of(" >") - 1) + ">"; }

std::vector<Document> Documents() {
    // 3 << 20 is 3,145,728 bytes, shared by the two cases with long content.
    const std::string big(3 << 20, 'y');
    return {
        {"escapes", "", "<r>",
         "t &amp; &lt; &gt; \"'\xC3\xA9 &#x1F600;&#13;<i a='\"&apos;&#10;&#9;&#13;&lt;&gt;&amp;\xC3\xA9'/>"
         "<!--c--><?p d?><?q?><![CDATA[<x>]]>\n <j>k</j><e></e><f/>"},
        {"a declared encoding keeps letters in attributes", "<?xml version='1.0' encoding='UTF-8'?>", "<r>",
         "<i a='\xC3\xA9'>\xC3\xA9</i>"},
        {"entities left as references", "<!DOCTYPE r [<!ENTITY n 'ent'>]>", "<r>", "&n;<i a='x&n;y'>&n;</i>&amp;"},
        {"namespaces from outside", "", "<r xmlns:p='urn:p' xmlns:q='urn:q' xmlns='urn:d' xmlns:u='urn:unused'>",
         "<p:i q:a='1'><p:j/><k/></p:i><k xml:lang='de'>t</k><p:m xmlns:p='urn:other'><p:n/></p:m>"
         "<z xmlns=''><p:o/></z>text<!--c--><s q:b='2'/>"},
        {"namespaces of the element and of its children", "", "<r xmlns:p='urn:p'>",
         "<c xmlns:c='urn:c' xmlns:p='urn:p2'><c:d p:x='1'/></c><p:e/>"},
        {"a namespace with quotes", "", "<r xmlns:p='urn:\"a\"' xmlns:s=\"urn:'b'\">", "<p:i/><s:j/>"},
        {"nested split elements", "", "<r xmlns:quillmate='urn:qm'>",
         "<o><quillmate:file name='inner' type='txt' overwrite='true'>in<b>n</b></quillmate:file></o>"},
        {"a long text", "", "<r>", "<big>" + big + "&amp;</big>"},
        {"a long child that declares what it uses", "", "<r xmlns:p='urn:p'>", "<c>" + big + "<p:i/></c>"},
        {"an XHTML document, which libxml2 writes by rules of its own",
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">",
         "<html xmlns='http://www.w3.org/1999/xhtml'>", "<p>a<br></br></p><p/>"},
        {"nothing", "", "<r>", ""},
    };
}

TEST_F(XMLNodeSplitterTest, InnerMarkupAndTextAreLibxmlsByteForByte) {
    TempFolder folder;
    for (const Document& d : Documents()) {
        // The type is also the extension of the file written, so each document yields part.xml
        // with markup and part.txt with text.
        for (const std::string type : {"xml", "txt"}) {
            SCOPED_TRACE(std::string(d.what) + " " + type);
            const std::string document = d.prolog + d.root + "<quillmate:file name='part' type='" + type +
                                         "' overwrite='true'>" + d.content + "</quillmate:file>" + End(d.root);
            WriteBytes(folder / "doc.xml", document);
            ::unlink((folder / ("part." + type)).c_str());
            // The old file was unlinked first, so bytes from an earlier document cannot pass for
            // this one's.
            ASSERT_EQ(SplitQMFileNodes(folder / "doc.xml"), 0);
            const std::string expected = ReadFirstFileNode(folder / "doc.xml", type == "xml");
            // Compared inside EXPECT_TRUE, so a mismatch prints 300 bytes of each side and not
            // megabytes.
            EXPECT_TRUE(ReadBytes(folder / ("part." + type)) == expected)
                << ReadBytes(folder / ("part." + type)).substr(0, 300) << "\n"
                << expected.substr(0, 300);
            // Appended, the same bytes follow what the file held.
            WriteBytes(folder / ("part." + type), "old");
            // Without the overwrite attribute the splitter appends. The content is unchanged, so
            // the expected bytes from the first run still hold.
            WriteBytes(folder / "doc.xml", d.prolog + d.root + "<quillmate:file name='part' type='" + type + "'>" +
                                               d.content + "</quillmate:file>" + End(d.root));
            ASSERT_EQ(SplitQMFileNodes(folder / "doc.xml"), 0);
            EXPECT_TRUE(ReadBytes(folder / ("part." + type)) == "old" + expected);
        }
    }
}

// Everything is inserted as it stands: the name may not hold a single quote, and content may be
// further elements, which is how the nested cases are built.
std::string FileNode(const std::string& name, const std::string& attributes, const std::string& content) {
    return "<quillmate:file name='" + name + "' " + attributes + ">" + content + "</quillmate:file>";
}

TEST_F(XMLNodeSplitterTest, ElementsInsideElementsAreWrittenAsIfTheOuterOneCameFirst) {
    TempFolder folder;
    ASSERT_EQ(::mkdir((folder / "p").c_str(), 0755), 0);
    // The same file: the outer element's text (the inner one's included), then the inner one's.
    const int inner = 300;
    std::string many;
    // 300 sibling elements, p/0 to p/299, each with a file of its own.
    for (int i = 0; i < inner; ++i) many += FileNode("p/" + std::to_string(i), "type='txt' overwrite='true'", "i");
    const std::string document =
        "<r>" + FileNode("same", "type='txt' overwrite='true'", "outer" + FileNode("same", "type='txt'", "inner")) +
        FileNode("all", "type='xml' overwrite='true'", many) + "</r>";
    WriteBytes(folder / "doc.xml", document);
    // More elements inside one than the process may hold files open.
    const long open =
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit limited = old;
    // Half as many further descriptors as there are inner elements: one held open for each of the
    // 300 would run out at about 150. Only the soft limit is lowered, so it can be raised again.
    limited.rlim_cur = rlim_t(open + inner / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
    g_last_error = 0;
    // The code is checked after the limit is restored, since a failing ASSERT leaves the test at
    // once and would keep the low limit for the rest of the process.
    const int code = SplitQMFileNodes(folder / "doc.xml");
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(g_last_error, 0);
    // The outer element overwrites with "outerinner", then the inner one appends "inner". In the
    // other order the overwrite would wipe out the inner element's text.
    EXPECT_EQ(ReadBytes(folder / "same.txt"), "outerinnerinner");
    // Only the size is compared: the attributes come back in double quotes where the source has
    // single ones, which keeps the length.
    EXPECT_EQ(ReadBytes(folder / "all.xml").size(), many.size());
    for (int i = 0; i < inner; i += 37) EXPECT_EQ(ReadBytes(folder / ("p/" + std::to_string(i) + ".txt")), "i") << i;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "p"), std::filesystem::directory_iterator()),
              inner);
    // Nested deeper than the elements that may be open at once: the deepest are refused.
    std::string deep = "x";
    // Built from the inside out: d0 is the innermost element and d69 the outermost, so d5 lies 65
    // deep.
    for (int i = 0; i < 70; ++i) deep = FileNode("d" + std::to_string(i), "type='txt' overwrite='true'", deep);
    WriteBytes(folder / "doc.xml", "<r>" + deep + "</r>");
    // A refused element does not change the returned code; it shows in g_last_error alone.
    ASSERT_EQ(SplitQMFileNodes(folder / "doc.xml"), 0);
    EXPECT_EQ(g_last_error, EMFILE);
    EXPECT_EQ(ReadBytes(folder / "d69.txt"), "x");
    EXPECT_FALSE(Exists(folder / "d5.txt"));
}

}  // namespace
