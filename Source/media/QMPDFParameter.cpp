#include "QMPDFParameter.h"

#include "QMParameters.h"

#include <podofo/podofo.h>

#include <vector>

std::unique_ptr<PoDoFo::PdfMemDocument> ParameterAsPDF(const fmx::DataVect& parameters, fmx::uint32 position) {
    auto document = std::make_unique<PoDoFo::PdfMemDocument>();
    if (ParameterIsContainer(parameters, position)) {
        const std::vector<char> bytes = ParameterAsBinaryData(parameters, position);
        document->LoadFromBuffer(bytes.data(), long(bytes.size()), false);
    } else {
        document->Load(ParameterAsPath(parameters, position).c_str(), false);
    }
    return document;
}
