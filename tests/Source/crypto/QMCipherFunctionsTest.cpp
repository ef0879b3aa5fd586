// AES text encryption, ciphers by name and XOR through the loaded plug-in.  The AES text
// format is checked against a writer of its own here (the key derivation written out, the
// cipher run by the openssl command); named ciphers against `openssl enc`.
#include "QMCryptoTestSupport.h"
#include "QMFunctionTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/sha.h>

namespace {

using qmtest::Call;
using qmtest::LastError;
using qmtest::Number;
using qmtest::Text;

// Returns the 20 raw digest bytes, not hex, because Derive hashes them again. The length is passed
// along since a digest may contain zero bytes.
std::string Sha1(const std::string& bytes) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

// EVP_BytesToKey with SHA-1, no salt and 5 iterations: blocks D1 D2 D3, key then vector.
void Derive(const std::string& password, std::string& key, std::string& vector) {
    std::string material;
    std::string previous;
    // A block is 20 bytes, so the loop runs three times and stops at 60; the first 48 are used and
    // the last 12 dropped.
    while (material.size() < 48) {
        std::string block = Sha1(previous + password);
        // With the hash above these four make the 5 iterations; they hash the digest alone,
        // without the password.
        for (int i = 1; i < 5; ++i) block = Sha1(block);
        material += block;
        previous = block;
    }
    key = material.substr(0, 32);
    // Bytes 32 to 47 straddle two blocks: the last 8 of D2 and the first 8 of D3.
    vector = material.substr(32, 16);
}

// The AES text of `text`, written here: field (vector with CR made LF, 16 zero bytes), CR, cipher text.
std::string ExpectedAESText(const qmtest::TempFolder& folder, const std::string& password, const std::string& text) {
    std::string key;
    std::string vector;
    Derive(password, key, vector);
    // This comes before the cipher runs, so the changed vector is also the one the text is
    // encrypted with. It makes the CR after the 32-byte field the first CR in the message, even
    // though the cipher text may hold more of them.
    for (char& c : vector)
        if (c == '\r') c = '\n';
    const std::string cipherText =
        qmtest::OpenSSL(folder, "enc -aes-256-cfb -K " + qmtest::HexOf(key) + " -iv " + qmtest::HexOf(vector), text);
    // The field and its CR are 16 + 16 + 1 = 33 bytes. With an empty text they are the whole
    // message, which is 33 / 3 * 4 = 44 Base64 characters.
    return qmtest::Base64Of(folder, vector + std::string(16, '\0') + "\r" + cipherText);
}

TEST(AESFunctionsTest, EncryptionMatchesTheFormatWrittenIndependently) {
    qmtest::TempFolder folder;
    // Find a password whose vector holds a CR, so the field's replacement is exercised.
    std::string withCR;
    // Each of the 16 bytes has one chance in 256 to be a CR, so about one password in 17 will do
    // and the loop ends soon.
    for (int i = 0; withCR.empty(); ++i) {
        std::string key;
        std::string vector;
        Derive("pass" + std::to_string(i), key, vector);
        if (vector.find('\r') != std::string::npos) withCR = "pass" + std::to_string(i);
    }
    const std::pair<std::string, std::string> cases[] = {
        {"secret", "Hello, FileMaker"},
        {"", "an empty password still derives a key"},
        {withCR, "a vector with a CR in it"},
        {"Grüße", "Ünïcödé text ✓ " + std::string(1000, 'x')},
        {"secret", ""},
    };
    for (const auto& c : cases) {
        const qmhost::CallResult r = Call("QM_EncryptAES", {Text(c.first), Text(c.second)});
        ASSERT_EQ(r.rc, 0) << c.first;
        EXPECT_EQ(r.text(), ExpectedAESText(folder, c.first, c.second)) << c.first;
        const qmhost::CallResult back = Call("QM_DecryptAES", {Text(c.first), Text(r.text())});
        EXPECT_EQ(back.rc, 0) << c.first;
        EXPECT_EQ(back.text(), c.second) << c.first;
    }
    // An empty text is the 33 bytes of field and separator.
    EXPECT_EQ(Call("QM_EncryptAES", {Text("k"), Text("")}).text().size(), 44u);
}

TEST(AESFunctionsTest, DecryptionTakesTheVectorFromTheMessage) {
    qmtest::TempFolder folder;
    std::string key;
    std::string vector;
    // The derived vector is not used below, only the key. A reader that took it instead of the
    // message's own would garble the first 16 bytes, and the 14 bytes of this text lie wholly
    // within them.
    Derive("secret", key, vector);
    // Another writer's vector, with filler that is not zero: only the first 16 bytes count.
    const std::string otherVector = qmtest::BytesOfHex("000102030405060708090A0B0C0E0F10");
    // The vector given here goes from 0C straight to 0E: 0D is a CR and would stand in the message
    // before the separator.
    const std::string cipherText = qmtest::OpenSSL(
        folder, "enc -aes-256-cfb -K " + qmtest::HexOf(key) + " -iv " + qmtest::HexOf(otherVector), "from elsewhere");
    // The filler is 16 characters, so the CR sits at offset 32 as it does in a message of the
    // plug-in's own.
    const std::string message = otherVector + "filler, ignored!" + "\r" + cipherText;
    const std::string text = qmtest::Base64Of(folder, message);
    EXPECT_EQ(Call("QM_DecryptAES", {Text("secret"), Text(text)}).text(), "from elsewhere");

    // Line breaks, URL-safe characters and missing padding are all read.
    std::string lenient = text;
    for (char& c : lenient) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!lenient.empty() && lenient.back() == '=') lenient.pop_back();
    // The 47-byte message gives 64 characters, one of them padding, so position 20 falls inside
    // the text and the break has to be skipped there, not just trimmed at an end.
    lenient.insert(20, "\r\n");
    lenient = "  " + lenient + "\n";
    EXPECT_EQ(Call("QM_DecryptAES", {Text("secret"), Text(lenient)}).text(), "from elsewhere");
}

