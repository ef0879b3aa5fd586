// What the crypto tests share: the openssl command as the independent judge, hexadecimal and
// Base64 text of bytes written without the plug-in, and RSA keys made at test time.
#ifndef QM_CRYPTO_TEST_SUPPORT_H
#define QM_CRYPTO_TEST_SUPPORT_H

#include "QMToolTestSupport.h"
#include "QMFileTestSupport.h"

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace qmtest {

// Runs a command line through /bin/sh; answers its standard output.  Throws when it fails.
inline std::string Shell(const std::string& command) {
    const ToolRun run = RunTool(command);
    if (run.status != 0) throw std::runtime_error("command failed: " + command);
    return run.output;
}

// The openssl command with `arguments`, reading `input` from a file in `folder`.
inline std::string OpenSSL(const TempFolder& folder, const std::string& arguments, const std::string& input = "") {
    WriteBytes(folder / "openssl-input", input);
    return Shell("openssl " + arguments + " < '" + (folder / "openssl-input") + "' 2>/dev/null");
}

inline std::string HexOf(const std::string& bytes, bool upper = true) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

inline std::string BytesOfHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Base64 by the openssl command, on one line.
inline std::string Base64Of(const TempFolder& folder, const std::string& bytes) {
    std::string text = OpenSSL(folder, "base64 -A", bytes);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

inline std::string BytesOfBase64(const TempFolder& folder, const std::string& text) {
    return OpenSSL(folder, "base64 -d -A", text);
}

// A fresh RSA key pair in `folder`: `name`.pem (PKCS #8), `name`-rsa.pem (PKCS #1),
// `name`-pub.pem (SubjectPublicKeyInfo) and `name`-pub1.pem (PKCS #1 public key).
struct RSAKeyFiles {
    std::string privatePath;
    std::string privateText;  // PKCS #8
    std::string pkcs1Text;    // PKCS #1
    std::string publicPath;
    std::string publicText;  // SubjectPublicKeyInfo
    std::string pkcs1PublicText;
};

inline RSAKeyFiles MakeRSAKey(const TempFolder& folder, const std::string& name, int bits = 2048) {
    RSAKeyFiles key;
    key.privatePath = folder / (name + ".pem");
    key.publicPath = folder / (name + "-pub.pem");
    const std::string rsa = folder / (name + "-rsa.pem");
    const std::string pub1 = folder / (name + "-pub1.pem");
    Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) + " -out '" +
          key.privatePath + "' 2>/dev/null");
    Shell("openssl rsa -in '" + key.privatePath + "' -traditional -out '" + rsa + "' 2>/dev/null");
    Shell("openssl rsa -in '" + key.privatePath + "' -pubout -out '" + key.publicPath + "' 2>/dev/null");
    Shell("openssl rsa -in '" + key.privatePath + "' -RSAPublicKey_out -out '" + pub1 + "' 2>/dev/null");
    key.privateText = ReadBytes(key.privatePath);
    key.pkcs1Text = ReadBytes(rsa);
    key.publicText = ReadBytes(key.publicPath);
    key.pkcs1PublicText = ReadBytes(pub1);
    return key;
}

// A text with every LF turned into `lineEnd`.
inline std::string WithLineEnds(const std::string& text, const std::string& lineEnd) {
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += lineEnd;
        else
            out += c;
    }
    return out;
}

}  // namespace qmtest

#endif  // QM_CRYPTO_TEST_SUPPORT_H
