/*
 * Checks that ParameterAsPDF loads the same one-page document, built in memory with PoDoFo, from
 * each kind of parameter, and that it throws when there is nothing usable to load.
 */
#include "QMPDFParameter.h"

#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "QMFrameTestSupport.h"
#include "QMGzip.h"

#include <gtest/gtest.h>
#include <podofo/podofo.h>

namespace {

using qmtest::Bytes;
using qmtest::Parameters;
using qmtest::String;

std::string Gzip(const std::string& bytes) { return String(GzipCompress(Bytes(bytes))); }

std::string OnePagePDF() {
    PoDoFo::PdfMemDocument document;
    document.CreatePage(PoDoFo::PdfPage::CreateStandardPageSize(PoDoFo::ePdfPageSize_A4));
    PoDoFo::PdfRefCountedBuffer buffer;
    PoDoFo::PdfOutputDevice device(&buffer);
    document.Write(&device);
    // The device's position after writing is the length of the PDF; passing it explicitly keeps
    // zero bytes inside the data.
    return std::string(buffer.GetBuffer(), device.Tell());
}

class PDFParameterTest : public qmtest::FrameFixture {};

TEST_F(PDFParameterTest, PDFsFromContainersAndFiles) {
    const std::string pdf = OnePagePDF();
    qmtest::TempFolder folder;
    qmtest::WriteBytes(folder / "one.pdf", pdf);
    Parameters p;
    p.Container({{"FNAM", "one.pdf"}, {"FILE", pdf}}).Text(folder / "one.pdf").Container({{"FNAM", "z.pdf"}, {"ZLIB", Gzip(pdf)}});
    // Position 0 is a plain FILE stream, 1 a path, 2 a gzip-compressed ZLIB stream.
    for (const fmx::uint32 position : {0u, 1u, 2u}) EXPECT_EQ(ParameterAsPDF(*p, position)->GetPageCount(), 1);
    Parameters none;
    EXPECT_ANY_THROW(ParameterAsPDF(*none, 0));
    Parameters damaged;
    damaged.Container({{"FILE", "%PDF-1.4 broken"}});
    EXPECT_ANY_THROW(ParameterAsPDF(*damaged, 0));
}

}  // namespace
