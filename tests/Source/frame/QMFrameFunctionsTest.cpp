// The frame as the host sees it: the code handed back for functions this platform
// cannot provide, from many threads and through qmhost.
#include "QMToolTestSupport.h"

#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(FrameThroughHostTest, UnavailableFunctionsRecordThreeOnEveryThread) {
    qmhost::ResetHost();
    qmhost::Plugin plugin;
    plugin.Init();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const auto r = plugin.Call("QM_OpenURL", {qmhost::Value::Text("x")});
                if (r.rc != -1 || !r.error.empty()) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(FrameThroughHostTest, QmhostReportsTheErrorTheHostReceived) {
    const qmtest::ToolRun run =
        qmtest::RunTool(qmtest::ShellQuote(QM_QMHOST_PATH) + " " + qmtest::ShellQuote("QM_OpenURL ( \"x\" )") + " 2>&1");
    EXPECT_EQ(run.status, 1);
    const std::string& output = run.output;
    EXPECT_NE(output.find("qmhost: error -1 (last error 3): QM_OpenURL ( \"x\" )"), std::string::npos) << output;
}

}  // namespace
