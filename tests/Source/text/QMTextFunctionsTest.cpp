// The thread's text encoding, set by QM_SetTextEncoding; regular expressions
// through QM_RegularExpression; word extraction with QM_TextExtractWords.
#include "QMFunctionTestSupport.h"

#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class SetTextEncodingTest : public ::testing::Test {
   protected:
    void SetUp() override {
        qmhost::ResetHost();
        plugin_.Init();
    }
    qmhost::Plugin plugin_;
};

TEST_F(SetTextEncodingTest, AcceptedNamesAnswerZeroAndUnknownOnesTheirErrno) {
    struct Case {
        std::vector<qmhost::Value> args;
        double number;
        fmx::errcode rc;
    };
    const Case cases[] = {
        {{qmhost::Value::Text("ISO-8859-1")}, 0, 0},
        {{qmhost::Value::Text("MACROMAN")}, 0, 0},
        {{qmhost::Value::Text("UTF-16//IGNORE")}, 0, 0},
        {{qmhost::Value::Text("NO-SUCH-ENCODING")}, 22, -1},
        {{}, 0, 0},
    };
    for (const auto& c : cases) {
        const auto r = plugin_.Call("QM_SetTextEncoding", c.args);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.type(), fmx::kDTNumber);
        EXPECT_EQ(r.number(), c.number);
        EXPECT_EQ(plugin_.Call("QM_GetLastError").number(), c.number);
    }
}

TEST_F(SetTextEncodingTest, TheEncodingSetIsTheOneContainerBytesAreReadInOnThisThreadOnly) {
    const qmhost::Value latin1 = qmhost::Value::ContainerFromFile("t.txt", "caf\xE9");
    ASSERT_EQ(plugin_.Call("QM_SetTextEncoding", {qmhost::Value::Text("ISO-8859-1")}).rc, 0);
    EXPECT_EQ(plugin_.Call("QM_FileReadText", {latin1}).text(), "caf\xC3\xA9");
    std::string other;
    std::thread([&] {
        ASSERT_EQ(plugin_.Call("QM_SetTextEncoding", {qmhost::Value::Text("UTF-16LE")}).rc, 0);
        other = plugin_.Call("QM_FileReadText", {qmhost::Value::ContainerFromFile("u.txt", std::string("h\0i\0", 4))})
                    .text();
    }).join();
    EXPECT_EQ(other, "hi");
    // A refused name leaves the encoding as it was.
    EXPECT_EQ(plugin_.Call("QM_SetTextEncoding", {qmhost::Value::Text("NO-SUCH-ENCODING")}).number(), 22);
    EXPECT_EQ(plugin_.Call("QM_FileReadText", {latin1}).text(), "caf\xC3\xA9");
}

// ---- QM_RegularExpression -----------------------------------------------------------------------

using qmtest::Call;
using qmtest::LastError;
using qmtest::Text;

qmhost::CallResult Expression(const std::vector<std::string>& args) {
    std::vector<qmhost::Value> values;
    for (const std::string& arg : args) values.push_back(Text(arg));
    return Call("QM_RegularExpression", values);
}

TEST(RegularExpressionFunctionTest, SearchesAndReplacesOverTheWholeTextOrEachValue) {
    struct Case {
        std::vector<std::string> args;
        std::string result;
    };
    const Case cases[] = {
        {{"a1b22c333", "\\d+"}, "1"},
        {{"a1b22c333", "\\d+", "g"}, "1\r22\r333"},
        {{"a1b22c333", "\\d+", "G"}, "1\r22\r333"},
        {{"a1b22c333", "\\d+", "g", "X"}, "aXbXcX"},
        {{"a1b22c333", "\\d+", "", "X"}, "aXb22c333"},
        // Three parameters never replace, four always do, an empty replacement too.
        {{"a1b22c333", "\\d+", "g"}, "1\r22\r333"},
        {{"a1b22c333", "\\d+", "g", ""}, "abc"},
        {{"ABC abc", "b", "ig"}, "B\rb"},
        {{"ABC abc", "b", "IG"}, "B\rb"},
        {{"key=value", "(\\w+)=(\\w+)", "", "$2=$1 [$5] $ $x"}, "value=key [] $ $x"},
        {{"abc", "x*", ""}, ""},
        {{"abc", "x*", "g", "-"}, "abc"},
        // "v": value by value, an empty value giving its own result.
        {{"a1\r\rb22\rc", "\\d+", "v"}, "1\r\r22\r"},
        {{"a1\rb2", "^\\w", "v", "X"}, "X1\rX2"},
        {{"", "\\d", "v", "X"}, ""},
        // "V" does not split: the whole text is one value.
        {{"a1\rb2", "^\\w", "V", "X"}, "X1\rb2"},
        {{"line1\nline2", "^l", "mg", "L"}, "Line1\nLine2"},
        {{"a\nb", "a.b", "s"}, "a\nb"},
        {{"a\nb", "a.b", ""}, ""},
        {{"abc", "a b # the letters\n c", "x"}, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " / " + c.args[1] + " / " + std::to_string(c.args.size()));
        const auto r = Expression(c.args);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text(), c.result);
    }
}

