// The host's calculation engine: literals, operators, built-ins, registered functions and errors.
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using hosttest::MakeText;
using hosttest::NumberData;
using hosttest::Utf8;

// Passes on the code of SetAsNumber, so a test function can return this call directly as its own
// answer.
fmx::errcode SetNumberResult(fmx::Data& result, double n) {
    fmx::FixPtUniquePtr number;
    number->AssignDouble(n);
    return result.SetAsNumber(*number);
}

// Answers how many arguments arrived. It is registered under several names with different limits,
// so the limits can be tested without another function body.
fmx::errcode TestCount(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    return SetNumberResult(result, parameters.Size());
}

// Reads argument 0 without checking that there is one; the minimum of 1 in its registration
// guarantees it.
fmx::errcode TestType(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    return SetNumberResult(result, parameters.At(0).GetNativeType());
}

// The bar goes before each argument but the first, so one argument comes back without a bar.
// Numbers are joined as their text: "a" and 1 + 1 give a|2.
fmx::errcode TestJoin(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    fmx::TextUniquePtr joined, bar;
    bar->Assign("|");
    for (fmx::uint32 i = 0; i < parameters.Size(); ++i) {
        if (i > 0) joined->AppendText(*bar);
        joined->AppendText(parameters.AtAsText(i));
    }
    return result.SetAsText(*joined, *fmx::LocaleUniquePtr());
}

// Sets a result and fails all the same, so a test can tell whether the engine keeps what a failing
// function has left behind.
fmx::errcode TestFail(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    result.SetAsText(*MakeText("partial"), *fmx::LocaleUniquePtr());
    return 7;
}

// Evaluates its argument in the environment it was called with and passes on the inner code, so an
// error inside becomes the error of the outer calculation.
fmx::errcode TestEval(short, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result) {
    return env.Evaluate(parameters.AtAsText(0), result);
}

// Has no end of its own: only a limit in the engine can stop it.
fmx::errcode TestRecurse(short, const fmx::ExprEnv& env, const fmx::DataVect&, fmx::Data& result) {
    return env.Evaluate(*MakeText("TestRecurse"), result);
}

// A maximum of -1 sets no upper limit on the arguments. The fatal assertion leaves only this
// helper, so a test goes on after a failed registration, with the failure recorded.
void Register(const char* name, short id, short minArgs, short maxArgs, fmx::ExternalFunction function) {
    ASSERT_EQ(fmx::ExprEnv::RegisterExternalFunction(*hosttest::Quad("Test"), id, *MakeText(name), *MakeText(name),
                                                     minArgs, maxArgs, fmx::kFunctionShown, function),
              0);
}

class HostCalculationTest : public ::testing::Test {
   protected:
    // Runs before each test, so functions registered by one test are not relied on by the next.
    // The ids 1 to 7 are taken here; a test that adds functions needs others.
    void SetUp() override {
        qmhost::ResetHost();
        Register("TestCount", 1, 0, -1, TestCount);
        Register("TestType", 2, 1, 1, TestType);
        Register("TestJoin", 3, 1, -1, TestJoin);
        Register("TestTwo", 4, 2, 2, TestCount);
        Register("TestFail", 5, 0, 1, TestFail);
        Register("TestEval", 6, 1, 1, TestEval);
        Register("TestRecurse", 7, 0, 0, TestRecurse);
    }

    struct Outcome {
        fmx::errcode code;
        std::string text;
        fmx::int32 type;
    };
    // Makes its own environment and result on each call and changes no member, which is what lets
    // several threads call it at once. The text and type are read even after an error, since some
    // tests check what a failed evaluation leaves.
    Outcome Evaluate(const std::string& calculation) const {
        fmx::ExprEnvUniquePtr env;
        fmx::DataUniquePtr result;
        const fmx::errcode code = env->Evaluate(*MakeText(calculation), *result);
        return Outcome{code, Utf8(result->GetAsText()), result->GetNativeType()};
    }
};

