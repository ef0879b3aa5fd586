#include "QMPDFWork.h"

#include "QMPDFSource.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>


using namespace PoDoFo;

namespace {

// One context for the process, made on first use and kept until the process ends: OpenSSL's
// own providers, the default one and the legacy one.  Without the legacy module it still holds
// the default provider, and RC4 documents then answer as encryptions that cannot be opened.
OSSL_LIB_CTX* LegacyContext() {
    static OSSL_LIB_CTX* context = [] {
        OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
        if (made == nullptr) return made;
        OSSL_PROVIDER_load(made, "default");
        OSSL_PROVIDER_load(made, "legacy");
        return made;  // what failed to load is dropped from the error queue with the rest
    }();
    return context;
}

}  // namespace

QMLegacyCiphers::QMLegacyCiphers() : previous_(nullptr), set_(false) {
    // What OpenSSL records of failures from here on is not left in the host thread's error queue.
    ERR_set_mark();
    if (OSSL_LIB_CTX* context = LegacyContext()) {
        previous_ = OSSL_LIB_CTX_set0_default(context);
        set_ = true;
    }
}

QMLegacyCiphers::~QMLegacyCiphers() {
    // The context this thread had before (null stands for OpenSSL's own default).
    if (set_) OSSL_LIB_CTX_set0_default(static_cast<OSSL_LIB_CTX*>(previous_));
    ERR_pop_to_mark();
}

int PDFErrorCode(const PdfError& error) {
    if (g_pdf_nested_too_deeply) return ePdfError_InvalidXRef;
    switch (error.GetError()) {
        case ePdfError_ErrOk:
            return -1;
        case ePdfError_InvalidEncryptionDict:
        case ePdfError_InvalidPassword:
        case ePdfError_CannotEncryptedForUpdate:
            return ePdfError_NotCompiled;
        default:
            return error.GetError();
    }
}

void BeginPDFWork() { g_pdf_nested_too_deeply = false; }

void EndPDFWork() {
    if (g_pdf_nested_too_deeply) PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidXRef, "objects nested too deeply");
}
