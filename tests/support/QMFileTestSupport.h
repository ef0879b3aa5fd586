// What the file tests share: a temporary folder that is removed afterwards and plain byte
// access to files that does not go through the plug-in.  Tests that call the plug-in include
// its harness, QMFunctionTestSupport.h, as well.
#ifndef QM_FILE_TEST_SUPPORT_H
#define QM_FILE_TEST_SUPPORT_H

#include "QMToolTestSupport.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qmtest {

class TempFolder {
   public:
    // In the temporary folder of the user running the tests ($TMPDIR), else /tmp; or in `base`.
    explicit TempFolder(const std::string& base = std::string()) {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = !base.empty()                                 ? base
                              : temporary != nullptr && temporary[0] == '/' ? std::string(temporary)
                                                                            : std::string("/tmp");
        pattern += "/qm-files-XXXXXX";
        if (!::mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp in " + pattern);
        path_ = pattern;
    }
    ~TempFolder() {
        // Walks leave read-only folders behind in some tests; make them removable first.
        const std::string command = "chmod -R u+rwx " + ShellQuote(path_) + " 2>/dev/null; rm -rf " + ShellQuote(path_);
        static_cast<void>(std::system(command.c_str()));
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

   private:
    std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether anything (a dangling link too) stands at the path.
// A new folder (0755); the test fails where it cannot be made.
inline void MakeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

inline bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t ModeBits(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The names in a folder, sorted, as `ls -A` prints them.
inline std::string Listing(const std::string& folder) {
    return RunTool("ls -A " + ShellQuote(folder) + " 2>&1").output;
}

// Runs `work` in a child process that, when the tests run as root, has given up root's right to
// pass every permission check (it becomes nobody); answers the child's exit code, or -1.  The
// permission cases then behave as on a server that runs as an ordinary user.
inline int InChildWithoutRoot(const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(255);
        }
        ::_exit(work());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qmtest

#endif  // QM_FILE_TEST_SUPPORT_H
