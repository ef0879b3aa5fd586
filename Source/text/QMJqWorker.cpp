#include "QMJqWorker.h"

#include "QMJqChannel.h"

#include "QMPath.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

const char* const QMJqWorker::kExecutableName = "quillmate-jq";

namespace {

using Clock = std::chrono::steady_clock;

const int kChannel = 3;
// The worker's own bound on a run, behind the plug-in's: a run the plug-in failed to end ends
// this long after the plug-in's bound.
const int kBackstopSeconds = 5;
// Workers at once: jq runs on one core each, and each may take the memory bound.
const std::size_t kMaxWorkers = 8;

// The workers of the process: at most kMaxWorkers at once, idle or on a run, each allowed the
// default memory bound; callers beyond that wait their turn, in the order they came.  Idle
// workers are reused, the most recently used first.  A process that fork() made from the host
// has a copy whose lock another thread may have held at the fork and whose workers are the
// host's: it leaves both alone and runs each call on a worker of its own.
class WorkerPool {
   public:
    // A worker on loan for one run, given back when the lease ends.
    class Lease {
       public:
        Lease() = default;
        ~Lease() {
            if (pool_ != nullptr) pool_->Give(std::move(worker_), generation_);
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        QMJqWorker& Worker() { return *worker_; }

       private:
        friend class WorkerPool;
        WorkerPool* pool_ = nullptr;  // nullptr: a worker of a copy made by fork(), not the pool's
        std::uint64_t generation_ = 0;
        std::unique_ptr<QMJqWorker> worker_;
    };

    ~WorkerPool() {
        if (Forked()) return;
        std::vector<std::unique_ptr<QMJqWorker>> idle;
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        idle.swap(idle_);
    }

    // An idle worker, or a new one while there is room; waits its turn otherwise.
    std::unique_ptr<Lease> Take() {
        auto lease = std::make_unique<Lease>();
        if (!Forked()) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (waiters_.empty() && (!idle_.empty() || lent_ < kMaxWorkers)) {
                ++lent_;
                if (!idle_.empty()) {
                    lease->worker_ = std::move(idle_.back());
                    idle_.pop_back();
                }
            } else {
                Waiter waiter;
                waiters_.push_back(&waiter);
                waiter.ready.wait(lock, [&] { return waiter.served; });
                lease->worker_ = std::move(waiter.worker);  // its place is counted already
            }
            lease->pool_ = this;  // from here on the lease gives the worker's place back
            lease->generation_ = generation_;
        }
        if (!lease->worker_) lease->worker_ = NewWorker();
        return lease;
    }

    // Ends the idle workers; those on a run now end when they come back.
    void StopIdle() {
        if (Forked()) return;
        std::vector<std::unique_ptr<QMJqWorker>> idle;  // ends their processes after the unlock
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
        idle.swap(idle_);
    }

   private:
    // The worker's place goes to the caller that waited longest, with the worker when it is
    // kept; otherwise the worker goes idle.
    void Give(std::unique_ptr<QMJqWorker> worker, std::uint64_t generation) {
        std::unique_ptr<QMJqWorker> ended;  // ends its process after the unlock
        const bool keep = worker && worker->Running();
        std::lock_guard<std::mutex> lock(mutex_);
        if (!keep || closed_ || generation != generation_) ended = std::move(worker);
        if (!waiters_.empty()) {
            Waiter* next = waiters_.front();
            waiters_.pop_front();
            next->worker = std::move(worker);
            next->served = true;
            next->ready.notify_one();  // under the lock: the waiter lives until it has woken
        } else {
            --lent_;
            if (worker) idle_.push_back(std::move(worker));
        }
    }

    static std::unique_ptr<QMJqWorker> NewWorker() {
        return std::make_unique<QMJqWorker>(QMJqWorker::DefaultExecutable(), QMJqWorker::DefaultLimits());
    }
    bool Forked() const { return ::getpid() != owner_; }

    const pid_t owner_ = ::getpid();
    // A caller waiting its turn; served with a worker, or with an empty place for a new one.
    struct Waiter {
        std::condition_variable ready;
        bool served = false;
        std::unique_ptr<QMJqWorker> worker;
    };

    std::mutex mutex_;
    std::vector<std::unique_ptr<QMJqWorker>> idle_;
    std::deque<Waiter*> waiters_;   // the longest waiting first
    std::size_t lent_ = 0;          // places taken by runs now, or handed to waiters
    std::uint64_t generation_ = 0;  // one more at each stop: workers lent before it are not kept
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
        const std::string resolved = RealPath(module);
        if (!resolved.empty()) module = resolved;
        const std::size_t slash = module.rfind('/');
        return (slash == std::string::npos ? std::string("./") : module.substr(0, slash + 1)) + kExecutableName;
    }();
    return path;
}

