#include "QMOpenSSLLegacy.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

namespace {

OSSL_LIB_CTX* MakeLegacyContext() noexcept {
    ERR_set_mark();
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (context != nullptr && OSSL_PROVIDER_load(context, "default") == nullptr) {
        OSSL_LIB_CTX_free(context);
        context = nullptr;
    }
    // Without the legacy module the legacy ciphers are simply not found.
    if (context != nullptr) static_cast<void>(OSSL_PROVIDER_load(context, "legacy"));
    ERR_pop_to_mark();
    return context;
}

}  // namespace

OSSL_LIB_CTX* OpenSSLLegacyContext() noexcept {
    // The providers stay loaded with the context for the life of the process.
    static OSSL_LIB_CTX* const context = MakeLegacyContext();
    return context;
}

QMOpenSSLLegacyScope::QMOpenSSLLegacyScope() noexcept : previous_(nullptr), set_(false) {
    ERR_set_mark();
    if (OSSL_LIB_CTX* context = OpenSSLLegacyContext()) {
        previous_ = OSSL_LIB_CTX_set0_default(context);
        set_ = true;
    }
}

QMOpenSSLLegacyScope::~QMOpenSSLLegacyScope() {
    // The context this thread had before (null stands for OpenSSL's own default).
    if (set_) OSSL_LIB_CTX_set0_default(previous_);
    ERR_pop_to_mark();
}
