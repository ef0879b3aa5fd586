#include "QMJqWorker.h"

#include "QMJqChannel.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

extern char** environ;

const char* const QMJqWorker::kExecutableName = "quillmate-jq";

namespace {

using Clock = std::chrono::steady_clock;

const int kChannel = 3;
// A worker whose plug-in is gone ends this long after a run's bound.
const int kOrphanSeconds = 5;
// Idle workers kept for later runs; more would only hold memory.
const std::size_t kMaxIdleWorkers = 8;

void CloseQuietly(int fd) {
    if (fd >= 0) static_cast<void>(::close(fd));
}

// Waits until the socket is ready for `events` or the deadline passes; false at the deadline.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        const int n = ::poll(&entry, 1, left > 1000000 ? 1000000 : int(left) + 1);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the next read or write says what is wrong
    }
}

// The idle workers of the process, the most recently used last.  A process that fork() made from
// the host has a copy whose lock another thread may have held at the fork and whose workers are
// the host's: it leaves both alone and runs each call on a worker of its own.
class WorkerPool {
   public:
    ~WorkerPool() {
        if (Forked()) return;
        std::vector<std::unique_ptr<QMJqWorker>> idle;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            idle.swap(idle_);
        }
    }

    std::unique_ptr<QMJqWorker> Take() {
        if (!Forked()) {
            std::unique_ptr<QMJqWorker> worker;
            std::lock_guard<std::mutex> lock(mutex_);
            while (!idle_.empty()) {
                worker = std::move(idle_.back());
                idle_.pop_back();
                if (worker->Running()) return worker;
                worker.reset();
            }
        }
        return std::make_unique<QMJqWorker>(QMJqWorker::DefaultExecutable(), QMJqWorker::DefaultLimits());
    }

    void Give(std::unique_ptr<QMJqWorker> worker) {
        if (Forked() || !worker->Running()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || idle_.size() >= kMaxIdleWorkers) return;  // ends the process after the unlock
        idle_.push_back(std::move(worker));
    }

   private:
    bool Forked() const { return ::getpid() != owner_; }

    const pid_t owner_ = ::getpid();
    std::mutex mutex_;
    std::vector<std::unique_ptr<QMJqWorker>> idle_;
    bool closed_ = false;
};

WorkerPool& Pool() {
    static WorkerPool pool;
    return pool;
}

void ModuleAnchor() {}

}  // namespace

QMJqWorker::Limits QMJqWorker::DefaultLimits() {
    return Limits{std::chrono::seconds(30), std::uint64_t(256) << 20, std::uint64_t(4) << 30};
}

QMJqWorker::QMJqWorker(std::string executable, Limits limits) : executable_(std::move(executable)), limits_(limits) {}

QMJqWorker::~QMJqWorker() { Stop(); }

std::string QMJqWorker::DefaultExecutable() {
    static const std::string path = [] {
        Dl_info info{};
        std::string module;
        if (::dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) != 0 && info.dli_fname != nullptr) {
            module = info.dli_fname;
        }
        if (char* resolved = ::realpath(module.c_str(), nullptr)) {
            module = resolved;
            std::free(resolved);
        }
        const std::size_t slash = module.rfind('/');
        return (slash == std::string::npos ? std::string("./") : module.substr(0, slash + 1)) + kExecutableName;
    }();
    return path;
}

QMJqWorker::Answer QMJqWorker::RunPooled(const std::string& json, const std::string& program, std::uint32_t flags) {
    std::unique_ptr<QMJqWorker> worker = Pool().Take();
    Answer answer = worker->Run(json, program, flags);
    Pool().Give(std::move(worker));
    return answer;
}

bool QMJqWorker::Running() {
    if (pid_ <= 0) return false;
    int exitCode;
    if (!Reap(false, exitCode)) return true;
    Forget();
    return false;
}

bool QMJqWorker::Reap(bool block, int& exitCode) {
    exitCode = -1;
    siginfo_t info{};
    const int options = WEXITED | (block ? 0 : WNOHANG);
    for (;;) {
        const int rc = pidfd_ >= 0 ? ::waitid(idtype_t(P_PIDFD), id_t(pidfd_), &info, options)
                                   : ::waitid(P_PID, id_t(pid_), &info, options);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return true;  // reaped by someone else: it answers no more either way
        if (info.si_pid == 0) return false;
        if (info.si_code == CLD_EXITED) exitCode = info.si_status;
        return true;
    }
}

void QMJqWorker::Kill() {
    if (::getpid() != parent_) return;  // the host's worker, seen from a copy fork() made
    // Through the process descriptor, so that a number the system gave to a new process since
    // is never signalled.
    if (pidfd_ >= 0) {
        static_cast<void>(::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0));
    } else {
        static_cast<void>(::kill(pid_, SIGKILL));
    }
}

void QMJqWorker::Forget() {
    CloseQuietly(socket_);
    CloseQuietly(pidfd_);
    socket_ = -1;
    pidfd_ = -1;
    pid_ = -1;
    parent_ = -1;
}

