/*
 * Reads values from a parsed PDF, following one reference at most; a null from Catalog or
 * DictionaryEntry can be passed on to DictionaryEntry.
 */
#include "QMPDFLookup.h"

using namespace PoDoFo;

const PdfObject* Resolve(const PdfVecObjects& objects, const PdfObject* value) {
    if (value != nullptr && value->IsReference()) return objects.GetObject(value->GetReference());
    return value;
}

const PdfObject* DictionaryEntry(const PdfVecObjects& objects, const PdfObject* dictionary, const PdfName& key) {
    if (dictionary == nullptr || !dictionary->IsDictionary()) return nullptr;
    return Resolve(objects, dictionary->GetDictionary().GetKey(key));
}

const PdfObject* Catalog(const PdfMemDocument& document) {
    return Resolve(document.GetObjects(), document.GetTrailer()->GetDictionary().GetKey("Root"));
}

bool HasName(const PdfObject* dictionary, const PdfName& key, const char* name) {
    // `dictionary` must be a non-null dictionary here; a reference under the key is not followed
    // and counts as no match.
    const PdfObject* value = dictionary->GetDictionary().GetKey(key);
    return value != nullptr && value->IsName() && value->GetName() == PdfName(name);
}
