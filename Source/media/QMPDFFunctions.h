// Bodies of the PDF functions: append, page count and page extraction.  Each is registered
// wrapped in its frame (see QMFrame.h).
#ifndef QM_PDF_FUNCTIONS_H
#define QM_PDF_FUNCTIONS_H

#include "QMFrame.h"

QMExternalFunction QM_PDFAppend;
QMExternalFunction QM_PDFPageCount;
QMExternalFunction QM_PDFGetPages;

#endif  // QM_PDF_FUNCTIONS_H
