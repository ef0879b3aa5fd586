// Running independent command-line tools (gzip, unzip, zipinfo, python3) on
// what the plug-in wrote, so that tests check files the way users' tools will.
#ifndef QM_TOOL_TEST_SUPPORT_H
#define QM_TOOL_TEST_SUPPORT_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qmtest {

struct ToolRun {
    int status = -1;     // the exit status, -1 when the tool did not end normally
    std::string output;  // standard output (and standard error when asked for)
};

// Runs `command` through /bin/sh and collects what it prints.
inline ToolRun RunTool(const std::string& command) {
    ToolRun run;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) run.output.append(buffer, n);
        const int status = ::pclose(p);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

// The Python interpreter of the system, whose standard library reads zip and gzip.
inline std::string Python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// A text as one single-quoted shell word.
inline std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

#ifdef QM_TEST_DATA_DIR
// A fixture of tests/data: `relative` is "<area>/<name>".
inline std::string FixturePath(const std::string& relative) { return std::string(QM_TEST_DATA_DIR) + "/" + relative; }
#endif

}  // namespace qmtest

#endif  // QM_TOOL_TEST_SUPPORT_H
