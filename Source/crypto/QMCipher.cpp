/*
 * Runs symmetric ciphers through OpenSSL's EVP interface, each call with a context of its own that
 * is freed on every way out. The AES pair goes through AESPass, with a key and vector that
 * DeriveAESKeyIV can make from a password. The named pair goes through RunCipher, which resolves
 * the name with CipherByName and checks the key and vector lengths before any key byte reaches
 * OpenSSL. Both paths write into a buffer larger than the input, cut it to the length really
 * written, and report failures as QMPlugin_Exception.
 */
#include "QMCipher.h"

#include "QMCryptoLibrary.h"
#include "QMErrorCodes.h"
#include "QMFrame.h"

#include <climits>
#include <cstring>

namespace {

const std::size_t kAESKeyLength = 32;
const std::size_t kAESVectorLength = 16;
const std::size_t kVectorFieldLength = 32;
// Room for the block that padding can add. It goes with kMaxCipherInput: 2147483615 + 32 is
// 2147483647, the largest int, so the lengths OpenSSL reports cannot overflow; change the two
// together.
const std::size_t kOutputMargin = 32;

// The key bytes a cipher of variable key length uses, by the family its name begins with; a
// longer key would be cut without a word.
struct KeyBound {
    const char* family;
    std::size_t longest;
};
// The families are compared as prefixes, so "BF-" covers each mode of that cipher. "RC4" has no
// hyphen because the plain cipher's name ends there.
const KeyBound kVariableKeyBounds[] = {{"BF-", 72}, {"CAST5-", 16}, {"RC2-", 128}, {"RC4", 256}};

std::size_t LongestKey(const EVP_CIPHER* cipher) {
    const char* name = EVP_CIPHER_get0_name(cipher);
    for (const KeyBound& bound : kVariableKeyBounds) {
        if (name != nullptr && std::strncmp(name, bound.family, std::strlen(bound.family)) == 0) return bound.longest;
    }
    // No family matched: RunCipher then sets no upper bound but INT_MAX.
    return 0;
}

// A cipher whose authentication tag travels apart from the cipher text.
bool IsAEAD(const EVP_CIPHER* cipher) {
    switch (EVP_CIPHER_get_mode(cipher)) {
        case EVP_CIPH_GCM_MODE:
        case EVP_CIPH_CCM_MODE:
        case EVP_CIPH_OCB_MODE:
        case EVP_CIPH_SIV_MODE: return true;
        // ChaCha20-Poly1305 has none of the modes above and is known only by this flag.
        default: return (EVP_CIPHER_get_flags(cipher) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0;
    }
}

// The codes one direction of the named ciphers reports.
struct CipherCodes {
    // The direction as EVP_CipherInit_ex2 takes it, 1 to encrypt and 0 to decrypt; the other three
    // are the codes thrown when that step fails.
    int encrypt;
    int init;
    int update;
    int final;
};
const CipherCodes kEncryptCodes{1, QMError::kEncryptStart, QMError::kEncryptUpdate, QMError::kEncryptFinal};
const CipherCodes kDecryptCodes{0, QMError::kDecryptStart, QMError::kDecryptUpdate, QMError::kDecryptFinal};

// One AES-256-CFB128 pass over `length` bytes.
QMBulkChars AESPass(const QMSecretBytes& key, const void* in, std::size_t length, const unsigned char* vector,
                    int encrypt, int updateCode) {
    // Must come before the cast to int below, which would turn a longer length into a wrong one.
    // `vector` must point to 16 readable bytes; that is not checked here.
    if (length > kMaxCipherInput) throw QMPlugin_Exception(updateCode);
    QMOwnedCipher cipher = FetchCipher("AES-256-CFB");
    QMOwnedCipherContext context(EVP_CIPHER_CTX_new());
    // OpenSSL gets only a pointer to the key and reads 32 bytes from it, so the size has to be
    // checked first.
    if (!cipher || !context || key.size() != kAESKeyLength ||
        EVP_CipherInit_ex2(context.get(), cipher.get(), key.data(), vector, encrypt, nullptr) != 1)
        throw QMPlugin_Exception(QMError::kAESVector);
    QMBulkChars out(length + kOutputMargin);
    auto* buffer = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int finished = 0;
    if (EVP_CipherUpdate(context.get(), buffer, &written, static_cast<const unsigned char*>(in), int(length)) != 1 ||
        EVP_CipherFinal_ex(context.get(), buffer + written, &finished) != 1)
        throw QMPlugin_Exception(updateCode);
    // CFB works as a stream: the output is as long as the input, and the whole margin is cut off
    // again.
    out.resize(std::size_t(written) + std::size_t(finished));
    return out;
}

QMBulkBytes RunCipher(const std::string& name, const std::vector<unsigned char>& data, const QMSecretBytes& key,
                      const QMSecretBytes& vector, bool padding, const CipherCodes& codes) {
    const QMNamedCipher named = CipherByName(name);
    const EVP_CIPHER* cipher = named.cipher.get();

    // A cipher without a vector, such as one in ECB mode, reports 0 here, and whatever vector the
    // caller gave is ignored.
    const int vectorLength = EVP_CIPHER_get_iv_length(cipher);
    if (vectorLength > 0 && vector.size() != std::size_t(vectorLength))
        throw QMPlugin_Exception(QMError::kCipherVector);
    const int keyLength = EVP_CIPHER_get_key_length(cipher);
    // A fixed-length key must fit exactly, since OpenSSL would read past the end of a shorter one:
    // AES-256-CBC takes 32 bytes, no more and no fewer.
    if (keyLength > 0 && !named.variableKeyLength && key.size() != std::size_t(keyLength))
        throw QMPlugin_Exception(QMError::kCipherKey);
    // A variable key may have any length from 1 up to the family's bound: BF-CBC accepts 72 bytes
    // and refuses 73.
    if (keyLength > 0 && named.variableKeyLength &&
        (key.empty() || key.size() > std::size_t(INT_MAX) || (named.longestKey > 0 && key.size() > named.longestKey)))
        throw QMPlugin_Exception(QMError::kCipherKey);

    QMOwnedCipherContext context(EVP_CIPHER_CTX_new());
    if (!context) throw QMPlugin_Exception(QMError::kOutOfMemory);
    // The context is started twice. This first call sets only the cipher and the direction,
    // because the key length must be set before the key itself goes in.
    if (EVP_CipherInit_ex2(context.get(), cipher, nullptr, nullptr, codes.encrypt, nullptr) != 1)
        throw QMPlugin_Exception(codes.init);
    if (keyLength > 0 && named.variableKeyLength &&
        (EVP_CIPHER_CTX_set_key_length(context.get(), int(key.size())) != 1 ||
         EVP_CIPHER_CTX_get_key_length(context.get()) != int(key.size())))
        throw QMPlugin_Exception(QMError::kCipherKey);
    const unsigned char* keyBytes = keyLength > 0 ? key.data() : nullptr;
    const unsigned char* vectorBytes = vectorLength > 0 ? vector.data() : nullptr;
    if (EVP_CipherInit_ex2(context.get(), nullptr, keyBytes, vectorBytes, codes.encrypt, nullptr) != 1)
        throw QMPlugin_Exception(codes.init);
    // With padding, 16 bytes under AES-256-CBC become 32. Without it, a block cipher needs whole
    // blocks, and any other length fails at the final step.
    EVP_CIPHER_CTX_set_padding(context.get(), padding ? 1 : 0);

    if (data.size() > kMaxCipherInput) throw QMPlugin_Exception(QMError::kCipherInputTooLarge);
    QMBulkBytes out(data.size() + kOutputMargin);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), out.data(), &written, data.data(), int(data.size())) != 1)
        throw QMPlugin_Exception(codes.update);
    int finished = 0;
    if (EVP_CipherFinal_ex(context.get(), out.data() + written, &finished) != 1) throw QMPlugin_Exception(codes.final);
    out.resize(std::size_t(written) + std::size_t(finished));
    return out;
}

}  // namespace

