#include "QMXSLTJobs.h"

#include "QMScripts.h"
#include "QMXSLT.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <thread>

namespace {

// Job 102: a stylesheet without an output path.
const short kMissingOutputPath = 102;
const unsigned char kScriptControlResume = 3;

std::mutex g_jobs_mutex;
std::condition_variable g_jobs_ended;
int g_jobs_running = 0;
bool g_jobs_accepted = true;

// A running job, counted from before its thread starts until the thread's work is done.
class JobTicket {
   public:
    JobTicket() = default;
    JobTicket(JobTicket&& other) noexcept : held_(other.held_) { other.held_ = false; }
    JobTicket& operator=(JobTicket&&) = delete;
    ~JobTicket() {
        if (!held_) return;
        std::lock_guard<std::mutex> lock(g_jobs_mutex);
        if (--g_jobs_running == 0) g_jobs_ended.notify_all();
    }
    // False while the plug-in shuts down.
    bool Take() {
        std::lock_guard<std::mutex> lock(g_jobs_mutex);
        if (!g_jobs_accepted) return false;
        ++g_jobs_running;
        held_ = true;
        return true;
    }

   private:
    bool held_ = false;
};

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
    struct Started {
        std::thread thread;
        std::future<QMXSLTJobResult> result;
    };
    std::vector<Started> started;
    const std::size_t jobs = std::min(outputPaths.size(), stylesheets.size());
    started.reserve(jobs);
    const bool detach = !shared->scriptName.empty();
    bool refused = false;
    for (std::size_t i = 0; i < jobs && !refused; ++i) {
        JobTicket ticket;
        if (!ticket.Take()) {
            refused = true;
            break;
        }
        try {
            std::promise<QMXSLTJobResult> channel;
            std::future<QMXSLTJobResult> future = channel.get_future();
            std::thread thread(XsltTaskThreadRun, std::move(channel), stylesheets[i], outputPaths[i], shared,
                               std::move(ticket));
            if (detach) {
                thread.detach();
            } else {
                started.push_back(Started{std::move(thread), std::move(future)});
            }
        } catch (...) {
            // No thread (or no room to keep it): the jobs already running are still awaited.
            refused = true;
        }
    }

    QMXSLTJobResult merged(refused ? -1 : 0, std::string());
    for (auto job = started.rbegin(); job != started.rend(); ++job) {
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
    if (detach) merged.second.clear();
    return merged;
}

void AcceptXSLTJobs() {
    std::lock_guard<std::mutex> lock(g_jobs_mutex);
    g_jobs_accepted = true;
}

bool StopXSLTJobs(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(g_jobs_mutex);
    g_jobs_accepted = false;
    return g_jobs_ended.wait_for(lock, limit, [] { return g_jobs_running == 0; });
}
