// The crypto area's libraries, started at the plug-in's init and stopped at its shutdown:
// POCO's crypto initialiser, and a private OpenSSL library context holding the default and
// legacy providers.  The legacy ciphers live only in that context, never in OpenSSL's shared
// default context, which the host and libcurl use.
#ifndef QM_CRYPTO_LIBRARY_H
#define QM_CRYPTO_LIBRARY_H

#include <openssl/types.h>

void StartCryptoLibraries();
void StopCryptoLibraries() noexcept;

// The private context; made on first use when the plug-in was not started (white-box tests).
// Never null: without it an exception is thrown.
OSSL_LIB_CTX* CryptoLibraryContext();

#endif  // QM_CRYPTO_LIBRARY_H