void DeriveAESKeyIV(const std::string& password, QMSecretBytes& key, QMSecretBytes& vectorField) {
    QMOwnedMD sha1 = FetchDigest("SHA1");
    // The cipher encrypts nothing here: EVP_BytesToKey only takes from it the lengths, 32 key and
    // 16 vector bytes. SHA-1 gives 20 bytes a round, so three rounds make 60, of which the first
    // 48 are used.
    QMOwnedCipher lengths = FetchCipher("AES-256-CBC");
    if (!sha1 || !lengths || password.size() > std::size_t(INT_MAX)) throw QMPlugin_Exception(QMError::kAESKey);
    QMSecretBytes derivedKey(EVP_MAX_KEY_LENGTH);
    QMSecretBytes derivedVector(EVP_MAX_IV_LENGTH);
    // std::string's data is never a null pointer, so an empty password is digested as zero bytes.
    const int keyBytes =
        EVP_BytesToKey(lengths.get(), sha1.get(), nullptr, reinterpret_cast<const unsigned char*>(password.data()),
                       int(password.size()), 5, derivedKey.data(), derivedVector.data());
    if (keyBytes != int(kAESKeyLength)) throw QMPlugin_Exception(QMError::kAESKey);
    key.assign(derivedKey.begin(), derivedKey.begin() + kAESKeyLength);
    vectorField.assign(kVectorFieldLength, 0);
    std::memcpy(vectorField.data(), derivedVector.data(), kAESVectorLength);
}

