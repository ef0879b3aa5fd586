// RSA signatures, encryption with a key and key pairs through the loaded plug-in, judged by
// the openssl command with keys it makes at test time.
#include "QMCryptoTestSupport.h"
#include "QMFunctionTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using qmtest::Call;
using qmtest::LastError;
using qmtest::Text;

class RSAFunctionsTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        folder_ = new qmtest::TempFolder();
        key_ = new qmtest::RSAKeyFiles(qmtest::MakeRSAKey(*folder_, "key", 2048));
        other_ = new qmtest::RSAKeyFiles(qmtest::MakeRSAKey(*folder_, "other", 1024));
    }
    static void TearDownTestSuite() {
        delete other_;
        delete key_;
        delete folder_;
    }

    // The signature openssl makes over `data` with `digest` and the test key.
    static std::string OpenSSLSignature(const std::string& data, const std::string& digest) {
        return qmtest::OpenSSL(*folder_, "dgst -" + digest + " -sign '" + key_->privatePath + "'", data);
    }
    static bool OpenSSLVerifies(const std::string& data, const std::string& digest, const std::string& signature) {
        qmtest::WriteBytes(*folder_ / "signature.bin", signature);
        try {
            qmtest::OpenSSL(*folder_,
                            "dgst -" + digest + " -verify '" + key_->publicPath + "' -signature '" +
                                (*folder_ / "signature.bin") + "'",
                            data);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    static double Verify(const std::string& data, const std::string& publicKey, const qmhost::Value& signature,
                         const std::string& algorithm = "") {
        const qmhost::CallResult r =
            Call("QM_SignatureVerifyRSA", {Text(data), Text(publicKey), signature, Text(algorithm)});
        EXPECT_EQ(r.rc, 0) << LastError();
        return r.number();
    }
    static qmhost::Value Base64Value(const std::string& bytes) { return Text(qmtest::Base64Of(*folder_, bytes)); }

    static qmtest::TempFolder* folder_;
    static qmtest::RSAKeyFiles* key_;
    static qmtest::RSAKeyFiles* other_;
};

qmtest::TempFolder* RSAFunctionsTest::folder_ = nullptr;
qmtest::RSAKeyFiles* RSAFunctionsTest::key_ = nullptr;
qmtest::RSAKeyFiles* RSAFunctionsTest::other_ = nullptr;

TEST_F(RSAFunctionsTest, SignaturesAreOpenSSLsForEveryDigestName) {
    const std::string data = "The data to sign, ünïcödé";
    // openssl finds MD4 only with its legacy provider loaded.
    const std::pair<std::string, std::string> names[] = {
        {"", "sha256"},           {"sha256", "sha256"},
        {"RSA-SHA256", "sha256"}, {"sha1", "sha1"},
        {"SHA512", "sha512"},     {"md5", "md5"},
        {"sha3-256", "sha3-256"}, {"md4", "md4 -provider legacy -provider default"},
    };
    for (const auto& n : names) {
        const qmhost::CallResult r =
            Call("QM_SignatureGenerateRSA", {Text(data), Text(key_->privateText), Text(""), Text(n.first)});
        ASSERT_EQ(r.rc, 0) << n.first << " " << LastError();
        // PKCS #1 version 1.5 signatures are deterministic: the very bytes openssl makes.
        const std::string expected = OpenSSLSignature(data, n.second);
        EXPECT_EQ(r.text(), qmtest::Base64Of(*folder_, expected)) << n.first;
        EXPECT_EQ(r.text().size(), 344u) << n.first;
        EXPECT_TRUE(OpenSSLVerifies(data, n.second, qmtest::BytesOfBase64(*folder_, r.text()))) << n.first;
        EXPECT_EQ(Verify(data, key_->publicText, Base64Value(expected), n.first), 1) << n.first;
    }
}

TEST_F(RSAFunctionsTest, KeyFormsAndLineEndsAllServe) {
    const std::string data = "line ends";
    const std::string expected = qmtest::Base64Of(*folder_, OpenSSLSignature(data, "sha256"));
    for (const std::string& privateKey : {key_->privateText, key_->pkcs1Text}) {
        for (const std::string lineEnd : {"\n", "\r", "\r\n"}) {
            const std::string keyText = qmtest::WithLineEnds(privateKey, lineEnd);
            const qmhost::CallResult r = Call("QM_SignatureGenerateRSA", {Text(data), Text(keyText)});
            EXPECT_EQ(r.rc, 0) << LastError();
            EXPECT_EQ(r.text(), expected);
        }
    }
    for (const std::string& publicKey : {key_->publicText, key_->pkcs1PublicText}) {
        for (const std::string lineEnd : {"\n", "\r", "\r\n"})
            EXPECT_EQ(Verify(data, qmtest::WithLineEnds(publicKey, lineEnd), Text(expected)), 1);
    }
}

TEST_F(RSAFunctionsTest, SignaturesAsContainers) {
    const std::string data = "container";
    const qmhost::CallResult r =
        Call("QM_SignatureGenerateRSA", {qmhost::Value::ContainerFromFile("d.txt", data), Text(key_->privateText),
                                         Text(""), Text(""), Text("signature.sig")});
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.type(), fmx::kDTBinary);
    EXPECT_EQ(r.text(), "signature.sig");
    const qmhost::Stream* file = r.value.Find("FILE");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->bytes, OpenSSLSignature(data, "sha256"));
    EXPECT_EQ(Verify(data, key_->publicText, qmhost::Value::ContainerFromFile("signature.sig", file->bytes)), 1);
}

