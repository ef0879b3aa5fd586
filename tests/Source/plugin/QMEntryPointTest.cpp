// The entry point driven in this process, to look at the plug-in object it makes.
#include "QMEntryPoint.h"
#include "QMFunctionTable.h"
#include "QMHostCalls.h"
#include "QMPlugin.h"

#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The entry point driven in this process, to look at the plug-in object it makes.
class InProcessEntryPointTest : public ::testing::Test {
   protected:
    void SetUp() override {
        qmhost::ResetHost();
        // The record is shared by the tests of this fixture, so fields set by an earlier one are
        // cleared here.
        record_ = FMX_ExternCallStruct{};
    }
    void TearDown() override {
        // The shutdown destroys the plug-in object, so none is left for the next test. It comes
        // before the null store because handling a message stores the record's address again.
        Send(kFMXT_Shutdown, 0);
        gFMX_ExternCallPtr.store(nullptr);
    }
    // Leaves parm2 and result alone: a test that needs parm2 sets it before sending, and reads the
    // answer from result afterwards.
    void Send(uint8_t message, uint8_t parm1, int16_t version = 57) {
        record_.interfaceVersion = version;
        record_.whichCall = message;
        record_.parm1 = parm1;
        FMExternCallProc(&record_);
    }
    // Static, because the entry point keeps the record's address after the call returns and a
    // fixture object lives for one test only.
    static FMX_ExternCallStruct record_;
};
FMX_ExternCallStruct InProcessEntryPointTest::record_;

TEST_F(InProcessEntryPointTest, InitKeepsApplicationTypeAndHostVersion) {
    const std::u16string version = u"21.0.1 \u00e9";
    // parm2 carries the address of the UTF-16 text, so the string has to live until Send returns.
    // Its last character, U+00E9, comes back as the two UTF-8 bytes C3 A9.
    record_.parm2 = reinterpret_cast<uint64_t>(version.c_str());
    Send(kFMXT_Init, 7);
    ASSERT_NE(g_plugin, nullptr);
    EXPECT_EQ(uint64_t{record_.result}, 71u);
    EXPECT_EQ(g_plugin->HostApplication(), 7);
    EXPECT_TRUE(g_plugin->HostIsServer());
    EXPECT_EQ(g_plugin->HostVersion(), "21.0.1 \xc3\xa9");
    EXPECT_EQ(g_plugin->RegisteredIds().size(), kFunctionCount);
    EXPECT_EQ(CurrentInterfaceVersion(), 57);
    Send(kFMXT_Shutdown, 0);
    EXPECT_EQ(g_plugin, nullptr);
}

TEST_F(InProcessEntryPointTest, HostVersionIsEmptyWhenTheHostCannotConvertIt) {
    const std::u16string version = u"21";
    record_.parm2 = reinterpret_cast<uint64_t>(version.c_str());
    // The failure hits the conversion of the version text only: init still makes the object and
    // answers 71, with an empty version.
    qmhost::FailNextHostCall("FM_Text_AssignUnicode", 2);
    Send(kFMXT_Init, 1);
    ASSERT_NE(g_plugin, nullptr);
    EXPECT_EQ(g_plugin->HostVersion(), "");
    EXPECT_EQ(uint64_t{record_.result}, 71u);
}

TEST_F(InProcessEntryPointTest, MissingHostFunctionsGiveAnErrorInsteadOfACall) {
    Send(kFMXT_Idle, 1);  // stores a record whose host functions are null
    fmx::ExprEnvUniquePtr env;
    EXPECT_EQ(FillCurrentEnvironment(*env), kHostFunctionMissing);
    fmx::TextUniquePtr file, script;
    fmx::DataUniquePtr parameter;
    EXPECT_EQ(CallHostStartScript(*file, *script, 0, *parameter), kHostFunctionMissing);
    // The second way to have no host function: no record at all, where before there was a record
    // with null pointers. Both give the same error code.
    gFMX_ExternCallPtr.store(nullptr);
    EXPECT_EQ(FillCurrentEnvironment(*env), kHostFunctionMissing);
}

}  // namespace
