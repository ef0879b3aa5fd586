/*
 * Starts real programs through QMChildProcess and compares what they receive, how they end and
 * what is left of them. Most output checks follow one path: a pipe's write end is handed to Start,
 * the test drops its own copy, ReadToEnd collects the text until the pipe ends, and WaitFor then
 * fetches the exit code. Dropping the copy has to come before the reading, since a pipe reports
 * its end only once its last writer is closed.
 */
#include "QMChildProcess.h"

#include "QMFileTestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Everything the child writes into the pipe until it closes its end.
std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        // Each wait is bounded to ten seconds, so a write end still open somewhere shows up as the
        // marker in a failed comparison instead of hanging the test.
        if (::poll(&entry, 1, 10000) <= 0) return text + "<no end>";
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, std::size_t(n));
    }
}

// Signal 0 delivers nothing and only asks whether the process is there; an errno such as EPERM
// still means it is. A child that has ended but was not waited for counts as existing too, so a
// false answer shows that it was reaped.
bool ProcessExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(QMChildProcess, TheChildGetsExactlyItsArgumentsEnvironmentDescriptorsAndNoBlockedSignals) {
    QMFileDescriptor readEnd, writeEnd, ours, theirs;
    ASSERT_EQ(QMChildProcess::Pipe(readEnd, writeEnd), 0);
    ASSERT_EQ(QMChildProcess::SocketPair(ours, theirs), 0);
    // A blocked signal of the starting thread is not the child's.
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &previous), 0);

    QMChildProcess child;
    // With sh -c the words after the script become $0 and $1, so "one two" shows that an argument
    // with a space arrives unsplit. The read fails at once when standard input has nothing to
    // give, which prints "stdin empty".
    const std::string script =
        "printf '%s|' \"$0\" \"$1\"; env | grep -v '^PWD=' | sort; read line || printf 'stdin empty|'; "
        "grep '^SigBlk' /proc/self/status; printf 'on 3' >&3; ls /proc/self/fd | wc -l";
    const int rc = child.Start({"/bin/sh", "-c", script, "zero", "one two"}, {"ONLY=this", "PATH=/usr/bin:/bin"},
                               {{writeEnd.get(), 1}, {theirs.get(), 3}});
    // The old mask comes back before rc is checked, because a failing ASSERT leaves the test and
    // would otherwise keep SIGTERM blocked for the tests after it.
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &previous, nullptr), 0);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(child.Started());
    writeEnd.Reset();
    theirs.Reset();
    const std::string output = ReadToEnd(readEnd.get());
    // 0, 1, 2, 3 and the one ls reads (sh itself sets PWD): no other descriptor of this process reached the child.
    EXPECT_EQ(output, "zero|one two|ONLY=this\nPATH=/usr/bin:/bin\nstdin empty|SigBlk:\t0000000000000000\n5\n")
        << output;
    // No exit gives -2: statuses run from 0 to 255 and an end by signal reads as -1, so a code
    // that was not filled in is noticed.
    int exitCode = -2;
    EXPECT_TRUE(child.WaitFor(milliseconds(10000), exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(child.Started());
    char onChannel[8] = {};
    // The buffer is zeroed and longer than the four bytes expected, which leaves it terminated for
    // the string comparison.
    EXPECT_EQ(::recv(ours.get(), onChannel, sizeof onChannel, 0), 4);
    EXPECT_STREQ(onChannel, "on 3");
}

TEST(QMChildProcess, ASourceAmongTheTargetsIsHandedOverBeforeItIsOverwritten) {
    QMFileDescriptor firstRead, firstWrite, secondRead, secondWrite;
    ASSERT_EQ(QMChildProcess::Pipe(firstRead, firstWrite), 0);
    ASSERT_EQ(QMChildProcess::Pipe(secondRead, secondWrite), 0);
    // The first pipe goes where the second's descriptor number is, the second to 1.
    const std::string target = std::to_string(secondWrite.get());
    QMChildProcess child;
    // Copying the pairs one after the other would first put the first pipe on the second's number
    // and then copy that to 1, so both words would end up in the first pipe.
    ASSERT_EQ(child.Start({"/bin/sh", "-c", "printf first >&" + target + "; printf second"}, {},
                          {{firstWrite.get(), secondWrite.get()}, {secondWrite.get(), 1}}),
              0);
    firstWrite.Reset();
    secondWrite.Reset();
    EXPECT_EQ(ReadToEnd(firstRead.get()), "first");
    EXPECT_EQ(ReadToEnd(secondRead.get()), "second");
    int exitCode = -2;
    EXPECT_TRUE(child.WaitFor(milliseconds(10000), exitCode));
    EXPECT_EQ(exitCode, 0);
}

TEST(QMChildProcess, WaitsWithinItsBoundKillsAndReaps) {
    QMChildProcess exiting;
    ASSERT_EQ(exiting.Start({"/bin/sh", "-c", "exit 7"}, {}, {}), 0);
    int exitCode = -2;
    EXPECT_TRUE(exiting.WaitFor(milliseconds(10000), exitCode));
    EXPECT_EQ(exitCode, 7);

    QMChildProcess sleeping;
    ASSERT_EQ(sleeping.Start({"/bin/sleep", "30"}, {}, {}), 0);
    const pid_t pid = sleeping.Pid();
    const auto started = std::chrono::steady_clock::now();
    // The wait runs out with the child still held, which is why it can be asked about, killed and
    // waited for again below.
    EXPECT_FALSE(sleeping.WaitFor(milliseconds(50), exitCode));
    EXPECT_FALSE(sleeping.Reaped(exitCode));
    EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(50));
    sleeping.Kill();
    EXPECT_TRUE(sleeping.WaitFor(milliseconds(10000), exitCode));
    EXPECT_EQ(exitCode, -1);  // a signal ended it
    EXPECT_FALSE(ProcessExists(pid));
    EXPECT_EQ(sleeping.End(), -1);  // nothing held any more
}

