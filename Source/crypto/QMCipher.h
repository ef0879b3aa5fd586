// Symmetric ciphers: the key derivation and AES-256-CFB128 of the AES text format, and any
// cipher OpenSSL knows by name with the caller's own key and vector.
#ifndef QM_CIPHER_H
#define QM_CIPHER_H

#include "QMBulkAllocator.h"
#include "QMOpenSSL.h"

#include <string>
#include <vector>

// The largest input of one cipher call: its length plus a block margin stays a signed 32-bit int.
const std::size_t kMaxCipherInput = 2147483615;

// EVP_BytesToKey with SHA-1, no salt and 5 iterations over the password's bytes (an empty
// password is an empty byte string): 32 key bytes, and a 32-byte vector field holding the 16
// vector bytes and 16 zero bytes.  A derivation that does not give 32 key bytes throws 14000.
void DeriveAESKeyIV(const std::string& password, QMSecretBytes& key, QMSecretBytes& vectorField);
// AES-256-CFB128 with the key and the first 16 bytes of `vector` (14001 when the cipher cannot
// start; 14002, 14003 when encryption, decryption fails).
QMBulkChars AESEncrypt(const QMSecretBytes& key, const std::string& plain, const QMSecretBytes& vector);
// Empty cipher text gives empty output without starting the cipher.
QMBulkChars AESDecrypt(const QMSecretBytes& key, const std::vector<char>& cipherText, const unsigned char* vector16);

struct QMNamedCipher {
    QMOwnedCipher cipher;
    bool variableKeyLength = false;
    std::size_t longestKey = 0;  // of a variable-length key, the bytes the cipher uses; 0: unknown
};
// The empty name gives AES-256-CFB128; a name no loaded provider implements, and an AEAD cipher
// (GCM, CCM, OCB, SIV, ChaCha20-Poly1305 and the TLS-only ones), throw 17010: these functions
// have no tag to write or check.
QMNamedCipher CipherByName(const std::string& name);

QMBulkBytes CipherEncrypt(const std::string& name, const std::vector<unsigned char>& data, const QMSecretBytes& key,
                          const QMSecretBytes& vector, bool padding);
QMBulkBytes CipherDecrypt(const std::string& name, const std::vector<unsigned char>& data, const QMSecretBytes& key,
                          const QMSecretBytes& vector, bool padding);

#endif  // QM_CIPHER_H
