// An object made by the page copy, owned by the object list of the document it was copied into.
#ifndef QM_PDF_OBJECT_H
#define QM_PDF_OBJECT_H

#include <podofo/podofo.h>

class QMPDFObject : public PoDoFo::PdfObject {
   public:
    QMPDFObject(const PoDoFo::PdfReference& reference, const PoDoFo::PdfVariant& value);
    ~QMPDFObject() override;
};

#endif  // QM_PDF_OBJECT_H
