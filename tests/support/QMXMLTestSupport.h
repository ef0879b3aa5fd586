// xmllint, the independent judge of the XML tests: runs it on files and hands
// back what it printed; and what the XML tests share besides.
#ifndef QM_XML_TEST_SUPPORT_H
#define QM_XML_TEST_SUPPORT_H

#include "QMToolTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

namespace qmtest {

// The exit status, and standard output (or standard error with `errors`).
using XmllintRun = ToolRun;

// `arguments` are shell words, paths quoted by the caller.  Never reaches the network.
inline XmllintRun Xmllint(const std::string& arguments, bool errors = false) {
    const std::string command =
        "xmllint --nonet " + arguments + (errors ? " 2>&1 >/dev/null" : " 2>/dev/null");
    return RunTool(command);
}

// The message of the first line of xmllint's report that holds `marker`, after the marker, with
// its line end: "Opening and ending tag mismatch: ...\n" after "parser error : ".
inline std::string XmllintMessage(const std::string& report, const std::string& marker) {
    const std::string::size_type at = report.find(marker);
    if (at == std::string::npos) return "<no " + marker + ">";
    const std::string::size_type start = at + marker.size();
    const std::string::size_type end = report.find('\n', start);
    return report.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
}

// Runs `work` and fails when it still waits after 10 s for someone to open the pipe `fifo` for
// writing; the pipe is then opened again and again, so that every wait ends and the test with it.
inline void NotWaitingFor(const std::string& fifo, const std::function<void()>& work) {
    std::future<void> done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return done.get();
    ADD_FAILURE() << "waited for the pipe " << fifo;
    do {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    } while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    done.get();
}

// `depth` elements named `name`, one inside the other, around `inner`.
inline std::string Nested(int depth, const std::string& name, const std::string& inner) {
    std::string text;
    text.reserve(std::size_t(depth) * (2 * name.size() + 5) + inner.size());
    for (int i = 0; i < depth; ++i) text += "<" + name + ">";
    text += inner;
    for (int i = 0; i < depth; ++i) text += "</" + name + ">";
    return text;
}

// The process's working folder moved to `folder` for a scope, and back however the scope ends.
class WorkingFolder {
   public:
    explicit WorkingFolder(const std::string& folder) {
        char* saved = ::getcwd(nullptr, 0);
        if (saved != nullptr) saved_ = saved;
        std::free(saved);
        moved_ = ::chdir(folder.c_str()) == 0;
    }
    ~WorkingFolder() {
        if (!saved_.empty()) static_cast<void>(::chdir(saved_.c_str()));
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    bool Moved() const { return moved_; }

   private:
    std::string saved_;
    bool moved_ = false;
};

// What a host thread may have of stack: nothing the plug-in does may need more.
constexpr std::size_t kHostThreadStack = std::size_t(256) << 10;

}  // namespace qmtest

#endif  // QM_XML_TEST_SUPPORT_H