QMJqWorker::Answer QMJqWorker::RunPooled(const std::string& json, const std::string& program, std::uint32_t flags) {
    const std::unique_ptr<WorkerPool::Lease> lease = Pool().Take();
    return lease->Worker().Run(json, program, flags);
}

void QMJqWorker::StopPooled() { Pool().StopIdle(); }

void StopJqHelpers() { QMJqWorker::StopPooled(); }

// ---- the worker's process: its start, environment and end ------------------------------------

bool QMJqWorker::Running() {
    if (!child_.Started()) return false;
    int exitCode;
    if (!child_.Reaped(exitCode)) return true;
    socket_.Reset();
    return false;
}

namespace {

// What the worker takes from the host's environment: the locale and the time zone (jq's local
// time functions read it); in a build with sanitizers also their options.  Nothing else, so that
// jq's `env` and `$ENV` hand no program the server's settings or secrets.
const char* const kWorkerVariables[] = {
    "LANG",         "LC_ALL",       "LC_CTYPE",      "LC_COLLATE", "LC_MESSAGES",
    "LC_MONETARY",  "LC_NUMERIC",   "LC_TIME",       "TZ",
#if defined(__SANITIZE_ADDRESS__)
    "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
#endif
};

std::vector<std::string> WorkerEnvironment() {
    std::vector<std::string> variables;
    for (const char* name : kWorkerVariables) {
        if (const char* value = std::getenv(name)) variables.push_back(std::string(name) + "=" + value);
    }
    return variables;
}

}  // namespace

bool QMJqWorker::Start(std::string& failure) {
    QMFileDescriptor ours, theirs;
    int rc = QMChildProcess::SocketPair(ours, theirs);
    if (rc == 0) {
        const std::string memory = std::to_string(limits_.memoryBytes);
        const std::string output = std::to_string(limits_.outputBytes);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(limits_.time).count() + 1 + kBackstopSeconds;
        rc = child_.Start({executable_, memory, output, std::to_string(seconds)}, WorkerEnvironment(),
                          {{theirs.get(), kChannel}});
    }
    if (rc != 0) {
        failure = std::strerror(rc);
        return false;
    }
    socket_.Reset(ours.Release());
    return true;
}

int QMJqWorker::EndProcess() {
    socket_.Reset();
    return child_.End();
}

void QMJqWorker::Stop() {
    if (child_.Started()) EndProcess();
}

QMJqWorker::Outcome QMJqWorker::Ended() {
    // The process closed its end: it is ending, its exit status already decided.
    return EndProcess() == QMJqChannel::kExitOutOfMemory ? Outcome::kOutOfMemory : Outcome::kCrashed;
}

// ---- one run over the socket ---------------------------------------------------------------------

QMJqWorker::Transfer QMJqWorker::Send(const void* data, std::size_t size, Clock::time_point deadline) {
    return Pump(const_cast<void*>(data), size, deadline, true);
}

QMJqWorker::Transfer QMJqWorker::Receive(void* data, std::size_t size, Clock::time_point deadline) {
    return Pump(data, size, deadline, false);
}

QMJqWorker::Transfer QMJqWorker::Pump(void* data, std::size_t size, Clock::time_point deadline, bool sending) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = sending ? ::send(socket_.get(), p, size, MSG_NOSIGNAL) : ::recv(socket_.get(), p, size, 0);
        if (n > 0) {
            p += n;
            size -= std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!QMChildProcess::WaitUntilReady(socket_.get(), sending ? POLLOUT : POLLIN, deadline)) return Transfer::kTimedOut;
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
        Transfer delivered = Send(&request, sizeof request, deadline);
        if (delivered == Transfer::kDone) delivered = Send(program.data(), program.size(), deadline);
        if (delivered == Transfer::kDone) delivered = Send(json.data(), json.size(), deadline);
        std::uint8_t taken = 0;
        if (delivered == Transfer::kDone) delivered = Receive(&taken, 1, deadline);
        if (delivered == Transfer::kClosed) {
            const Outcome outcome = Ended();
            // The worker ended before it took the request, so the program had no part in it: a
            // reused worker that was ended while it sat idle is replaced, once.
            if (reused && attempt == 0 && outcome == Outcome::kCrashed) continue;
            return Answer{outcome, std::string()};
        }
        if (delivered == Transfer::kTimedOut) {
            Stop();
            return Answer{Outcome::kTimedOut, std::string()};
        }
        if (taken != QMJqChannel::kRequestTaken) {
            Stop();
            return Answer{Outcome::kUnavailable, executable_ + ": an answer that is not the worker's"};
        }

        QMJqChannel::AnswerHeader header{};
        Transfer received = Receive(&header, sizeof header, deadline);
        if (received == Transfer::kDone &&
            (header.magic != QMJqChannel::kAnswerMagic || header.size > limits_.outputBytes + 1)) {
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
