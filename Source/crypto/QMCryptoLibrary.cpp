/*
 * Starts and stops POCO's crypto initialiser under one mutex and flag, and fetches digests and
 * ciphers from the legacy context. The fetches call CryptoLibraryContext themselves, so they
 * depend on neither the flag nor an earlier start.
 */
#include "QMCryptoLibrary.h"

#include "QMOpenSSLLegacy.h"

#include <Poco/Crypto/Crypto.h>
#include <openssl/err.h>

#include <mutex>
#include <stdexcept>

namespace {

std::mutex g_poco_crypto_mutex;
bool g_poco_crypto_started = false;

}  // namespace

void StartCryptoLibraries() {
    std::lock_guard<std::mutex> lock(g_poco_crypto_mutex);
    if (!g_poco_crypto_started) {
        Poco::Crypto::initializeCrypto();
        g_poco_crypto_started = true;
    }
    // The providers load now rather than in the first call that needs them.
    static_cast<void>(OpenSSLLegacyContext());
}

void StopCryptoLibraries() noexcept {
    std::lock_guard<std::mutex> lock(g_poco_crypto_mutex);
    // The flag keeps a stop without a start, or a second stop, from uninitialising POCO unmatched.
    if (g_poco_crypto_started) Poco::Crypto::uninitializeCrypto();
    g_poco_crypto_started = false;
    // OpenSSL's error queue is per thread, so this empties the calling thread's only.
    ERR_clear_error();
}

OSSL_LIB_CTX* CryptoLibraryContext() {
    OSSL_LIB_CTX* context = OpenSSLLegacyContext();
    if (context == nullptr) throw std::runtime_error("no OpenSSL library context with the default provider");
    return context;
}

QMOwnedMD FetchDigest(const char* name) { return QMOwnedMD(EVP_MD_fetch(CryptoLibraryContext(), name, nullptr)); }

QMOwnedCipher FetchCipher(const char* name) {
    return QMOwnedCipher(EVP_CIPHER_fetch(CryptoLibraryContext(), name, nullptr));
}
