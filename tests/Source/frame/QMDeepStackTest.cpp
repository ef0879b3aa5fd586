/*
 * Runs recursions and small callbacks through OnDeepStack and checks depth, thread identity,
 * results and exceptions. Descend serves as the probe: it returns the number of levels it went
 * down, so a right answer means that each level was entered and left in turn. OnDeepStackNow tells
 * which stack the caller is on, before, during and after a call.
 */
#include "QMDeepStack.h"

#include "QMStackTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Recursion that takes about a kilobyte of stack a level and cannot be turned into a loop.
int Descend(int levels) {
    // Being volatile, the array is really written and read. The addition and the read after the
    // inner call keep the frame in use until that call returns. Descend(2) gives 0 + 1 + 1 = 2;
    // the cut-off char value is multiplied by 0 and adds nothing.
    volatile char frame[1024];
    frame[0] = char(levels);
    if (levels == 0) return frame[0];
    return Descend(levels - 1) + 1 + frame[0] * 0;
}

thread_local int t_marker = 0;

TEST(QMDeepStack, RecursionFarBeyondASmallHostStackSucceeds) {
    // 16 MB of frames on a thread that has 256 KB.
    qmtest::OnSmallStack(256 * 1024, [] {
        EXPECT_FALSE(OnDeepStackNow());
        const int depth = OnDeepStack([] { return Descend(16 * 1024); });
        EXPECT_EQ(depth, 16 * 1024);
        EXPECT_FALSE(OnDeepStackNow());
    });
}

TEST(QMDeepStack, KeepsTheThreadAndItsStateAndRunsNestedCallsInPlace) {
    t_marker = 41;
    const std::thread::id caller = std::this_thread::get_id();
    OnDeepStack([&] {
        EXPECT_TRUE(OnDeepStackNow());
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(t_marker, 41);
        t_marker = 42;
        const int inner = OnDeepStack([] { return int(OnDeepStackNow()); });
        EXPECT_EQ(inner, 1);
    });
    EXPECT_EQ(t_marker, 42);
}

TEST(QMDeepStack, HandsBackResultsAndExceptions) {
    EXPECT_EQ(OnDeepStack([] { return std::string(100000, 'x'); }).size(), 100000u);
    EXPECT_THROW(OnDeepStack([]() -> int { throw std::runtime_error("from the deep stack"); }), std::runtime_error);
    try {
        OnDeepStack([] { throw std::out_of_range("kept"); });
        FAIL() << "nothing thrown";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "kept");
    }
    // The thread is usable afterwards, and so is the stack.
    EXPECT_EQ(OnDeepStack([] { return Descend(1000); }), 1000);
}

TEST(QMDeepStack, SixteenThreadsEachGoDeepAtOnce) {
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&right, t] {
            for (int round = 0; round < 20; ++round) {
                // Depths run from 2000 to 2000 + 15 * 100 + 19 = 3519 and differ for each thread
                // and round, so a result that came from another thread's call would not match.
                if (OnDeepStack([&] { return Descend(2000 + t * 100 + round); }) == 2000 + t * 100 + round) ++right;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(right.load(), 16 * 20);
}

}  // namespace
