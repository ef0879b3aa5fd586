#include "QMPDFParameter.h"

#include "QMFileRead.h"
#include "QMPDFSource.h"
#include "QMParameters.h"

#include <podofo/podofo.h>

#include <string>
#include <utility>
#include <vector>

std::unique_ptr<PoDoFo::PdfMemDocument> ParameterAsPDF(const fmx::DataVect& parameters, fmx::uint32 position) {
    auto document = std::make_unique<PoDoFo::PdfMemDocument>();
    if (ParameterIsContainer(parameters, position)) {
        std::vector<char> bytes = ParameterAsBinaryData(parameters, position);
        if (bytes.empty()) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidHandle);
        LoadPDF(*document, std::move(bytes));
    } else {
        LoadPDFFile(*document, ParameterAsPath(parameters, position));
    }
    return document;
}

void LoadPDFFile(PoDoFo::PdfMemDocument& document, const std::string& path) {
    if (path.empty()) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidHandle);
    // A pipe or a device would be read without end (or wait for a writer): only files count,
    // and anything that cannot be read counts as a missing file, as PoDoFo's own reader has it.
    std::vector<char> bytes;
    if (ReadRegularFile(path, bytes) != 0) PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_FileNotFound, path.c_str());
    if (bytes.empty()) PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_UnexpectedEOF, path.c_str());
    LoadPDF(document, std::move(bytes));
}
