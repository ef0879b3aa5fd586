// The XML text writer.
#include "QMFileTestSupport.h"
#include "QMXMLTextWriter.h"

#include <gtest/gtest.h>

#include <string>

using namespace qmtest;

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Elements a and open are still unclosed when Save is called, and Save closes them, which is why
// the result ends in <open/></a>. WriteRaw passes its markup through unescaped, unlike WriteString
// and WriteAttribute.
TEST(XMLTextWriter, WritesNothingBeforeSaveAndReplacesTheWholeFile) {
    TempFolder folder;
    const std::string path = folder / "out.xml";
    WriteBytes(path, "an old content that is longer than the new one");
    {
        QMXMLTextWriter writer(path);
        writer.StartElement("a");
        writer.WriteAttribute("q", "\"<&>");
        writer.WriteString("x < y & z");
        writer.StartElement("b");
        writer.EndElement();
        writer.WriteRaw("<![CDATA[raw]]>");
        EXPECT_GE(writer.WriteCDATA("c"), 0);
        writer.StartElement("open");
        // Until Save, the target keeps its old bytes, even with elements already written.
        EXPECT_EQ(ReadBytes(path), "an old content that is longer than the new one");
        writer.Save();
    }
    EXPECT_EQ(ReadBytes(path), kDeclaration + "<a q=\"&quot;&lt;&amp;&gt;\">x &lt; y &amp; z<b/><![CDATA[raw]]>"
                                              "<![CDATA[c]]><open/></a>\n");
    // Only the target remains in the folder, so no temporary file is left beside it.
    EXPECT_EQ(Listing(folder.path()), "out.xml\n");
}

TEST(XMLTextWriter, SavedAtOnceWritesTheDeclarationOnly) {
    TempFolder folder;
    QMXMLTextWriter(folder / "out.xml").Save();
    // The declaration has its own line end, and ending the document adds a second one.
    EXPECT_EQ(ReadBytes(folder / "out.xml"), kDeclaration + "\n");
}

TEST(XMLTextWriter, ADocumentLargerThanItsBufferIsWrittenWhole) {
    TempFolder folder;
    // 3 << 20 is 3,145,728 characters, so output has to leave the buffer before Save.
    const std::string text(3 << 20, 'x');
    WriteBytes(folder / "out.xml", "old");
    {
        QMXMLTextWriter writer(folder / "out.xml");
        writer.StartElement("a");
        writer.WriteString(text);
        // Unsaved: the new file beside the target is removed and the target stays.
    }
    EXPECT_EQ(ReadBytes(folder / "out.xml"), "old");
    EXPECT_EQ(Listing(folder.path()), "out.xml\n");
    QMXMLTextWriter writer(folder / "out.xml");
    writer.StartElement("a");
    writer.WriteString(text);
    writer.Save();
    EXPECT_EQ(ReadBytes(folder / "out.xml"), kDeclaration + "<a>" + text + "</a>\n");
}

TEST(XMLTextWriter, FailuresCarryTheirCode) {
    TempFolder folder;
    int code = 0;
    try {
        // The folder "missing" does not exist. The try block covers construction as well as Save,
        // so either may report code 2.
        QMXMLTextWriter writer(folder / "missing/out.xml");
        writer.StartElement("a");
        writer.Save();
    } catch (const QMXMLWriter_Exception& e) {
        code = e.Code();
    }
    EXPECT_EQ(code, 2);
    code = 0;
    try {
        QMXMLTextWriter writer(folder / "out.xml");
        // Nothing has been opened, so there is no element to end and the code is -1.
        writer.EndElement();
    } catch (const QMXMLWriter_Exception& e) {
        code = e.Code();
    }
    EXPECT_EQ(code, -1);
    // Neither failed writer leaves a file, since both are destroyed before their handlers run.
    EXPECT_EQ(Listing(folder.path()), "");
}

}  // namespace
