// XSLT jobs share sixteen slots: no more run at once, and shutdown drops those still waiting.
#include "HttpPeer.h"
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "QMStackTestSupport.h"
#include "QMThreadTestSupport.h"
#include "QMXMLTestSupport.h"
#include "QMXSLTFunctionsTestData.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qmxslttest;

// Output files that are FIFOs the test holds open without reading: a job writing more than a
// pipe holds stays running, in its slot, until the test drains its FIFO.
class BlockedOutputs {
   public:
    BlockedOutputs(const TempFolder& folder, int count) {
        for (int i = 0; i < count; ++i) {
            paths_.push_back(folder / ("fifo-" + std::to_string(i)));
            EXPECT_EQ(::mkfifo(paths_.back().c_str(), 0600), 0);
            fds_.push_back(::open(paths_.back().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            EXPECT_GE(fds_.back(), 0);
        }
    }
    ~BlockedOutputs() {
        for (int fd : fds_) ::close(fd);
    }
    const std::string& Path(int i) const { return paths_[std::size_t(i)]; }
    // Waits (bounded) until every job has begun to write.
    bool AllWriting() const {
        for (int i = 0; i < 600; ++i) {
            if (std::all_of(fds_.begin(), fds_.end(), [](int fd) {
                    int pending = 0;
                    return ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
                })) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Reads every FIFO to its end (each job's output complete): their sizes.
    std::vector<std::size_t> Drain() const {
        std::vector<std::size_t> sizes(fds_.size(), 0);
        std::vector<bool> open(fds_.size(), true);
        char buffer[65536];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::find(open.begin(), open.end(), true) != open.end() && std::chrono::steady_clock::now() < end) {
            bool read = false;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (!open[i]) continue;
                const ssize_t got = ::read(fds_[i], buffer, sizeof buffer);
                if (got > 0) {
                    sizes[i] += std::size_t(got);
                    read = true;
                } else if (got == 0) {
                    open[i] = false;  // the job closed its output
                }
            }
            if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return sizes;
    }

   private:
    std::vector<std::string> paths_;
    std::vector<int> fds_;
};

const int kSlots = 16;
const std::size_t kBigText = 1 << 20;  // far more than a pipe holds

// Every slot taken by a job with a script, each held up writing into one of the FIFOs, over a
// document of one long text that the stylesheet copies.
class XSLTSlotsTest : public ::testing::Test {
   protected:
    void SetUp() override {
        WriteBytes(xmlPath_, "<doc>" + std::string(kBigText, 'x') + "</doc>");
        before_ = ScriptStartCount();
        for (int i = 0; i < kSlots; ++i) {
            ASSERT_EQ(Start(blocked_.Path(i), "Done").rc, 0);
        }
        ASSERT_TRUE(blocked_.AllWriting());
    }
    qmhost::CallResult Start(const std::string& output, const std::string& script) const {
        return Call("QM_XSLT_Apply", {Text(xmlPath_), Text(copy_), Text(output), Text(script), Text("")});
    }

    TempFolder temp_;
    const std::string xmlPath_ = temp_ / "doc.xml";
    const std::string copy_ = Stylesheet("<xsl:value-of select='doc'/>");
    BlockedOutputs blocked_{temp_, kSlots};
    std::size_t before_ = 0;
};

TEST_F(XSLTSlotsTest, AtMostSixteenJobsRunAtOnceWhateverTheNumberOfCalls) {
    const std::size_t running = qmtest::ThreadCount();
    const int waiting = 300;
    for (int i = 0; i < waiting; ++i) {
        ASSERT_EQ(Start(temp_ / ("out-" + std::to_string(i)), "Done").rc, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The waiting jobs hold no thread, and none of them has started.
    EXPECT_LE(qmtest::ThreadCount(), running + 1);
    EXPECT_FALSE(qmtest::Exists(temp_ / "out-0"));
    EXPECT_EQ(ScriptStartCount(), before_);
    EXPECT_EQ(blocked_.Drain(), std::vector<std::size_t>(kSlots, kBigText));
    const auto starts = AwaitScriptStarts(before_, kSlots + waiting);
    EXPECT_EQ(starts.size(), std::size_t(kSlots + waiting));
    for (int i = 0; i < waiting; i += 37) {
        EXPECT_EQ(ReadBytes(temp_ / ("out-" + std::to_string(i))).size(), kBigText) << i;
    }
}

// Shutdown drops the jobs still waiting (a call that waits for them answers -1), waits for the
// running ones, and no job starts its script once it has begun.
TEST_F(XSLTSlotsTest, ShutdownDropsWaitingJobsWaitsForRunningOnesAndStartsNoScript) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Start(temp_ / ("later-" + std::to_string(i)), "Done").rc, 0);
    }
    qmhost::CallResult awaited;
    std::thread caller([&] {
        awaited = Call("QM_XSLT_Apply", {Text(xmlPath_), Text(copy_), Text(temp_ / "awaited-1"), Text(""), Text(""),
                                         Text(copy_), Text(temp_ / "awaited-2")});
    });
    // Time for the waiting call to queue its jobs (jobs refused at shutdown answer -1 as well).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::thread shutdown([] { qmtest::LoadedPlugin().Shutdown(); });
    caller.join();
    EXPECT_EQ(awaited.rc, -1);
    EXPECT_EQ(blocked_.Drain(), std::vector<std::size_t>(kSlots, kBigText));
    shutdown.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ScriptStartCount(), before_);
    EXPECT_EQ(qmtest::Listing(temp_.path()).find("later-"), std::string::npos);
    EXPECT_EQ(qmtest::Listing(temp_.path()).find("awaited-"), std::string::npos);
    qmtest::LoadedPlugin().Init();
}

}  // namespace
