// Scripts started through the host by callers inside the plug-in.
#include "QMHostCalls.h"
#include "QMScripts.h"

#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

class ExecuteScriptTest : public ::testing::Test {
   protected:
    void SetUp() override { qmhost::ResetHost(); }
    void TearDown() override { gFMX_ExternCallPtr.store(nullptr); }
};

// Other callers than the JavaScript bridge choose the control value; the host never sees one above 3.
TEST_F(ExecuteScriptTest, AControlValueAbove3IsPassedAs3) {
    gFMX_ExternCallPtr.store(&qmhost::NewHostCallRecord());
    const std::vector<unsigned char> given = {0, 1, 2, 3, 9, 255};
    for (const unsigned char control : given) EXPECT_EQ(ExecuteScript("Job done", "Sales", "", control), 0);
    std::vector<int> passed;
    for (const auto& start : qmhost::ScriptStarts()) passed.push_back(start.control);
    EXPECT_EQ(passed, (std::vector<int>{0, 1, 2, 3, 3, 3}));
}

}  // namespace
