// The crypto libraries' start and stop: the crypto calls fetch from the frame's legacy context,
// which serves before a start (white-box callers), survives a second start and a stop, and keeps
// the legacy ciphers out of OpenSSL's shared default context.
#include "QMCryptoLibrary.h"

#include "QMOpenSSLLegacy.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace {

bool HasBlowfish(OSSL_LIB_CTX* context) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(context, "BF-CBC", nullptr);
    EVP_CIPHER_free(cipher);
    return cipher != nullptr;
}

TEST(CryptoLibraryTest, StartsStopsAndStartsAgain) {
    OSSL_LIB_CTX* before = CryptoLibraryContext();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before, OpenSSLLegacyContext());
    EXPECT_TRUE(HasBlowfish(before));
    StartCryptoLibraries();
    StartCryptoLibraries();
    EXPECT_EQ(CryptoLibraryContext(), before);
    StopCryptoLibraries();
    StopCryptoLibraries();
    StartCryptoLibraries();
    EXPECT_TRUE(HasBlowfish(CryptoLibraryContext()));
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
    StopCryptoLibraries();
}

}  // namespace