TEST(AESFunctionsTest, DecryptionRefusals) {
    qmtest::TempFolder folder;
    struct Case {
        std::string text;
        int error;
    };
    // The codes tell the steps apart: -1 when the Base64 does not decode, 14004 when no full
    // 16-byte vector stands before a CR, 10100 when the decrypted bytes are not UTF-8. The empty
    // text decodes but has no CR, so it belongs to the second kind.
    const Case cases[] = {
        {"", 14004},
        {qmtest::Base64Of(folder, std::string(40, 'a')), 14004},                 // no CR at all
        {qmtest::Base64Of(folder, std::string(15, 'a') + "\r" + "abc"), 14004},  // vector part too short
        {"not*base64", -1},
        {"QUJD\xc3\xa9", -1},
        {ExpectedAESText(folder, "secret", "\xff\xfe"), 10100},  // decrypts to bytes that are not UTF-8
    };
    for (const Case& c : cases) {
        const qmhost::CallResult r = Call("QM_DecryptAES", {Text("secret"), Text(c.text)});
        EXPECT_EQ(r.rc, -1) << c.text;
        EXPECT_EQ(r.type(), fmx::kDTInvalid) << c.text;
        EXPECT_EQ(LastError(), c.error) << c.text;
    }
    // The text ends at the first zero byte.
    EXPECT_EQ(Call("QM_DecryptAES", {Text("secret"), Text(ExpectedAESText(folder, "secret", std::string("ab\0cd", 5)))})
                  .text(),
              "ab");
    // A wrong password gives other bytes, here not UTF-8.
    const std::string encrypted = Call("QM_EncryptAES", {Text("right"), Text(std::string(64, 'z'))}).text();
    const qmhost::CallResult wrong = Call("QM_DecryptAES", {Text("wrong"), Text(encrypted)});
    EXPECT_NE(wrong.text(), std::string(64, 'z'));
}

// key and vector are hex digits and go unchanged to both sides; data is raw bytes, turned into hex
// for the plug-in only. A row with padding false needs -nopad in opensslArgs, or openssl would add
// a block that the plug-in does not.
struct NamedCase {
    std::string name;         // as the plug-in is given it
    std::string opensslArgs;  // the same cipher for `openssl enc`
    std::string key;
    std::string vector;
    bool padding;
    std::string data;
};

