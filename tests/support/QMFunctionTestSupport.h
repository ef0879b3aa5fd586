// The function tests' harness: the plug-in they share, loaded through the test host as
// FileMaker loads it, calls by name, the last error, and the reset between tests that lets a
// test program run whole in one process.
#ifndef QM_FUNCTION_TEST_SUPPORT_H
#define QM_FUNCTION_TEST_SUPPORT_H

#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace qmtest {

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

#endif  // QM_FUNCTION_TEST_SUPPORT_H
