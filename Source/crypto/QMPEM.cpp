/*
 * Parses PEM text into RSA keys and prepares that text and its password for OpenSSL. Both public
 * readers go through ReadRSAKey and differ in the selection and the password; the decoder calls
 * PEMPasswordCallback when it meets an encrypted key. A failed decode comes back as a null key,
 * while a stream or decoder that can't be made throws.
 */
#include "QMPEM.h"

#include "QMCryptoLibrary.h"
#include "QMFrame.h"

#include <climits>
#include <cstring>

namespace {

QMOwnedKey ReadRSAKey(const std::string& pem, int selection, const std::string& password, int noStreamCode) {
    // BIO_new_mem_buf takes an int length, so a longer text is refused before the cast can
    // overflow.
    if (pem.size() > std::size_t(INT_MAX)) throw QMPlugin_Exception(noStreamCode);
    QMOwnedBIO stream(BIO_new_mem_buf(pem.data(), int(pem.size())));
    if (!stream) throw QMPlugin_Exception(noStreamCode);
    EVP_PKEY* key = nullptr;
    QMOwnedDecoder decoder(
        OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA", selection, CryptoLibraryContext(), nullptr));
    if (!decoder) throw std::bad_alloc();
    // Always a callback of ours: OpenSSL's default one would prompt on the terminal.
    if (OSSL_DECODER_CTX_set_pem_password_cb(decoder.get(), PEMPasswordCallback, const_cast<std::string*>(&password)) !=
        1)
        throw std::bad_alloc();
    const int decoded = OSSL_DECODER_from_bio(decoder.get(), stream.get());
    // Ownership is taken before the result is tested, so a key left by a failed decode is freed
    // too.
    QMOwnedKey owned(key);
    if (decoded != 1) owned.reset();
    return owned;
}

}  // namespace

std::string KeyTextWithLFLines(const std::string& text) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            // A CR before an LF is dropped and the LF copied on the next pass: "a\r\nb\rc" becomes
            // "a\nb\nc".
            lines += text[i];
        } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
            lines += '\n';
        }
    }
    return lines;
}

int PEMPasswordCallback(char* buffer, int size, int, void* userData) {
    const auto* password = static_cast<const std::string*>(userData);
    if (password == nullptr || buffer == nullptr || size <= 0 || password->empty() ||
        password->size() > std::size_t(size))
        return 0;
    std::memcpy(buffer, password->data(), password->size());
    return int(password->size());
}

QMOwnedKey ReadRSAPrivateKey(const std::string& pem, const std::string& password, int noStreamCode) {
    return ReadRSAKey(pem, EVP_PKEY_KEYPAIR, password, noStreamCode);
}

QMOwnedKey ReadRSAPublicKey(const std::string& pem, int noStreamCode) {
    static const std::string kNoPassword;
    return ReadRSAKey(pem, EVP_PKEY_PUBLIC_KEY, kNoPassword, noStreamCode);
}