TEST(NamedCipherFunctionsTest, EncryptionMatchesOpenSSLAndDecryptsBack) {
    qmtest::TempFolder folder;
    const std::string k16 = "00112233445566778899AABBCCDDEEFF";
    const std::string k32 = k16 + "0123456789abcdef0123456789ABCDEF";
    // Naming one provider keeps openssl from loading the default one by itself, so both are
    // listed.
    const std::string legacy = " -provider legacy -provider default";
    // The empty name stands for aes-256-cfb, and aes256 is another name for aes-256-cbc. The
    // unpadded rows hold whole blocks, 16 bytes for AES and 8 for DES, since without padding
    // nothing fills up a partial one.
    const NamedCase cases[] = {
        {"", "-aes-256-cfb", k32, k16, true, "any length at all"},
        {"aes-256-cbc", "-aes-256-cbc", k32, k16, true, "12345"},
        {"AES-256-CBC", "-aes-256-cbc -nopad", k32, k16, false, "exactly sixteen!"},
        {"aes256", "-aes-256-cbc", k32, k16, true, std::string(100, 'q')},
        {"aes-128-ecb", "-aes-128-ecb", k16, "", true, "ecb ignores the vector"},
        {"aes-128-ctr", "-aes-128-ctr", k16, k16, true, "counter mode"},
        {"des-ede3-cbc", "-des-ede3-cbc", k16 + "0011223344556677", "0011223344556677", true, "triple"},
        {"chacha20", "-chacha20", k32, k16, true, "stream"},
        {"bf-cbc", "-bf-cbc" + legacy, k16, "0011223344556677", true, "blowfish"},
        {"cast5-cbc", "-cast5-cbc" + legacy, k16, "0011223344556677", true, "cast"},
        {"seed-cbc", "-seed-cbc" + legacy, k16, k16, true, "seed"},
        {"des-ecb", "-des-ecb -nopad" + legacy, "0011223344556677", "", false, "8 bytes!"},
        {"rc4", "-rc4" + legacy, k16, "", true, "arc four"},
        // A variable-length key takes the length it is given.
        {"rc4", "-rc4-40" + legacy, "0011223344", "", true, "forty bits"},
    };
    for (const NamedCase& c : cases) {
        const std::string expected = qmtest::OpenSSL(
            folder, "enc " + c.opensslArgs + " -K " + c.key + (c.vector.empty() ? "" : " -iv " + c.vector), c.data);
        // No row has empty data, so an empty output means openssl itself failed; the test stops
        // before it blames the plug-in.
        ASSERT_FALSE(expected.empty()) << c.name;
        const qmhost::CallResult r =
            Call("QM_CipherEncrypt", {Text(c.name), Text(qmtest::HexOf(c.data, false)), Text(c.key), Text(c.vector),
                                      qmtest::Boolean(c.padding)});
        ASSERT_EQ(r.rc, 0) << c.name << " " << c.opensslArgs;
        EXPECT_EQ(r.text(), qmtest::HexOf(expected)) << c.name << " " << c.opensslArgs;
        // Decryption gets the plug-in's own hex and the same padding flag. In the 12345 row 5
        // bytes become a block of 16 and must come back as 5.
        const qmhost::CallResult back = Call("QM_CipherDecrypt", {Text(c.name), Text(r.text()), Text(c.key),
                                                                  Text(c.vector), qmtest::Boolean(c.padding)});
        EXPECT_EQ(back.text(), qmtest::HexOf(c.data)) << c.name;
    }
}

TEST(NamedCipherFunctionsTest, ContainersInAndOut) {
    const std::string key(32, 'k');
    const std::string vector(16, 'v');
    // The length is given because the data holds a zero byte, where a plain C string would end;
    // the 0xFF keeps it from being valid UTF-8 as well.
    const std::string data = std::string("binary\0data\xff", 12);
    // In a container the key and the vector are the raw 32 and 16 bytes. The sixth argument names
    // the file in the container that comes back.
    const qmhost::CallResult r = Call(
        "QM_CipherEncrypt", {Text("aes-256-cbc"), qmhost::Value::ContainerFromFile("plain.bin", data),
                             qmhost::Value::ContainerFromFile("k", key), qmhost::Value::ContainerFromFile("v", vector),
                             qmtest::Boolean(true), Text("secret.bin")});
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.type(), fmx::kDTBinary);
    EXPECT_EQ(r.text(), "secret.bin");
    const qmhost::Stream* file = r.value.Find("FILE");
    ASSERT_NE(file, nullptr);
    // Padding fills the 12 bytes up to one block.
    EXPECT_EQ(file->bytes.size(), 16u);
    // Here the same key and vector are given as hex text, so the round trip also shows that both
    // forms mean the same bytes.
    const qmhost::CallResult back =
        Call("QM_CipherDecrypt",
             {Text("aes-256-cbc"), qmhost::Value::ContainerFromFile("secret.bin", file->bytes),
              Text(qmtest::HexOf(key)), Text(qmtest::HexOf(vector)), qmtest::Boolean(true), Text("plain.bin")});
    ASSERT_EQ(back.rc, 0);
    ASSERT_NE(back.value.Find("FILE"), nullptr);
    EXPECT_EQ(back.value.Find("FILE")->bytes, data);
}

