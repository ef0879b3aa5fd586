// A test peer in a process of its own: a Python program from tests/support
// that listens on 127.0.0.1, prints one line of "key=value" words when it is
// ready (its ports, the paths of files it made) and serves until its standard
// input closes.  The peer ends with the object, also when a test fails.
#ifndef QM_TESTS_PEER_PROCESS_H
#define QM_TESTS_PEER_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace qmtest {

class PeerProcess {
   public:
    // Starts `script` (a file name in tests/support, or an absolute path) with `arguments` and
    // waits for its ready line.
    PeerProcess(const std::string& script, const std::vector<std::string>& arguments, int timeoutMs = 20000) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        const std::string interpreter = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        std::vector<std::string> words{interpreter, script};
#ifdef QM_TEST_SUPPORT_DIR
        if (script[0] != '/') words[1] = std::string(QM_TEST_SUPPORT_DIR) + "/" + script;
#endif
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        const int spawned = ::posix_spawnp(&pid_, interpreter.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        if (spawned != 0) {
            ::close(output[0]);
            ::close(input_);
            throw std::runtime_error("cannot start " + script);
        }
        std::string line;
        const bool ready = ReadLine(output[0], timeoutMs, line);
        ::close(output[0]);
        if (!ready) {
            Stop();
            throw std::runtime_error(script + " did not get ready");
        }
        std::istringstream words_of_line(line);
        std::string word;
        while (words_of_line >> word) {
            const std::string::size_type equals = word.find('=');
            if (equals != std::string::npos) values_[word.substr(0, equals)] = word.substr(equals + 1);
        }
    }
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // A value of the ready line ("" when it has none).
    std::string Value(const std::string& key) const {
        const auto found = values_.find(key);
        return found == values_.end() ? std::string() : found->second;
    }
    int Port(const std::string& key) const { return std::stoi(Value(key)); }

   private:
    static bool ReadLine(int fd, int timeoutMs, std::string& line) {
        char c;
        for (;;) {
            pollfd waiting{fd, POLLIN, 0};
            const int polled = ::poll(&waiting, 1, timeoutMs);
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) return false;
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            if (c == '\n') return true;
            line += c;
        }
    }
    void Stop() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    std::map<std::string, std::string> values_;
};

}  // namespace qmtest

#endif  // QM_TESTS_PEER_PROCESS_H