TEST_F(HostCalculationTest, LiteralsOperatorsAndBuiltIns) {
    struct Case {
        std::string calculation, text;
        fmx::int32 type;
    };
    const fmx::int32 kText = fmx::kDTText, kNumber = fmx::kDTNumber;
    // Some cases pin down precedence and grouping: "a" & 1 + 2 adds first and gives a3, and 10 - 2
    // - 3 groups from the left and gives 5, not 9 + 2. Others pin down types: a date less a date
    // is a number, 29 days for February 2024, but a date plus a number stays a date. Month 13 of
    // 2023 rolls over into January 2024. Dividing by zero gives the text ? with code 0, not an
    // error.
    const Case cases[] = {
        {"\"abc\"", "abc", kText},
        {"\"say \\\"hi\\\" \\\\ ok\"", "say \"hi\" \\ ok", kText},
        {"\"x\xC2\xB6y\"", "x\ry", kText},           // ¶ inside a literal
        {"\"x\\\xC2\xB6y\"", "x\xC2\xB6y", kText},   // \¶ is the character itself
        {"\"x\\ry\"", "x\ry", kText},               // \r is ¶ spelt in ASCII
        {"\"a\" & \xC2\xB6 & \"b\"", "a\rb", kText},
        {"\"\"", "", kText},
        {"12", "12", kNumber},
        {"3.5", "3.5", kNumber},
        {".5", "0.5", kNumber},
        {"1 + 2 * 3", "7", kNumber},
        {"(1 + 2) * 3", "9", kNumber},
        {"-2 + .5", "-1.5", kNumber},
        {"- - 3", "3", kNumber},
        {"7 / 2", "3.5", kNumber},
        {"1 / 0", "?", kNumber},
        {"2 ^ 10", "1024", kNumber},
        {"10 - 2 - 3", "5", kNumber},
        {"\"a\" & 1 + 2", "a3", kText},
        {"\"12\" + 1", "13", kNumber},
        {"2 < 3", "1", kNumber},
        {"\"b\" > \"a\"", "1", kNumber},
        {"\"abc\" = \"ABC\"", "1", kNumber},   // texts compare without regard to case
        {"\"10\" < \"9\"", "1", kNumber},      // as texts
        {"10 < 9", "0", kNumber},
        {"3 \xE2\x89\xA0 3", "0", kNumber},    // ≠
        {"3 <> 4", "1", kNumber},
        {"2 \xE2\x89\xA4 2", "1", kNumber},    // ≤
        {"3 >= 4", "0", kNumber},
        {"3 \xE2\x89\xA5 3", "1", kNumber},    // ≥
        {"1 and 0", "0", kNumber},
        {"1 or 0", "1", kNumber},
        {"not 0", "1", kNumber},
        {"NOT 1 AND 1", "0", kNumber},
        {"1 = 1 And 2 = 2", "1", kNumber},
        {"0 or 0 or 1", "1", kNumber},
        {"1 xor 1", "0", kNumber},
        {"Date ( 2 ; 29 ; 2024 )", "2/29/2024", fmx::kDTDate},
        {"date(13;1;2023)", "1/1/2024", fmx::kDTDate},
        {"Date ( 3 ; 1 ; 2024 ) - Date ( 2 ; 1 ; 2024 )", "29", kNumber},
        {"Date ( 1 ; 31 ; 2024 ) + 1", "2/1/2024", fmx::kDTDate},
        {"Time ( 25 ; 0 ; 1 )", "25:00:01", fmx::kDTTime},
        {"Timestamp ( Date ( 1 ; 2 ; 2020 ) ; Time ( 3 ; 4 ; 5 ) )", "1/2/2020 3:04:05", fmx::kDTTimeStamp},
        {"  /* a comment */ 1 // and another\n + 1", "2", kNumber},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Evaluate(c.calculation);
        EXPECT_EQ(outcome.code, 0) << c.calculation;
        EXPECT_EQ(outcome.text, c.text) << c.calculation;
        EXPECT_EQ(outcome.type, c.type) << c.calculation;
    }
}

