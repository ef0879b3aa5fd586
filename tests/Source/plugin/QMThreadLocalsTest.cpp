/*
 * Checks that the text encoding and the array list are kept per thread. InitPluginThreadLocals is
 * called first on each thread: it sets the defaults once, leaves them alone when called again, and
 * the thread's end releases what they hold.
 */
#include "QMThreadLocals.h"

#include "QMArrays.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

TEST(QMThreadLocalsTest, EveryThreadStartsWithItsOwnBlock) {
    InitPluginThreadLocals();
    g_text_encoding = "ISO-8859-1";
    g_arrays.push_back(std::make_shared<QMValueList<std::string>>("a\rb", "\r", false, false));

    std::string otherEncoding;
    // Not 0, so an untouched variable cannot pass for an empty list.
    size_t otherArrays = 99;
    std::thread other([&] {
        InitPluginThreadLocals();
        otherEncoding = g_text_encoding;
        otherArrays = g_arrays.size();
        g_text_encoding = "UTF-16";
    });
    other.join();

    EXPECT_EQ(otherEncoding, "UTF-8");
    EXPECT_EQ(otherArrays, 0u);
    EXPECT_EQ(g_text_encoding, "ISO-8859-1");
    ASSERT_EQ(g_arrays.size(), 1u);
    // This is the test runner's own thread, so its state is put back for the tests that follow.
    g_arrays.clear();
    g_text_encoding = "UTF-8";
}

TEST(QMThreadLocalsTest, LaterCallsKeepTheBlockAsItIs) {
    std::string seen;
    std::thread worker([&] {
        InitPluginThreadLocals();
        g_text_encoding = "MACROMAN";
        InitPluginThreadLocals();
        seen = g_text_encoding;
    });
    worker.join();
    EXPECT_EQ(seen, "MACROMAN");
}

TEST(QMThreadLocalsTest, TheThreadsEndDestroysItsArrays) {
    std::weak_ptr<QMValueList<std::string>> held;
    std::thread worker([&] {
        InitPluginThreadLocals();
        auto list = std::make_shared<QMValueList<std::string>>("x", "\r", true, false);
        held = list;
        // Moved, so the thread's list is the only owner left; the weak pointer outside does not
        // keep the object alive.
        g_arrays.push_back(std::move(list));
    });
    worker.join();
    EXPECT_TRUE(held.expired());
}

}  // namespace
