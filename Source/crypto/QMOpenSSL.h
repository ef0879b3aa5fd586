// Owners for OpenSSL objects (one alias per type), the error-queue scope and the wiping of
// secrets, so that every path out of a crypto body frees, clears and wipes what it made.
#ifndef QM_OPENSSL_H
#define QM_OPENSSL_H

#include "QMFreeWith.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

// One owner per OpenSSL type the crypto bodies make, each freed with OpenSSL's own function.
using QMOwnedMDContext = QMOwned<EVP_MD_CTX, EVP_MD_CTX_free>;
using QMOwnedMD = QMOwned<EVP_MD, EVP_MD_free>;
using QMOwnedCipherContext = QMOwned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using QMOwnedCipher = QMOwned<EVP_CIPHER, EVP_CIPHER_free>;
using QMOwnedKey = QMOwned<EVP_PKEY, EVP_PKEY_free>;
using QMOwnedBIO = QMOwned<BIO, BIO_free>;
using QMOwnedDecoder = QMOwned<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>;

// OpenSSL keeps its errors per thread: whatever a call leaves there is dropped when the call
// ends, so a later TLS call on the same host thread never reads a stale failure of ours.
class QMOpenSSLErrorScope {
   public:
    QMOpenSSLErrorScope() = default;
    ~QMOpenSSLErrorScope() { ERR_clear_error(); }
    QMOpenSSLErrorScope(const QMOpenSSLErrorScope&) = delete;
    QMOpenSSLErrorScope& operator=(const QMOpenSSLErrorScope&) = delete;
};

// An allocator that wipes what it gives back, for keys, vectors and passwords.
template <class T>
struct QMCleansingAllocator {
    using value_type = T;
    QMCleansingAllocator() noexcept = default;
    template <class U>
    QMCleansingAllocator(const QMCleansingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const QMCleansingAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const QMCleansingAllocator<U>&) const noexcept {
        return false;
    }
};

using QMSecretBytes = std::vector<unsigned char, QMCleansingAllocator<unsigned char>>;

// Wipes a text or byte buffer the call was handed (a password, a key text) when the scope ends.
template <class Container>
class QMCleanseOnExit {
   public:
    explicit QMCleanseOnExit(Container& c) noexcept : c_(c) {}
    ~QMCleanseOnExit() {
        if (!c_.empty()) OPENSSL_cleanse(&c_[0], c_.size() * sizeof(c_[0]));
    }
    QMCleanseOnExit(const QMCleanseOnExit&) = delete;
    QMCleanseOnExit& operator=(const QMCleanseOnExit&) = delete;

   private:
    Container& c_;
};

#endif  // QM_OPENSSL_H