TEST_F(RSAFunctionsTest, WhatDoesNotVerifyAnswersZero) {
    const std::string data = "verify me";
    const std::string signature = OpenSSLSignature(data, "sha256");
    std::string flipped = signature;
    flipped[10] = char(flipped[10] ^ 1);
    const std::string otherSignature =
        qmtest::OpenSSL(*folder_, "dgst -sha256 -sign '" + other_->privatePath + "'", data);
    EXPECT_EQ(Verify(data, key_->publicText, Base64Value(signature)), 1);
    EXPECT_EQ(Verify("verify mE", key_->publicText, Base64Value(signature)), 0);
    EXPECT_EQ(Verify(data, key_->publicText, Base64Value(flipped)), 0);
    EXPECT_EQ(Verify(data, key_->publicText, Base64Value(signature.substr(1))), 0);
    EXPECT_EQ(Verify(data, key_->publicText, Base64Value(otherSignature)), 0);
    EXPECT_EQ(Verify(data, key_->publicText, Text("")), 0);
    EXPECT_EQ(Verify(data, key_->publicText, Base64Value(signature), "sha1"), 0);
}

TEST_F(RSAFunctionsTest, EncryptedPrivateKeysNeedTheirPassword) {
    const std::string pkcs8 = folder_->operator/("enc8.pem");
    const std::string traditional = folder_->operator/("enc1.pem");
    qmtest::Shell("openssl pkcs8 -topk8 -in '" + key_->privatePath + "' -v2 aes-256-cbc -passout pass:right -out '" +
                  pkcs8 + "' 2>/dev/null");
    qmtest::Shell("openssl rsa -in '" + key_->privatePath + "' -traditional -aes128 -passout pass:right -out '" +
                  traditional + "' 2>/dev/null");
    const std::string data = "encrypted key";
    const std::string expected = qmtest::Base64Of(*folder_, OpenSSLSignature(data, "sha256"));
    for (const std::string& path : {pkcs8, traditional}) {
        const std::string keyText = qmtest::ReadBytes(path);
        ASSERT_NE(keyText.find("ENCRYPTED"), std::string::npos);
        EXPECT_EQ(Call("QM_SignatureGenerateRSA", {Text(data), Text(keyText), Text("right")}).text(), expected);
        for (const std::string password : {"", "wrong"}) {
            const qmhost::CallResult r = Call("QM_SignatureGenerateRSA", {Text(data), Text(keyText), Text(password)});
            EXPECT_EQ(r.rc, -1);
            EXPECT_EQ(LastError(), 17001) << path << " " << password;
        }
    }
}

