// The crypto libraries' start and stop: the private context serves before a start (white-box
// callers), survives a second start, and comes back after a stop.
#include "QMCryptoLibrary.h"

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
