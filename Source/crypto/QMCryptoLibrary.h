// The crypto area's libraries, started at the plug-in's init and stopped at its shutdown: POCO's
// crypto initialiser.  Ciphers, digests and keys come from the frame's OpenSSL legacy context
// (QMOpenSSLLegacy.h), which holds the default and legacy providers: the legacy ciphers are never
// in OpenSSL's shared default context, which the host and libcurl use.
#ifndef QM_CRYPTO_LIBRARY_H
#define QM_CRYPTO_LIBRARY_H

#include "QMOpenSSL.h"

#include <openssl/types.h>

void StartCryptoLibraries();
void StopCryptoLibraries() noexcept;

// The context every crypto call fetches from, also before a start (white-box tests).  Never null:
// without it an exception is thrown, so that no call falls back on the shared default context.
OSSL_LIB_CTX* CryptoLibraryContext();

// A digest or a cipher by its provider name from that context; null when no provider has it.
QMOwnedMD FetchDigest(const char* name);
QMOwnedCipher FetchCipher(const char* name);

#endif  // QM_CRYPTO_LIBRARY_H