// Encrypted keys without their password fail at once, never asking on a terminal or standard
// input: run in a child without a terminal whose standard input never ends.
TEST_F(RSAFunctionsTest, EncryptedKeysNeverPrompt) {
    const std::string path = folder_->operator/("prompt.pem");
    qmtest::Shell("openssl rsa -in '" + key_->privatePath + "' -traditional -aes128 -passout pass:pw -out '" + path +
                  "' 2>/dev/null");
    const std::string keyText = qmtest::ReadBytes(path);
    qmtest::LoadedPlugin();
    int results[2];
    int input[2];
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(input), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setsid();
        ::dup2(input[0], 0);
        int codes[3] = {
            Call("QM_SignatureGenerateRSA", {Text("data"), Text(keyText)}).rc == -1 ? LastError() : 0,
            Call("QM_DecryptWithKey", {Text("AAAA"), Text(keyText)}).rc == -1 ? LastError() : 0,
            Call("QM_GetPublicKey", {Text(keyText)}).rc == -1 ? LastError() : 0,
        };
        const ssize_t written = ::write(results[1], codes, sizeof codes);
        ::_exit(written == ssize_t(sizeof codes) ? 0 : 1);
    }
    ::close(results[1]);
    pollfd ready{results[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, 60000);
    int codes[3] = {0, 0, 0};
    const bool answered = polled == 1 && ::read(results[0], codes, sizeof codes) == ssize_t(sizeof codes);
    if (!answered) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(results[0]);
    ::close(input[0]);
    ::close(input[1]);
    ASSERT_TRUE(answered) << "a key read waited for a pass phrase";
    EXPECT_EQ(codes[0], 17001);
    EXPECT_EQ(codes[1], 17001);
    EXPECT_EQ(codes[2], 17001);
}

TEST_F(RSAFunctionsTest, KeyAndNameRefusals) {
    qmtest::Shell("openssl ecparam -name prime256v1 -genkey -noout -out '" + (*folder_ / "ec.pem") + "' 2>/dev/null");
    qmtest::Shell("openssl ec -in '" + (*folder_ / "ec.pem") + "' -pubout -out '" + (*folder_ / "ec-pub.pem") +
                  "' 2>/dev/null");
    const std::string ecPrivate = qmtest::ReadBytes(*folder_ / "ec.pem");
    const std::string ecPublic = qmtest::ReadBytes(*folder_ / "ec-pub.pem");
    const std::string signature = qmtest::Base64Of(*folder_, OpenSSLSignature("x", "sha256"));
    // A SHA-512 DigestInfo does not fit into the 64 bytes of a 512-bit key.
    const qmtest::RSAKeyFiles small = qmtest::MakeRSAKey(*folder_, "small", 512);
    struct Case {
        const char* function;
        std::vector<qmhost::Value> args;
        int error;
    };
    const Case cases[] = {
        {"QM_SignatureGenerateRSA", {Text("x"), Text("garbage")}, 17001},
        {"QM_SignatureGenerateRSA", {Text("x"), Text("")}, 17001},
        {"QM_SignatureGenerateRSA", {Text("x"), Text(ecPrivate)}, 17001},
        {"QM_SignatureGenerateRSA", {Text("x"), Text(key_->publicText)}, 17001},
        {"QM_SignatureGenerateRSA", {Text("x"), Text(key_->privateText), Text(""), Text("no-such-digest")}, 17007},
        {"QM_SignatureGenerateRSA", {Text("x"), Text(key_->privateText), Text(""), Text("mdc2")}, 17007},
        // Digests RSA signing cannot use, and a signature larger than the key.
        {"QM_SignatureGenerateRSA", {Text("x"), Text(key_->privateText), Text(""), Text("shake128")}, 17003},
        {"QM_SignatureGenerateRSA", {Text("x"), Text(small.privateText), Text(""), Text("sha512")}, 17004},
        {"QM_SignatureVerifyRSA", {Text("x"), Text("garbage"), Text(signature)}, 17002},
        {"QM_SignatureVerifyRSA", {Text("x"), Text(ecPublic), Text(signature)}, 17002},
        {"QM_SignatureVerifyRSA", {Text("x"), Text(key_->privateText), Text(signature)}, 17002},
        {"QM_SignatureVerifyRSA", {Text("x"), Text(key_->publicText), Text(signature), Text("nope")}, 17007},
        {"QM_SignatureVerifyRSA", {Text("x"), Text(key_->publicText), Text(signature), Text("shake128")}, 17005},
        {"QM_SignatureVerifyRSA", {Text("x"), Text(key_->publicText), Text("not*base64")}, -1},
    };
    for (const Case& c : cases) {
        ERR_clear_error();
        const qmhost::CallResult r = Call(c.function, c.args);
        EXPECT_EQ(r.rc, -1) << c.function << " " << c.error;
        EXPECT_EQ(r.type(), fmx::kDTInvalid) << c.function << " " << c.error;
        EXPECT_EQ(LastError(), c.error) << c.function << " " << c.error;
        // A failure leaves nothing in this thread's OpenSSL error queue for a later TLS call.
        EXPECT_EQ(ERR_peek_error(), 0u) << c.function << " " << c.error;
    }
}

