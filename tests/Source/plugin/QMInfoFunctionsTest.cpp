// The version, last-error and constant functions, called through the host.
#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Gives each test a freshly initialised plug-in and reads the error codes the way a calculation
// would, by calling the plug-in's own functions through the host. The plug-in member is
// constructed before SetUp runs, but its registrations are made by Init, after the reset.
class FunctionsInfoTest : public ::testing::Test {
   protected:
    void SetUp() override {
        qmhost::ResetHost();
        plugin_.Init();
    }

    // Reading a code does not change it, so this can stand between other checks without disturbing
    // them.
    double LastError() const { return ReadBack("QM_GetLastError"); }
    double LastDDLError() const { return ReadBack("QM_GetLastDDLError"); }

    // A call that records 3: the desktop-only functions are unavailable here.
    void FailWithThree() const { EXPECT_EQ(plugin_.Call("QM_OpenURL", {qmhost::Value::Text("x")}).rc, -1); }

    qmhost::Plugin plugin_;

   private:
    // The checks in here do not end the test; a failed one is reported under the function's name
    // and the number is still returned.
    double ReadBack(const std::string& name) const {
        const qmhost::CallResult r = plugin_.Call(name);
        EXPECT_EQ(r.rc, 0) << name;
        EXPECT_EQ(r.type(), fmx::kDTNumber) << name;
        return r.number();
    }
};

TEST_F(FunctionsInfoTest, VersionFunctionsAnswerTheVersion) {
    const qmhost::CallResult version = plugin_.Call("QM_Version");
    EXPECT_EQ(version.rc, 0);
    EXPECT_EQ(version.type(), fmx::kDTText);
    EXPECT_EQ(version.text(), "5.0.0");

    const qmhost::CallResult autoUpdate = plugin_.Call("QM_VersionAutoUpdate");
    EXPECT_EQ(autoUpdate.rc, 0);
    EXPECT_EQ(autoUpdate.type(), fmx::kDTText);  // text, so the leading zero stays
    EXPECT_EQ(autoUpdate.text(), "05000002");

    const qmhost::CallResult pro = plugin_.Call("QM_VersionPro");
    EXPECT_EQ(pro.rc, 0);
    EXPECT_EQ(pro.type(), fmx::kDTNumber);
    EXPECT_EQ(pro.number(), 1);
}

TEST_F(FunctionsInfoTest, EveryConstantFunctionAnswersItsValue) {
    struct Constant {
        int16_t id;
        const char* name;
        double value;
    };
    // In each row the value is the id modulo 1000: 2010 gives 10 and 5000 gives 0. The ids have
    // gaps, such as 2003 and 2005, so the rows are written out instead of being counted up.
    const std::vector<Constant> constants = {
        {1001, "QM_ButtonOK", 1},
        {1002, "QM_ButtonCancel", 2},
        {1003, "QM_ButtonAlternate", 3},
        {2001, "QM_MessageDigestAlgorithmMD5", 1},
        {2002, "QM_MessageDigestAlgorithmSHA256", 2},
        {2004, "QM_MessageDigestAlgorithmMDC2", 4},
        {2006, "QM_MessageDigestAlgorithmSHA", 6},
        {2007, "QM_MessageDigestAlgorithmSHA1", 7},
        {2008, "QM_MessageDigestAlgorithmSHA224", 8},
        {2009, "QM_MessageDigestAlgorithmSHA384", 9},
        {2010, "QM_MessageDigestAlgorithmSHA512", 10},
        {3000, "QM_FileTypeAll", 0},
        {3001, "QM_FileTypeFile", 1},
        {3002, "QM_FileTypeFolder", 2},
        {4001, "QM_EncodingHex", 1},
        {4002, "QM_EncodingBase64", 2},
        {5000, "QM_ScriptControlHalt", 0},
        {5001, "QM_ScriptControlExit", 1},
        {5002, "QM_ScriptControlResume", 2},
        {5003, "QM_ScriptControlPause", 3},
    };
    // A copy that lives to the end of the test, so the pointers taken into it below stay valid.
    const auto registrations = qmhost::Registrations();
    for (const Constant& c : constants) {
        FailWithThree();  // each constant call clears the earlier error
        const qmhost::CallResult r = plugin_.Call(c.name);
        EXPECT_EQ(r.rc, 0) << c.name;
        EXPECT_EQ(r.type(), fmx::kDTNumber) << c.name;
        EXPECT_EQ(r.number(), c.value) << c.name;
        // The 3 recorded at the top of the loop is gone, so the constant call itself cleared it.
        EXPECT_EQ(LastError(), 0) << c.name;
        // Called by id as well as by name, so that a name registered under another constant's id
        // would show.
        EXPECT_EQ(plugin_.CallId(c.id).number(), c.value) << c.name;

        // Starts at null for each constant: an id that was not registered then stops at the ASSERT
        // below instead of being checked against the row before.
        const qmhost::Registration* registration = nullptr;
        for (const auto& reg : registrations)
            if (reg.id == c.id) registration = &reg;
        ASSERT_NE(registration, nullptr) << c.name;
        EXPECT_EQ(registration->prototype, c.name);
        EXPECT_EQ(registration->minArgs, 0);
        EXPECT_EQ(registration->maxArgs, 0);
        EXPECT_EQ(registration->flags, fmx::kFunctionShown) << c.name;
    }
}