TEST(NamedCipherFunctionsTest, Refusals) {
    // The names count bytes, the strings hex digits: 64 digits are 32 bytes, and substr(2) takes
    // off one byte.
    const std::string k32(64, 'a');
    const std::string v16(32, 'b');
    struct Case {
        const char* function;
        std::string name;
        std::string data;
        std::string key;
        std::string vector;
        bool padding;
        int error;
    };
    // A variable-length key that is too long is one byte over: 146 digits are 73 bytes against 72
    // for bf-cbc, 34 are 17 against 16 for cast5-cbc. k32 is one letter repeated, so for
    // aes-128-xts its halves are equal; the other XTS rows change the second half to get as far as
    // the short data.
    const Case cases[] = {
        {"QM_CipherEncrypt", "no-such-cipher", "00", k32, v16, true, 17010},
        {"QM_CipherEncrypt", "idea-cbc", "00", k32, v16, true, 17010},
        {"QM_CipherDecrypt", "no-such-cipher", "00", k32, v16, true, 17010},
        {"QM_CipherEncrypt", "aes-256-cbc", "0102030405", k32, v16, false, 17013},
        {"QM_CipherEncrypt", "aes-256-cbc", "0102030405", k32, v16.substr(2), true, 17020},
        {"QM_CipherEncrypt", "aes-256-cbc", "0102030405", k32, v16 + "00", true, 17020},
        {"QM_CipherDecrypt", "aes-256-cbc", "0102030405", k32, v16 + "00", true, 17020},
        {"QM_CipherEncrypt", "", "0102030405", k32, "", true, 17020},
        {"QM_CipherEncrypt", "aes-256-cbc", "0102030405", k32.substr(2), v16, true, 17019},
        {"QM_CipherDecrypt", "aes-256-cbc", "0102030405", k32 + "00", v16, true, 17019},
        {"QM_CipherEncrypt", "bf-cbc", "0102030405", "", "0011223344556677", true, 17019},
        {"QM_CipherEncrypt", "rc4", "0102030405", "", "", true, 17019},
        // A variable-length key longer than the cipher uses would be cut without a word.
        {"QM_CipherEncrypt", "bf-cbc", "0102030405", std::string(146, 'a'), "0011223344556677", true, 17019},
        {"QM_CipherDecrypt", "blowfish", "0102030405", std::string(146, 'a'), "0011223344556677", true, 17019},
        {"QM_CipherEncrypt", "cast5-cbc", "0102030405", std::string(34, 'a'), "0011223344556677", true, 17019},
        {"QM_CipherEncrypt", "rc2-cbc", "0102030405", std::string(258, 'a'), "0011223344556677", true, 17019},
        {"QM_CipherEncrypt", "rc4", "0102030405", std::string(514, 'a'), "", true, 17019},
        {"QM_CipherDecrypt", "rc4-40", "0102030405", std::string(514, 'a'), "", true, 17019},
        {"QM_CipherDecrypt", "aes-256-cbc", "000102030405060708090A0B0C0D0E0F", k32, v16, true, 17017},
        {"QM_CipherDecrypt", "aes-256-cbc", "0001020304", k32, v16, false, 17017},
        // XTS refuses a key of two equal halves when encrypting, and data shorter than a block.
        {"QM_CipherEncrypt", "aes-128-xts", "00112233445566778899AABBCCDDEEFF", k32, v16, true, 17011},
        {"QM_CipherEncrypt", "aes-128-xts", "0102030405", k32.substr(0, 32) + std::string(32, 'c'), v16, true, 17012},
        {"QM_CipherDecrypt", "aes-128-xts", "0102030405", k32.substr(0, 32) + std::string(32, 'c'), v16, true, 17016},
        {"QM_CipherEncrypt", "aes-256-cbc", "012", k32, v16, true, -1},
        {"QM_CipherEncrypt", "aes-256-cbc", "01 23", k32, v16, true, -1},
        {"QM_CipherEncrypt", "aes-256-cbc", "0x12", k32, v16, true, -1},
        {"QM_CipherEncrypt", "aes-256-cbc", "00", k32 + "g", v16, true, -1},
    };
    for (const Case& c : cases) {
        const qmhost::CallResult r =
            Call(c.function, {Text(c.name), Text(c.data), Text(c.key), Text(c.vector), qmtest::Boolean(c.padding)});
        EXPECT_EQ(r.rc, -1) << c.function << " " << c.name << " " << c.data;
        EXPECT_EQ(r.type(), fmx::kDTInvalid) << c.name;
        EXPECT_EQ(LastError(), c.error) << c.function << " " << c.name << " " << c.data << " " << c.key;
    }
}

