// Reading values of a parsed PDF: a reference stands for the object it names, followed once.
#ifndef QM_PDF_LOOKUP_H
#define QM_PDF_LOOKUP_H

#include <podofo/podofo.h>

// The object `value` refers to, or `value` itself when it is no reference; null for a reference
// to an object the list lacks.
const PoDoFo::PdfObject* Resolve(const PoDoFo::PdfVecObjects& objects, const PoDoFo::PdfObject* value);

// The value of `key` in `dictionary`, resolved; null when `dictionary` is null or no dictionary,
// or lacks the key.
const PoDoFo::PdfObject* DictionaryEntry(const PoDoFo::PdfVecObjects& objects, const PoDoFo::PdfObject* dictionary,
                                         const PoDoFo::PdfName& key);

// The document's catalog (the trailer's "Root"), resolved.
const PoDoFo::PdfObject* Catalog(const PoDoFo::PdfMemDocument& document);

// Whether the dictionary's `key` is the name `name`.
bool HasName(const PoDoFo::PdfObject* dictionary, const PoDoFo::PdfName& key, const char* name);

#endif  // QM_PDF_LOOKUP_H
