#include "QMBackgroundWork.h"

#include "QMThreadTestSupport.h"
#include "QMWaitTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Each test opens the registry and shuts it down again, as init and shutdown do.
class QMBackgroundWorkTest : public ::testing::Test {
   protected:
    void SetUp() override { AcceptBackgroundWork(); }
    void TearDown() override { StopBackgroundWork(5s); }
};

using qmtest::Eventually;

TEST_F(QMBackgroundWorkTest, RunsAtMostTheBoundAtOnceAndStartsThemInOrder) {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> now{0}, most{0}, done{0};
    const int jobs = 3 * kBackgroundWorkSlots;
    for (int i = 0; i < jobs; ++i) {
        ASSERT_TRUE(StartBackgroundWork(
            [&, i](const QMWorkControl& control) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    order.push_back(i);
                }
                const int running = ++now;
                for (int seen = most.load(); running > seen && !most.compare_exchange_weak(seen, running);) {
                }
                control.WaitFor(20ms);
                --now;
                ++done;
            },
            QMWorkOptions{"bounded", true, {}, nullptr, nullptr}));
    }
    // An unbounded job starts even while every slot is taken.
    std::atomic<bool> helperRan{false};
    ASSERT_TRUE(StartBackgroundWork([&](const QMWorkControl&) { helperRan = true; },
                                    QMWorkOptions{"helper", false, {}, nullptr, nullptr}));
    ASSERT_TRUE(Eventually([&] { return done.load() == jobs && helperRan.load(); }));
    EXPECT_LE(most.load(), kBackgroundWorkSlots);
    EXPECT_GT(most.load(), 1);
    // Jobs start in the order they were given: each of the first slots' worth before any later one.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(order.size(), std::size_t(jobs));
    for (int i = 0; i < kBackgroundWorkSlots; ++i) EXPECT_LT(order[i], 2 * kBackgroundWorkSlots) << i;
}

TEST_F(QMBackgroundWorkTest, AJobWithAStartTimeWaitsForItWithoutHoldingASlot) {
    const auto start = std::chrono::system_clock::now() + 150ms;
    std::atomic<bool> ran{false}, early{false};
    ASSERT_TRUE(StartBackgroundWork(
        [&](const QMWorkControl&) {
            early = std::chrono::system_clock::now() < start;
            ran = true;
        },
        QMWorkOptions{"later", true, start, nullptr, nullptr}));
    auto listed = ListBackgroundWork();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "later");
    EXPECT_FALSE(listed[0].running);
    // Meanwhile every slot may be used by jobs that start at once.
    std::atomic<int> done{0};
    for (int i = 0; i < kBackgroundWorkSlots; ++i) {
        ASSERT_TRUE(StartBackgroundWork([&](const QMWorkControl&) { ++done; }, QMWorkOptions{"now", true, {}, {}, {}}));
    }
    ASSERT_TRUE(Eventually([&] { return done.load() == kBackgroundWorkSlots; }, 2s));
    EXPECT_FALSE(ran.load());
    ASSERT_TRUE(Eventually([&] { return ran.load(); }));
    EXPECT_FALSE(early.load());
}

