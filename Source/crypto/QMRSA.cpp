/*
 * Signs bytes with an RSA private key and verifies such signatures with the public one. SignRSA
 * and VerifyRSA follow the same path: read the key, resolve the digest with DigestByName, then
 * init, update and finish an EVP context. The key is read first, so a bad key is reported ahead of
 * a bad digest name. In VerifyRSA a failed init or update throws, whereas a final check that
 * doesn't confirm the signature answers false.
 */
#include "QMRSA.h"

#include "QMCryptoLibrary.h"
#include "QMErrorCodes.h"
#include "QMFrame.h"
#include "QMPEM.h"

QMOwnedMD DigestByName(const std::string& name) {
    if (name.empty()) return FetchDigest("SHA256");
    // Names such as "RSA-SHA256" live only in OpenSSL's name table: resolve, then fetch.
    QMOwnedMD md;
    if (const EVP_MD* resolved = EVP_get_digestbyname(name.c_str())) md = FetchDigest(EVP_MD_get0_name(resolved));
    // md is still null when the name table lacks the name or the resolved digest can't be fetched;
    // the providers are then asked for the caller's own spelling.
    if (!md) md = FetchDigest(name.c_str());
    if (!md) throw QMPlugin_Exception(QMError::kRSADigestName);
    return md;
}

std::vector<char> SignRSA(const std::vector<unsigned char>& data, const std::string& privateKey,
                          const std::string& password, const std::string& digestName) {
    QMOwnedKey key = ReadRSAPrivateKey(privateKey, password, QMError::kRSAKeyText);
    if (!key) throw QMPlugin_Exception(QMError::kRSAPrivateKey);
    const QMOwnedMD md = DigestByName(digestName);
    QMOwnedMDContext context(EVP_MD_CTX_new());
    if (!context) throw std::bad_alloc();
    // The digest goes in by name together with the library context, so OpenSSL fetches it there
    // and not from the shared default context.
    if (EVP_DigestSignInit_ex(context.get(), nullptr, EVP_MD_get0_name(md.get()), CryptoLibraryContext(), nullptr,
                              key.get(), nullptr) != 1 ||
        EVP_DigestSignUpdate(context.get(), data.data(), data.size()) != 1)
        throw QMPlugin_Exception(QMError::kRSASignStart);
    std::size_t length = 0;
    // With a null buffer this call only answers the space needed; a 4096-bit key gives 512 bytes.
    if (EVP_DigestSignFinal(context.get(), nullptr, &length) != 1) throw QMPlugin_Exception(QMError::kRSASign);
    std::vector<char> signature(length);
    if (EVP_DigestSignFinal(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length) != 1)
        throw QMPlugin_Exception(QMError::kRSASign);
    // The second call sets length to the bytes written, which may be fewer than the space asked
    // for.
    signature.resize(length);
    return signature;
}

bool VerifyRSA(const std::vector<unsigned char>& data, const std::string& publicKey, const std::vector<char>& signature,
               const std::string& digestName) {
    QMOwnedKey key = ReadRSAPublicKey(publicKey, QMError::kRSAKeyText);
    if (!key) throw QMPlugin_Exception(QMError::kRSAPublicKey);
    const QMOwnedMD md = DigestByName(digestName);
    QMOwnedMDContext context(EVP_MD_CTX_new());
    if (!context) throw std::bad_alloc();
    if (EVP_DigestVerifyInit_ex(context.get(), nullptr, EVP_MD_get0_name(md.get()), CryptoLibraryContext(), nullptr,
                                key.get(), nullptr) != 1)
        throw QMPlugin_Exception(QMError::kRSAVerifyStart);
    if (EVP_DigestVerifyUpdate(context.get(), data.data(), data.size()) != 1)
        throw QMPlugin_Exception(QMError::kRSAVerifyData);
    // Only an answer of exactly 1 is a valid signature; 0 and every error code are not.
    return EVP_DigestVerifyFinal(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                 signature.size()) == 1;
}
