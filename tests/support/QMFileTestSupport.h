// What the file tests share: a temporary folder that is removed afterwards,
// plain byte access to files that does not go through the plug-in, and the
// loaded plug-in with its last error.
#ifndef QM_FILE_TEST_SUPPORT_H
#define QM_FILE_TEST_SUPPORT_H

#include "QMToolTestSupport.h"

#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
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
        const std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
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
    return RunTool("ls -A '" + folder + "' 2>&1").output;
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

// The plug-in the tests share, loaded on first use and initialised whenever a test calls
// through it (never in a test program that does not).
inline qmhost::Plugin*& SharedPlugin() {
    static qmhost::Plugin* plugin = nullptr;
    return plugin;
}

inline qmhost::Plugin& LoadedPlugin() {
    // Threads of one test may make its first call at the same time: one of them initialises.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    qmhost::Plugin*& plugin = SharedPlugin();
    if (plugin == nullptr) plugin = new qmhost::Plugin();
    if (qmhost::RegisteredIds().empty()) plugin->Init();
    return *plugin;
}

#ifdef QM_FUNCTION_TESTS
// Every test after the first of the program finds the plug-in as a host that never ran would, so
// that the program run whole in one process passes as each test does alone: the calling thread's
// settings (headers, proxy, libcurl options, text encoding, last DDL error) and the statements
// the tests before deferred are gone, TMPDIR and the working folder are the program's own again,
// the library is shut down, its call record pointer is null again and the host forgets what it
// was told.  A program that runs one test (as ctest runs them) is never reset, so it ends with
// its libraries as loaded as the test left them.
class SharedPluginReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        if (tests_started_++ == 0) {
            const char* temporary = std::getenv("TMPDIR");
            had_tmpdir_ = temporary != nullptr;
            if (had_tmpdir_) tmpdir_ = temporary;
            char here[PATH_MAX];
            if (::getcwd(here, sizeof here) != nullptr) folder_ = here;
            return;
        }
        // Nor the working folder it moved into, which may be gone as well.
        if (!folder_.empty()) static_cast<void>(::chdir(folder_.c_str()));
        // A test may point TMPDIR at a folder of its own, which is gone now.
        if (had_tmpdir_) {
            ::setenv("TMPDIR", tmpdir_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        qmhost::Plugin& plugin = LoadedPlugin();
        for (const char* clear : {"QM_HTTP_SetCustomHeader", "QM_SMTPSetHeader", "QM_CurlSetOption"})
            plugin.Call(clear);
        plugin.Call("QM_HTTP_SetProxy", {qmhost::Value::Text("")});
        plugin.Call("QM_SetTextEncoding", {qmhost::Value::Text("UTF-8")});
        // A statement that runs well becomes the thread's last deferred one: its DDL error is 0.
        plugin.Call("QM_FileMakerSQL", {qmhost::Value::Text("CREATE TABLE qm_between_tests (x)")});
        plugin.Idle(1);
        plugin.Shutdown();
        qmhost::ResetHost();
        void* library = ::dlopen(qmhost::Plugin::DefaultPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (library != nullptr) {
            if (void* pointer = ::dlsym(library, "gFMX_ExternCallPtr")) *static_cast<void**>(pointer) = nullptr;
            ::dlclose(library);
        }
    }
    int tests_started_ = 0;
    bool had_tmpdir_ = false;
    std::string tmpdir_;
    std::string folder_;
};

inline const bool kSharedPluginResetInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SharedPluginReset);
    return true;
}();
#endif

inline qmhost::CallResult Call(const std::string& name, const std::vector<qmhost::Value>& args = {}) {
    return LoadedPlugin().Call(name, args);
}

inline qmhost::Value Text(const std::string& s) { return qmhost::Value::Text(s); }
inline qmhost::Value Number(double n) { return qmhost::Value::Number(n); }
inline qmhost::Value Boolean(bool b) { return qmhost::Value::Boolean(b); }

// The code the last call on this thread recorded.
inline int LastError() { return int(Call("QM_GetLastError").number()); }

// A call that answers its error value as its number result: the value, the host's code and
// the recorded error agree.
inline void ExpectAnswered(const qmhost::CallResult& r, int code) {
    EXPECT_EQ(r.number(), code);
    EXPECT_EQ(r.rc, code == 0 ? 0 : -1);
    EXPECT_EQ(LastError(), code);
}

// A call that records `code` and sets no result.
inline void ExpectFailedWithoutResult(const qmhost::CallResult& r, int code) {
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.type(), fmx::kDTInvalid);
    EXPECT_EQ(LastError(), code);
}

// Sets the calling thread's text encoding through the plug-in; false when the function is not
// available on this build.
inline bool SetTextEncoding(const std::string& encoding) {
    // An unavailable function records 3 only over a clean state: clear it with a call that succeeds.
    Call("QM_FileExists", {Text("/")});
    const qmhost::CallResult r = Call("QM_SetTextEncoding", {Text(encoding)});
    return r.rc == 0 || LastError() != 3;
}

}  // namespace qmtest

#endif  // QM_FILE_TEST_SUPPORT_H