TEST_F(FunctionsInfoTest, LastErrorReadsBackWithoutChangingIt) {
    FailWithThree();
    EXPECT_EQ(LastError(), 3);
    EXPECT_EQ(LastError(), 3);  // asking again answers the same
    // The two codes are kept apart: the failed call set the last error to 3 and left the DDL error
    // at 0.
    EXPECT_EQ(LastDDLError(), 0);
    EXPECT_EQ(LastError(), 3);
}

TEST_F(FunctionsInfoTest, ASuccessfulCallAfterAFailedOneResetsTheCodes) {
    for (const char* name : {"QM_Version", "QM_VersionAutoUpdate", "QM_VersionPro", "QM_EncodingHex"}) {
        FailWithThree();
        // Without a 3 in place first, the zeros read after the call would prove nothing.
        ASSERT_EQ(LastError(), 3);
        EXPECT_EQ(plugin_.Call(name).rc, 0) << name;
        EXPECT_EQ(LastError(), 0) << name;
        EXPECT_EQ(LastDDLError(), 0) << name;
    }
}

TEST_F(FunctionsInfoTest, LastErrorBelongsToTheCallingThread) {
    FailWithThree();
    // Neither 0 nor 3, so a thread that never wrote its answer could not pass for one that read a
    // code.
    double seenByOther = -2;
    std::thread other([&] { seenByOther = LastError(); });
    // The join has to come before the read of seenByOther, which the other thread writes without a
    // lock.
    other.join();
    EXPECT_EQ(seenByOther, 0);
    EXPECT_EQ(LastError(), 3);
}

TEST_F(FunctionsInfoTest, VersionSetterFailureGoesToTheHostAndIsNotRecorded) {
    struct Case {
        const char* name;
        const char* hostCall;
        int kind;
        fmx::errcode rc;
    };
    // Kind 1 makes the host call fail with 7 and kind 2 ends in -1. The version functions return
    // that number as their own rc.
    const std::vector<Case> cases = {
        {"QM_Version", "FM_Data_SetAsText", 1, 7},
        {"QM_Version", "FM_Data_SetAsText", 2, -1},
        {"QM_VersionAutoUpdate", "FM_Data_SetAsText", 1, 7},
        {"QM_VersionPro", "FM_Data_SetAsNumber", 1, 7},
        {"QM_VersionPro", "FM_Data_SetAsNumber", 2, -1},
    };
    for (const Case& c : cases) {
        FailWithThree();
        // Armed after FailWithThree, just before the call meant to meet it. The failure is used up
        // by that call, so the LastError below, which also answers a number, reads back normally.
        qmhost::FailNextHostCall(c.hostCall, c.kind);
        EXPECT_EQ(plugin_.Call(c.name).rc, c.rc) << c.name << " kind " << c.kind;
        // The errors were cleared first and the failure was handed over, not recorded.
        EXPECT_EQ(LastError(), 0) << c.name << " kind " << c.kind;
    }
}

TEST_F(FunctionsInfoTest, LastErrorSetterFailureLeavesTheCodesAlone) {
    FailWithThree();
    // Both getters answer through the same setter as the LastError check. Each armed failure is
    // therefore met by the getter under test before the next one is armed, and LastError then
    // shows that the 3 is still there.
    for (const char* name : {"QM_GetLastError", "QM_GetLastDDLError"}) {
        qmhost::FailNextHostCall("FM_Data_SetAsNumber", 1);
        EXPECT_EQ(plugin_.Call(name).rc, 7) << name;
        qmhost::FailNextHostCall("FM_Data_SetAsNumber", 2);
        EXPECT_EQ(plugin_.Call(name).rc, -1) << name;
        EXPECT_EQ(LastError(), 3) << name;
    }
}

// Unlike the version functions, a constant function answers -1 to the host for both kinds of
// failure and keeps the cause in the last error: 7 for kind 1, -1 for kind 2.
TEST_F(FunctionsInfoTest, ConstantSetterFailureIsRecorded) {
    qmhost::FailNextHostCall("FM_Data_SetAsNumber", 1);
    EXPECT_EQ(plugin_.Call("QM_ButtonOK").rc, -1);
    EXPECT_EQ(LastError(), 7);
    qmhost::FailNextHostCall("FM_Data_SetAsNumber", 2);
    EXPECT_EQ(plugin_.Call("QM_FileTypeFolder").rc, -1);
    EXPECT_EQ(LastError(), -1);  // signed: -1 stays -1
}

}  // namespace
