// OpenSSL's legacy ciphers (RC4, DES, Blowfish, ...) for the few jobs that need them: RC4-encrypted
// PDFs, the named ciphers.  They live in one library context of the plug-in's own, holding the
// default and the legacy providers, and never in OpenSSL's shared default context, which the
// host and libcurl use.
#ifndef QM_OPENSSL_LEGACY_H
#define QM_OPENSSL_LEGACY_H

#include <openssl/types.h>

// The process's legacy context, made on first use and kept until the process ends.  Without the
// legacy module it holds the default provider alone (the legacy ciphers are then not found);
// null only when OpenSSL can make no context with the default provider.  Making it leaves the
// calling thread's OpenSSL error queue as it was.
OSSL_LIB_CTX* OpenSSLLegacyContext() noexcept;

// While one lives, OpenSSL's calls on this thread that name no library context of their own use
// the legacy context (for libraries that take no context, such as PoDoFo).  Other threads, and
// this one afterwards, see the context they had before, and the thread's OpenSSL error queue as
// it was: what OpenSSL records of failures meanwhile is dropped.
class QMOpenSSLLegacyScope {
   public:
    QMOpenSSLLegacyScope() noexcept;
    ~QMOpenSSLLegacyScope();
    QMOpenSSLLegacyScope(const QMOpenSSLLegacyScope&) = delete;
    QMOpenSSLLegacyScope& operator=(const QMOpenSSLLegacyScope&) = delete;

   private:
    OSSL_LIB_CTX* previous_;
    bool set_;
};

#endif  // QM_OPENSSL_LEGACY_H
