// The page copy and the append on documents in memory: object numbers, references and the
// entries that point up the tree.
#include "QMPDFDocument.h"

#include "QMMediaTestSupport.h"

#include <gtest/gtest.h>
#include <podofo/podofo.h>

#include <map>
#include <string>

namespace {

using namespace PoDoFo;

void Load(PdfMemDocument& document, const std::string& bytes) {
    PdfError::EnableDebug(false);  // the library's own chatter
    PdfError::EnableLogging(false);
    document.LoadFromBuffer(bytes.data(), long(bytes.size()));
}

// How many object numbers occur more than once.
int DuplicateNumbers(PdfMemDocument& document) {
    std::map<pdf_objnum, int> seen;
    int duplicates = 0;
    for (const PdfObject* object : document.GetObjects())
        if (++seen[object->Reference().ObjectNumber()] == 2) ++duplicates;
    return duplicates;
}

std::string Written(PdfMemDocument& document) {
    PdfRefCountedBuffer buffer;
    PdfOutputDevice device(&buffer);
    document.Write(&device);
    return std::string(buffer.GetBuffer(), device.GetLength());
}

// A document whose numbers have a gap that is not recorded as free: an object made and taken
// out again without giving its number back.
void MakeGap(PdfMemDocument& document) {
    PdfObject* gap = document.GetObjects().CreateObject("Gap");
    document.GetObjects().CreateObject("Kept");
    delete document.GetObjects().RemoveObject(gap->Reference(), false);
}

// The combined document numbers its objects 1, 2, 3, ... whatever gaps the sources have: no
// number twice, none left free.
TEST(AppendDocumentTest, NumbersRunOnWithoutGapsOrDuplicates) {
    qmtest::PdfOptions a, b;
    a.label = "A", b.label = "B";
    a.step = 7;
    PdfMemDocument first, other;
    Load(first, qmtest::MakePdf(2, a));
    MakeGap(first);
    Load(other, qmtest::MakePdf(2, b));

    QMPDFDocument combined;
    combined.AppendDocument(first, true);
    combined.AppendDocument(other, false);
    EXPECT_EQ(DuplicateNumbers(combined), 0);
    EXPECT_EQ(combined.GetObjects().GetObjectCount(), combined.GetObjects().GetSize() + 1);
    qmtest::TempFolder dir;
    qmtest::WriteBytes(dir / "out.pdf", Written(combined));
    EXPECT_TRUE(qmtest::PdfChecksClean(dir / "out.pdf"));
    EXPECT_EQ(qmtest::PdfPageTexts(dir / "out.pdf"), (std::vector<std::string>{"A1", "A2", "B1", "B2"}));
}

// An annotation's "Parent" names another annotation that is copied too: it follows the copy.
// One naming an object that is not copied (a form field) is dropped rather than left pointing
// at whatever has that number in the new document.
TEST(CopyPagesTest, ParentEntriesOfCopiedObjectsPointAtCopiesOrGo) {
    qmtest::PdfBuilder pdf;
    pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>";
    pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Annots [5 0 R 6 0 R 7 0 R] /Extra 9 0 R >>";
    pdf.objects[4] = qmtest::PdfBuilder::Stream("");
    pdf.objects[5] = "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Popup 6 0 R >>";
    pdf.objects[6] = "<< /Type /Annot /Subtype /Popup /Rect [0 0 50 50] /Parent 5 0 R >>";
    pdf.objects[7] = "<< /Type /Annot /Subtype /Widget /Rect [0 0 20 20] /Parent 8 0 R >>";
    pdf.objects[8] = "<< /FT /Tx /T (name) /Kids [7 0 R] >>";
    pdf.objects[9] = "null";  // an object whose value is null is copied like any other
    pdf.root = 1;
    PdfMemDocument source;
    Load(source, pdf.Bytes());

    QMPDFDocument copy;
    copy.CopyPages(source, {0});
    ASSERT_EQ(copy.GetPageCount(), 1);
    PdfObject* page = copy.GetPage(0)->GetObject();
    const PdfArray& annotations = page->GetDictionary().GetKey("Annots")->GetArray();
    ASSERT_EQ(annotations.size(), 3u);
    PdfObject* text = copy.GetObjects().GetObject(annotations[0].GetReference());
    PdfObject* popup = copy.GetObjects().GetObject(annotations[1].GetReference());
    PdfObject* widget = copy.GetObjects().GetObject(annotations[2].GetReference());
    ASSERT_TRUE(text && popup && widget);
    EXPECT_EQ(popup->GetDictionary().GetKey("Parent")->GetReference(), text->Reference());
    EXPECT_EQ(text->GetDictionary().GetKey("Popup")->GetReference(), popup->Reference());
    EXPECT_FALSE(widget->GetDictionary().HasKey("Parent"));
    const PdfObject* extra = copy.GetObjects().GetObject(page->GetDictionary().GetKey("Extra")->GetReference());
    ASSERT_NE(extra, nullptr);
    EXPECT_TRUE(extra->IsNull());
    EXPECT_EQ(DuplicateNumbers(copy), 0);
}

}  // namespace