TEST(NamedCipherFunctionsTest, AEADCiphersAreRefusedByNameInBothDirections) {
    // Their tags would travel apart from the cipher text, and neither function has a parameter
    // for one: decryption could not check it, encryption would give text no one can decrypt.
    struct Case {
        const char* name;
        // Both lengths fit the cipher, so that a refusal can only come from its name and not from
        // the checks that answer 17019 or 17020.
        std::size_t keyBytes, vectorBytes;
    };
    const Case cases[] = {
        {"chacha20-poly1305", 32, 12},     {"aes-128-gcm", 16, 12}, {"AES-256-GCM", 32, 12}, {"id-aes192-GCM", 24, 12},
        {"aes-128-ccm", 16, 12},           {"aes-256-ocb", 32, 12}, {"aes-128-siv", 32, 0},  {"aria-128-gcm", 16, 12},
        {"aes-128-cbc-hmac-sha1", 16, 16}, {"rc4-hmac-md5", 16, 0},
    };
    for (const Case& c : cases) {
        for (const char* function : {"QM_CipherEncrypt", "QM_CipherDecrypt"}) {
            SCOPED_TRACE(std::string(function) + " " + c.name);
            const qmhost::CallResult r =
                Call(function, {Text(c.name), Text("00112233445566778899AABBCCDDEEFF00112233"),
                                Text(std::string(c.keyBytes * 2, '1')), Text(std::string(c.vectorBytes * 2, '2'))});
            EXPECT_EQ(r.rc, -1);
            EXPECT_EQ(r.type(), fmx::kDTInvalid);
            EXPECT_EQ(LastError(), 17010);
        }
    }
}

TEST(NamedCipherFunctionsTest, TheLongestKeyOfAVariableLengthCipherIsUsedWhole) {
    struct Case {
        const char* name;
        std::size_t keyBytes;
        std::string vector;
    };
    const Case cases[] = {
        {"bf-cbc", 72, "0011223344556677"},
        {"cast5-cbc", 16, "0011223344556677"},
        {"rc2-cbc", 128, "0011223344556677"},
        {"rc4", 256, ""},
    };
    // The length matters for rc4: the last of its 256 key bytes only touches the final swap in
    // building a 256-entry table, and a short output might not show the difference.
    const std::string data = qmtest::HexOf(std::string(512, 'd'), false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string key;
        // The bytes step by 7 and wrap at 256, so no two in a key are equal.
        for (std::size_t i = 0; i < c.keyBytes; ++i) key += qmtest::HexOf(std::string(1, char(i * 7 + 1)), false);
        std::string otherLast = key;
        // The new digit differs from the old one whatever it was. For bf-cbc the last byte is 71 *
        // 7 + 1 = 498, which wraps to F2, and becomes F0.
        otherLast.back() = otherLast.back() == '0' ? '1' : '0';
        const qmhost::CallResult r = Call("QM_CipherEncrypt", {Text(c.name), Text(data), Text(key), Text(c.vector)});
        const qmhost::CallResult other =
            Call("QM_CipherEncrypt", {Text(c.name), Text(data), Text(otherLast), Text(c.vector)});
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(other.rc, 0);
        EXPECT_NE(r.text(), other.text());  // the last byte counts
        EXPECT_EQ(Call("QM_CipherDecrypt", {Text(c.name), Text(r.text()), Text(key), Text(c.vector)}).text(),
                  qmtest::HexOf(std::string(512, 'd')));
    }
}

