// MDC-2 built on single DES: the published answers, and the same digest whatever the pieces
// the bytes arrive in.
#include "QMMDC2.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const std::array<unsigned char, QMMDC2::kDigestLength>& digest) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const unsigned char c : digest) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string Digest(const std::string& text) {
    QMMDC2 mdc2;
    mdc2.Update(text.data(), text.size());
    return Hex(mdc2.Final());
}

TEST(MDC2Test, KnownAnswers) {
    EXPECT_EQ(Digest(""), "52525252525252522525252525252525");
    EXPECT_EQ(Digest("Now is the time for all "), "42E50CD224BACEBA760BDD2BD409281A");
    EXPECT_EQ(Digest("The quick brown fox jumps over the lazy dog"), "000ED54E093D61679AEFBEAE05BFE33A");
}

TEST(MDC2Test, PiecesGiveTheDigestOfTheWhole) {
    const std::string text = "The quick brown fox jumps over the lazy dog, twice: the quick brown fox";
    for (size_t piece : {1, 3, 7, 8, 9, 16}) {
        QMMDC2 mdc2;
        for (size_t at = 0; at < text.size(); at += piece)
            mdc2.Update(text.data() + at, std::min(piece, text.size() - at));
        mdc2.Update(nullptr, 0);
        EXPECT_EQ(Hex(mdc2.Final()), Digest(text)) << piece;
    }
}

}  // namespace