TEST_F(HostCalculationTest, RegisteredFunctionsAreCalledByNameWithoutRegardToCase) {
    struct Case {
        std::string calculation, text;
    };
    // The parentheses may be left out when there are no arguments. The three types 1, 2 and 3 are
    // joined by & into 123, and TestTwo gives its count 2, times 10. In the last case each
    // TestEval removes one level of escaping before the inner text is parsed.
    const Case cases[] = {
        {"TestCount", "0"},
        {"testcount ( )", "0"},
        {"TESTCOUNT ( 1 ; \"a\" ; 3 )", "3"},
        {"TestJoin ( \"a\" ; 1 + 1 ; TestJoin ( \"b\" ; \"c\" ) )", "a|2|b|c"},
        {"TestType ( \"x\" ) & TestType ( 1 ) & TestType ( Date ( 1 ; 1 ; 2000 ) )", "123"},
        {"TestTwo ( 1 ; 2 ) * 10", "20"},
        {"TestEval ( \"TestEval ( \\\"5 * 5\\\" )\" )", "25"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Evaluate(c.calculation);
        EXPECT_EQ(outcome.code, 0) << c.calculation;
        EXPECT_EQ(outcome.text, c.text) << c.calculation;
    }
}

TEST_F(HostCalculationTest, SyntaxErrorsUnknownNamesAndArgumentCountsAreClearErrors) {
    struct Case {
        std::string calculation;
        fmx::errcode code;
    };
    // The codes tell the kinds of error apart: 1203 for an end where a value is due, 1204 for
    // something else in its place, 1212 where an operator is due, 1207 for parentheses, 1206 and
    // 1205 for an unclosed text or comment, 1208 for an unknown name, 1201 and 1202 for too few or
    // too many arguments, 1200 for a bad escape.
    const Case cases[] = {
        {"1 +", 1203},           {"", 1203},
        {"(1 + 2", 1207},        {"1 + 2)", 1207},
        {"TestCount ( 1 ; 2", 1207},
        {"\"abc", 1206},         {"/* open", 1205},
        {"Nope ( 1 )", 1208},    {"nope", 1208},
        {"TestTwo ( 1 )", 1201}, {"TestTwo ( 1 ; 2 ; 3 )", 1202},
        {"TestType", 1201},      {"Date ( 1 ; 2 )", 1201},
        {"1 2", 1212},           {"* 3", 1204},
        {"1 + ; 2", 1204},       {"TestCount ( 1 2 )", 1212},
        {"and 1", 1204},         {"1 # 2", 1212},
        {"\"a\\d\"", 1200},      {"\"\\n\"", 1200},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Evaluate(c.calculation);
        EXPECT_EQ(outcome.code, c.code) << c.calculation;
        // A failed parse leaves the result without a type, so it cannot be mistaken for an empty
        // text.
        EXPECT_EQ(outcome.type, fmx::kDTInvalid) << c.calculation;
    }
    // The test host's evaluation gives the reason as well.
    qmhost::Plugin plugin;
    // The code is the same as through the environment; `error` adds a reason, which has to name
    // the function.
    const auto r = plugin.Evaluate("TestTwo ( 1 )");
    EXPECT_EQ(r.rc, 1201);
    EXPECT_NE(r.error.find("TestTwo"), std::string::npos) << r.error;
    EXPECT_FALSE(r.ok());
}

TEST_F(HostCalculationTest, AnErrorNamesTheWordAtFaultAndWhatIsMissing) {
    qmhost::Plugin plugin;
    struct Case {
        std::string calculation, reason;
    };
    // Positions count from 1 and point at the start of what is at fault: in TestCount ( x ) the
    // name has 9 characters, and x stands at 13. For a bad escape it is the backslash that is
    // counted.
    const Case cases[] = {
        // The function is looked up before its parameters are read, so x is never the culprit.
        {"Let ( x = 1 ; x )", "Let at position 1 is one of FileMaker's own functions, which qmhost lacks"},
        {"1 + get ( CurrentDate )", "get at position 5 is one of FileMaker's own functions"},
        {"Nope ( x )", "unknown function Nope at position 1: qmhost has only the plug-in's functions and Date, "
                       "Time, Timestamp, True and False"},
        {"TestCount ( x )", "unknown name x at position 13: qmhost has no fields"},
        {"$x & 1", "$ at position 1: qmhost has no variables"},
        {"\"ok\" & \"a\\qb\"", "unknown escape \\q at position 10 in a text constant"},
        {"1 # 2", "unexpected character # at position 3"},
    };
    for (const Case& c : cases) {
        const auto r = plugin.Evaluate(c.calculation);
        EXPECT_NE(r.rc, 0) << c.calculation;
        // rfind with a start of 0 can match only at the beginning, so the message has to start
        // with the reason and may go on after it.
        EXPECT_EQ(r.error.rfind(c.reason, 0), 0u) << c.calculation << ": " << r.error;
    }
}

TEST_F(HostCalculationTest, NothingRunsWhenTheCalculationDoesNotParse) {
    // If the call on the left had run before the rest was parsed, the code would be the 7 of
    // TestFail. Getting the syntax error shows that the whole text is parsed first; the next line
    // shows the same for an unknown name.
    EXPECT_EQ(Evaluate("TestEval ( \"TestFail\" ) & (").code, 1203);
    EXPECT_EQ(Evaluate("TestFail ( 1 ) & Nope").code, 1208);
}

TEST_F(HostCalculationTest, AFunctionAnsweringNonZeroEndsTheEvaluationWithItsResult) {
    const Outcome outcome = Evaluate("\"a\" & TestFail ( 1 ) & \"b\"");
    EXPECT_EQ(outcome.code, 7);
    // The result is what the function had set, not joined with the "a" before it.
    EXPECT_EQ(outcome.text, "partial");
    // The left side settles the answer in these two, so TestFail is not called and its 7 does not
    // appear. In the third it does not, so the right side has to run.
    EXPECT_EQ(Evaluate("0 and TestFail").code, 0);  // "and" and "or" skip what cannot matter
    EXPECT_EQ(Evaluate("1 or TestFail").code, 0);
    EXPECT_EQ(Evaluate("1 and TestFail").code, 7);
}

TEST_F(HostCalculationTest, DeepNestingAndLongChainsNeverExhaustTheStack) {
    const size_t deep = 100000;
    // Four ways to nest 100,000 levels: parentheses, signs, "not" and function calls. Only some
    // error is required, whichever code it has; a crash would end the test program.
    EXPECT_NE(Evaluate(std::string(deep, '(') + "1" + std::string(deep, ')')).code, 0);
    EXPECT_NE(Evaluate(std::string(deep, '-') + "1").code, 0);
    std::string notNot;
    for (size_t i = 0; i < deep; ++i) notNot += "not ";
    EXPECT_NE(Evaluate(notNot + "1").code, 0);
    std::string calls;
    for (size_t i = 0; i < deep; ++i) calls += "TestCount(";
    EXPECT_NE(Evaluate(calls + std::string(deep, ')')).code, 0);

    // The limit must leave room for ordinary nesting, so 100 levels still work.
    EXPECT_EQ(Evaluate(std::string(100, '(') + "1" + std::string(100, ')')).text, "1");
    // One and 99,999 additions of 1 give 100,000. A chain this long is not nested, so its length
    // must not count against the depth limit.
    std::string chain = "1";
    for (size_t i = 1; i < deep; ++i) chain += "+1";
    EXPECT_EQ(Evaluate(chain).text, "100000");

    EXPECT_NE(Evaluate("TestRecurse").code, 0);  // a function evaluating itself without end
}

TEST_F(HostCalculationTest, EvaluatesOnManyThreadsWhileFunctionsComeAndGo) {
    std::atomic<bool> stop{false};
    std::thread registrar([&] {
        // Adds and removes one function at a time under the ids 100 to 149, clear of the fixture's
        // ids, until it is told to stop.
        for (short i = 0; !stop; i = short((i + 1) % 50)) {
            Register("TestExtra", short(100 + i), 0, 0, TestCount);
            fmx::ExprEnv::UnRegisterExternalFunction(*hosttest::Quad("Test"), short(100 + i));
        }
    });
    std::vector<std::thread> workers;
    // The workers count mismatches here instead of asserting, and the main thread checks the total
    // of 8 * 500 = 4,000 evaluations once.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                const Outcome outcome = Evaluate("TestJoin ( TestCount ( 1 ; 2 ) ; \"x\" )");
                if (outcome.code != 0 || outcome.text != "2|x") ++wrong;
            }
        });
    }
    // The workers are joined before `stop` is set, so registrations keep changing for as long as
    // anything is evaluated. The registrar has to be joined too before the locals that it refers
    // to go out of scope.
    for (std::thread& worker : workers) worker.join();
    stop = true;
    registrar.join();
    EXPECT_EQ(wrong, 0);
}

// Goes through both parts at once: the plug-in registers its functions in Init, then the engine
// finds them by name, in any case, and joins the result with a text.
TEST_F(HostCalculationTest, TheTestHostEvaluatesWithTheRealPlugin) {
    qmhost::Plugin plugin;
    ASSERT_EQ(plugin.Init(), 71u);
    const auto version = plugin.Evaluate("QM_Version & \"!\"");
    EXPECT_EQ(version.rc, 0) << version.error;
    EXPECT_FALSE(version.text().empty());
    EXPECT_EQ(version.text().back(), '!');
    const auto unavailable = plugin.Evaluate("qm_openurl ( \"x\" )");
    // The function was found and called, and answered -1 itself. The engine has nothing to report,
    // so `error` stays empty, unlike for a calculation that does not parse.
    EXPECT_EQ(unavailable.rc, -1);
    EXPECT_TRUE(unavailable.error.empty());
}

}  // namespace
