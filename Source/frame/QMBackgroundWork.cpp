#include "QMBackgroundWork.h"

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

class QMBackgroundJob {
   public:
    QMBackgroundJob(QMBackgroundJobBody body, QMWorkOptions options)
        : body_(std::move(body)), options_(std::move(options)) {}

    QMBackgroundJobBody body_;
    QMWorkOptions options_;
    bool running_ = false;
    // Joined once the body has returned: the job has ended only when its thread has, its
    // per-thread state (the libraries' among it) destroyed.
    std::thread thread_;
    // Shutdown's wait ended with the job still running: it may no longer reach the host, even
    // after a later init has opened the registry again.
    bool cutOff_ = false;
};

namespace {

using QMJobPointer = std::shared_ptr<QMBackgroundJob>;

// How long the scheduler waits before it tries again to make a thread the system refused.
constexpr std::chrono::milliseconds kThreadRetry(100);

// The registry.  Never destroyed at exit: a job thread that outlives the host's quit still uses it.
struct QMWorkRegistry {
    std::mutex mutex;
    // Wakes the scheduler: a job was added or ended, or shutdown began.
    std::condition_variable scheduleChanged;
    // Wakes jobs waiting in WaitUntil or WaitFor, and shutdown's wait for running jobs and host calls.
    std::condition_variable stateChanged;
    bool stopping = false;
    // When shutdown's one wait ends: set by the first stop of a shutdown.
    std::optional<std::chrono::steady_clock::time_point> stopDeadline;
    bool schedulerUp = false;
    // Joined by the shutdown after which nothing runs, so that no code of the plug-in runs on.
    std::thread scheduler;
    std::list<QMJobPointer> waiting;  // in the order they were started
    std::list<QMJobPointer> running;
    // Bodies that have returned, whose threads the scheduler joins next; `joining` are being joined.
    std::list<QMJobPointer> ended;
    int joining = 0;
    int boundedRunning = 0;
    int hostCalls = 0;
};

QMWorkRegistry& Registry() {
    static auto* registry = new QMWorkRegistry;
    return *registry;
}

void RunJob(QMJobPointer job) {
    QMWorkRegistry& registry = Registry();
    try {
        const QMWorkControl control(*job);
        job->body_(control);
    } catch (...) {
        // A job's failure is its own: it never ends the host.
    }
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.running.remove(job);
    registry.ended.push_back(job);
    if (job->options_.bounded) --registry.boundedRunning;
    registry.scheduleChanged.notify_all();
}

// Under the lock, which it gives up while it joins: waits for the threads of the ended jobs to
// end.  Their bodies have returned, so only the threads' own clean-up is waited for.
void JoinEndedJobs(QMWorkRegistry& registry, std::unique_lock<std::mutex>& lock) {
    while (!registry.ended.empty()) {
        std::list<QMJobPointer> ended;
        ended.swap(registry.ended);
        registry.joining += int(ended.size());
        lock.unlock();
        for (const QMJobPointer& job : ended) {
            if (job->thread_.joinable()) job->thread_.join();
        }
        lock.lock();
        registry.joining -= int(ended.size());
        registry.stateChanged.notify_all();
    }
}

// Under the lock: starts every waiting job whose time has come and for which there is room, in
// order; answers when the scheduler must look again (max() when only a change can help).
std::chrono::system_clock::time_point StartDueJobs(QMWorkRegistry& registry) {
    auto next = std::chrono::system_clock::time_point::max();
    const auto now = std::chrono::system_clock::now();
    bool slotsHeld = false;  // an earlier bounded job waits for a slot: later ones wait behind it
    for (auto job = registry.waiting.begin(); job != registry.waiting.end();) {
        QMBackgroundJob& entry = **job;
        if (entry.options_.startAt > now) {
            next = std::min(next, entry.options_.startAt);
            ++job;
            continue;
        }
        if (entry.options_.bounded && (slotsHeld || registry.boundedRunning >= kBackgroundWorkSlots)) {
            slotsHeld = true;
            ++job;
            continue;
        }
        try {
            entry.thread_ = std::thread(RunJob, *job);
        } catch (...) {
            next = std::min(next, now + kThreadRetry);
            break;
        }
        entry.running_ = true;
        if (entry.options_.bounded) ++registry.boundedRunning;
        registry.running.splice(registry.running.end(), registry.waiting, job++);
    }
    return next;
}

// Starts jobs until shutdown, and joins every job's thread, those cut off included: it ends only
// once shutdown has begun and no job is left (a later start makes a new one).
void RunScheduler() {
    QMWorkRegistry& registry = Registry();
    std::unique_lock<std::mutex> lock(registry.mutex);
    for (;;) {
        JoinEndedJobs(registry, lock);
        if (registry.stopping) {
            if (registry.running.empty()) break;
            registry.scheduleChanged.wait(lock);
            continue;
        }
        const auto next = StartDueJobs(registry);
        if (!registry.ended.empty()) continue;
        if (next == std::chrono::system_clock::time_point::max()) {
            registry.scheduleChanged.wait(lock);
        } else {
            registry.scheduleChanged.wait_until(lock, next);
        }
    }
    registry.schedulerUp = false;
    registry.stateChanged.notify_all();
}

}  // namespace