TEST_F(RSAFunctionsTest, EncryptionWithAKeyAgreesWithOpenSSL) {
    const std::string text = "A secret message, ünïcödé";
    const qmhost::CallResult encrypted = Call("QM_EncryptWithKey", {Text(text), Text(key_->publicText)});
    ASSERT_EQ(encrypted.rc, 0) << LastError();
    // 256 bytes are 344 characters: four lines of 72 and one of 56, joined by CR LF.
    const std::string& base64 = encrypted.text();
    ASSERT_EQ(base64.size(), 344u + 4 * 2);
    for (size_t line = 1; line <= 4; ++line) EXPECT_EQ(base64.substr(line * 74 - 2, 2), "\r\n");
    std::string joined;
    for (const char c : base64)
        if (c != '\r' && c != '\n') joined += c;
    const std::string cipherText = qmtest::BytesOfBase64(*folder_, joined);
    EXPECT_EQ(qmtest::OpenSSL(*folder_, "pkeyutl -decrypt -inkey '" + key_->privatePath + "'", cipherText), text);
    // Random padding: every call differs.
    EXPECT_NE(Call("QM_EncryptWithKey", {Text(text), Text(key_->pkcs1PublicText)}).text(), base64);

    // And the other way: openssl encrypts, the plug-in decrypts, whatever the line breaks.
    const std::string fromOpenSSL =
        qmtest::OpenSSL(*folder_, "pkeyutl -encrypt -pubin -inkey '" + key_->publicPath + "'", text);
    const std::string lines = qmtest::OpenSSL(*folder_, "base64", fromOpenSSL);
    for (const std::string lineEnd : {"\n", "\r", "\r\n", ""}) {
        const qmhost::CallResult r = Call("QM_DecryptWithKey", {Text(qmtest::WithLineEnds(lines, lineEnd)),
                                                                Text(qmtest::WithLineEnds(key_->pkcs1Text, "\r"))});
        EXPECT_EQ(r.rc, 0) << LastError();
        EXPECT_EQ(r.text(), text);
    }
    EXPECT_EQ(Call("QM_DecryptWithKey", {Text(base64), Text(key_->privateText)}).text(), text);

    // A text longer than one block goes block by block: three blocks of 128 bytes here.
    const std::string longText(300, 'L');
    const std::string blocks = Call("QM_EncryptWithKey", {Text(longText), Text(other_->publicText)}).text();
    EXPECT_EQ(blocks.size(), 512u + 7 * 2);
    EXPECT_EQ(Call("QM_DecryptWithKey", {Text(blocks), Text(other_->privateText)}).text(), longText);
    EXPECT_EQ(Call("QM_DecryptWithKey", {Text(""), Text(other_->privateText)}).rc, 0);
}

