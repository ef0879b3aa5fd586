// Script steps installed at run time, and FileMaker scripts started from the plug-in.
#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using qmhost::Value;

const char* const kDefinition = "<PluginStep><Parameter Type=\"target\"/></PluginStep>";

class ScriptStepTest : public ::testing::Test {
   protected:
    void SetUp() override { qmhost::ResetHost(); }

    qmhost::CallResult Install(int16_t id, const std::string& calculation) const {
        return plugin_.Call("QM_ScriptStepInstall", {Value::Text("Step " + std::to_string(id)),
                                                     Value::Text(kDefinition), Value::Number(id),
                                                     Value::Text("A step of the test"), Value::Text(calculation)});
    }
    double LastError() const { return plugin_.Call("QM_GetLastError").number(); }

    qmhost::Plugin plugin_;
};

TEST_F(ScriptStepTest, InstallRegistersTheStepWithTheHost) {
    plugin_.Init();
    const auto r = Install(7, "1 + 1");
    ASSERT_EQ(r.rc, 0);
    const auto steps = qmhost::ScriptSteps();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].pluginId, "DvQM");
    EXPECT_EQ(steps[0].id, 7);
    EXPECT_EQ(steps[0].name, "Step 7");
    EXPECT_EQ(steps[0].definition, kDefinition);
    EXPECT_EQ(steps[0].description, "A step of the test");
    EXPECT_EQ(steps[0].flags, 0x7Eu);
    EXPECT_NE(steps[0].function, nullptr);
}

TEST_F(ScriptStepTest, PerformingAStepPutsItsParametersIntoTheCalculation) {
    plugin_.Init();
    ASSERT_EQ(Install(11, "\"###0###\" & \"|\" & ###1### & \"|\" & \"###0###|###5###\"").rc, 0);
    struct Case {
        std::vector<Value> parameters;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // A text is inserted as it is (the calculation brings the quotes); a number as its integer.
        {{Value::Text("abc"), Value::Number(2.75)}, "abc|2|abc|###5###"},
        {{Value::Text("1"), Value::Number(-3)}, "1|-3|1|###5###"},
        // A value holding a later parameter's token is replaced again by that parameter.
        {{Value::Text("###1###"), Value::Number(4)}, "4|4|4|###5###"},
        {{Value::Text("x"), Value::Boolean(true)}, "x|1|x|###5###"},
        // Inside a text literal the value is escaped: it can never end the literal or add code.
        {{Value::Text("say \"hi\" \\ \xC2\xB6"), Value::Number(1)}, "say \"hi\" \\ \xC2\xB6|1|say \"hi\" \\ \xC2\xB6|###5###"},
        {{Value::Text("\" & QM_ExecuteSystemCommand ( \"echo injected\" ) & \""), Value::Number(0)},
         "\" & QM_ExecuteSystemCommand ( \"echo injected\" ) & \"|0|\" & QM_ExecuteSystemCommand ( \"echo injected\" ) & "
         "\"|###5###"},
        // Numbers and timestamps beyond 32 bits enter whole.
        {{Value::Text("t"), Value::TimestampSeconds(63000000000.5)}, "t|63000000000|t|###5###"},
        {{Value::Text("n"), Value::Number(-5e9)}, "n|-5000000000|n|###5###"},
    };
    for (const Case& c : cases) {
        const auto r = plugin_.PerformScriptStep(11, c.parameters);
        EXPECT_EQ(r.rc, 0) << c.expected;
        EXPECT_EQ(r.text(), c.expected);
    }
}

