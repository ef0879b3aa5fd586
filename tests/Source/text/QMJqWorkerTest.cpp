// One jq worker process: reused between runs, started again after it ended,
// killed at its time bound, and held to its output and memory bounds; the
// pool in a copy of the host made by fork(), and a worker whose host is gone.
#include "QMJqChannel.h"
#include "QMJqWorker.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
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

// Waits up to ten seconds until a process has ended (gone, or waiting only to be reaped); false
// when it still runs.
bool AwaitEnd(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || line.compare(close, 3, ") Z") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The running jq workers that this process started.
std::set<pid_t> WorkerChildren() {
    std::set<pid_t> workers;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return workers;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t pid = pid_t(std::atol(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
        const char state = line[close + 2];
        const pid_t parent = pid_t(std::atol(line.c_str() + close + 4));
        if (line.compare(open + 1, close - open - 1, QMJqWorker::kExecutableName) == 0 && parent == ::getpid() &&
            state != 'Z') {
            workers.insert(pid);
        }
    }
    ::closedir(dir);
    return workers;
}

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
    // The worker holds its socket and the three standard descriptors, nothing of the host's.
    EXPECT_EQ(Descriptors(pid).size(), 4u);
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
    ASSERT_EQ(worker.Run("1", ".", 0).outcome, Outcome::kText);
    ASSERT_EQ(::kill(worker.Pid(), SIGKILL), 0);
    AwaitEnd(worker.Pid());
    const auto answer = worker.Run("2", ". + 1", 0);
    EXPECT_EQ(answer.outcome, Outcome::kText);
    EXPECT_EQ(answer.text, "3\n");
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
    const std::set<pid_t> hosts = WorkerChildren();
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
        EXPECT_EQ(WorkerChildren(), hosts);
    }
    EXPECT_EQ(QMJqWorker::RunPooled("[2]", ".[0]", 0).text, "2\n");
    EXPECT_EQ(WorkerChildren(), hosts);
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
    EXPECT_TRUE(AwaitEnd(pids[0]));
    if (pids[1] > 0) ::kill(pids[1], SIGKILL);
}

}  // namespace