TEST_F(RSAFunctionsTest, EncryptionWithAKeyRefusals) {
    const std::string encrypted = Call("QM_EncryptWithKey", {Text("x"), Text(key_->publicText)}).text();
    const std::string notUTF8 = qmtest::Base64Of(
        *folder_, qmtest::OpenSSL(*folder_, "pkeyutl -encrypt -pubin -inkey '" + key_->publicPath + "'", "\xff\xfe"));
    struct Case {
        const char* function;
        std::vector<qmhost::Value> args;
        int error;
    };
    const Case cases[] = {
        {"QM_EncryptWithKey", {Text("x"), Text(key_->privateText)}, 17002},
        {"QM_EncryptWithKey", {Text("x"), Text("garbage")}, 17002},
        {"QM_DecryptWithKey", {Text(encrypted), Text(key_->publicText)}, 17001},
        {"QM_DecryptWithKey", {Text(encrypted), Text(other_->privateText)}, 17001},
        // Characters outside the alphabet would end the decoding early, unreported.
        {"QM_DecryptWithKey", {Text("****"), Text(key_->privateText)}, 17001},
        {"QM_DecryptWithKey", {Text("*" + encrypted), Text(key_->privateText)}, 17001},
        {"QM_DecryptWithKey",
         {Text(encrypted.substr(0, 10) + "." + encrypted.substr(10)), Text(key_->privateText)},
         17001},
        // So would a group of four cut short, and "=" anywhere but at the end.
        {"QM_DecryptWithKey", {Text("A"), Text(key_->privateText)}, 17001},
        {"QM_DecryptWithKey", {Text(encrypted + "AB"), Text(key_->privateText)}, 17001},
        {"QM_DecryptWithKey", {Text(encrypted + "A"), Text(key_->privateText)}, 17001},
        {"QM_DecryptWithKey", {Text(encrypted + "="), Text(key_->privateText)}, 17001},
        {"QM_DecryptWithKey", {Text("QQ=A" + encrypted), Text(key_->privateText)}, 17001},
        {"QM_DecryptWithKey", {Text(notUTF8), Text(key_->privateText)}, 10100},
        {"QM_GetPublicKey", {Text("garbage")}, 17001},
        {"QM_GetPublicKey", {Text(key_->publicText)}, 17001},
    };
    for (const Case& c : cases) {
        ERR_clear_error();
        const qmhost::CallResult r = Call(c.function, c.args);
        EXPECT_EQ(r.rc, -1) << c.function << " " << c.error;
        EXPECT_EQ(r.type(), fmx::kDTInvalid) << c.function;
        EXPECT_EQ(LastError(), c.error) << c.function << " " << c.error;
        EXPECT_EQ(ERR_peek_error(), 0u) << c.function;
    }
}

TEST_F(RSAFunctionsTest, PublicKeyOfAPrivateKey) {
    for (const std::string& privateKey : {key_->privateText, qmtest::WithLineEnds(key_->pkcs1Text, "\r\n")}) {
        const qmhost::CallResult r = Call("QM_GetPublicKey", {Text(privateKey)});
        ASSERT_EQ(r.rc, 0) << LastError();
        EXPECT_EQ(r.text(), key_->pkcs1PublicText);
    }
}

