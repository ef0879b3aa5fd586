// A new PDF that pages of other documents are copied into.
#ifndef QM_PDF_DOCUMENT_H
#define QM_PDF_DOCUMENT_H

#include <podofo/podofo.h>

#include <cstdint>
#include <vector>

class QMPDFDocument : public PoDoFo::PdfMemDocument {
   public:
    QMPDFDocument();
    ~QMPDFDocument() override;

    // Appends copies of the listed pages (0-based, in this order) of `source`, with every object
    // they need copied once under new numbers.  Missing pages are skipped.  A reference to an
    // object the source lacks fails with std::runtime_error.
    void CopyPages(const PoDoFo::PdfMemDocument& source, const std::vector<int64_t>& pages);
};

// Appends `other` whole to `first`.  The numbers PoDoFo gives the appended objects start after
// the count of objects and free numbers, so every unused number below the highest is first
// recorded as free: a document whose numbers have gaps then gets no duplicates.
void AppendPDF(PoDoFo::PdfMemDocument& first, const PoDoFo::PdfMemDocument& other);

#endif  // QM_PDF_DOCUMENT_H
