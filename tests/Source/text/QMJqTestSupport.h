// What the jq tests know about the helper processes the plug-in starts: which
// are running, and whether one has ended.
#ifndef QM_JQ_TEST_SUPPORT_H
#define QM_JQ_TEST_SUPPORT_H

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace qmtest {

// The state letter of a process ('R' running, 'S' sleeping, 'Z' ended and not yet reaped), and
// its parent; '\0' when there is no such process.
inline char ProcessState(pid_t pid, pid_t* parent = nullptr, std::string* name = nullptr) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) return '\0';
    if (parent != nullptr) *parent = pid_t(std::atol(line.c_str() + close + 4));
    if (name != nullptr) *name = line.substr(open + 1, close - open - 1);
    return line[close + 2];
}

// The processor time a process has used, in clock ticks; -1 when there is no such process.
inline long ProcessorTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 0; i < 13 && fields >> field; ++i) {
        if (i >= 11) ticks += std::atol(field.c_str());  // user and system time
    }
    return ticks;
}

// Waits up to ten seconds until a process has used a tenth of a second of processor time more
// than `since`, as a worker busy with a run does and an idle one never; false when it has not.
inline bool AwaitBusy(pid_t pid, long since) {
    const long tenth = ::sysconf(_SC_CLK_TCK) / 10;
    for (int i = 0; i < 2000; ++i) {
        const long ticks = ProcessorTicks(pid);
        if (ticks < 0) return false;
        if (ticks >= since + tenth) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Waits up to `bound` until a process has ended (gone, or waiting only to be reaped); false when
// it still runs then.
inline bool AwaitEnd(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    do {
        const char state = ProcessState(pid);
        if (state == '\0' || state == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// The running jq helpers this process started.
inline std::set<pid_t> JqHelperChildren() {
    std::set<pid_t> helpers;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return helpers;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t pid = pid_t(std::atol(entry->d_name));
        if (pid <= 0) continue;
        pid_t parent = 0;
        std::string name;
        const char state = ProcessState(pid, &parent, &name);
        if (name == "quillmate-jq" && parent == ::getpid() && state != 'Z' && state != '\0') helpers.insert(pid);
    }
    ::closedir(dir);
    return helpers;
}

}  // namespace qmtest

#endif  // QM_JQ_TEST_SUPPORT_H