TEST_F(QMBackgroundWorkTest, ShutdownWakesWaitingJobsDropsUnstartedOnesAndRefusesNewOnes) {
    std::atomic<int> woken{0}, dropped{0}, hostCalls{0};
    std::atomic<bool> ranLate{false};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(StartBackgroundWork(
            [&](const QMWorkControl& control) {
                if (!control.WaitFor(1h)) ++woken;
                if (control.WithHost([&] { ++hostCalls; })) ++hostCalls;
            },
            QMWorkOptions{"waiter", true, {}, nullptr, nullptr}));
    }
    ASSERT_TRUE(StartBackgroundWork([&](const QMWorkControl&) { ranLate = true; },
                                    QMWorkOptions{"tomorrow", true, std::chrono::system_clock::now() + 24h,
                                                  [&] { ++dropped; }, nullptr}));
    ASSERT_TRUE(Eventually([&] {
        int running = 0;
        for (const QMBackgroundWorkInfo& job : ListBackgroundWork()) running += job.running;
        return running == 3;
    }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(StopBackgroundWork(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(woken.load(), 3);
    EXPECT_EQ(hostCalls.load(), 0);
    EXPECT_EQ(dropped.load(), 1);
    EXPECT_FALSE(ranLate.load());
    EXPECT_TRUE(ListBackgroundWork().empty());
    EXPECT_FALSE(StartBackgroundWork([](const QMWorkControl&) {}, QMWorkOptions{}));
    // Init opens the registry again.
    AcceptBackgroundWork();
    std::atomic<bool> ran{false};
    ASSERT_TRUE(StartBackgroundWork([&](const QMWorkControl&) { ran = true; }, QMWorkOptions{}));
    EXPECT_TRUE(Eventually([&] { return ran.load(); }));
}

TEST_F(QMBackgroundWorkTest, AJobStillRunningAfterTheWaitIsCutOffAndNeverReachesTheHostAgain) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> cutOff{false}, finished{false}, reachedHost{false}, threw{false};
    ASSERT_TRUE(StartBackgroundWork(
        [&](const QMWorkControl& control) {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [&] { return release; });  // deaf to shutdown
            lock.unlock();
            reachedHost = control.WithHost([] {});
            finished = true;
        },
        QMWorkOptions{"deaf", true, {}, nullptr, [&] { cutOff = true; }}));
    ASSERT_TRUE(StartBackgroundWork([&](const QMWorkControl&) {
        threw = true;
        throw std::runtime_error("a job's own failure");
    }, QMWorkOptions{}));
    ASSERT_TRUE(Eventually([&] { return threw.load(); }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(StopBackgroundWork(100ms));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_TRUE(cutOff.load());
    // A second stop of the same shutdown does not wait again.
    const auto second = std::chrono::steady_clock::now();
    EXPECT_FALSE(StopBackgroundWork(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - second, 1s);
    // Even once the registry is open again, the cut-off job stays away from the host.
    AcceptBackgroundWork();
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(Eventually([&] { return finished.load(); }));
    EXPECT_FALSE(reachedHost.load());
}

// Set by the destructor of a job thread's own per-thread state, which runs after the body.
std::atomic<bool> g_thread_state_gone{false};
struct SlowThreadState {
    ~SlowThreadState() {
        std::this_thread::sleep_for(300ms);
        g_thread_state_gone = true;
    }
};

TEST_F(QMBackgroundWorkTest, AfterShutdownNoThreadRunsOnTheJobsPerThreadStateGone) {
    // A job first, so that threads started along with the first one (a sanitizer's own) are there.
    ASSERT_TRUE(StartBackgroundWork([](const QMWorkControl&) {}, QMWorkOptions{}));
    ASSERT_TRUE(StopBackgroundWork(5s));
    AcceptBackgroundWork();
    const std::size_t threads = qmtest::ThreadCount();
    g_thread_state_gone = false;
    ASSERT_TRUE(StartBackgroundWork(
        [](const QMWorkControl&) {
            thread_local SlowThreadState state;  // made on first use, destroyed as the thread ends
            static_cast<void>(&state);
        },
        QMWorkOptions{"state", true, {}, nullptr, nullptr}));
    ASSERT_TRUE(Eventually([] { return ListBackgroundWork().empty(); }));
    EXPECT_TRUE(AcceptingBackgroundWork());
    EXPECT_TRUE(StopBackgroundWork(10s));
    // Shutdown would stop the libraries now: the thread's state must be gone already, and no
    // thread of the registry's own may run on.
    EXPECT_TRUE(g_thread_state_gone.load());
    EXPECT_LE(qmtest::ThreadCount(), threads);
    EXPECT_FALSE(AcceptingBackgroundWork());
}

}  // namespace
