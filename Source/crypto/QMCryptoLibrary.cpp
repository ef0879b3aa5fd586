#include "QMCryptoLibrary.h"

#include <Poco/Crypto/Crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace {

struct Library {
    OSSL_LIB_CTX* context = nullptr;
    OSSL_PROVIDER* defaultProvider = nullptr;
    OSSL_PROVIDER* legacyProvider = nullptr;
    bool pocoStarted = false;
};

std::mutex g_library_mutex;
Library g_library;
std::atomic<OSSL_LIB_CTX*> g_context{nullptr};

// Call with the mutex held.
void OpenContext() {
    if (g_library.context != nullptr) return;
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (context == nullptr) throw std::runtime_error("no OpenSSL library context");
    OSSL_PROVIDER* defaultProvider = OSSL_PROVIDER_load(context, "default");
    if (defaultProvider == nullptr) {
        OSSL_LIB_CTX_free(context);
        ERR_clear_error();
        throw std::runtime_error("no OpenSSL default provider");
    }
    // Without the legacy module the legacy ciphers are simply not found.
    g_library.legacyProvider = OSSL_PROVIDER_load(context, "legacy");
    ERR_clear_error();
    g_library.defaultProvider = defaultProvider;
    g_library.context = context;
    g_context.store(context);
}

}  // namespace

void StartCryptoLibraries() {
    std::lock_guard<std::mutex> lock(g_library_mutex);
    if (!g_library.pocoStarted) {
        Poco::Crypto::initializeCrypto();
        g_library.pocoStarted = true;
    }
    OpenContext();
}

void StopCryptoLibraries() noexcept {
    std::lock_guard<std::mutex> lock(g_library_mutex);
    g_context.store(nullptr);
    if (g_library.context != nullptr) {
        if (g_library.legacyProvider != nullptr) OSSL_PROVIDER_unload(g_library.legacyProvider);
        OSSL_PROVIDER_unload(g_library.defaultProvider);
        OSSL_LIB_CTX_free(g_library.context);
    }
    if (g_library.pocoStarted) Poco::Crypto::uninitializeCrypto();
    g_library = Library();
    ERR_clear_error();
}

OSSL_LIB_CTX* CryptoLibraryContext() {
    OSSL_LIB_CTX* context = g_context.load();
    if (context != nullptr) return context;
    std::lock_guard<std::mutex> lock(g_library_mutex);
    OpenContext();
    return g_library.context;
}
