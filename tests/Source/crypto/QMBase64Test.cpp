// The Base64 codec: the encoder's padding and alphabets, and the lenient decoder's rules,
// including what it must refuse.
#include "QMBase64.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string Decoded(const std::string& text) {
    const std::vector<char> bytes = Base64Decode(text);
    return std::string(bytes.begin(), bytes.end());
}

TEST(Base64Test, EncodesWithPaddingAndEitherAlphabet) {
    struct Case {
        std::string bytes;
        bool urlSafe;
        std::string text;
    };
    const Case cases[] = {
        {"", false, ""},
        {"a", false, "YQ=="},
        {"ab", false, "YWI="},
        {"abc", false, "YWJj"},
        {"abcd", false, "YWJjZA=="},
        {"\xfb\xff\xbf", false, "+/+/"},
        {"\xfb\xff\xbf", true, "-_-_"},
        {"\xfb\xff", true, "-_8="},
        {std::string("\0\0\0", 3), false, "AAAA"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Base64Encode(std::vector<char>(c.bytes.begin(), c.bytes.end()), c.urlSafe), c.text) << c.text;
    }
}

TEST(Base64Test, DecodesTheLenientForms) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"YWJj", "abc"},
        {"YWJjZA==", "abcd"},
        {"YWJjZA", "abcd"},
        {"YWI=", "ab"},
        {"YWI", "ab"},
        {"  YWJj\r\n", "abc"},
        {"YW\r\nJj\nZA==", "abcd"},
        {"\v\fYWJj\f", "abc"},
        {"-_-_", "\xfb\xff\xbf"},
        {"+/+/", "\xfb\xff\xbf"},
        // "=" inside the text and commas anywhere are zero bits; commas at the end add bytes.
        {"YQ==YWJj", std::string("a\0\0abc", 6)},
        {"YWJj,,,,", std::string("abc\0\0\0", 6)},
        {"YWI,", std::string("ab\0", 3)},
        {"YWJj====", "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(Decoded(c.text), c.bytes) << c.text;
}

TEST(Base64Test, RefusesWhatDoesNotDecode) {
    const std::string refused[] = {
        "Y",             // one character cannot make a byte
        "YWJjZ",         // five: the last begins a byte it cannot finish
        "YWJj*ZA==",     // outside the alphabet
        "YWJj\xc3\xa9",  // an accented letter
        "YWI =",         // white space where the padding was removed
        "YW I\n=",
        "YWJjZA\t==",
        std::string("YW\0I", 4),
    };
    for (const std::string& text : refused) EXPECT_THROW(Base64Decode(text), std::invalid_argument) << text;
}

TEST(Base64Test, RoundTripsEveryByteValue) {
    std::vector<char> bytes;
    for (int i = 0; i < 256 * 3 + 1; ++i) bytes.push_back(char(i * 7));
    for (size_t length : {size_t(0), size_t(1), size_t(2), size_t(255), bytes.size()}) {
        const std::vector<char> part(bytes.begin(), bytes.begin() + long(length));
        EXPECT_EQ(Base64Decode(Base64Encode(part)), part);
        EXPECT_EQ(Base64Decode(Base64Encode(part, true)), part);
    }
}

}  // namespace
