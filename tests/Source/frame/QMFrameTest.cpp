// The frame every external function runs in: error state, exception mapping
// and the functions that keep only part of it.
#include "QMFrame.h"

#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace {

fmx::errcode ThrowsPluginException(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&) {
    throw QMPlugin_Exception(10100);
}
// A thrown 0 must not pass for success; the full frame is expected to record -1 for it.
fmx::errcode ThrowsZeroCode(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&) {
    throw QMPlugin_Exception(0);
}
fmx::errcode ThrowsWideCode(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&) {
    throw QMPlugin_Exception(0x12345);  // only the low 16 bits are kept
}
fmx::errcode ThrowsBadAlloc(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&) {
    throw std::bad_alloc();
}
fmx::errcode ThrowsOutOfRange(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&) {
    throw std::out_of_range("x");
}
// An int is not a std::exception, so only a catch-all handler can keep it from leaving the frame.
fmx::errcode ThrowsInteger(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&) { throw 42; }
// Hands its own id back, so a test picks the body's code through the second argument of Run.
fmx::errcode AnswersCode(short id, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&) { return id; }
// A reader that records 2 and carries on, then a later failure of the same call.
fmx::errcode RecordsThenThrows(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&) {
    RecordError(2);
    throw QMPlugin_Exception(10100);
}
// The later 0 must not wipe the recorded 5, even though the body itself answers 0.
fmx::errcode RecordsZero(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&) {
    RecordError(5);
    RecordError(0);
    return 0;
}
fmx::errcode WritesDdlError(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&) {
    g_last_ddl_error = 9;
    return 0;
}

// Calls a framed function directly with an empty parameter list, without a plugin call through the
// host. SetUp clears the error state because tests on the same thread share it, and a code left
// over would win over a new one.
class FrameTest : public ::testing::Test {
   protected:
    fmx::errcode Run(fmx::ExternalFunction f, short id = 1) { return f(id, *env_, *parameters_, *result_); }
    void SetUp() override { ClearErrors(); }
    fmx::ExprEnvUniquePtr env_;
    fmx::DataVectUniquePtr parameters_;
    fmx::DataUniquePtr result_;
};

TEST_F(FrameTest, FullFrameTurnsExceptionsIntoRecordedCodes) {
    struct Case {
        fmx::ExternalFunction f;
        fmx::errcode recorded;
    };
    const Case cases[] = {
        {Framed<ThrowsPluginException>, 10100}, {Framed<ThrowsZeroCode>, -1}, {Framed<ThrowsWideCode>, 0x2345},
        {Framed<ThrowsBadAlloc>, 7},            {Framed<ThrowsOutOfRange>, -1}, {Framed<ThrowsInteger>, -1},
        {Framed<RecordsThenThrows>, 2},         {Framed<RecordsZero>, 5},
    };
    // Nothing is cleared between rows, so the frame has to do it. Otherwise the 10100 of the first
    // row would stay as the first error and each later row would fail.
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.f), -1);
        EXPECT_EQ(g_last_error, c.recorded);
    }
}

TEST_F(FrameTest, FullFrameClearsAndRecordsTheBodysCode) {
    // Leaves 10100 recorded, so the 0 found after the next call shows that the frame cleared it.
    EXPECT_EQ(Run(Framed<ThrowsPluginException>), -1);
    EXPECT_EQ(Run(Framed<AnswersCode>, 0), 0);
    EXPECT_EQ(g_last_error, 0);
    // A nonzero answer is split in two: the caller gets -1 and g_last_error holds the 401.
    EXPECT_EQ(Run(Framed<AnswersCode>, 401), -1);
    EXPECT_EQ(g_last_error, 401);
    EXPECT_EQ(Run(Framed<WritesDdlError>), 0);
    EXPECT_EQ(g_last_ddl_error, 9);
    // The DDL error survives the call that wrote it and goes away when the next full frame starts.
    EXPECT_EQ(Run(Framed<AnswersCode>, 0), 0);
    EXPECT_EQ(g_last_ddl_error, 0);
}

TEST_F(FrameTest, PartialFramesHandTheCodeDirectly) {
    // 17 is a marker that none of the bodies here produce, so a change to the recorded code is
    // noticed.
    g_last_error = 17;
    EXPECT_EQ(Run(FramedReadOnly<ThrowsBadAlloc>), 7);
    EXPECT_EQ(Run(FramedReadOnly<ThrowsPluginException>), 10100);
    EXPECT_EQ(Run(FramedReadOnly<AnswersCode>, 0), 0);
    EXPECT_EQ(g_last_error, 17);  // reading never changes the recorded code

    // This frame wipes the marker but does not record the failure: -1 is only returned and
    // g_last_error stays 0.
    EXPECT_EQ(Run(FramedClearOnly<ThrowsOutOfRange>), -1);
    EXPECT_EQ(g_last_error, 0);
    g_last_error = 17;
    EXPECT_EQ(Run(FramedClearOnly<AnswersCode>, 0), 0);
    EXPECT_EQ(g_last_error, 0);
}

TEST_F(FrameTest, UnavailableFunctionKeepsAnEarlierCode) {
    // Runs without a Framed wrapper, so nothing clears the state first. It records 3 when no code
    // is there and leaves an existing 2 alone.
    EXPECT_EQ(Run(QM_FunctionUnavailable), -1);
    EXPECT_EQ(g_last_error, 3);
    g_last_error = 2;
    EXPECT_EQ(Run(QM_FunctionUnavailable), -1);
    EXPECT_EQ(g_last_error, 2);
}

TEST_F(FrameTest, SetErrorKeepsTheFirstErrorOfTheCall) {
    EXPECT_EQ(SetError(0), 0);
    EXPECT_EQ(SetError(12), -1);
    // The second failure still answers -1, but 12 stays recorded in place of 13.
    EXPECT_EQ(SetError(13), -1);
    EXPECT_EQ(g_last_error, 12);
    EXPECT_EQ(ClearErrors(), 0);
    EXPECT_EQ(g_last_error, 0);
}

TEST_F(FrameTest, ErrorStateBelongsToEachThread) {
    g_last_error = 99;
    // -2 is a value neither check expects, so a thread body that did not assign these would be
    // caught. The join orders the thread's writes before the reads below.
    fmx::errcode seenByOther = -2, recordedByOther = -2;
    std::thread other([&] {
        seenByOther = g_last_error;
        fmx::ExprEnvUniquePtr env;
        fmx::DataVectUniquePtr parameters;
        fmx::DataUniquePtr result;
        Framed<ThrowsBadAlloc>(1, *env, *parameters, *result);
        recordedByOther = g_last_error;
    });
    other.join();
    EXPECT_EQ(seenByOther, 0);
    EXPECT_EQ(recordedByOther, 7);
    EXPECT_EQ(g_last_error, 99);
}

}  // namespace