TEST(RegularExpressionFunctionTest, APatternThatDoesNotCompileGivesNoResultAndRecordsTheLibrarysCode) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"abc", "(ab"}, std::vector<std::string>{"abc", "(ab", "v", "x"}}) {
        const auto r = Expression(args);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.type(), fmx::kDTInvalid);
        EXPECT_GT(LastError(), 0);
    }
}

// ---- QM_TextExtractWords ------------------------------------------------------------------------

TEST(TextExtractWordsTest, FindsEachWordOnceInOrderOutsideStringsAndComments) {
    struct Case {
        std::string text;
        std::string words;
    };
    const Case cases[] = {
        {"Let ( [ $a = 1 ; $$b = $a * 2 ; $a = 3 ] ; $a + $$b )", "$a\r$$b"},
        {"$A & $a", "$A\r$a"},
        {"\"$inString\" & $outside", "$outside"},
        {"\"say \\\"$escaped\\\" now\" & $after", "$after"},
        {"/* $comment */ $code // $line\r$next", "$code\r$next"},
        {"/*/ $afterComment", "$afterComment"},
        {"$a\n$b", "$a\n$b"},  // a line feed ends no word
        {"$a$b", "$a$b"},
        // An unterminated string or comment ends the scan with the words found so far.
        {"$a \"$b", "$a"},
        {"$a /* $b", "$a"},
        {"$a // $b", "$a"},
        // A "/" at the very end starts nothing.
        {"$a /", "$a"},
        {"$a/", "$a"},
        {"1 /", ""},
        {"$smile\xF0\x9F\x98\x80 + 1", "$smile\xF0\x9F\x98\x80"},
        {"", ""},
        {"@at $dollar", "$dollar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = Call("QM_TextExtractWords", {Text(c.text)});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text(), c.words);
    }
}

TEST(TextExtractWordsTest, EveryOneOfTheSeparatorsEndsAWord) {
    for (const char* separator : {" ",
                                  ";",
                                  "+",
                                  "-",
                                  "=",
                                  "*",
                                  "/",
                                  "&",
                                  "^",
                                  "<",
                                  ">",
                                  "\t",
                                  "\r",
                                  "[",
                                  "]",
                                  "(",
                                  ")",
                                  "\xE2\x89\xA0",
                                  "\xE2\x89\xA4",
                                  "\xE2\x89\xA5",
                                  ","}) {
        SCOPED_TRACE(separator);
        EXPECT_EQ(Call("QM_TextExtractWords", {Text(std::string("$word") + separator + "rest")}).text(), "$word");
    }
}

TEST(TextExtractWordsTest, ThePrefixSaysWhichOfDollarAndAtSignStartWords) {
    const std::string text = "$a + @b + #c + \"@d\"";
    struct Case {
        std::string prefix, words;
    };
    for (const Case& c : {Case{"$", "$a"}, Case{"@", "@b"}, Case{"$@", "$a\r@b"}, Case{"#", ""}, Case{"", ""}}) {
        SCOPED_TRACE(c.prefix);
        const auto r = Call("QM_TextExtractWords", {Text(text), Text(c.prefix)});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text(), c.words);
    }
}

}  // namespace