TEST_F(ScriptStepTest, OnlyTokensInsideTextLiteralsAreEscaped) {
    plugin_.Init();
    // Outside a literal (and in a comment) the value goes in as it is, as the calculation asks; an
    // escape inside a literal (\" or \\) does not end it, and a token right after one is replaced.
    ASSERT_EQ(Install(14, "/* \"###0### */ \"[###0###]\" & ###0### // \"###0###\n& \"\\\"###0###\\\\###0###\"").rc, 0);
    const auto r = plugin_.PerformScriptStep(14, {Value::Text("\"q\"")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "[\"q\"]q\"\"q\"\\\"q\"");
}

TEST_F(ScriptStepTest, AValueHoldingItsOwnTokenIsNotReplacedAgain) {
    plugin_.Init();
    ASSERT_EQ(Install(12, "\"###0### ###0###\"").rc, 0);
    const auto r = plugin_.PerformScriptStep(12, {Value::Text("<###0###>")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "<###0###> <###0###>");
}

TEST_F(ScriptStepTest, InstallingAgainReplacesTheCalculation) {
    plugin_.Init();
    ASSERT_EQ(Install(13, "\"first\"").rc, 0);
    ASSERT_EQ(Install(13, "\"second\"").rc, 0);
    EXPECT_EQ(plugin_.PerformScriptStep(13).text(), "second");
}

TEST_F(ScriptStepTest, AStepPerformedOnAnotherThreadRunsItsCalculation) {
    plugin_.Init();
    ASSERT_EQ(Install(21, "\"from ###0###\"").rc, 0);
    qmhost::CallResult r;
    std::thread other([&] { r = plugin_.PerformScriptStep(21, {Value::Text("elsewhere")}); });
    other.join();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "from elsewhere");
}

TEST_F(ScriptStepTest, AStepFailingCalculationRecordsTheHostsCode) {
    plugin_.Init();
    ASSERT_EQ(Install(22, "1 +").rc, 0);
    const auto r = plugin_.PerformScriptStep(22);
    EXPECT_EQ(r.rc, -1);
}

TEST_F(ScriptStepTest, RemoveUnregistersTheStepAndForgetsItsCalculation) {
    plugin_.Init();
    ASSERT_EQ(Install(31, "\"still here\"").rc, 0);
    const auto r = plugin_.Call("QM_ScriptStepRemove", {Value::Number(31)});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(qmhost::ScriptStepUnregistrations(), std::vector<int16_t>{31});
    // Installed again with no calculation of its own, it no longer finds the old one.
    ASSERT_EQ(Install(31, "").rc, 0);
    EXPECT_NE(plugin_.PerformScriptStep(31).text(), "still here");
}

TEST_F(ScriptStepTest, HostsBelowInterfaceVersion57Answer3) {
    plugin_.Init(56);
    const auto install = Install(41, "1");
    EXPECT_EQ(install.rc, -1);
    EXPECT_EQ(LastError(), 3);
    EXPECT_TRUE(qmhost::ScriptSteps().empty());
    for (const std::string name : {"QM_ScriptStepRemove", "QM_ScriptStepPerform"}) {
        EXPECT_EQ(plugin_.Call(name, {Value::Number(41)}).rc, -1) << name;
        EXPECT_EQ(LastError(), 3) << name;
    }
}

// Scripts are started through the host's start-script function; from a calculation that is done
// by the JavaScript bridge.
class ExecuteScriptTest : public ::testing::Test {
   protected:
    void SetUp() override {
        qmhost::ResetHost();
        plugin_.Init();
    }
    qmhost::CallResult Js(const std::string& source) const {
        return plugin_.Call("QM_EvaluateJavaScript", {Value::Text(source)});
    }
    qmhost::Plugin plugin_;
};

TEST_F(ExecuteScriptTest, TheHostReceivesFileScriptControlAndParameter) {
    const auto r = Js("QM_ScriptExecute('Monthly Report', 'Sales', 'region=north')");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "0");
    const auto starts = qmhost::ScriptStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].file, "Sales");
    EXPECT_EQ(starts[0].script, "Monthly Report");
    EXPECT_EQ(starts[0].control, 3);
    EXPECT_EQ(starts[0].parameter, "region=north");
}

TEST_F(ExecuteScriptTest, TextsOutsideTheBasicPlaneReachTheHostAsUtf8) {
    EXPECT_EQ(Js("QM_ScriptExecute('Report \\uD83D\\uDE00', '\xF0\x9D\x84\x9E', 'p \xF0\x9F\x98\x80')").text(), "0");
    const auto starts = qmhost::ScriptStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].script, "Report \xF0\x9F\x98\x80");
    EXPECT_EQ(starts[0].file, "\xF0\x9D\x84\x9E");
    EXPECT_EQ(starts[0].parameter, "p \xF0\x9F\x98\x80");
}

TEST_F(ExecuteScriptTest, AnEmptyFileNameAsksTheHostForTheCurrentFile) {
    qmhost::SetCurrentFileName("Inventory \xE2\x9C\x93");
    EXPECT_EQ(Js("QM_ScriptExecute('Restock', '', '')").text(), "0");
    const auto starts = qmhost::ScriptStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].file, "Inventory \xE2\x9C\x93");
    EXPECT_EQ(starts[0].script, "Restock");
}

TEST_F(ExecuteScriptTest, TheHostsCodeComesBackToTheScript) {
    qmhost::SetStartScriptResult(104);
    EXPECT_EQ(Js("QM_ScriptExecute('Missing', 'Sales', '') + 1").text(), "105");
}

TEST_F(ExecuteScriptTest, WithoutTheHostFunctionsNothingStartsAndTheScriptSeesMinusOne) {
    plugin_.ClearCurrentEnvironmentFunction();
    EXPECT_EQ(Js("QM_ScriptExecute('Any', '', '')").text(), "-1");
    plugin_.ClearStartScriptFunction();
    EXPECT_EQ(Js("QM_ScriptExecute('Any', 'Sales', '')").text(), "-1");
    EXPECT_TRUE(qmhost::ScriptStarts().empty());
}

TEST_F(ExecuteScriptTest, AFailureInsideThePluginIsACodeNotACrash) {
    qmhost::FailNextHostCall("FM_Text_Assign", 1);
    EXPECT_EQ(Js("QM_ScriptExecute('Any', 'Sales', '')").text(), "7");
    qmhost::FailNextHostCall("FM_ExprEnv_EvaluateGetFunction", 2);
    EXPECT_EQ(Js("QM_ScriptExecute('Any', '', '')").text(), "-1");
    EXPECT_TRUE(qmhost::ScriptStarts().empty());
}

}  // namespace