bool QMJqWorker::Start(std::string& failure) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        failure = std::strerror(errno);
        return false;
    }
    int child = ends[1];
    if (child <= kChannel) {
        // Out of the way of the descriptors the child sets up.
        child = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
        CloseQuietly(ends[1]);
        if (child < 0) {
            failure = std::strerror(errno);
            CloseQuietly(ends[0]);
            return false;
        }
    }

    const std::string memory = std::to_string(limits_.memory_bytes);
    const std::string output = std::to_string(limits_.output_bytes);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits_.time).count() + 1 + kOrphanSeconds;
    const std::string alarm = std::to_string(seconds);
    std::vector<char*> argv = {const_cast<char*>(executable_.c_str()), const_cast<char*>(memory.c_str()),
                               const_cast<char*>(output.c_str()), const_cast<char*>(alarm.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, child, kChannel);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The host thread's blocked and ignored signals are not the worker's.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, executable_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    CloseQuietly(child);
    if (rc != 0) {
        failure = std::strerror(rc);
        CloseQuietly(ends[0]);
        return false;
    }
    const int fileFlags = ::fcntl(ends[0], F_GETFL);
    static_cast<void>(::fcntl(ends[0], F_SETFL, fileFlags | O_NONBLOCK));
    pid_ = pid;
    parent_ = ::getpid();
    pidfd_ = int(::syscall(SYS_pidfd_open, pid, 0));  // -1 without process descriptors: numbers then
    socket_ = ends[0];
    return true;
}

int QMJqWorker::EndProcess() {
    CloseQuietly(socket_);
    socket_ = -1;
    Kill();
    int exitCode;
    Reap(true, exitCode);
    Forget();
    return exitCode;
}

void QMJqWorker::Stop() {
    if (pid_ > 0) EndProcess();
}

QMJqWorker::Outcome QMJqWorker::Ended() {
    // The process closed its end: it is ending, its exit status already decided.
    return EndProcess() == QMJqChannel::kExitOutOfMemory ? Outcome::kOutOfMemory : Outcome::kCrashed;
}

QMJqWorker::Transfer QMJqWorker::Send(const void* data, std::size_t size, Clock::time_point deadline) {
    return Pump(const_cast<void*>(data), size, deadline, true);
}

QMJqWorker::Transfer QMJqWorker::Receive(void* data, std::size_t size, Clock::time_point deadline) {
    return Pump(data, size, deadline, false);
}

QMJqWorker::Transfer QMJqWorker::Pump(void* data, std::size_t size, Clock::time_point deadline, bool sending) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = sending ? ::send(socket_, p, size, MSG_NOSIGNAL) : ::recv(socket_, p, size, 0);
        if (n > 0) {
            p += n;
            size -= std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(socket_, sending ? POLLOUT : POLLIN, deadline)) return Transfer::kTimedOut;
        } else {
            return Transfer::kClosed;  // the end of the stream, or a peer that is gone
        }
    }
    return Transfer::kDone;
}

QMJqWorker::Answer QMJqWorker::Run(const std::string& json, const std::string& program, std::uint32_t flags) {
    for (int attempt = 0;; ++attempt) {
        const bool reused = Running();
        if (!reused) {
            std::string failure;
            if (!Start(failure)) return Answer{Outcome::kUnavailable, executable_ + ": " + failure};
        }
        const Clock::time_point deadline = Clock::now() + limits_.time;
        const QMJqChannel::RequestHeader request{QMJqChannel::kRequestMagic, flags, program.size(), json.size()};
        Transfer sent = Send(&request, sizeof request, deadline);
        if (sent == Transfer::kDone) sent = Send(program.data(), program.size(), deadline);
        if (sent == Transfer::kDone) sent = Send(json.data(), json.size(), deadline);
        if (sent == Transfer::kClosed) {
            const Outcome outcome = Ended();
            // A reused worker that ended while it was idle takes no part in this run.
            if (reused && attempt == 0) continue;
            return Answer{outcome, std::string()};
        }
        if (sent == Transfer::kTimedOut) {
            Stop();
            return Answer{Outcome::kTimedOut, std::string()};
        }

        QMJqChannel::AnswerHeader header{};
        Transfer received = Receive(&header, sizeof header, deadline);
        if (received == Transfer::kDone &&
            (header.magic != QMJqChannel::kAnswerMagic || header.size > limits_.output_bytes + 1)) {
            Stop();
            return Answer{Outcome::kUnavailable, executable_ + ": an answer that is not the worker's"};
        }
        Answer answer{Outcome::kText, std::string()};
        if (received == Transfer::kDone) {
            answer.text.resize(header.size);
            received = Receive(&answer.text[0], answer.text.size(), deadline);
        }
        if (received == Transfer::kClosed) return Answer{Ended(), std::string()};
        if (received == Transfer::kTimedOut) {
            Stop();
            return Answer{Outcome::kTimedOut, std::string()};
        }
        switch (QMJqChannel::Status(header.status)) {
            case QMJqChannel::Status::kText: break;
            case QMJqChannel::Status::kOutputTooLarge: answer.outcome = Outcome::kOutputTooLarge; break;
            default:
                // A worker that ran out of memory is not trusted with another run.
                Stop();
                answer.outcome = Outcome::kOutOfMemory;
                break;
        }
        return answer;
    }
}
