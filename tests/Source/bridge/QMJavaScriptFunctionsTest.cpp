// JavaScript evaluation through QM_EvaluateJavaScript.
#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using qmhost::Value;

class JavaScriptTest : public ::testing::Test {
   protected:
    void SetUp() override {
        qmhost::ResetHost();
        plugin_.Init();
    }
    qmhost::CallResult Js(const std::string& source) const {
        return plugin_.Call("QM_EvaluateJavaScript", {Value::Text(source)});
    }
    double LastError() const { return plugin_.Call("QM_GetLastError").number(); }
    qmhost::Plugin plugin_;
};

TEST_F(JavaScriptTest, TheScriptsValueComesBackAsText) {
    struct Case {
        const char* source;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"1+2", "3"},
        {"var x = 1;", "undefined"},
        {"", "undefined"},
        {"'a' + 'b'", "ab"},
        {"[1, 2, 3].map(function (n) { return n * n; })", "1,4,9"},
        {"0.1 + 0.2", "0.30000000000000004"},
        {"JSON.stringify({k: [true, null]})", "{\"k\":[true,null]}"},
        {"'\\u00e9t\\u00e9'", "\xC3\xA9t\xC3\xA9"},
        {"'caf\xC3\xA9'.length", "4"},
        // Characters outside the Basic Multilingual Plane come back as UTF-8.
        {"'\\uD83D\\uDE00'", "\xF0\x9F\x98\x80"},
        {"String.fromCharCode(0xD834, 0xDD1E) + '!'", "\xF0\x9D\x84\x9E!"},
        {"'\xF0\x9F\x98\x80'", "\xF0\x9F\x98\x80"},
        {"'\xF0\x9F\x98\x80'.length", "2"},
    };
    for (const Case& c : cases) {
        const auto r = Js(c.source);
        EXPECT_EQ(r.rc, 0) << c.source;
        EXPECT_EQ(r.type(), fmx::kDTText) << c.source;
        EXPECT_EQ(r.text(), c.expected) << c.source;
    }
}

TEST_F(JavaScriptTest, ThrownValuesAndSyntaxErrorsAreResultsNotErrors) {
    struct Case {
        const char* source;
        const char* expectedStart;
    };
    const std::vector<Case> cases = {
        {"throw new Error('boom')", "Error: boom"},
        {"throw 'plain text'", "plain text"},
        {"throw 42", "42"},
        {"null.property", "TypeError: "},
        {"undefinedName + 1", "ReferenceError: "},
        {"var = 3", "SyntaxError: "},
        {"function (", "SyntaxError: "},
        // The bridge functions take strings only, and exactly their number of arguments.
        {"QM_ScriptExecute('a', 'b')", "TypeError: "},
        {"QM_ScriptExecute('a', 'b', 3)", "TypeError: "},
        {"QM_Evaluate_FileMaker_Calculation()", "TypeError: "},
    };
    for (const Case& c : cases) {
        const auto r = Js(c.source);
        EXPECT_EQ(r.rc, 0) << c.source;
        EXPECT_EQ(r.text().rfind(c.expectedStart, 0), 0u) << c.source << " gave " << r.text();
        EXPECT_EQ(LastError(), 0) << c.source;
    }
    EXPECT_TRUE(qmhost::ScriptStarts().empty());
}

TEST_F(JavaScriptTest, AValueThatCannotBecomeTextRecordsMinusOne) {
    for (const char* source : {"Symbol('s')", "({toString: function () { throw new Error('no'); }})",
                               "throw {toString: function () { throw 1; }}"}) {
        const auto r = Js(source);
        EXPECT_EQ(r.rc, -1) << source;
        EXPECT_EQ(LastError(), -1) << source;
        EXPECT_EQ(r.type(), fmx::kDTInvalid) << source;
    }
}

TEST_F(JavaScriptTest, EachEvaluationHasAFreshHeap) {
    EXPECT_EQ(Js("var kept = 5; kept").text(), "5");
    EXPECT_EQ(Js("typeof kept").text(), "undefined");
}

TEST_F(JavaScriptTest, TheCalculationBridgeEvaluatesInTheHost) {
    struct Case {
        const char* source;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"QM_Evaluate_FileMaker_Calculation('1 + 2')", "3"},
        {"QM_Evaluate_FileMaker_Calculation('\"a\" & \"b\"') + '!'", "ab!"},
        {"typeof QM_Evaluate_FileMaker_Calculation('1 + 2')", "string"},
        // An invalid calculation still answers a string, no JavaScript error.
        {"typeof QM_Evaluate_FileMaker_Calculation('1 +')", "string"},
        // Characters outside the Basic Multilingual Plane reach the host as UTF-8, both ways.
        {"QM_Evaluate_FileMaker_Calculation('\"\\uD83D\\uDE00\" & \"\xF0\x9D\x84\x9E\"')",
         "\xF0\x9F\x98\x80\xF0\x9D\x84\x9E"},
        // The host's calculation may evaluate JavaScript again, in a heap of its own.
        {"QM_Evaluate_FileMaker_Calculation('QM_EvaluateJavaScript ( \"6 * 7\" )')", "42"},
    };
    for (const Case& c : cases) {
        const auto r = Js(c.source);
        EXPECT_EQ(r.rc, 0) << c.source;
        EXPECT_EQ(r.text(), c.expected) << c.source;
    }
}

TEST_F(JavaScriptTest, AHostFailureInTheBridgeEndsTheWholeEvaluation) {
    // Even a script that catches the error gets no result.
    const std::string source = "var r; try { r = QM_Evaluate_FileMaker_Calculation('1'); } catch (e) { r = 'caught'; } r";
    qmhost::FailNextHostCall("FM_ExprEnv_Evaluate", 1);
    auto r = Js(source);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), 7);
    EXPECT_EQ(r.type(), fmx::kDTInvalid);

    qmhost::FailNextHostCall("FM_ExprEnv_Evaluate", 2);
    r = Js(source);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), -1);

    plugin_.ClearCurrentEnvironmentFunction();
    r = Js(source);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.type(), fmx::kDTInvalid);
}

TEST_F(JavaScriptTest, AResultThatIsNotUnicodeRecords10100) {
    const auto r = Js("'\\uD800'");  // a lone surrogate
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), 10100);
}

TEST_F(JavaScriptTest, AScriptThatExhaustsItsMemoryEndsWithAnError) {
    const auto r = Js("var s = 'x'; for (;;) s = s + s;");
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.text().find("Error: "), std::string::npos) << r.text();
    EXPECT_EQ(Js("1+1").text(), "2");
}

TEST_F(JavaScriptTest, EvaluationsRunOnSeveralThreadsAtOnce) {
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            results[i] = Js("var s = 0; for (var k = 0; k <= " + std::to_string(i) + "; ++k) s += k; s").text();
        });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], std::to_string(i * (i + 1) / 2));
}

}  // namespace