QMBulkChars AESEncrypt(const QMSecretBytes& key, const std::string& plain, const QMSecretBytes& vector) {
    // A longer vector is accepted and only its first 16 bytes count, so the 32-byte field can be
    // passed whole.
    if (vector.size() < kAESVectorLength) throw QMPlugin_Exception(QMError::kAESVector);
    return AESPass(key, plain.data(), plain.size(), vector.data(), 1, QMError::kAESEncrypt);
}

QMBulkChars AESDecrypt(const QMSecretBytes& key, const std::vector<char>& cipherText, const unsigned char* vector16) {
    if (cipherText.empty()) return QMBulkChars();
    return AESPass(key, cipherText.data(), cipherText.size(), vector16, 0, QMError::kAESDecrypt);
}

QMNamedCipher CipherByName(const std::string& name) {
    QMNamedCipher named;
    if (name.empty()) {
        named.cipher = FetchCipher("AES-256-CFB");
    } else {
        // OpenSSL's name table knows aliases no provider registers; resolve first, then fetch
        // from the plug-in's own context, where the legacy ciphers are.
        const EVP_CIPHER* resolved = EVP_get_cipherbyname(name.c_str());
        if (resolved != nullptr) {
            // Read from the table's entry, not from the fetched cipher. A name that only the fetch
            // below knows keeps false, and its key must then have the exact length.
            named.variableKeyLength = (EVP_CIPHER_get_flags(resolved) & EVP_CIPH_VARIABLE_LENGTH) != 0;
            named.cipher = FetchCipher(EVP_CIPHER_get0_name(resolved));
        }
        if (!named.cipher) named.cipher = FetchCipher(name.c_str());
    }
    if (!named.cipher || IsAEAD(named.cipher.get())) throw QMPlugin_Exception(QMError::kCipherName);
    if (named.variableKeyLength) named.longestKey = LongestKey(named.cipher.get());
    return named;
}

QMBulkBytes CipherEncrypt(const std::string& name, const std::vector<unsigned char>& data, const QMSecretBytes& key,
                          const QMSecretBytes& vector, bool padding) {
    // The two directions differ only in the codes, which carry the direction flag as well as the
    // errors.
    return RunCipher(name, data, key, vector, padding, kEncryptCodes);
}

QMBulkBytes CipherDecrypt(const std::string& name, const std::vector<unsigned char>& data, const QMSecretBytes& key,
                          const QMSecretBytes& vector, bool padding) {
    return RunCipher(name, data, key, vector, padding, kDecryptCodes);
}