// Host threads call at once: every answer and every thread's error state stay its own.
TEST_F(RSAFunctionsTest, ManyThreadsAtOnce) {
    const std::string signature = Call("QM_SignatureGenerateRSA", {Text("threads"), Text(key_->privateText)}).text();
    const std::string aes = Call("QM_EncryptAES", {Text("pw"), Text("threads")}).text();
    const std::vector<qmhost::Value> blowfish = {Text("bf-cbc"), Text("74687265616473"), Text(std::string(32, 'A')),
                                                 Text(std::string(16, 'B'))};
    const std::string bf = Call("QM_CipherEncrypt", blowfish).text();
    const std::string mdc2 = Call("QM_MessageDigest", {Text("threads"), qmtest::Number(4)}).text();
    ASSERT_FALSE(signature.empty() || aes.empty() || bf.empty() || mdc2.empty());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                if (Call("QM_SignatureGenerateRSA", {Text("threads"), Text(key_->privateText)}).text() != signature ||
                    Call("QM_SignatureVerifyRSA", {Text("threads"), Text(key_->publicText), Text(signature)})
                            .number() != 1 ||
                    Call("QM_EncryptAES", {Text("pw"), Text("threads")}).text() != aes ||
                    Call("QM_DecryptAES", {Text("pw"), Text(aes)}).text() != "threads" ||
                    Call("QM_CipherEncrypt", blowfish).text() != bf ||
                    Call("QM_MessageDigest", {Text("threads"), qmtest::Number(4)}).text() != mdc2)
                    ++wrong;
                if (Call("QM_MessageDigest", {Text("x"), qmtest::Number(3)}).rc != -1 || LastError() != 15000) ++wrong;
                if (Call("QM_SignatureGenerateRSA", {Text("x"), Text("garbage")}).rc != -1 || LastError() != 17001 ||
                    ERR_peek_error() != 0)
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(KeyPairFunctionsTest, NewKeyPairsAreUnencryptedPKCS1AndWork) {
    qmtest::TempFolder folder;
    const qmhost::CallResult pair = Call("QM_CreateKeyPair");
    ASSERT_EQ(pair.rc, 0) << LastError();
    const std::string& privateKey = pair.text();
    EXPECT_EQ(privateKey.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(privateKey.find("ENCRYPTED"), std::string::npos);
    EXPECT_EQ(privateKey.find('\r'), std::string::npos);
    qmtest::WriteBytes(folder / "new.pem", privateKey);
    const std::string described =
        qmtest::Shell("openssl rsa -in '" + (folder / "new.pem") + "' -check -noout -text 2>&1");
    EXPECT_NE(described.find("Private-Key: (4096 bit, 2 primes)"), std::string::npos);
    EXPECT_NE(described.find("publicExponent: 65537"), std::string::npos);
    EXPECT_NE(described.find("RSA key ok"), std::string::npos);

    const qmhost::CallResult publicKey = Call("QM_GetPublicKey", {Text(privateKey)});
    ASSERT_EQ(publicKey.rc, 0);
    EXPECT_EQ(publicKey.text(),
              qmtest::Shell("openssl rsa -in '" + (folder / "new.pem") + "' -RSAPublicKey_out 2>/dev/null"));
    const qmhost::CallResult signature = Call("QM_SignatureGenerateRSA", {Text("signed"), Text(privateKey)});
    ASSERT_EQ(signature.rc, 0);
    EXPECT_EQ(Call("QM_SignatureVerifyRSA", {Text("signed"), Text(publicKey.text()), Text(signature.text())}).number(),
              1);

    // One block under a 4096-bit key: 684 characters in nine lines of 72 and one of 36.
    const qmhost::CallResult encrypted = Call("QM_EncryptWithKey", {Text("short"), Text(publicKey.text())});
    ASSERT_EQ(encrypted.rc, 0);
    EXPECT_EQ(encrypted.text().size(), 684u + 9 * 2);
    EXPECT_EQ(encrypted.text().substr(encrypted.text().size() - 38, 2), "\r\n");
    EXPECT_EQ(Call("QM_DecryptWithKey", {Text(encrypted.text()), Text(privateKey)}).text(), "short");
    EXPECT_NE(Call("QM_CreateKeyPair").text(), privateKey);
}

}  // namespace
