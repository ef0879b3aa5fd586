#include "QMXSLTJobs.h"

#include "QMScripts.h"
#include "QMXSLT.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <iterator>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

namespace {

// Job 102: a stylesheet without an output path.
const short kMissingOutputPath = 102;
const unsigned char kScriptControlResume = 3;

// A job whose caller did not wait: its thread is joined later, so that it has ended, its
// per-thread state of libxml2 freed, before the libraries stop.
struct Unawaited {
    std::thread thread;
    bool done = false;
};

// Never destroyed at exit either: a job thread that outlives the host's quit still signals them.
std::mutex& g_jobs_mutex = *new std::mutex;
std::condition_variable& g_jobs_ended = *new std::condition_variable;
// Jobs whose work is not done yet.
int g_jobs_running = 0;
bool g_jobs_accepted = true;
// When the running jobs must have ended: set by the first stop, so that a later stop of the same
// shutdown waits no longer than the first one.
std::optional<std::chrono::steady_clock::time_point> g_stop_deadline;
// Never destroyed at exit: a thread still in it would end the process.
std::list<Unawaited>& UnawaitedJobs() {
    static auto* jobs = new std::list<Unawaited>();
    return *jobs;
}

// Counts a job from before its thread starts until its work is done.
class JobTicket {
   public:
    JobTicket() = default;
    JobTicket(JobTicket&& other) noexcept : held_(other.held_), unawaited_(other.unawaited_) { other.held_ = false; }
    JobTicket& operator=(JobTicket&&) = delete;
    ~JobTicket() {
        if (!held_) return;
        std::lock_guard<std::mutex> lock(g_jobs_mutex);
        if (unawaited_ != nullptr) unawaited_->done = true;
        if (--g_jobs_running == 0) g_jobs_ended.notify_all();
    }
    // False while the plug-in shuts down.  An unawaited job gets its place in the list.
    bool Take(bool unawaited) {
        std::lock_guard<std::mutex> lock(g_jobs_mutex);
        if (!g_jobs_accepted) return false;
        if (unawaited) {
            UnawaitedJobs().emplace_back();
            unawaited_ = &UnawaitedJobs().back();
        }
        ++g_jobs_running;
        held_ = true;
        return true;
    }
    Unawaited* unawaited() const { return unawaited_; }

   private:
    bool held_ = false;
    Unawaited* unawaited_ = nullptr;
};

// Joins the unawaited jobs that are done (all of them with `all`, whatever their state).
void JoinUnawaited(bool all) {
    std::list<Unawaited> ended;
    {
        std::lock_guard<std::mutex> lock(g_jobs_mutex);
        std::list<Unawaited>& jobs = UnawaitedJobs();
        for (auto job = jobs.begin(); job != jobs.end();) {
            const auto next = std::next(job);
            if ((all || job->done) && job->thread.joinable()) ended.splice(ended.end(), jobs, job);
            job = next;
        }
    }
    for (Unawaited& job : ended) job.thread.join();
}

void XsltTaskThreadRun(std::promise<QMXSLTJobResult> channel, std::string stylesheet, std::string outputPath,
                       std::shared_ptr<const QMXSLTJobShared> shared, JobTicket ticket) {
    static_cast<void>(ticket);
    QMXSLTJobResult result(0, std::string());
    try {
        if (outputPath.empty() && !stylesheet.empty()) {
            result.first = kMissingOutputPath;
        } else {
            int fileError = 0;
            result.second = ApplyXSLT(shared->xml, stylesheet, outputPath, shared->address, QMXSLTAddress::kPath,
                                      shared->baseFolder, fileError);
            result.first = short(fileError);
            if (!shared->scriptName.empty()) {
                ExecuteScript(shared->scriptName, shared->fileName, outputPath, kScriptControlResume);
            }
        }
    } catch (const std::bad_alloc&) {
        result = QMXSLTJobResult(7, std::string());
    } catch (...) {
        result = QMXSLTJobResult(-1, std::string());
    }
    if (!shared->scriptName.empty()) return;
    try {
        channel.set_value_at_thread_exit(std::move(result));
    } catch (...) {
        // The caller then sees a broken promise and counts the job as failed.
    }
}

}  // namespace

QMXSLTJobResult xslt_task(const std::vector<std::string>& outputPaths, const std::vector<std::string>& stylesheets,
                          std::shared_ptr<const QMXSLTJobShared> shared) {
    JoinUnawaited(false);
    struct Awaited {
        std::thread thread;
        std::future<QMXSLTJobResult> result;
    };
    std::vector<Awaited> awaited;
    // Held until the threads are joined, not only until their work is done.
    std::vector<JobTicket> tickets;
    const std::size_t jobs = std::min(outputPaths.size(), stylesheets.size());
    awaited.reserve(jobs);
    tickets.reserve(jobs);
    const bool unawaited = !shared->scriptName.empty();
    bool refused = false;
    for (std::size_t i = 0; i < jobs && !refused; ++i) {
        JobTicket ticket;
        if (!ticket.Take(unawaited)) {
            refused = true;
            break;
        }
        Unawaited* place = ticket.unawaited();
        try {
            std::promise<QMXSLTJobResult> channel;
            std::future<QMXSLTJobResult> future = channel.get_future();
            if (unawaited) {
                std::thread thread(XsltTaskThreadRun, std::move(channel), stylesheets[i], outputPaths[i], shared,
                                   std::move(ticket));
                std::lock_guard<std::mutex> lock(g_jobs_mutex);
                place->thread = std::move(thread);
            } else {
                tickets.emplace_back(std::move(ticket));
                std::thread thread(XsltTaskThreadRun, std::move(channel), stylesheets[i], outputPaths[i], shared,
                                   JobTicket());
                awaited.push_back(Awaited{std::move(thread), std::move(future)});
            }
        } catch (...) {
            // No thread: the jobs already running still run, and are still awaited.
            refused = true;
            if (place != nullptr) {
                std::lock_guard<std::mutex> lock(g_jobs_mutex);
                for (auto job = UnawaitedJobs().begin(); job != UnawaitedJobs().end(); ++job) {
                    if (&*job == place && !job->thread.joinable()) {
                        UnawaitedJobs().erase(job);
                        break;
                    }
                }
            }
        }
    }

    QMXSLTJobResult merged(refused ? -1 : 0, std::string());
    for (auto job = awaited.rbegin(); job != awaited.rend(); ++job) {
        job->thread.join();
        QMXSLTJobResult result(-1, std::string());
        try {
            result = job->result.get();
        } catch (...) {
        }
        if (merged.first == 0) merged.first = result.first;
        try {
            merged.second += result.second;
        } catch (...) {
            if (merged.first == 0) merged.first = 7;
        }
    }
    return merged;
}

void AcceptXSLTJobs() {
    std::lock_guard<std::mutex> lock(g_jobs_mutex);
    g_jobs_accepted = true;
    g_stop_deadline.reset();
}

bool StopXSLTJobs(std::chrono::milliseconds limit) {
    bool ended;
    {
        std::unique_lock<std::mutex> lock(g_jobs_mutex);
        g_jobs_accepted = false;
        if (!g_stop_deadline) g_stop_deadline = std::chrono::steady_clock::now() + limit;
        ended = g_jobs_ended.wait_until(lock, *g_stop_deadline, [] { return g_jobs_running == 0; });
    }
    JoinUnawaited(ended);
    return ended;
}
