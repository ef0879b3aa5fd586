// Operating-system commands through QM_ExecuteSystemCommand.
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"

#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using qmhost::Value;

const double kTimedOut = 12000;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Whether the process still runs: one that has ended and waits to be reaped ("Z") does not.
bool Running(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::string::size_type name = line.rfind(')');
    return name == std::string::npos || name + 2 >= line.size() || line[name + 2] != 'Z';
}

// Waits (bounded) for a command that outlived its call to leave its mark.
bool AppearsWithin(const std::string& path, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (Exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Exists(path);
}


// The private folder of one test's commands.  Commands that must outlive their calls wait for its
// release mark and write their process ids into it; leaving the folder (an assertion that fails
// included) releases them, ends any that still run, and removes everything.
class CommandFolder {
   public:
    ~CommandFolder() {
        Release();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (pid_t pid : RecordedProcesses()) {
            while (Running(pid) && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::kill(pid, SIGKILL);  // released and still there: it is ended
        }
    }
    std::string operator/(const std::string& name) const { return folder_ / name; }
    // A shell command that records its process and waits until the test releases it.
    std::string WaitForRelease() const {
        return "echo $$ >> " + qmtest::ShellQuote(folder_ / "pids") + "; " + Loop();
    }
    // The same as a child of its own, started in the background: `$$` of a subshell would name the
    // shell that started it.
    std::string WaitForReleaseInTheBackground() const {
        return "sh -c \"echo \\$\\$ >> " + qmtest::ShellQuote(folder_ / "pids") + "; " + Loop() + "\" &";
    }
    void Release() const { qmtest::WriteBytes(folder_ / "release", ""); }

   private:
    // Waits for the release mark, and ends as well once the folder is gone, so that a command
    // that had not recorded itself yet never outlives the test.
    std::string Loop() const {
        return "while [ -d " + qmtest::ShellQuote(folder_.path()) + " ] && [ ! -e " + qmtest::ShellQuote(folder_ / "release") +
               " ]; do sleep 0.05; done";
    }
    std::vector<pid_t> RecordedProcesses() const {
        std::vector<pid_t> pids;
        std::istringstream lines(qmtest::ReadBytes(folder_ / "pids"));
        for (long pid; lines >> pid;) {
            if (pid > 1) pids.push_back(pid_t(pid));
        }
        return pids;
    }
    qmtest::TempFolder folder_;
};

class SystemCommandTest : public ::testing::Test {
   protected:
    void SetUp() override {
        qmhost::ResetHost();
        plugin_.Init();
    }
    qmhost::CallResult Command(const std::vector<Value>& args) const {
        return plugin_.Call("QM_ExecuteSystemCommand", args);
    }
    qmhost::CallResult Shell(const std::string& command) const { return Command({Value::Text(command)}); }
    qmhost::CallResult Direct(const std::string& command) const {
        return Command({Value::Text(command), Value::Number(-1), Value::Boolean(false)});
    }
    double LastError() const { return plugin_.Call("QM_GetLastError").number(); }
    qmhost::Plugin plugin_;
};

TEST_F(SystemCommandTest, TheShellRunsTheCommandLine) {
    struct Case {
        const char* command;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"echo hello", "hello\n"},
        {"printf 'a b' | tr ' ' '_'", "a_b"},
        {"x=4; echo $((x * 2))", "8\n"},
        {"printf '%s' \"$0\"", "/bin/sh"},
        {"", ""},  // no process at all
        {"exit 3", ""},  // the exit status is not looked at
    };
    for (const Case& c : cases) {
        const auto r = Shell(c.command);
        EXPECT_EQ(r.rc, 0) << c.command;
        EXPECT_EQ(r.text(), c.expected) << c.command;
    }
}

TEST_F(SystemCommandTest, WithoutTheShellTheCommandIsSplitIntoWords) {
    struct Case {
        const char* command;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"printf [%s] one two", "[one][two]"},
        {"printf [%s] \"a b\" 'c d'", "[a b][c d]"},
        {"printf\t[%s]   spaced\t\ttabs", "[spaced][tabs]"},
        {"printf [%s] x\"y z\"w", "[xy zw]"},
        {"printf [%s] 'opened by one, closed by the other\"", "[opened by one, closed by the other]"},
        {"printf [%s] \"unclosed runs to the end", "[unclosed runs to the end]"},
        {"printf [%s] a\\ b c\\'d e\\\"f g\\\\h", "[a b][c'd][e\"f][g\\h]"},
        {"printf [%s] line\\nfeed", "[line\nfeed]"},
        {"printf [%s] '' x \"\"", "[x]"},  // empty words never reach the program
        {"printf [%s] '$HOME' `x`", "[$HOME][`x`]"},
        {"   ", ""},
        {"/no/such/program", ""},  // a program that does not start prints nothing
    };
    for (const Case& c : cases) {
        const auto r = Direct(c.command);
        EXPECT_EQ(r.rc, 0) << c.command;
        EXPECT_EQ(r.text(), c.expected) << c.command;
    }
}

