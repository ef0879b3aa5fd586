#include "QMRSA.h"

#include "QMCryptoLibrary.h"
#include "QMFrame.h"
#include "QMPEM.h"

namespace {

QMOpenSSLPtr<EVP_MD> FetchDigest(const char* name) {
    return QMOpenSSLPtr<EVP_MD>(EVP_MD_fetch(CryptoLibraryContext(), name, nullptr));
}

}  // namespace

QMOpenSSLPtr<EVP_MD> DigestByName(const std::string& name) {
    if (name.empty()) return FetchDigest("SHA256");
    // Names such as "RSA-SHA256" live only in OpenSSL's name table: resolve, then fetch.
    QMOpenSSLPtr<EVP_MD> md;
    if (const EVP_MD* resolved = EVP_get_digestbyname(name.c_str())) md = FetchDigest(EVP_MD_get0_name(resolved));
    if (!md) md = FetchDigest(name.c_str());
    if (!md) throw QMPlugin_Exception(17007);
    return md;
}

std::vector<char> SignRSA(const std::vector<unsigned char>& data, const std::string& privateKey,
                          const std::string& password, const std::string& digestName) {
    QMOpenSSLPtr<EVP_PKEY> key = ReadRSAPrivateKey(privateKey, password, 17000);
    if (!key) throw QMPlugin_Exception(17001);
    const QMOpenSSLPtr<EVP_MD> md = DigestByName(digestName);
    QMOpenSSLPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    if (!context) throw std::bad_alloc();
    if (EVP_DigestSignInit_ex(context.get(), nullptr, EVP_MD_get0_name(md.get()), CryptoLibraryContext(), nullptr,
                              key.get(), nullptr) != 1 ||
        EVP_DigestSignUpdate(context.get(), data.data(), data.size()) != 1)
        throw QMPlugin_Exception(17003);
    std::size_t length = 0;
    if (EVP_DigestSignFinal(context.get(), nullptr, &length) != 1) throw QMPlugin_Exception(17004);
    std::vector<char> signature(length);
    if (EVP_DigestSignFinal(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length) != 1)
        throw QMPlugin_Exception(17004);
    signature.resize(length);
    return signature;
}

bool VerifyRSA(const std::vector<unsigned char>& data, const std::string& publicKey, const std::vector<char>& signature,
               const std::string& digestName) {
    QMOpenSSLPtr<EVP_PKEY> key = ReadRSAPublicKey(publicKey, 17000);
    if (!key) throw QMPlugin_Exception(17002);
    const QMOpenSSLPtr<EVP_MD> md = DigestByName(digestName);
    QMOpenSSLPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    if (!context) throw std::bad_alloc();
    if (EVP_DigestVerifyInit_ex(context.get(), nullptr, EVP_MD_get0_name(md.get()), CryptoLibraryContext(), nullptr,
                                key.get(), nullptr) != 1)
        throw QMPlugin_Exception(17005);
    if (EVP_DigestVerifyUpdate(context.get(), data.data(), data.size()) != 1) throw QMPlugin_Exception(17006);
    // Only an answer of exactly 1 is a valid signature; 0 and every error code are not.
    return EVP_DigestVerifyFinal(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                 signature.size()) == 1;
}
