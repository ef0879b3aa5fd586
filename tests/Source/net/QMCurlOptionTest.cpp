// The libcurl option table: names, numbers, types and values.
#include "QMCurlOption.h"

#include "QMFrameTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// The type and the number of an option come from two separate lookups, and either can lack a name
// the other knows. "CURLMOPT_PIPELINING" has a type but no number, while
// "CURLOPT_EXPECT_100_TIMEOUT_MS" has a number but no type. A new option therefore has to be
// checked against both.
TEST(CurlOptionTableTest, TypesAndNumbersByNameInAnyLetterCase) {
    const struct {
        std::string name;
        int type;
        long number;  // -1: the number table lacks the name
    } cases[] = {
        {"CURLOPT_TIMEOUT", kCurlOptionNumber, CURLOPT_TIMEOUT},
        {"curlopt_timeout", kCurlOptionNumber, CURLOPT_TIMEOUT},
        {"CurlOpt_CAInfo", kCurlOptionText, CURLOPT_CAINFO},
        {"CURLOPT_COPYPOSTFIELDS", kCurlOptionText, CURLOPT_COPYPOSTFIELDS},
        {"CURLOPT_MAXFILESIZE_LARGE", kCurlOptionLargeNumber, CURLOPT_MAXFILESIZE_LARGE},
        {"CURLOPT_HTTPAUTH", kCurlOptionAuthMask, CURLOPT_HTTPAUTH},
        {"CURLOPT_PROXYAUTH", kCurlOptionAuthMask, CURLOPT_PROXYAUTH},
        {"CURLOPT_URL", kCurlOptionNotSettable, CURLOPT_URL},
        {"CURLOPT_FAILONERROR", kCurlOptionNotSettable, CURLOPT_FAILONERROR},
        {"CURLOPT_WRITEHEADER", kCurlOptionNotSettable, CURLOPT_HEADERDATA},
        {"CURLOPT_POSTFIELDS", kCurlOptionDataPointer, CURLOPT_POSTFIELDS},
        {"CURLOPT_PRIVATE", kCurlOptionDataPointer, CURLOPT_PRIVATE},
        {"CURLOPT_MAIL_RCPT_ALLLOWFAILS", kCurlOptionNumber, 290},
        {"CURLMOPT_PIPELINING", kCurlOptionNotSettable, -1},
        {"CURLINFO_RETRY_AFTER", kCurlOptionNotSettable, -1},
        {"QM_CURLOPT_FORCE_STARTTLS", kCurlOptionOfPlugin, 10000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QMCurlOption::OptionType(c.name), c.type) << c.name;
        // A name without a number throws instead of returning a reserved value, so -1 only selects
        // which expectation runs.
        if (c.number < 0) {
            EXPECT_THROW(QMCurlOption::OptionId(c.name), std::out_of_range) << c.name;
        } else {
            EXPECT_EQ(QMCurlOption::OptionId(c.name), c.number) << c.name;
        }
    }
    // Names of the number table alone, and names of neither.
    for (const char* name : {"CURLOPT_EXPECT_100_TIMEOUT_MS", "CURLOPT_SSL_ENABLE_ALPN", "CURLOPT_PROTOCOLS_STR",
                             "CURLOPT_NOTHING", ""}) {
        EXPECT_THROW(QMCurlOption::OptionType(name), std::out_of_range) << name;
    }
    EXPECT_EQ(QMCurlOption::OptionId("CURLOPT_EXPECT_100_TIMEOUT_MS"), CURLOPT_EXPECT_100_TIMEOUT_MS);
}

// The text must be one exact name or start with a number. "CURLAUTH_Basic" gives 0 because the
// letter case counts here, unlike in option names, and a comma-separated list gives 0 too. "
// 12abc" gives 12: leading blanks are skipped and reading stops at the first letter. CURLAUTH_ANY
// is every bit but 16, ~16 = -17, and CURLAUTH_ANYSAFE also leaves out 1, ~17 = -18.
TEST(CurlOptionTableTest, AuthenticationMasksByNameOrNumber) {
    const struct {
        std::string text;
        long mask;
    } cases[] = {
        {"CURLAUTH_BASIC", 1},      {"CURLAUTH_DIGEST", 2},       {"CURLAUTH_NEGOTIATE", 4},
        {"CURLAUTH_NTLM", 8},       {"CURLAUTH_DIGEST_IE", 16},   {"CURLAUTH_NTLM_WB", 32},
        {"CURLAUTH_ANY", -17},      {"CURLAUTH_ANYSAFE", -18},    {"CURLAUTH_ONLY", 2147483648L},
        {"3", 3},                   {"  12abc", 12},              {"CURLAUTH_Basic", 0},
        {"CURLAUTH_BASIC,CURLAUTH_DIGEST", 0}, {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CurlAuthFromText(c.text), c.mask) << c.text;
}

TEST(CurlOptionTableTest, ValuesAreConvertedByTheOptionsType) {
    qmtest::Parameters values;
    // The order matters, as the checks below pick these values by index: 0 is 1.9, 2 is the mask
    // name, 4 is 1e300 and 5 is 30.7.
    values.Number(1.9).Number(-1.9).Text("CURLAUTH_DIGEST").Text("/etc/ssl/ca.pem").Number(1e300).Number(30.7);
    const fmx::DataVect& v = *values;
    // Fractions are cut towards zero, so 1.9 gives 1 and -1.9 gives -1. A value beyond 64 bits,
    // such as 1e300, stops at INT64_MAX.
    EXPECT_EQ(QMCurlOption("CURLOPT_MAXFILESIZE_LARGE", v.At(0)).LargeNumber(), 1);
    EXPECT_EQ(QMCurlOption("CURLOPT_MAXFILESIZE_LARGE", v.At(1)).LargeNumber(), -1);
    EXPECT_EQ(QMCurlOption("CURLOPT_MAXFILESIZE_LARGE", v.At(4)).LargeNumber(), INT64_MAX);
    EXPECT_EQ(QMCurlOption("CURLOPT_HTTPAUTH", v.At(2)).Number(), 2);
    const QMCurlOption text("curlopt_cainfo", v.At(3));
    EXPECT_EQ(text.Text(), "/etc/ssl/ca.pem");
    // The name keeps the caller's spelling, although the lookup ignores letter case.
    EXPECT_EQ(text.Name(), "curlopt_cainfo");
    EXPECT_EQ(QMCurlOption("CURLOPT_TIMEOUT", v.At(5)).Number(), 30);
    EXPECT_EQ(QMCurlOption("QM_CURLOPT_FORCE_STARTTLS", v.At(5)).Number(), 30);
    // EXPECT_THROW would check the class alone; catching the exception here also gives its code
    // and text. The constructor itself refuses a type that cannot be set.
    try {
        QMCurlOption("CURLOPT_SHARE", v.At(0));
        ADD_FAILURE() << "no exception";
    } catch (const QMCurlOption_Exception& e) {
        EXPECT_EQ(e.Code(), 13000);
        EXPECT_STREQ(e.what(), "QMCurlOption_Exception");
    }
}

}  // namespace