TEST(NamedCipherFunctionsTest, HexInEitherCaseAndVectorsECBIgnores) {
    const std::string key = "000102030405060708090a0b0c0d0e0f";
    const qmhost::CallResult lower =
        Call("QM_CipherEncrypt", {Text("aes-128-ecb"), Text("abcdef"), Text(key), Text("")});
    const qmhost::CallResult upper =
        Call("QM_CipherEncrypt", {Text("aes-128-ecb"), Text("ABCDEF"), Text(key), Text("")});
    // An ECB cipher has no vector: one of any length is ignored.
    const qmhost::CallResult ignored =
        Call("QM_CipherEncrypt", {Text("aes-128-ecb"), Text("abcdef"), Text(key), Text("0011")});
    // A missing vector is an empty one: enough for ECB, too short for CBC.
    const qmhost::CallResult missing = Call("QM_CipherEncrypt", {Text("aes-128-ecb"), Text("abcdef"), Text(key)});
    ASSERT_EQ(lower.rc, 0);
    EXPECT_EQ(lower.text(), upper.text());
    EXPECT_EQ(ignored.text(), lower.text());
    EXPECT_EQ(missing.text(), lower.text());
    EXPECT_EQ(Call("QM_CipherEncrypt", {Text("aes-128-cbc"), Text("abcdef"), Text(key)}).rc, -1);
    EXPECT_EQ(LastError(), 17020);
    // The padding argument was left out and padding is on: 3 bytes fill up to 16, which are 32
    // digits.
    EXPECT_EQ(lower.text().size(), 32u);
}

TEST(CryptoStateFunctionsTest, LegacyCiphersStayOutOfTheSharedContextAndNoErrorIsLeft) {
    // bf from the plug-in's own context, then a failure: neither reaches this thread's state.
    ASSERT_EQ(
        Call("QM_CipherEncrypt", {Text("bf-cbc"), Text("00"), Text(std::string(32, '1')), Text(std::string(16, '2'))})
            .rc,
        0);
    // A null context is OpenSSL's default one, which the rest of the process shares.
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
    // Whatever earlier calls left is dropped, so an error seen below can only come from the calls
    // that follow.
    ERR_clear_error();
    // The first row fails on its one-byte key and vector; the second has both in the right size
    // and fails on 2 bytes that are no whole block.
    const std::vector<std::vector<qmhost::Value>> failing = {
        {Text("aes-256-cbc"), Text("00"), Text("00"), Text("00")},
        {Text("aes-256-cbc"), Text("0011"), Text(std::string(64, '1')), Text(std::string(32, '2')),
         qmtest::Boolean(false)},
    };
    for (const auto& args : failing) {
        EXPECT_EQ(Call("QM_CipherDecrypt", args).rc, -1);
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
    // QUJD decodes to ABC, which has no CR, so this call fails for want of a vector.
    EXPECT_EQ(Call("QM_DecryptAES", {Text("x"), Text("QUJD")}).rc, -1);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(XORFunctionsTest, EachByteInLowerCaseHex) {
    struct Case {
        std::string text;
        double with;
        std::string hex;
    };
    // The number counts modulo 256: -1 acts as FF and turns 41 into BE, 257 acts as 1 and gives
    // 40. A letter of two UTF-8 bytes is changed byte by byte: C3 A9 with 1 gives C2 A8.
    const Case cases[] = {
        {"A", 32, "61"},  {"AB", 0, "4142"},       {"", 7, ""},      {"A", -1, "be"}, {"A", 256, "41"},
        {"A", 257, "40"}, {"\xc3\xa9", 1, "c2a8"}, {"\r", 13, "00"},
    };
    for (const Case& c : cases) {
        const qmhost::CallResult r = Call("QM_XOR", {Text(c.text), Number(c.with)});
        EXPECT_EQ(r.rc, 0) << c.text;
        EXPECT_EQ(r.text(), c.hex) << c.text << " " << c.with;
    }
}

}  // namespace
