#include "QMPDFFunctions.h"

#include "QMAtomicWrite.h"
#include "QMPDFDocument.h"
#include "QMPDFParameter.h"
#include "QMPDFWork.h"
#include "QMParameters.h"
#include "QMResults.h"

#include <podofo/podofo.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using PoDoFo::PdfMemDocument;

namespace {

// The finished document: into the file at `destination`, replacing it only once it is
// complete, or, without a destination, back to the caller as a "PDF " container.
void DeliverPDF(PdfMemDocument& document, const std::string& destination, const std::string& fileName,
                fmx::Data& result) {
    PoDoFo::PdfRefCountedBuffer buffer;
    PoDoFo::PdfOutputDevice device(&buffer);
    document.Write(&device);
    const std::size_t length = device.GetLength();
    if (!destination.empty()) return WriteFileAtomically(destination, buffer.GetBuffer(), length);
    const char* bytes = buffer.GetBuffer();
    // Without a name the host would take the bytes for text.
    SetResultContainer(fileName.empty() ? "document.pdf" : fileName, std::vector<char>(bytes, bytes + length),
                       "PDF ", result);
}

}  // namespace

fmx::errcode QM_PDFAppend(short /*funcId*/, const fmx::ExprEnv& /*environment*/, const fmx::DataVect& parameters,
                          fmx::Data& result) {
    return RunPDFWork([&] {
        // A new document: its object numbers run on without gaps, however the sources number
        // theirs, and each source's pages join it in one step.
        QMPDFDocument combined;
        combined.AppendDocument(*ParameterAsPDF(parameters, 0), true);
        if (ParameterIsContainer(parameters, 1)) {
            combined.AppendDocument(*ParameterAsPDF(parameters, 1), false);
        } else {
            const auto paths = ParameterAsValueList(parameters, 1, true, false);
            for (const std::string& path : paths->values) {
                PdfMemDocument other;
                LoadPDFFile(other, path);
                combined.AppendDocument(other, false);
            }
        }
        DeliverPDF(combined, ParameterAsPath(parameters, 2), ParameterFileName(parameters, 0), result);
    });
}

fmx::errcode QM_PDFPageCount(short /*funcId*/, const fmx::ExprEnv& /*environment*/, const fmx::DataVect& parameters,
                             fmx::Data& result) {
    // The pages the page tree holds, not the count it claims.
    return RunPDFWork([&] { SetResultNumber(result, double(ListPages(*ParameterAsPDF(parameters, 0)).size())); });
}

fmx::errcode QM_PDFGetPages(short /*funcId*/, const fmx::ExprEnv& /*environment*/, const fmx::DataVect& parameters,
                            fmx::Data& result) {
    return RunPDFWork([&] {
        std::unique_ptr<PdfMemDocument> source = ParameterAsPDF(parameters, 0);
        const std::string destination = ParameterAsPath(parameters, 1);
        const int64_t from = ParameterAsLong(parameters, 2, 0), to = ParameterAsLong(parameters, 3, 0);

        const int64_t count = int64_t(ListPages(*source).size());
        const int64_t last = (to <= 0 || to > count) ? count : to;
        if (last < 1) return;
        const int64_t first = from < 1 ? 1 : from;
        std::vector<int64_t> pages;
        for (int64_t page = first; page <= last; ++page) pages.push_back(page - 1);

        QMPDFDocument copy;
        copy.CopyPages(*source, pages);
        source.reset();
        DeliverPDF(copy, destination, ParameterFileName(parameters, 0), result);
    });
}
