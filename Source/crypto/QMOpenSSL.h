// Owners for OpenSSL objects, the error-queue scope and the wiping of secrets, so that every
// path out of a crypto body frees, clears and wipes what it made.
#ifndef QM_OPENSSL_H
#define QM_OPENSSL_H

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

struct QMOpenSSLDeleter {
    void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
    void operator()(EVP_MD* p) const noexcept { EVP_MD_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
    void operator()(EVP_CIPHER* p) const noexcept { EVP_CIPHER_free(p); }
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
    void operator()(BIO* p) const noexcept { BIO_free(p); }
};

template <class T>
using QMOpenSSLPtr = std::unique_ptr<T, QMOpenSSLDeleter>;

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
