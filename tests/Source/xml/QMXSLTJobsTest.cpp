// XSLT jobs as background work: what shutdown does to them, with a short wait of the test's own.
#include "QMBackgroundWork.h"
#include "QMFileTestSupport.h"
#include "QMXMLLibraries.h"
#include "QMXSLTJobs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace qmtest;
using namespace std::chrono_literals;

namespace {

class XSLTJobsTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() { StartXMLLibraries(); }
    void SetUp() override { AcceptBackgroundWork(); }
    void TearDown() override { StopBackgroundWork(5s); }
};

std::shared_ptr<QMXSLTJobShared> Document(const std::string& xml, const std::string& script) {
    auto shared = std::make_shared<QMXSLTJobShared>();
    shared->xml = xml;
    shared->address = "doc.xml";
    shared->scriptName = script;
    return shared;
}

const std::string kCopy =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:output method='text'/>"
    "<xsl:template match='/'><xsl:value-of select='doc'/></xsl:template></xsl:stylesheet>";

// Waits (bounded) until `done` holds.
template <class Condition>
bool Eventually(Condition done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
}

TEST_F(XSLTJobsTest, ACallMadeOnceShutdownHasBegunAnswersMinusOneAndRunsNothing) {
    TempFolder temp;
    StopBackgroundWork(1s);
    for (const std::string script : {"", "After"}) {
        const QMXSLTJobResult r = xslt_task({temp / "out.txt"}, {kCopy}, Document("<doc>x</doc>", script));
        EXPECT_EQ(r.first, -1) << script;
        EXPECT_EQ(r.second, "") << script;
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Listing(temp.path()), "");
}

// A job still running when shutdown's wait ends is cut off: shutdown returns at its bound, the
// job's output file is never made, and its target stays as it was once the job ends.
TEST_F(XSLTJobsTest, AJobCutOffAtShutdownLeavesItsTargetAndNoNewFile) {
    TempFolder temp;
    WriteBytes(temp / "out.txt", "old");
    const std::string fifo = temp / "side";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // The job writes a side document of 1 MB into the FIFO, which holds it up mid-transformation.
    const std::string stylesheet =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
        "xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'><xsl:output method='text'/>"
        "<xsl:template match='/'><exsl:document href='" +
        fifo +
        "' method='text'><xsl:value-of select='doc'/></exsl:document><xsl:value-of select='doc'/>"
        "</xsl:template></xsl:stylesheet>";
    const std::string xml = "<doc>" + std::string(1 << 20, 'x') + "</doc>";
    QMXSLTJobResult result(-2, "");
    std::thread caller([&] { result = xslt_task({temp / "out.txt"}, {stylesheet}, Document(xml, "")); });
    ASSERT_TRUE(Eventually([&] {
        int pending = 0;
        return ::ioctl(reader, FIONREAD, &pending) == 0 && pending > 0;
    }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(StopBackgroundWork(100ms));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    // The job runs on once the FIFO is read.
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) std::this_thread::sleep_for(1ms);
    }
    ::close(reader);
    caller.join();
    EXPECT_EQ(result.first, ECANCELED);
    EXPECT_EQ(ReadBytes(temp / "out.txt"), "old");
    EXPECT_EQ(Listing(temp.path()), "out.txt\nside\n");
    EXPECT_TRUE(Eventually([] { return ListBackgroundWork().empty(); }));
}

}  // namespace
