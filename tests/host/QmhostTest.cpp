// qmhost end to end: the built binary with the built plug-in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Runs qmhost as a child process and checks what a caller in a shell would see: its exit status,
// standard output and standard error. The tests go through Qmhost, which starts the program, waits
// for it and returns an Outcome. The statuses expected are 0 when the expressions succeed, 1 when
// one of them fails, and 2 for bad usage or a plug-in or database that cannot be opened. Exact
// output is compared where it is fixed, and only a prefix where a version or a longer message
// follows. The child inherits this process's environment, so variables set for the test run reach
// it too.
extern char** environ;

namespace {

// The status stays -1 when the program could not be started or was ended by a signal, which no
// exit code from 0 to 255 can be mistaken for.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Reads bytes unchanged, so that tests see the line ends as written. A file that cannot be opened
// reads as "".
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs qmhost with `args`, standard output and error captured in files; in `folder` when given,
// with `environment` added to this process's.
Outcome Qmhost(const std::vector<std::string>& args, const std::string& folder = "",
               const std::vector<std::string>& environment = {}) {
    char outPath[] = "/tmp/qmhost-out-XXXXXX";
    char errPath[] = "/tmp/qmhost-err-XXXXXX";
    // mkstemp fills in the X's in place, so the paths must be writable arrays. Its descriptor is
    // closed at once because the child opens the file by path.
    close(mkstemp(outPath));
    close(mkstemp(errPath));
    std::vector<std::string> all{QM_QMHOST_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `all`, which must not change or grow from here until the
    // child is started. The same holds for `variables` and envp below.
    for (std::string& arg : all) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath, O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath, O_WRONLY | O_TRUNC, 0);
    // The folder changes in the child only, so this process and later tests keep their own.
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Given variables go ahead of the inherited ones, so a search that stops at the first match
    // finds the given value.
    std::vector<std::string> variables(environment);
    for (char** variable = environ; *variable; ++variable) variables.push_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    Outcome run;
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        // The output goes to files rather than pipes, so a child that writes a lot cannot block
        // while this waits, and both files are complete when they are read.
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    unlink(outPath);
    unlink(errPath);
    return run;
}

// A separator at the end adds no empty part, so "a\nb\n" gives two parts and the tests can count
// lines directly. Empty parts in between are kept, and an empty text gives none.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

TEST(QmhostTest, ListPrintsEveryRegisteredFunctionTabSeparated) {
    const Outcome run = Qmhost({"--list"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = Split(run.out, '\n');
    // An exact count: registering or removing a function means changing it here.
    ASSERT_EQ(lines.size(), 157u);
    EXPECT_EQ(lines.front(), "102\t0\t0\t0xFF00\tQM_Version");
    for (const std::string& line : lines) {
        const auto fields = Split(line, '\t');
        ASSERT_EQ(fields.size(), 5u) << line;
        EXPECT_TRUE(fields[3] == "0xFF00" || fields[3] == "0x0000") << line;
        // rfind from position 0 can only match at the start, so a result of 0 means "begins with".
        EXPECT_EQ(fields[4].rfind("QM_", 0), 0u) << line;
    }
    EXPECT_NE(run.out.find("115\t3\t-1\t0xFF00\tQM_XSLT_Apply ( "), std::string::npos);
}

TEST(QmhostTest, AFailingCallIsReportedWithTheCodeItRecordedAndExitsOne) {
    // QM_OpenURL keeps a code recorded before it (as on one host thread), so QM_Version clears it.
    const Outcome run = Qmhost({"QM_FileSize ( \"/nonexistent/x\" )", "QM_Version", "QM_OpenURL ( \"x\" )"});
    // One failure decides the status, although QM_Version succeeded and the expressions after the
    // failure were still run.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "qmhost: error -1 (last error 2): QM_FileSize ( \"/nonexistent/x\" )\n"
              "qmhost: error -1 (last error 3): QM_OpenURL ( \"x\" )\n");
    // A calculation the host refuses has no recorded code, only the host's reason.
    const Outcome refused = Qmhost({"Let ( x = 1 ; x )"});
    EXPECT_EQ(refused.err.rfind("qmhost: error 1208: Let ( x = 1 ; x ) (Let at position 1 is one of FileMaker's", 0),
              0u)
        << refused.err;
}

TEST(QmhostTest, HostSqlFailuresShowSQLitesReason) {
    const Outcome run = Qmhost({"QM_FileMakerSQL ( \"SELEC 1\" )"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "qmhost: SQL error 8310: SELEC 1 (near \"SELEC\": syntax error)\n"
              "qmhost: error -1 (last error 8310): QM_FileMakerSQL ( \"SELEC 1\" )\n");
}

TEST(QmhostTest, LineEndsShowAsOneLineFeedEach) {
    // A CR (also spelt \r), an LF and a CR LF pair, as response headers end their lines.
    const Outcome run = Qmhost({"\"a\\rb\" & \xC2\xB6 & QM_EvaluateJavaScript ( \"'c\\\\nd\\\\r\\\\ne'\" )"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "a\nb\nc\nd\ne\n");
}

TEST(QmhostTest, APluginPathWithoutASlashIsAFileInTheWorkingFolder) {
    const std::string build = QM_BUILD_DIR;
    const Outcome here = Qmhost({"--plugin", "Quillmate.fmx64", "QM_Version"}, build);
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_FALSE(here.out.empty());
    // Never looked up on the library path, even where the loader would find it there.
    const Outcome elsewhere = Qmhost({"--plugin", "Quillmate.fmx64", "QM_Version"}, "/", {"LD_LIBRARY_PATH=" + build});
    EXPECT_EQ(elsewhere.status, 2);
    // The "./" matters because the loader searches its library path only for names without a
    // slash.
    EXPECT_NE(elsewhere.err.find("./Quillmate.fmx64"), std::string::npos) << elsewhere.err;
}

TEST(QmhostTest, PlainOutputIsOneLinePerExpression) {
    const Outcome run = Qmhost({"\"a\" & \xC2\xB6 & \"b\"", "1 / 4", "2 ^ 60", "Date ( 1 ; 2 ; 2024 )", "QM_Version"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = Split(run.out, '\n');
    // Five expressions give six lines, since the ¶ splits the first result in two.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "a");  // a CR shows as a line feed
    EXPECT_EQ(lines[1], "b");
    EXPECT_EQ(lines[2], "0.25");
    // 2 ^ 60 is 1152921504606846976; sixteen digits are enough to identify the double, and zeros
    // fill the rest.
    EXPECT_EQ(lines[3], "1152921504606847000");  // the fewest digits that read back the same
    EXPECT_EQ(lines[4], "1/2/2024");
    EXPECT_FALSE(lines[5].empty());
    EXPECT_EQ(run.err, "");
}

TEST(QmhostTest, JsonGivesOneObjectPerExpression) {
    const Outcome run = Qmhost({"--json", "QM_Version", "1 + 1", "\"a\\\"b\"", "QM_OpenURL ( \"x\" )", "1 +"});
    EXPECT_EQ(run.status, 1);
    const auto lines = Split(run.out, '\n');
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("{\"expr\":\"QM_Version\",\"rc\":0,\"type\":\"text\",\"text\":\"", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "{\"expr\":\"1 + 1\",\"rc\":0,\"type\":\"number\",\"text\":\"2\",\"number\":2}");
    EXPECT_EQ(lines[2], "{\"expr\":\"\\\"a\\\\\\\"b\\\"\",\"rc\":0,\"type\":\"text\",\"text\":\"a\\\"b\"}");
    // A failed call carries the code it recorded as lastError, while the refused calculation after
    // it has the host's reason under error.
    EXPECT_EQ(lines[3], "{\"expr\":\"QM_OpenURL ( \\\"x\\\" )\",\"rc\":-1,\"type\":\"empty\",\"text\":\"\",\"lastError\":3}");
    EXPECT_EQ(lines[4].rfind("{\"expr\":\"1 +\",\"rc\":1203,\"type\":\"empty\",\"text\":\"\",\"error\":", 0), 0u)
        << lines[4];
}

TEST(QmhostTest, BadUsageAndAPluginThatCannotLoadExitTwo) {
    // The trailing "1" is a valid expression, so the option before it is what fails: a missing
    // value, one that is no number or out of range, a value given to a switch, or a file that is
    // absent or no library.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bogus", "1"},
        {"--api"},
        {"--api", "x", "1"},
        {"--app", "256", "1"},
        {"--json=yes", "1"},
        {"--plugin", "/nonexistent/Quillmate.fmx64", "1"},
        {"--plugin", "/etc/hostname", "1"},
        {"--db", "/nonexistent-folder/x.sqlite", "1"},
    };
    for (const auto& args : cases) {
        const Outcome run = Qmhost(args);
        EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(run.err.rfind("qmhost: ", 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(QmhostTest, ABadOptionGetsAShortMessage) {
    const Outcome run = Qmhost({"--bogus", "1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "qmhost: unknown option --bogus\nusage: qmhost [OPTIONS] EXPR... (qmhost --help lists the options)\n");
}

TEST(QmhostTest, HelpPrintsUsageAndOptionsTakeTheirValues) {
    for (const char* option : {"--help", "-h"}) {
        const Outcome help = Qmhost({option});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("usage: qmhost", 0), 0u) << option;
        EXPECT_NE(help.out.find("\\r"), std::string::npos);  // the ASCII spelling of a carriage return
    }
    const Outcome version = Qmhost({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("qmhost " QM_PROJECT_VERSION " (host interface version 57)\n", 0), 0u) << version.out;

    // Values may follow as the next word or after "=". The "--" ends the options, so "-1 + 3" is
    // taken as an expression despite its leading minus.
    const Outcome run = Qmhost({"--api", "56", "--app=1", "--host-version", "19.0", "--file", "Sales", "--", "-1 + 3"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2\n");
}

}  // namespace
