/*
 * Carries out the plug-in's RSA functions: signing, verifying, encrypting, decrypting, making a
 * key pair and deriving a public key. Each body opens an error scope, reads its parameters, does
 * the work and sets the result; failures leave as exceptions, so the returned code is 0. Signing
 * and verifying go through SignRSA and VerifyRSA. The others use POCO inside WithPoco, which turns
 * POCO's exceptions into plug-in codes, and the keys they are handed are parsed by the PEM readers
 * before POCO gets them.
 */
#include "QMRSAFunctions.h"

#include "QMBase64.h"
#include "QMErrorCodes.h"
#include "QMPEM.h"
#include "QMParameters.h"
#include "QMRSA.h"
#include "QMResults.h"

#include <Poco/Crypto/Cipher.h>
#include <Poco/Crypto/CipherFactory.h>
#include <Poco/Crypto/EVPPKey.h>
#include <Poco/Crypto/RSAKey.h>
#include <Poco/Exception.h>

#include <sstream>

namespace {

using SecretStream = std::basic_ostringstream<char, std::char_traits<char>, QMCleansingAllocator<char>>;

// A key text parameter with its lines ended by LF; the caller wipes it.
std::string KeyTextParameter(const fmx::DataVect& parameters, fmx::uint32 position) {
    std::string text = ParameterAsUTF8String(parameters, position);
    // The raw text is a second copy of the key beside the returned one, so it is wiped here, also
    // when the conversion throws.
    const QMCleanseOnExit<std::string> wipeText(text);
    return KeyTextWithLFLines(text);
}

// Runs POCO work; a POCO failure ends the call with its own code when its low 16 bits say
// something, else with the function's `fallback`.
template <class Work>
std::string WithPoco(int fallback, Work work) {
    try {
        return work();
    } catch (const Poco::Exception& failure) {
        const int code = failure.code();
        // Code 0 or 65536 has nothing in its low 16 bits and gives the fallback; 65537 is passed
        // on whole. Exceptions that don't derive from Poco::Exception go through untouched.
        throw QMPlugin_Exception((code & 0xFFFF) != 0 ? code : fallback);
    }
}

// Wraps a key that is already parsed, so POCO never reads the PEM text or needs a password for it.
Poco::Crypto::RSAKey PocoKey(const QMOwnedKey& key) {
    return Poco::Crypto::RSAKey(Poco::Crypto::EVPPKey(key.get()));
}

// Encryption and decryption both get their cipher here, which keeps their padding the same; a
// change on one side only would make existing ciphertexts unreadable.
Poco::Crypto::Cipher::Ptr PocoCipher(const Poco::Crypto::RSAKey& key) {
    return Poco::Crypto::Cipher::Ptr(
        Poco::Crypto::CipherFactory::defaultFactory().createCipher(key, ::RSA_PADDING_PKCS1));
}

// POCO's decoder ends at the first character outside the alphabet or at a group of four cut
// short, and reports nothing: a damaged text would decrypt to a shortened or empty text without
// an error.  So only whole groups pass, with "=" only as the padding at the end.
bool IsWholeBase64(const std::string& text) {
    // Characters seen in the current group of four, white space left out. "QUI=" runs 1, 2, 3, 0
    // and passes, while "QUI" ends at 3 and fails. Empty text stays at 0 and passes.
    std::size_t inGroup = 0;
    bool padded = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            // Padding may stand only in a group's third or fourth place, which also refuses a
            // further "=" after a finished "QQ==".
            if (inGroup < 2) return false;
            padded = true;
        } else {
            const bool alphabet =
                (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
            // Once padding has begun no data may follow, so "QQ=Q" fails although it has four
            // characters.
            if (!alphabet || padded) return false;
        }
        inGroup = (inGroup + 1) % 4;
    }
    return inGroup == 0;
}

// The private key of a key text parameter, read without a password: an encrypted key fails
// here with 17001, unprompted.
QMOwnedKey PrivateKeyParameter(const fmx::DataVect& parameters, fmx::uint32 position) {
    std::string keyText = KeyTextParameter(parameters, position);
    // Declared before the read, so the key text is wiped on the throwing paths as well.
    const QMCleanseOnExit<std::string> wipeKey(keyText);
    QMOwnedKey key = ReadRSAPrivateKey(keyText, std::string(), QMError::kRSAPrivateKey);
    if (!key) throw QMPlugin_Exception(QMError::kRSAPrivateKey);
    return key;
}

}  // namespace

