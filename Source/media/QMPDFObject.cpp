/*
 * Builds a PdfObject from a given reference and value.
 */
#include "QMPDFObject.h"

QMPDFObject::QMPDFObject(const PoDoFo::PdfReference& reference, const PoDoFo::PdfVariant& value)
    : PoDoFo::PdfObject(reference, value) {}

QMPDFObject::~QMPDFObject() = default;