TEST_F(SystemCommandTest, WithoutTheShellTheProgramStartsAsExecvpStartsIt) {
    // The program sees the word that named it, not the path it was found at; a file without a
    // #! line is run by the shell; a file that cannot be run prints nothing and is no error.
    qmtest::TempFolder folder;
    const std::string script = folder / "no-hash-bang";
    qmtest::WriteBytes(script, "printf [%s] \"$@\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const std::string plain = folder / "not-executable";
    qmtest::WriteBytes(plain, "echo never\n");
    ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
    struct Case {
        std::string command;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"sh -c 'printf [%s] $0'", "[sh]"},
        {script + " one two", "[one][two]"},
        {plain, ""},
        {folder.path(), ""},
    };
    for (const Case& c : cases) {
        const auto r = Direct(c.command);
        EXPECT_EQ(r.rc, 0) << c.command;
        EXPECT_EQ(r.text(), c.expected) << c.command;
    }
    const auto signedMessage = Direct("ls /no/such/folder");
    EXPECT_EQ(signedMessage.text().rfind("ls: ", 0), 0u) << signedMessage.text();
}

TEST_F(SystemCommandTest, ABackslashBeforeAnotherLetterFailsTheCall) {
    const auto r = Direct("printf [%s] a\\qb");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), -1);
    EXPECT_EQ(r.type(), fmx::kDTInvalid);
}

TEST_F(SystemCommandTest, OutputAndErrorArriveTogetherInOrder) {
    EXPECT_EQ(Shell("echo one; echo two >&2; echo three").text(), "one\ntwo\nthree\n");
    const auto errorOnly = Direct("ls /no/such/folder");
    EXPECT_EQ(errorOnly.rc, 0);
    EXPECT_NE(errorOnly.text().find("/no/such/folder"), std::string::npos) << errorOnly.text();
}

TEST_F(SystemCommandTest, LargeOutputIsReadWhole) {
    const auto r = Shell("head -c 1000000 /dev/zero | tr '\\0' 'q'");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), std::string(1000000, 'q'));
}

TEST_F(SystemCommandTest, OutputThatIsNotUtf8Records10100) {
    const auto r = Shell("printf '\\377'");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), 10100);
}

TEST_F(SystemCommandTest, TheCommandsInputIsNeverTheHosts) {
    // Give the host an input that stays open: a command reading it would wait for ever.
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    const int savedInput = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(held[0], STDIN_FILENO), STDIN_FILENO);
    const auto direct = Command({Value::Text("cat"), Value::Number(20000), Value::Boolean(false)});
    const auto shell = Command({Value::Text("read line; echo \"[$line]\""), Value::Number(20000)});
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    close(held[0]);
    close(held[1]);
    EXPECT_EQ(direct.rc, 0);
    EXPECT_EQ(direct.text(), "");
    EXPECT_EQ(shell.rc, 0);
    EXPECT_EQ(shell.text(), "[]\n");
}

TEST_F(SystemCommandTest, ACommandThatBackgroundsAChildReturnsWhenItEnds) {
    CommandFolder folder;
    const auto r = Command({Value::Text(folder.WaitForReleaseInTheBackground() + " echo started"), Value::Number(20000)});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "started\n");
}

TEST(SystemCommandTimeOutTest, ATimeOutAnswers12000WhileTheCommandRunsOn) {
    CommandFolder folder;
    qmhost::ResetHost();
    {
        qmhost::Plugin plugin;
        plugin.Init();
        for (long timeout : {0L, 100L}) {
            const std::string command =
                folder.WaitForRelease() + "; echo $$ > " + qmtest::ShellQuote(folder / ("ran-" + std::to_string(timeout)));
            const auto r = plugin.Call("QM_ExecuteSystemCommand", {Value::Text(command), Value::Number(timeout)});
            EXPECT_EQ(r.rc, -1);
            EXPECT_EQ(plugin.Call("QM_GetLastError").number(), kTimedOut);
            EXPECT_EQ(r.type(), fmx::kDTInvalid);
        }
        // A command that ends in time still answers normally.
        const auto quick = plugin.Call("QM_ExecuteSystemCommand", {Value::Text("echo quick"), Value::Number(20000)});
        EXPECT_EQ(quick.rc, 0);
        EXPECT_EQ(quick.text(), "quick\n");
    }
    // The host shut the plug-in down and unloaded it; the commands still finish, and nothing breaks.
    folder.Release();
    EXPECT_TRUE(AppearsWithin(folder / "ran-0", std::chrono::seconds(20)));
    EXPECT_TRUE(AppearsWithin(folder / "ran-100", std::chrono::seconds(20)));
}