fmx::errcode QM_SignatureGenerateRSA(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    // Declared first and so destroyed last: the error queue is cleared after the other locals have
    // released their OpenSSL objects.
    const QMOpenSSLErrorScope errors;
    const std::vector<unsigned char> data = ParameterAsBytes(parameters, 0);
    std::string key = KeyTextParameter(parameters, 1);
    const QMCleanseOnExit<std::string> wipeKey(key);
    std::string password = ParameterAsUTF8String(parameters, 2);
    const QMCleanseOnExit<std::string> wipePassword(password);
    const std::string algorithm = ParameterAsUTF8String(parameters, 3);
    const std::string fileName = ParameterAsUTF8String(parameters, 4);

    const std::vector<char> signature = SignRSA(data, key, password, algorithm);
    // A file name selects a file result holding the raw signature bytes; without one the signature
    // is answered as Base64 text.
    if (!fileName.empty())
        SetResultFile(fileName, signature, result);
    else
        SetResult(Base64Encode(signature), result);
    return 0;
}

fmx::errcode QM_SignatureVerifyRSA(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const QMOpenSSLErrorScope errors;
    const std::vector<unsigned char> data = ParameterAsBytes(parameters, 0);
    const std::string key = KeyTextParameter(parameters, 1);
    // Takes either form QM_SignatureGenerateRSA can answer: a container is read as raw bytes,
    // anything else as Base64 text.
    const std::vector<char> signature = ParameterIsContainer(parameters, 2)
                                            ? ParameterAsBinaryData(parameters, 2)
                                            : Base64Decode(ParameterAsUTF8String(parameters, 2));
    const std::string algorithm = ParameterAsUTF8String(parameters, 3);
    // A signature that doesn't match is a normal answer of 0; an unreadable key or an unknown
    // digest throws instead.
    SetResultNumber(result, VerifyRSA(data, key, signature, algorithm) ? 1 : 0);
    return 0;
}

fmx::errcode QM_EncryptWithKey(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const QMOpenSSLErrorScope errors;
    const std::string text = ParameterAsUTF8String(parameters, 0);
    const QMOwnedKey key = ReadRSAPublicKey(KeyTextParameter(parameters, 1), QMError::kRSAPublicKey);
    if (!key) throw QMPlugin_Exception(QMError::kRSAPublicKey);
    // The Base64 form chosen here is the one QM_DecryptWithKey expects. Building the POCO key and
    // cipher inside the lambda puts their failures under WithPoco too.
    SetResult(WithPoco(QMError::kRSAPublicKey,
                       [&] { return PocoCipher(PocoKey(key))->encryptString(text, Poco::Crypto::Cipher::ENC_BASE64); }),
              result);
    return 0;
}

fmx::errcode QM_DecryptWithKey(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const QMOpenSSLErrorScope errors;
    const std::string text = ParameterAsUTF8String(parameters, 0);
    const QMOwnedKey key = PrivateKeyParameter(parameters, 1);
    // Must come before decryptString, which wouldn't report damaged text. The key is read earlier,
    // but both failures give the same code, so a caller can't tell them apart by it.
    if (!IsWholeBase64(text)) throw QMPlugin_Exception(QMError::kRSAPrivateKey);
    SetResult(WithPoco(QMError::kRSAPrivateKey,
                       [&] { return PocoCipher(PocoKey(key))->decryptString(text, Poco::Crypto::Cipher::ENC_BASE64); }),
              result);
    return 0;
}

fmx::errcode QM_CreateKeyPair(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    const QMOpenSSLErrorScope errors;
    // A generation that fails without a code of its own still fails.
    std::string pem = WithPoco(QMError::kRSAPrivateKey, [] {
        const Poco::Crypto::RSAKey key(Poco::Crypto::RSAKey::KL_4096, Poco::Crypto::RSAKey::EXP_LARGE);
        // The stream's buffer uses the cleansing allocator, so the private key is wiped from
        // memory the stream frees, including buffers outgrown while writing.
        SecretStream privateKey;
        // The null first argument leaves the public key out; QM_GetPublicKey can derive it from
        // this text later.
        key.save(nullptr, &privateKey, "");
        const auto text = privateKey.str();
        // Copied into a plain string because WithPoco returns one; that copy lacks the cleansing
        // allocator, so wipePem below has to wipe it.
        return std::string(text.begin(), text.end());
    });
    const QMCleanseOnExit<std::string> wipePem(pem);
    SetResult(pem, result);
    return 0;
}

fmx::errcode QM_GetPublicKey(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const QMOpenSSLErrorScope errors;
    const QMOwnedKey key = PrivateKeyParameter(parameters, 0);
    SetResult(WithPoco(QMError::kRSAPrivateKey,
                       [&] {
                           std::ostringstream publicKey;
                           // The reverse of QM_CreateKeyPair's save: the private stream is null,
                           // so only the public half is written, and an ordinary stream is enough.
                           PocoKey(key).save(&publicKey, nullptr, "");
                           return publicKey.str();
                       }),
              result);
    return 0;
}
