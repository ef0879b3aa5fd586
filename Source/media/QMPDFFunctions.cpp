#include "QMPDFFunctions.h"

#include "QMAtomicWrite.h"
#include "QMPDFDocument.h"
#include "QMPDFParameter.h"
#include "QMParameters.h"
#include "QMResults.h"

#include <boost/system/system_error.hpp>
#include <podofo/podofo.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using PoDoFo::PdfMemDocument;

namespace {

// PoDoFo's errors leave the function as their error numbers, file-system errors (a path that
// does not convert) as their values.
template <class Work>
fmx::errcode WithPDFErrors(Work&& work) {
    try {
        work();
    } catch (const PoDoFo::PdfError& e) {
        throw QMPlugin_Exception(e.GetError() == PoDoFo::ePdfError_ErrOk ? -1 : int(e.GetError()));
    } catch (const boost::system::system_error& e) {
        throw QMPlugin_Exception(e.code().value() == 0 ? -1 : e.code().value());
    }
    return 0;
}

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
    return WithPDFErrors([&] {
        std::unique_ptr<PdfMemDocument> document = ParameterAsPDF(parameters, 0);
        if (ParameterIsContainer(parameters, 1)) {
            AppendPDF(*document, *ParameterAsPDF(parameters, 1));
        } else {
            const auto paths = ParameterAsValueList(parameters, 1, true, false);
            for (const std::string& path : paths->values) {
                PdfMemDocument other;
                LoadPDFFile(other, path);
                AppendPDF(*document, other);
            }
        }
        DeliverPDF(*document, ParameterAsPath(parameters, 2), ParameterFileName(parameters, 0), result);
    });
}

fmx::errcode QM_PDFPageCount(short /*funcId*/, const fmx::ExprEnv& /*environment*/, const fmx::DataVect& parameters,
                             fmx::Data& result) {
    return WithPDFErrors([&] { SetResultNumber(result, ParameterAsPDF(parameters, 0)->GetPageCount()); });
}

fmx::errcode QM_PDFGetPages(short /*funcId*/, const fmx::ExprEnv& /*environment*/, const fmx::DataVect& parameters,
                            fmx::Data& result) {
    return WithPDFErrors([&] {
        std::unique_ptr<PdfMemDocument> source = ParameterAsPDF(parameters, 0);
        const std::string destination = ParameterAsPath(parameters, 1);
        const int64_t from = ParameterAsLong(parameters, 2, 0), to = ParameterAsLong(parameters, 3, 0);

        // A page count may claim more pages than the document holds; every page is an object of
        // its own, so the list never grows beyond the objects there are.  Missing pages are skipped.
        const int64_t count = std::min<int64_t>(source->GetPageCount(), int64_t(source->GetObjects().GetSize()));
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
