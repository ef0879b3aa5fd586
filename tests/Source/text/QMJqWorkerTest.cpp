// One jq worker process: reused between runs, started again after it ended,
// killed at its time bound, and held to its output and memory bounds; what
// jq 1.6 leaves in a state that would break the runs after; the pool's bound
// on workers at once and the pool in a copy of the host made by fork(); and
// a worker whose host is gone, idle or busy.
#include "QMJqChannel.h"
#include "QMJqTestSupport.h"
#include "QMJqWorker.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Outcome = QMJqWorker::Outcome;

QMJqWorker::Limits Limits(std::chrono::milliseconds time, std::uint64_t output = std::uint64_t(1) << 20,
                          std::uint64_t memory = std::uint64_t(1) << 30) {
    return QMJqWorker::Limits{time, output, memory};
}

bool ProcessExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Waits for a child up to ten seconds; its exit code, or -1 (the child then killed).
int AwaitChild(pid_t child) {
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

// The descriptor numbers open in a process.
std::vector<std::string> Descriptors(pid_t pid) {
    std::vector<std::string> names;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

TEST(QMJqWorkerTest, OneProcessServesRunAfterRun) {
    QMJqWorker worker(QMJqWorker::DefaultExecutable(), Limits(std::chrono::seconds(10)));
    EXPECT_FALSE(worker.Running());
    auto answer = worker.Run("[1, 2, 3]", "add", 0);
    EXPECT_EQ(answer.outcome, Outcome::kText);
    EXPECT_EQ(answer.text, "6\n");
    const pid_t pid = worker.Pid();
    for (int i = 0; i < 20; ++i) {
        answer = worker.Run("{\"n\": " + std::to_string(i) + "}", i % 2 ? ".n" : ".n * 2", QMJqChannel::kCompact);
        EXPECT_EQ(answer.text, std::to_string(i % 2 ? i : i * 2) + "\n");
    }
    EXPECT_EQ(worker.Pid(), pid);
    // The worker holds its socket, the three standard descriptors and the process descriptor of
    // the host it watches, nothing of the host's.
    EXPECT_EQ(Descriptors(pid).size(), 5u);
}

TEST(QMJqWorkerTest, AWorkerThatCrashedIsStartedAgainOnTheNextRun) {
    QMJqWorker worker(QMJqWorker::DefaultExecutable(), Limits(std::chrono::seconds(10)));
    ASSERT_EQ(worker.Run("1", ".", 0).outcome, Outcome::kText);
    const pid_t first = worker.Pid();
    EXPECT_EQ(worker.Run("null", "1e1000 | todate", 0).outcome, Outcome::kCrashed);
    EXPECT_FALSE(worker.Running());
    EXPECT_FALSE(ProcessExists(first));
    const auto answer = worker.Run("[\"a\"]", ".[0]", QMJqChannel::kRaw);
    EXPECT_EQ(answer.outcome, Outcome::kText);
    EXPECT_EQ(answer.text, "a\n");
    EXPECT_NE(worker.Pid(), first);
}

TEST(QMJqWorkerTest, AnIdleWorkerKilledFromOutsideIsReplacedWithoutFailingTheRun) {
    QMJqWorker worker(QMJqWorker::DefaultExecutable(), Limits(std::chrono::seconds(10)));
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(worker.Run("1", ".", 0).outcome, Outcome::kText);
        const pid_t killed = worker.Pid();
        // Not waited for: the run finds the process still there and its channel closing under it.
        ASSERT_EQ(::kill(killed, SIGKILL), 0);
        const auto answer = worker.Run("2", ". + 1", 0);
        EXPECT_EQ(answer.outcome, Outcome::kText);
        EXPECT_EQ(answer.text, "3\n");
        EXPECT_NE(worker.Pid(), killed);
    }
}

TEST(QMJqWorkerTest, AWorkerKilledFromOutsideDuringARunEndsThatRunOnly) {
    QMJqWorker worker(QMJqWorker::DefaultExecutable(), Limits(std::chrono::seconds(20)));
    ASSERT_EQ(worker.Run("1", ".", 0).outcome, Outcome::kText);
    const pid_t pid = worker.Pid();
    const long idleTicks = qmtest::ProcessorTicks(pid);
    std::thread killer([pid, idleTicks] {
        qmtest::AwaitBusy(pid, idleTicks);
        ::kill(pid, SIGKILL);
    });
    // The program had begun: it is not run a second time on a new worker.
    const auto answer = worker.Run("0", "until(false; .)", 0);
    killer.join();
    EXPECT_EQ(answer.outcome, Outcome::kCrashed);
    EXPECT_FALSE(worker.Running());
    EXPECT_EQ(worker.Run("[5]", ".[0]", 0).text, "5\n");
}

TEST(QMJqWorkerTest, HaltsInputsDebugAndModulesLeaveTheWorkerSoundForTheRunsAfter) {
    struct Case {
        std::string json, program, text;
    };
    const Case cases[] = {
        {"1", "\"msg\" | halt_error", "msg"},
        {"1", "{\"a\": [1]} | halt_error(1)", "{\"a\":[1]}"},
        {"1", "., halt", "1\n"},
        {"1", "., (null | halt_error)", "1\n"},
        // jq 1.6's own message when there is no further input, as the jq command gives it.
        {"1", "input", "break"},
        {"1", "[inputs]", "[]\n"},
        {"1", ". + 1 | debug", "2\n"},
        {"1", "import \"x\" as e; .", "compile error"},
        {"1", "include \"x\"; .", "compile error"},
        // A NUL byte does not end the program early.
        {"1", std::string("1 \0 | error(\"x\")", 16), "compile error"},
        {"[1, 2]", "add", "3\n"},
        {"\"s\"", "ascii_upcase", "\"S\"\n"},
    };
    QMJqWorker worker(QMJqWorker::DefaultExecutable(), Limits(std::chrono::seconds(10)));
    ASSERT_EQ(worker.Run("1", ".", 0).outcome, Outcome::kText);
    const pid_t pid = worker.Pid();
    // Each case, then a random order of them: a state jq 1.6 left broken fails a later run.
    std::mt19937 random(22);
    for (std::size_t i = 0; i < 80; ++i) {
        const Case& c = cases[i < std::size(cases) ? i : random() % std::size(cases)];
        SCOPED_TRACE(std::to_string(i) + ": " + c.program);
        const auto answer = worker.Run(c.json, c.program, QMJqChannel::kCompact);
        ASSERT_EQ(answer.outcome, Outcome::kText);
        EXPECT_EQ(answer.text, c.text);
    }
    EXPECT_EQ(worker.Pid(), pid);
}

TEST(QMJqWorkerTest, ARunPastTheTimeBoundIsKilled) {
    QMJqWorker worker(QMJqWorker::DefaultExecutable(), Limits(std::chrono::milliseconds(500)));
    ASSERT_EQ(worker.Run("1", ".", 0).outcome, Outcome::kText);
    const pid_t pid = worker.Pid();
    EXPECT_EQ(worker.Run("0", "until(false; .)", 0).outcome, Outcome::kTimedOut);
    EXPECT_FALSE(ProcessExists(pid));
    EXPECT_EQ(worker.Run("0", ". + 1", 0).text, "1\n");
}

TEST(QMJqWorkerTest, OutputsPastTheOutputBoundGiveNoTextAndTheWorkerStays) {
    QMJqWorker worker(QMJqWorker::DefaultExecutable(), Limits(std::chrono::seconds(10), 1000));
    auto answer = worker.Run("null", "range(1000)", QMJqChannel::kCompact);
    EXPECT_EQ(answer.outcome, Outcome::kOutputTooLarge);
    EXPECT_EQ(answer.text, "");
    const pid_t pid = worker.Pid();
    // Exactly at the bound is still an answer: 500 outputs of one digit and a line feed.
    answer = worker.Run("null", "range(500) | 1", QMJqChannel::kCompact);
    EXPECT_EQ(answer.outcome, Outcome::kText);
    EXPECT_EQ(answer.text.size(), 1000u);
    EXPECT_EQ(worker.Pid(), pid);
}

TEST(QMJqWorkerTest, ARunPastTheMemoryBoundEndsTheWorkerWithOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator takes the place of the address-space bound";
#endif
    QMJqWorker worker(QMJqWorker::DefaultExecutable(),
                      Limits(std::chrono::seconds(20), std::uint64_t(1) << 20, std::uint64_t(256) << 20));
    EXPECT_EQ(worker.Run("null", "[range(100000000)] | length", 0).outcome, Outcome::kOutOfMemory);
    EXPECT_FALSE(worker.Running());
    EXPECT_EQ(worker.Run("[1]", "length", 0).text, "1\n");
}

TEST(QMJqWorkerTest, AHostThatLetsTheSystemReapItsChildrenStillGetsItsAnswers) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    {
        QMJqWorker worker(QMJqWorker::DefaultExecutable(), Limits(std::chrono::milliseconds(500)));
        EXPECT_EQ(worker.Run("[1]", ".[0]", 0).text, "1\n");
        EXPECT_EQ(worker.Run("null", "1e1000 | todate", 0).outcome, Outcome::kCrashed);
        EXPECT_EQ(worker.Run("[2]", ".[0]", 0).text, "2\n");
        EXPECT_EQ(worker.Run("0", "until(false; .)", 0).outcome, Outcome::kTimedOut);
        EXPECT_EQ(worker.Run("[3]", ".[0]", 0).text, "3\n");
    }
    ::sigaction(SIGCHLD, &previous, nullptr);
}

