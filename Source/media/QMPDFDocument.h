// A new PDF that pages of other documents are copied into.
#ifndef QM_PDF_DOCUMENT_H
#define QM_PDF_DOCUMENT_H

#include <podofo/podofo.h>

#include <cstdint>
#include <vector>

// A page of a document with the attributes it takes from its page tree (resources, media box,
// crop box, rotation), each from its nearest ancestor that sets it; null where none does or
// the page sets it itself.
struct QMPDFPage {
    const PoDoFo::PdfObject* object;
    const PoDoFo::PdfObject* inherited[4];
};

// Every page of `document` in order, found by walking its page tree.  A tree that names a node
// or a page twice (a cycle among them) is broken: PdfError ePdfError_BrokenFile.  Entries that
// name no object, or no dictionary, are skipped.
std::vector<QMPDFPage> ListPages(const PoDoFo::PdfMemDocument& document);

class QMPDFDocument : public PoDoFo::PdfMemDocument {
   public:
    QMPDFDocument();
    ~QMPDFDocument() override;

    // Appends copies of the listed pages (0-based, in this order) of `source`, with every object
    // they need copied once under new numbers.  Missing pages are skipped.  References to
    // pages of the source that are not copied are dropped, never followed (a link to such a
    // page loses its destination).  The form fields of the copied widgets come along, into
    // this document's form.  A reference to an object the source lacks fails with
    // std::runtime_error.
    void CopyPages(const PoDoFo::PdfMemDocument& source, const std::vector<int64_t>& pages);

    // Appends every page of `source`, with its form fields and its outline items (after those
    // this document has).  With `documentLevel` the source's other catalog entries (named
    // destinations, page labels, viewer settings, metadata...) and its document information
    // come along as well: for the first document of an append.
    void AppendDocument(const PoDoFo::PdfMemDocument& source, bool documentLevel);
};

#endif  // QM_PDF_DOCUMENT_H
