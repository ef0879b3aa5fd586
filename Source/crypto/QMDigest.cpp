/*
 * Computes a digest chosen by number and writes it as text. MessageDigest runs the chain:
 * DigestForAlgorithm turns the number into a name, DigestBytes hashes under that name, and
 * EncodeDigest formats the bytes. The name is resolved first, so an unknown number throws before
 * any input is hashed.
 */
#include "QMDigest.h"

#include "QMBase64.h"
#include "QMCryptoLibrary.h"
#include "QMErrorCodes.h"
#include "QMFrame.h"
#include "QMHex.h"
#include "QMMDC2.h"
#include "QMOpenSSL.h"

#include <cstring>
#include <stdexcept>

namespace {

const char kMDC2[] = "MDC2";

}  // namespace

const char* DigestForAlgorithm(unsigned long algorithm) {
    switch (algorithm) {
        case 1: return "MD5";
        case 2: return "SHA256";
        case 4: return kMDC2;
        // 6 and 7 are two numbers for one digest; 3 and 5 have no case and throw.
        case 6:
        case 7: return "SHA1";
        case 8: return "SHA224";
        case 9: return "SHA384";
        case 10: return "SHA512";
        // An unknown algorithm answers 15000, the code it shares with an unreadable JPEG header.
        default: throw QMPlugin_Exception(QMError::kJPEGHeader);
    }
}

std::vector<unsigned char> DigestBytes(const char* name, const void* bytes, std::size_t length) {
    // Compares the characters, not the pointers, so an equal name from another array also takes
    // this branch.
    if (std::strcmp(name, kMDC2) == 0) {
        QMMDC2 mdc2;
        mdc2.Update(bytes, length);
        const auto digest = mdc2.Final();
        return std::vector<unsigned char>(digest.begin(), digest.end());
    }
    QMOwnedMD md = FetchDigest(name);
    if (!md) throw std::runtime_error(std::string("no digest ") + name);
    std::vector<unsigned char> digest(std::size_t(EVP_MD_get_size(md.get())));
    unsigned int size = 0;
    static const unsigned char kNothing = 0;
    // Empty input may come with a null pointer, so a real address is passed instead; with length 0
    // its byte is not hashed.
    if (EVP_Digest(length > 0 ? bytes : &kNothing, length, digest.data(), &size, md.get(), nullptr) != 1)
        throw std::runtime_error(std::string("digest failed: ") + name);
    digest.resize(size);
    return digest;
}

std::string EncodeDigest(const unsigned char* bytes, unsigned int length, unsigned long encoding) {
    if (encoding == 2) return Base64Encode(bytes, length);
    // Two digits a byte: a 32-byte SHA256 digest becomes 64 characters.
    return HexText(bytes, length, kUpperHexDigits);
}

std::string MessageDigest(const std::string& text, unsigned long algorithm, unsigned long encoding) {
    const std::vector<unsigned char> digest = DigestBytes(DigestForAlgorithm(algorithm), text.data(), text.size());
    return EncodeDigest(digest.data(), static_cast<unsigned int>(digest.size()), encoding);
}
