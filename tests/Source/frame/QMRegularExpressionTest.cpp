// Regular expressions: the three modes, the option letters, the replacement
// forms, the reported failures, and matching deep on a small stack.
#include "QMFrame.h"
#include "QMRegularExpression.h"

#include "QMStackTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct Case {
    std::string text, pattern, options, replacement;
    bool replace;
    std::string expected;
};

TEST(RegularExpressionTest, ModesOptionsAndReplacementForms) {
    const Case cases[] = {
        // first match, all matches, replacement of the first or of every match
        {"a1b22c333", "[0-9]+", "", "", false, "1"},
        {"a1b22c333", "[0-9]+", "g", "", false, "1\r22\r333"},
        {"a1b22c333", "[0-9]+", "g", "X", true, "aXbXcX"},
        {"a1b22c333", "[0-9]+", "", "X", true, "aXb22c333"},
        {"abc", "[0-9]+", "g", "", false, ""},
        {"abc", "[0-9]+", "g", "X", true, "abc"},
        // letters in either case, anywhere, others ignored
        {"a1b22c333", "[0-9]+", "G", "", false, "1\r22\r333"},
        {"ABC abc", "abc", "Iq g", "", false, "ABC\rabc"},
        // i, m, s and x
        {"ABC", "abc", "", "", false, ""},
        {"ABC", "abc", "i", "", false, "ABC"},
        {"a\nb", "^b$", "", "", false, ""},
        {"a\nb", "^b$", "m", "", false, "b"},
        {"a\nb", "a.b", "", "", false, ""},
        {"a\nb", "a.b", "s", "", false, "a\nb"},
        {"a b ab", "a b # the pair", "x", "", false, "ab"},
        {"a b ab", "a b", "", "", false, "a b"},
        // a match of no characters never counts
        {"abc", "x*", "", "", false, ""},
        {"abc", "x*", "g", "Y", true, "abc"},
        {"axxb", "x*", "g", "Y", true, "aYb"},
        // $0, $1 to $9, a group that took no part, a group beyond the pattern, a $ without digit
        {"john smith", "(\\w+) (\\w+)", "", "$2, $1 ($0)", true, "smith, john (john smith)"},
        {"ab", "(a)|(b)", "g", "[$1$2]", true, "[a][b]"},
        {"ab", "(a)", "", "<$5>", true, "<>b"},
        {"ab", "a", "", "$x$", true, "$x$b"},
        {"ab", "a", "", "$$1", true, "$$1b"},
        // characters, not bytes: a match never splits one, and classes know letters beyond ASCII
        {"caf\xC3\xA9", ".$", "", "", false, "\xC3\xA9"},
        {"caf\xC3\xA9", ".", "g", "-", true, "----"},
        {"\xC3\xA9t\xC3\xA9 2", "\\w+", "g", "", false, "\xC3\xA9t\xC3\xA9\r2"},
        {"\xC3\x89", "\xC3\xA9", "i", "", false, "\xC3\x89"},
        {"x\xF0\x9F\x98\x80y", "x(.)y", "", "$1", true, "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApplyRegularExpression(c.text, c.pattern, c.options, c.replacement, c.replace), c.expected)
            << c.pattern << " /" << c.options << " over " << c.text;
    }
}

TEST(RegularExpressionTest, ReplacementIsOnePassOverTheOriginalText) {
    // Every match is found in the original text, so a replacement never feeds the next match.
    EXPECT_EQ(ApplyRegularExpression("aaa", "a", "g", "aa", true), "aaaaaa");
    std::string many;
    for (int i = 0; i < 100000; ++i) many += "ab";
    std::string expected;
    for (int i = 0; i < 100000; ++i) expected += "Xb";
    EXPECT_EQ(ApplyRegularExpression(many, "a", "g", "X", true), expected);
}

int CodeOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const QMPlugin_Exception& e) {
        return e.Code();
    }
    return 0;
}

TEST(RegularExpressionTest, ATextOrPatternThatIsNotUTF8IsAnError) {
    EXPECT_EQ(CodeOf([] { ApplyRegularExpression("caf\xE9", "a", "", "", false); }), 10100);
    EXPECT_EQ(CodeOf([] { ApplyRegularExpression("abc\xC3", "a", "g", "x", true); }), 10100);
    EXPECT_NE(CodeOf([] { ApplyRegularExpression("abc", "\xE9", "", "", false); }), 0);  // the library's UTF-8 error
}

TEST(RegularExpressionTest, APatternThatDoesNotCompileOrHitsTheMatchLimitIsAnError) {
    // An unclosed group: the library's compile error number.
    EXPECT_GT(CodeOf([] { ApplyRegularExpression("abc", "(ab", "", "", false); }), 0);
    // Nested repetition over a text it cannot match backtracks without end: the match limit.
    const std::string text = std::string(40, 'a') + "!";
    for (bool replace : {false, true}) {
        EXPECT_LT(CodeOf([&] { ApplyRegularExpression(text, "(a+)+$", "g", "x", replace); }), 0);
    }
}

std::string AlternatingText(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += (i % 3 == 0) ? 'b' : 'a';
    return text + "c";
}

TEST(RegularExpressionTest, ALongAlternationMatchesOnAOneMebibyteStack) {
    const std::string text = AlternatingText(10000);
    std::string found;
    int code = 0;
    qmtest::OnSmallStack(1 << 20, [&] {
        try {
            found = ApplyRegularExpression(text, "(a|b)*c", "", "", false);
        } catch (const QMPlugin_Exception& e) {
            code = e.Code();
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(found, text);
}

}  // namespace
