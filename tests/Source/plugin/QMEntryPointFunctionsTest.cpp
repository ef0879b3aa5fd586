// The entry point's messages and the plug-in's lifecycle.
#include "QMPluginTestSupport.h"

#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qmtest::kFunctionCount;

// The host's lists are reached through free functions, not through a Plugin, so they are emptied
// before each test; the counts expected below are absolute.
class EntryPointTest : public ::testing::Test {
   protected:
    void SetUp() override { qmhost::ResetHost(); }
};

TEST_F(EntryPointTest, EveryMessageStoresTheCallRecord) {
    qmhost::Plugin plugin;
    EXPECT_EQ(plugin.ExportedRecordPointer(), nullptr);
    plugin.Send(2);
    EXPECT_EQ(plugin.ExportedRecordPointer(), &plugin.Record());
}

TEST_F(EntryPointTest, OtherMessagesChangeNothing) {
    qmhost::Plugin plugin;
    plugin.Init();
    // Counted after Init, so only a registration made by the messages below could change it.
    const auto registrations = qmhost::Registrations().size();
    for (uint8_t message : {2, 3, 5, 6, 8, 255}) {
        // Set again for each message: a result overwritten by the entry point, even with 0, would
        // show.
        plugin.Record().result = 12345;
        plugin.Send(message, 128);
        EXPECT_EQ(uint64_t{plugin.Record().result}, 12345u) << int(message);
    }
    EXPECT_EQ(qmhost::Registrations().size(), registrations);
    EXPECT_TRUE(qmhost::Unregistrations().empty());
    EXPECT_EQ(qmhost::RegisteredIds().size(), kFunctionCount);
}

TEST_F(EntryPointTest, ShutdownBeforeInitAndTwiceDoesNoHarm) {
    qmhost::Plugin plugin;
    plugin.Shutdown();
    plugin.Shutdown();
    EXPECT_TRUE(qmhost::Unregistrations().empty());
    EXPECT_EQ(plugin.GetString(128), "Quillmate");  // answered after shutdown too
    EXPECT_EQ(plugin.Init(), 71u);
    plugin.Shutdown();
    // The one successful init is matched by one unregistration per function; the shutdown after it
    // finds nothing left to give back, so the total stays the same.
    EXPECT_EQ(qmhost::Unregistrations().size(), kFunctionCount);
    plugin.Shutdown();
    EXPECT_EQ(qmhost::Unregistrations().size(), kFunctionCount);
}

TEST_F(EntryPointTest, IdleWithoutPendingWorkDoesNothing) {
    qmhost::Plugin plugin;
    plugin.Init();
    plugin.Idle(4);
    plugin.Idle(1);
    EXPECT_TRUE(qmhost::SqlLog().empty());
}

TEST_F(EntryPointTest, FunctionsAnswerAfterInitAndAreGoneAfterShutdown) {
    qmhost::Plugin plugin;
    plugin.Init();
    const auto result = plugin.Call("QM_OpenURL", {qmhost::Value::Text("x")});
    // An empty error with rc -1 means that the call reached the function and the function refused.
    // After the shutdown the error text is filled instead, because there is no function left to
    // reach.
    EXPECT_TRUE(result.error.empty()) << result.error;
    EXPECT_EQ(result.rc, -1);
    plugin.Shutdown();
    EXPECT_FALSE(plugin.Call("QM_OpenURL", {qmhost::Value::Text("x")}).error.empty());
}

}  // namespace