// Shutdown ends the job that reaps given-up commands at once instead of waiting for them; a
// command after the next init reaps what it left.
TEST(SystemCommandTimeOutTest, ShutdownIsNotHeldUpByGivenUpCommands) {
    CommandFolder folder;
    qmhost::ResetHost();
    qmhost::Plugin plugin;
    plugin.Init();
    const auto r = plugin.Call("QM_ExecuteSystemCommand", {Value::Text(folder.WaitForRelease()), Value::Number(0)});
    ASSERT_EQ(r.rc, -1);
    ASSERT_TRUE(AppearsWithin(folder / "pids", std::chrono::seconds(20)));
    const pid_t pid = pid_t(std::stol(qmtest::ReadBytes(folder / "pids")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the worker hands it over
    const auto before = std::chrono::steady_clock::now();
    plugin.Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    folder.Release();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Running(pid) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(Running(pid));
    plugin.Init();
    EXPECT_EQ(plugin.Call("QM_ExecuteSystemCommand", {Value::Text("echo again")}).text(), "again\n");
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(::kill(pid, 0), 0);  // reaped
}

// A host that quits while a command it gave up on still runs: the quit is not held up by it.
TEST(SystemCommandTimeOutTest, AHostQuitsWhileAGivenUpCommandRunsOn) {
    CommandFolder folder;
    std::string expression = "QM_ExecuteSystemCommand ( \"" + folder.WaitForRelease() + "\" ; 0 )";
    std::vector<char*> argv = {const_cast<char*>(QM_QMHOST_PATH), &expression[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t host = 0;
    ASSERT_EQ(posix_spawn(&host, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Far less than a pool that joined its busy threads at exit would take.
    int status = 0;
    pid_t ended = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((ended = waitpid(host, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended == 0) {
        kill(host, SIGKILL);
        waitpid(host, &status, 0);
    }
    EXPECT_EQ(ended, host);
    EXPECT_TRUE(WIFEXITED(status));
}

TEST_F(SystemCommandTest, GivenUpCommandsLeaveTheirWorkersToCallsThatWait) {
    // Once a call gives up, its command runs on without holding one of the sixteen workers: far
    // more stuck commands than workers still leave every later call served.
    CommandFolder folder;
    const std::string command = folder.WaitForRelease() + "; echo done >> " + qmtest::ShellQuote(folder / "done");
    const int stuck = 40;
    for (int i = 0; i < stuck; ++i) {
        const auto r = Command({Value::Text(command), Value::Number(0)});
        ASSERT_EQ(r.rc, -1) << i;
        ASSERT_EQ(LastError(), kTimedOut) << i;
    }
    const auto served = Command({Value::Text("echo served"), Value::Number(20000)});
    EXPECT_EQ(served.rc, 0);
    EXPECT_EQ(served.text(), "served\n");
    // The given-up commands ran on, each to its end.
    folder.Release();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (qmtest::ReadBytes(folder / "done").size() < std::size_t(stuck) * 5 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(qmtest::ReadBytes(folder / "done").size(), std::size_t(stuck) * 5);
}

TEST_F(SystemCommandTest, APoolBusyWithWaitingCallsRefusesAtOnce) {
    // Sixteen workers serve the calls that wait; a seventeenth call is refused with -1.
    CommandFolder folder;
    std::vector<std::thread> waiting;
    std::atomic<int> answered{0};
    for (int i = 0; i < 16; ++i) {
        waiting.emplace_back([&] {
            if (Command({Value::Text(folder.WaitForRelease()), Value::Number(60000)}).rc == 0) ++answered;
        });
    }
    // Every waiting command has started when its process id is written.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto started = [&] {
        const std::string pids = qmtest::ReadBytes(folder / "pids");
        return std::count(pids.begin(), pids.end(), '\n');
    };
    while (started() < 16 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(started(), 16);
    const auto refused = Command({Value::Text("echo never"), Value::Number(20000)});
    EXPECT_EQ(refused.rc, -1);
    EXPECT_EQ(LastError(), -1);
    folder.Release();
    for (std::thread& t : waiting) t.join();
    EXPECT_EQ(answered, 16);
    const auto after = Command({Value::Text("echo again"), Value::Number(20000)});
    EXPECT_EQ(after.text(), "again\n");
}

}  // namespace
