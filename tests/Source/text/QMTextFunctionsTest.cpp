// The thread's text encoding, set by QM_SetTextEncoding.
#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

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

}  // namespace
