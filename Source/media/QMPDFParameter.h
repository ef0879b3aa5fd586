// The PDF reader of parameters: a document from a container's bytes or from a file path.
#ifndef QM_PDF_PARAMETER_H
#define QM_PDF_PARAMETER_H

#include <fmx/FMWrapper.h>

#include <memory>
#include <string>

namespace PoDoFo {
class PdfMemDocument;
}

std::unique_ptr<PoDoFo::PdfMemDocument> ParameterAsPDF(const fmx::DataVect& parameters, fmx::uint32 position);
// Loads the PDF file at `path`; a path to anything but a file fails as a missing file.
void LoadPDFFile(PoDoFo::PdfMemDocument& document, const std::string& path);

#endif  // QM_PDF_PARAMETER_H