TEST(QMChildProcess, TheEndOfTheObjectEndsItsChildAndAMissingProgramIsAnError) {
    // Kept outside the block so that the process can be looked for after its object is gone. The
    // destructor has to reap as well as kill, or the number would still be found.
    pid_t pid = -1;
    {
        QMChildProcess child;
        ASSERT_EQ(child.Start({"/bin/sleep", "30"}, {}, {}), 0);
        pid = child.Pid();
        EXPECT_TRUE(ProcessExists(pid));
    }
    EXPECT_FALSE(ProcessExists(pid));

    QMChildProcess missing;
    // The failed exec is reported by Start itself, not as an exit code of a child that was started
    // and then gave up.
    EXPECT_EQ(missing.Start({"/nonexistent-quillmate-program"}, {}, {}), ENOENT);
    EXPECT_FALSE(missing.Started());
    EXPECT_EQ(missing.Start({}, {}, {}), EINVAL);
}

TEST(QMChildProcess, LookedUpOnTheSearchPathAProgramStartsAsExecvpStartsIt) {
    qmtest::TempFolder dir;
    // A script without a #! line, one that may not be run, and a folder of the program's name.
    qmtest::WriteBytes(dir / "plain", "printf '%s|%s' \"$0\" \"$1\"");
    ASSERT_EQ(::chmod((dir / "plain").c_str(), 0755), 0);
    qmtest::WriteBytes(dir / "locked", "exit 0");
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((dir / "echo").c_str(), 0755), 0);
    // The temporary folder is named only in this value, which goes to the child's environment, so
    // finding "plain" shows that the lookup uses the PATH handed to Start. The missing folder in
    // front must not end the search.
    const std::string path = "PATH=" + dir.path() + "/missing:" + dir.path() + ":/usr/bin:/bin";
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string output;
    };
    // In the expected text the bar belongs to the script's output: dir / "plain|one" is the full
    // path of plain as $0, then the bar and $1. For "locked" the refusal met in the temporary
    // folder outlasts the later folders, which do not have the name at all.
    const Case cases[] = {
        {{"echo", "found"}, 0, "found\n"},  // the folder of that name is passed over
        {{"plain", "one"}, 0, dir / "plain|one"},
        {{dir / "plain", "two"}, 0, dir / "plain|two"},
        {{"no-such-program"}, ENOENT, ""},
        {{"locked"}, EACCES, ""},
        {{""}, ENOENT, ""},
    };
    for (const Case& c : cases) {
        QMFileDescriptor readEnd, writeEnd;
        ASSERT_EQ(QMChildProcess::Pipe(readEnd, writeEnd), 0);
        QMChildProcess child;
        EXPECT_EQ(child.Start(c.arguments, {path}, {{writeEnd.get(), 1}}, QMProgramLookup::kSearchPath), c.code)
            << c.arguments[0];
        writeEnd.Reset();
        EXPECT_EQ(c.code == 0 ? ReadToEnd(readEnd.get()) : std::string(), c.output) << c.arguments[0];
        int exitCode = -2;
        if (c.code == 0) {
            EXPECT_TRUE(child.WaitFor(milliseconds(10000), exitCode)) << c.arguments[0];
            EXPECT_EQ(exitCode, 0) << c.arguments[0];
        }
    }
}

}  // namespace
