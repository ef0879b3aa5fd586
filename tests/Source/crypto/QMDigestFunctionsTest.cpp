// QM_MessageDigest through the loaded plug-in, against the openssl command on the same bytes.
#include "QMCryptoTestSupport.h"
#include "QMFunctionTestSupport.h"

#include <gtest/gtest.h>

namespace {

using qmtest::Call;
using qmtest::LastError;
using qmtest::Number;
using qmtest::Text;

std::string Digest(const std::string& text, double algorithm, double encoding) {
    const qmhost::CallResult r = Call("QM_MessageDigest", {Text(text), Number(algorithm), Number(encoding)});
    EXPECT_EQ(r.rc, 0) << algorithm;
    return r.text();
}

TEST(MessageDigestFunctionsTest, EveryAlgorithmInHexAndBase64MatchesOpenSSL) {
    qmtest::TempFolder folder;
    struct Case {
        double algorithm;
        const char* opensslName;
    };
    const Case cases[] = {{1, "md5"},    {2, "sha256"}, {6, "sha1"},   {7, "sha1"},
                          {8, "sha224"}, {9, "sha384"}, {10, "sha512"}};
    // Non-ASCII letters are digested in their UTF-8 form.
    for (const std::string& text : {std::string(), std::string("abc"), std::string("Grüße, 東京\r\n")}) {
        for (const Case& c : cases) {
            const std::string digest =
                qmtest::OpenSSL(folder, std::string("dgst -") + c.opensslName + " -binary", text);
            EXPECT_EQ(Digest(text, c.algorithm, 1), qmtest::HexOf(digest)) << c.opensslName << " " << text;
            EXPECT_EQ(Digest(text, c.algorithm, 2), qmtest::Base64Of(folder, digest)) << c.opensslName;
        }
    }
}

TEST(MessageDigestFunctionsTest, DefaultsAreSHA256InUpperCaseHex) {
    const qmhost::CallResult r = Call("QM_MessageDigest", {Text("")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_EQ(Call("QM_MessageDigest", {Text("abc"), Number(2)}).text(),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST(MessageDigestFunctionsTest, MDC2KnownAnswers) {
    EXPECT_EQ(Digest("", 4, 1), "52525252525252522525252525252525");
    EXPECT_EQ(Digest("Now is the time for all ", 4, 1), "42E50CD224BACEBA760BDD2BD409281A");
    EXPECT_EQ(Digest("The quick brown fox jumps over the lazy dog", 4, 1), "000ED54E093D61679AEFBEAE05BFE33A");
    EXPECT_EQ(Digest("", 4, 2), "UlJSUlJSUlIlJSUlJSUlJQ==");
}

TEST(MessageDigestFunctionsTest, EveryEncodingButTwoIsHex) {
    const std::string hex = Digest("abc", 1, 1);
    EXPECT_EQ(hex, "900150983CD24FB0D6963F7D28E17F72");
    for (const double encoding : {0.0, 3.0, -2.0, 99.0}) EXPECT_EQ(Digest("abc", 1, encoding), hex) << encoding;
    const std::string base64 = Digest("abc", 1, 2);
    EXPECT_EQ(base64.size(), 24u);
    EXPECT_EQ(base64.substr(22), "==");
}

TEST(MessageDigestFunctionsTest, NumbersThatNameNoAlgorithmAnswer15000) {
    for (const double algorithm : {0.0, 3.0, 5.0, 11.0, -1.0, -2.0, 1e12}) {
        const qmhost::CallResult r = Call("QM_MessageDigest", {Text("abc"), Number(algorithm)});
        EXPECT_EQ(r.rc, -1) << algorithm;
        EXPECT_EQ(r.type(), fmx::kDTInvalid) << algorithm;
        EXPECT_EQ(LastError(), 15000) << algorithm;
    }
}

TEST(MessageDigestFunctionsTest, ConstantsNameTheNumbers) {
    const std::pair<const char*, double> constants[] = {
        {"QM_MessageDigestAlgorithmMD5", 1},
        {"QM_MessageDigestAlgorithmSHA256", 2},
        {"QM_MessageDigestAlgorithmMDC2", 4},
        {"QM_MessageDigestAlgorithmSHA", 6},
        {"QM_MessageDigestAlgorithmSHA1", 7},
        {"QM_MessageDigestAlgorithmSHA224", 8},
        {"QM_MessageDigestAlgorithmSHA384", 9},
        {"QM_MessageDigestAlgorithmSHA512", 10},
        {"QM_EncodingHex", 1},
        {"QM_EncodingBase64", 2},
    };
    for (const auto& c : constants) EXPECT_EQ(Call(c.first).number(), c.second) << c.first;
}

}  // namespace
