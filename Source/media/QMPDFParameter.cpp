#include "QMPDFParameter.h"

#include "QMParameters.h"

#include <podofo/podofo.h>
#include <sys/stat.h>

#include <string>
#include <vector>

std::unique_ptr<PoDoFo::PdfMemDocument> ParameterAsPDF(const fmx::DataVect& parameters, fmx::uint32 position) {
    auto document = std::make_unique<PoDoFo::PdfMemDocument>();
    if (ParameterIsContainer(parameters, position)) {
        const std::vector<char> bytes = ParameterAsBinaryData(parameters, position);
        document->LoadFromBuffer(bytes.data(), long(bytes.size()), false);
    } else {
        LoadPDFFile(*document, ParameterAsPath(parameters, position));
    }
    return document;
}

void LoadPDFFile(PoDoFo::PdfMemDocument& document, const std::string& path) {
    // A pipe or a device would be read without end (or wait for a writer): only files count.
    struct stat status;
    if (!path.empty() && ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_FileNotFound, path.c_str());
    document.Load(path.c_str(), false);
}