bool QMWorkControl::Stopping() const {
    QMWorkRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.stopping || job_.cutOff_;
}

bool QMWorkControl::WaitUntil(std::chrono::system_clock::time_point when) const {
    QMWorkRegistry& registry = Registry();
    std::unique_lock<std::mutex> lock(registry.mutex);
    return !registry.stateChanged.wait_until(lock, when, [&] { return registry.stopping || job_.cutOff_; });
}

bool QMWorkControl::WaitFor(std::chrono::milliseconds period) const {
    QMWorkRegistry& registry = Registry();
    std::unique_lock<std::mutex> lock(registry.mutex);
    return !registry.stateChanged.wait_for(lock, period, [&] { return registry.stopping || job_.cutOff_; });
}

bool QMWorkControl::WithHost(const std::function<void()>& call) const {
    QMWorkRegistry& registry = Registry();
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (registry.stopping || job_.cutOff_) return false;
        ++registry.hostCalls;
    }
    struct QMHostCallEnd {
        QMWorkRegistry& registry;
        ~QMHostCallEnd() {
            std::lock_guard<std::mutex> lock(registry.mutex);
            --registry.hostCalls;
            registry.stateChanged.notify_all();
        }
    } end{registry};
    call();
    return true;
}

bool StartBackgroundWork(QMBackgroundJobBody body, QMWorkOptions options) {
    QMWorkRegistry& registry = Registry();
    auto job = std::make_shared<QMBackgroundJob>(std::move(body), std::move(options));
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.stopping) return false;
    if (!registry.schedulerUp) {
        // One that ended has given up the lock for good: it is joined before the next starts.
        if (registry.scheduler.joinable()) registry.scheduler.join();
        try {
            registry.scheduler = std::thread(RunScheduler);
        } catch (...) {
            return false;
        }
        registry.schedulerUp = true;
    }
    registry.waiting.push_back(std::move(job));
    registry.scheduleChanged.notify_all();
    return true;
}

std::vector<QMBackgroundWorkInfo> ListBackgroundWork() {
    QMWorkRegistry& registry = Registry();
    std::vector<QMBackgroundWorkInfo> jobs;
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto* list : {&registry.running, &registry.waiting}) {
        for (const QMJobPointer& job : *list) jobs.push_back(QMBackgroundWorkInfo{job->options_.name, job->running_});
    }
    return jobs;
}

void KeepPluginLoaded() {
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info;
        if (dladdr(reinterpret_cast<void*>(&KeepPluginLoaded), &info) != 0 && info.dli_fname != nullptr) {
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
    });
}

bool AcceptingBackgroundWork() {
    QMWorkRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return !registry.stopping;
}

void AcceptBackgroundWork() {
    QMWorkRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.stopping = false;
    registry.stopDeadline.reset();
}

bool StopBackgroundWork(std::chrono::milliseconds limit) {
    QMWorkRegistry& registry = Registry();
    std::list<QMJobPointer> dropped;
    std::vector<QMJobPointer> cutOff;
    bool ended;
    std::unique_lock<std::mutex> lock(registry.mutex);
    if (!registry.stopDeadline) registry.stopDeadline = std::chrono::steady_clock::now() + limit;
    registry.stopping = true;
    dropped.splice(dropped.end(), registry.waiting);
    registry.scheduleChanged.notify_all();
    registry.stateChanged.notify_all();
    // The handlers run without the lock (they may take locks of their own), the dropped ones
    // before the wait: whoever waits for a dropped job learns its fate at once.
    lock.unlock();
    for (const QMJobPointer& job : dropped) {
        try {
            if (job->options_.dropped) job->options_.dropped();
        } catch (...) {
        }
    }
    lock.lock();
    ended = registry.stateChanged.wait_until(lock, *registry.stopDeadline, [&] {
        return registry.running.empty() && registry.ended.empty() && registry.joining == 0 && registry.hostCalls == 0;
    });
    for (const QMJobPointer& job : registry.running) {
        if (job->cutOff_) continue;
        job->cutOff_ = true;
        cutOff.push_back(job);
    }
    std::thread scheduler;
    if (ended &&
        registry.stateChanged.wait_until(lock, *registry.stopDeadline, [&] { return !registry.schedulerUp; })) {
        scheduler = std::move(registry.scheduler);
    }
    lock.unlock();
    if (scheduler.joinable()) scheduler.join();
    // What runs on may run after the host has let the plug-in go.
    if (!ended) KeepPluginLoaded();
    for (const QMJobPointer& job : cutOff) {
        try {
            if (job->options_.cutOff) job->options_.cutOff();
        } catch (...) {
        }
    }
    return ended;
}