TEST(QMJqWorkerTest, AMissingExecutableIsUnavailable) {
    QMJqWorker worker("/nonexistent/quillmate-jq", Limits(std::chrono::seconds(1)));
    const auto answer = worker.Run("1", ".", 0);
    EXPECT_EQ(answer.outcome, Outcome::kUnavailable);
    EXPECT_EQ(answer.text, "/nonexistent/quillmate-jq: No such file or directory");
}

TEST(QMJqWorkerTest, TheEndOfAWorkerObjectEndsItsProcess) {
    pid_t pid;
    const std::size_t before = Descriptors(::getpid()).size();
    {
        QMJqWorker worker(QMJqWorker::DefaultExecutable(), Limits(std::chrono::seconds(10)));
        ASSERT_EQ(worker.Run("1", ".", 0).outcome, Outcome::kText);
        pid = worker.Pid();
    }
    EXPECT_FALSE(ProcessExists(pid));
    EXPECT_EQ(Descriptors(::getpid()).size(), before);
}

TEST(QMJqWorkerTest, ACopyOfTheHostMadeByForkRunsOnWorkersOfItsOwnAndLeavesTheHostsAlone) {
    // Two idle workers in the pool: two runs at once.
    std::thread other([] { QMJqWorker::RunPooled("0", "[limit(200000; repeat(1))] | length", 0); });
    ASSERT_EQ(QMJqWorker::RunPooled("[1]", "length", 0).text, "1\n");
    other.join();
    const std::set<pid_t> hosts = qmtest::JqHelperChildren();
    ASSERT_FALSE(hosts.empty());

    // One copy runs jq, the other does not; both end through exit(), as a host's child would.
    for (const bool runs : {true, false}) {
        SCOPED_TRACE(runs);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!runs) std::exit(0);
            std::exit(QMJqWorker::RunPooled("[1, 2]", "add", 0).text == "3\n" ? 0 : 1);
        }
        EXPECT_EQ(AwaitChild(child), 0);
        EXPECT_EQ(qmtest::JqHelperChildren(), hosts);
    }
    EXPECT_EQ(QMJqWorker::RunPooled("[2]", ".[0]", 0).text, "2\n");
    EXPECT_EQ(qmtest::JqHelperChildren(), hosts);
}

