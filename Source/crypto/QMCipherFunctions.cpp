/*
 * Implements the plug-in's AES text functions, its named-cipher function and a byte-wise XOR. Each
 * reads its parameters by position, hands the work to the cipher, Base64 and hex helpers, and
 * stores the answer in `result`. QM_EncryptAES and QM_DecryptAES share one message format, the
 * Base64 text of a vector field, a CR and the cipher text, so a change to one must be matched in
 * the other. Exceptions from the helpers are not caught here.
 */
#include "QMCipherFunctions.h"

#include "QMBase64.h"
#include "QMCipher.h"
#include "QMErrorCodes.h"
#include "QMFunctionIds.h"
#include "QMHex.h"
#include "QMParameters.h"
#include "QMResults.h"

#include <algorithm>

namespace {

const char kSeparator = '\r';
const std::size_t kVectorFieldLength = 32;
// Both the bytes taken as the vector and the least that must stand before the separator when
// decrypting.
const std::size_t kAESVectorLength = 16;

// A container's bytes, or the bytes a text spells in hexadecimal; nothing when empty or missing.
std::vector<unsigned char> ParameterAsBytesOrHex(const fmx::DataVect& parameters, fmx::uint32 position) {
    if (ParameterIsContainer(parameters, position)) return ParameterAsBytes(parameters, position);
    std::string text = ParameterAsUTF8String(parameters, position);
    const QMCleanseOnExit<std::string> wipeText(text);
    return HexDecode(text);
}

// A key or a vector, wiped when it is given back.
QMSecretBytes SecretParameter(const fmx::DataVect& parameters, fmx::uint32 position) {
    std::vector<unsigned char> bytes = ParameterAsBytesOrHex(parameters, position);
    // Declared after `bytes` and so destroyed before it, while the buffer still exists; the
    // returned copy has been made by then.
    const QMCleanseOnExit<std::vector<unsigned char>> wipeBytes(bytes);
    return QMSecretBytes(bytes.begin(), bytes.end());
}

// Both AES functions: the key and vector field from the password (wiped once they are
// derived), and the text.
std::string ReadAESParameters(const fmx::DataVect& parameters, QMSecretBytes& key, QMSecretBytes& field) {
    std::string password = ParameterAsUTF8String(parameters, 0);
    const QMCleanseOnExit<std::string> wipePassword(password);
    DeriveAESKeyIV(password, key, field);
    return ParameterAsUTF8String(parameters, 1);
}

}  // namespace

fmx::errcode QM_EncryptAES(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const QMOpenSSLErrorScope errors;
    QMSecretBytes key;
    QMSecretBytes field;
    const std::string text = ReadAESParameters(parameters, key, field);
    // No CR may stand in the field, so the first CR of a message always ends it.
    std::replace(field.begin(), field.end(), static_cast<unsigned char>(kSeparator), static_cast<unsigned char>('\n'));
    // Encrypts with the field as altered above, since its first 16 bytes are the vector and the
    // reader takes them from the message.
    const QMBulkChars cipherText = AESEncrypt(key, text, field);

    QMBulkChars message;
    // The 32 field bytes, the CR and the cipher text: a text of 5 bytes makes 38, which Base64
    // turns into 52 characters.
    message.reserve(field.size() + 1 + cipherText.size());
    message.insert(message.end(), field.begin(), field.end());
    message.push_back(kSeparator);
    message.insert(message.end(), cipherText.begin(), cipherText.end());
    SetResult(Base64Encode(message.data(), message.size()), result);
    return 0;
}

fmx::errcode QM_DecryptAES(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const QMOpenSSLErrorScope errors;
    QMSecretBytes key;
    QMSecretBytes field;
    const std::string text = ReadAESParameters(parameters, key, field);
    const std::vector<char> message = Base64Decode(text);
    // The first CR counts, as the cipher text may hold more of them. The field may have any length
    // from 16 bytes up; a CR among the first 16 bytes is refused.
    const auto separator = std::find(message.begin(), message.end(), kSeparator);
    if (separator == message.end() || std::size_t(separator - message.begin()) < kAESVectorLength)
        return QMError::kAESFieldTooShort;

    // The vector comes from the message; of what the password gave, only the key is used.
    QMSecretBytes vector(message.begin(), message.begin() + kAESVectorLength);
    // Empty when the CR ends the message; AESDecrypt then returns empty output.
    const std::vector<char> cipherText(separator + 1, message.end());
    const QMBulkChars plainBytes = AESDecrypt(key, cipherText, vector.data());
    std::vector<char> plain(plainBytes.begin(), plainBytes.end());
    SetResultChars(plain, result);
    return 0;
}

fmx::errcode QM_CipherEncryptDecrypt(short id, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                                     fmx::Data& result) {
    const QMOpenSSLErrorScope errors;
    const std::string name = ParameterAsUTF8String(parameters, 0);
    const std::vector<unsigned char> data = ParameterAsBytesOrHex(parameters, 1);
    const QMSecretBytes key = SecretParameter(parameters, 2);
    const QMSecretBytes vector = SecretParameter(parameters, 3);
    const bool padding = ParameterAsBoolean(parameters, 4, true);
    const std::string fileName = ParameterAsUTF8String(parameters, 5);

    // Any id other than QM_CipherDecrypt encrypts.
    const QMBulkBytes output = id == FunctionId::QM_CipherDecrypt ? CipherDecrypt(name, data, key, vector, padding)
                                                                  : CipherEncrypt(name, data, key, vector, padding);
    // A file name gives the raw bytes as a file; without one the result is text, two hexadecimal
    // digits a byte.
    if (!fileName.empty()) {
        SetResultFile(fileName, std::vector<char>(output.begin(), output.end()), result);
    } else {
        const std::string hex = HexText(output.data(), output.size(), kUpperHexDigits);
        std::vector<char> chars(hex.begin(), hex.end());
        SetResultChars(chars, result);
    }
    return 0;
}

fmx::errcode QM_XOR(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string text = ParameterAsUTF8String(parameters, 0);
    // Only the low byte of the number counts: 321 acts as 65, and -1 as 255.
    const auto with = static_cast<unsigned char>(ParameterAsLong(parameters, 1, 0) & 0xFF);
    std::string hex;
    hex.reserve(text.size() * 2);
    // Works on UTF-8 bytes, not characters: "A" (0x41) with 32 gives "61", and a letter of two
    // bytes gives four digits.
    for (const char c : text) AppendHexByte(static_cast<unsigned char>(c) ^ with, hex, kLowerHexDigits);
    SetResult(hex, result);
    return 0;
}
