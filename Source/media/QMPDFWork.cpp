/*
 * Turns PoDoFo's errors into the plug-in's codes and brackets a call's work with a per-thread
 * flag, cleared before it and raised as an error after it.
 */
#include "QMPDFWork.h"

#include "QMErrorCodes.h"
#include "QMPDFSource.h"

using namespace PoDoFo;

// Our names for the PoDoFo numbers the PDF functions give on purpose.
static_assert(QMError::kPDFEncryption == ePdfError_NotCompiled, "PoDoFo's number for a feature it lacks");
static_assert(QMError::kPDFNestedTooDeeply == ePdfError_InvalidXRef, "PoDoFo's number for a broken xref");
static_assert(QMError::kPDFTooManyObjects == ePdfError_InvalidTrailerSize, "PoDoFo's number for a trailer size");

int PDFErrorCode(const PdfError& error) {
    // Checked first, because once PoDoFo has gone on without the object, a later error may carry
    // another number.
    if (g_pdf_nested_too_deeply) return QMError::kPDFNestedTooDeeply;
    switch (error.GetError()) {
        case ePdfError_ErrOk:
            return -1;
        case ePdfError_InvalidEncryptionDict:
        case ePdfError_InvalidPassword:
        case ePdfError_CannotEncryptedForUpdate:
            return QMError::kPDFEncryption;
        default:
            return error.GetError();
    }
}

// A flag left by an earlier call on this thread would otherwise fail this one.
void BeginPDFWork() { g_pdf_nested_too_deeply = false; }

void EndPDFWork() {
    if (g_pdf_nested_too_deeply) PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidXRef, "objects nested too deeply");
}