TEST(QMJqWorkerTest, AtMostEightPooledWorkersRunAtOnceAndLaterCallersWaitTheirTurn) {
    const int kCallers = 24;
    std::vector<std::string> answers(kCallers);
    std::atomic<int> finished{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            answers[i] = QMJqWorker::RunPooled(std::to_string(i), "([limit(200000; repeat(1))] | length) + .", 0).text;
            ++finished;
        });
    }
    std::size_t most = 0;
    while (finished < kCallers) {
        most = std::max(most, qmtest::JqHelperChildren().size());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_LE(most, 8u);
    EXPECT_GE(most, 2u);
    for (int i = 0; i < kCallers; ++i) EXPECT_EQ(answers[i], std::to_string(200000 + i) + "\n") << i;
}

TEST(QMJqWorkerTest, ABusyWorkerWhoseHostWasKilledEndsAtOnce) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        auto* worker = new QMJqWorker(QMJqWorker::DefaultExecutable(), Limits(std::chrono::seconds(30)));
        if (worker->Run("1", ".", 0).outcome != Outcome::kText) ::_exit(1);
        // The worker and the processor time it used before the endless run.
        const long facts[2] = {long(worker->Pid()), qmtest::ProcessorTicks(worker->Pid())};
        std::thread([worker] { worker->Run("0", "until(false; .)", 0); }).detach();
        static_cast<void>(::write(report[1], facts, sizeof facts));
        ::pause();  // until the test kills this host
    }
    ::close(report[1]);
    long facts[2] = {-1, 0};
    const bool reported = ::read(report[0], facts, sizeof facts) == ssize_t(sizeof facts);
    ::close(report[0]);
    const pid_t pid = pid_t(facts[0]);
    // Killed once the worker is busy with the endless run.
    const bool busy = reported && qmtest::AwaitBusy(pid, facts[1]);
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    ASSERT_TRUE(reported);
    EXPECT_TRUE(busy);
    // Its own bound on the run is 36 seconds away.
    EXPECT_TRUE(qmtest::AwaitEnd(pid, std::chrono::seconds(5)));
    if (!qmtest::AwaitEnd(pid, std::chrono::milliseconds(0))) ::kill(pid, SIGKILL);
}

TEST(QMJqWorkerTest, AnIdleWorkerWhoseHostEndedEndsWhileACopyOfTheHostHoldsItsSocket) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        auto* worker = new QMJqWorker(QMJqWorker::DefaultExecutable(), Limits(std::chrono::seconds(10)));
        if (worker->Run("1", ".", 0).outcome != Outcome::kText) ::_exit(1);
        const pid_t copy = ::fork();
        if (copy == 0) {
            // Holds the host's end of the socket for a while, then goes.
            std::this_thread::sleep_for(std::chrono::seconds(30));
            ::_exit(0);
        }
        const pid_t pids[2] = {worker->Pid(), copy};
        static_cast<void>(::write(report[1], pids, sizeof pids));
        ::_exit(0);  // the host ends without ending its worker
    }
    ::close(report[1]);
    pid_t pids[2] = {-1, -1};
    const bool reported = ::read(report[0], pids, sizeof pids) == ssize_t(sizeof pids);
    ::close(report[0]);
    EXPECT_EQ(AwaitChild(host), 0);
    ASSERT_TRUE(reported);
    EXPECT_TRUE(qmtest::AwaitEnd(pids[0]));
    if (pids[1] > 0) ::kill(pids[1], SIGKILL);
}

}  // namespace
