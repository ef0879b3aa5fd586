#include "QMXSLTJobs.h"

#include "QMAtomicWrite.h"
#include "QMBackgroundWork.h"
#include "QMErrorCodes.h"
#include "QMScripts.h"
#include "QMXSLT.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

namespace {

const unsigned char kScriptControlResume = 3;

// One call's jobs: what they share, and, when the caller waits, the results they hand it.
class QMXSLTCall {
   public:
    QMXSLTCall(std::shared_ptr<const QMXSLTJobShared> shared, std::size_t jobs)
        : shared_(std::move(shared)), results_(jobs, QMXSLTJobResult(-1, std::string())) {}

    const QMXSLTJobShared& Shared() const { return *shared_; }
    bool Awaited() const { return shared_->scriptName.empty(); }
    // Set once one of the call's jobs was refused: the others then do nothing.
    std::atomic<bool> refused_{false};

    // Every job that was started hands over its result exactly once: when it ends, or when
    // shutdown drops it before it ran.
    void Expect() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++pending_;
    }
    void Deliver(std::size_t index, QMXSLTJobResult result) {
        std::lock_guard<std::mutex> lock(mutex_);
        results_[index] = std::move(result);
        if (--pending_ == 0) delivered_.notify_all();
    }
    std::vector<QMXSLTJobResult> Await() {
        std::unique_lock<std::mutex> lock(mutex_);
        delivered_.wait(lock, [this] { return pending_ == 0; });
        return std::move(results_);
    }

   private:
    const std::shared_ptr<const QMXSLTJobShared> shared_;
    std::mutex mutex_;
    std::condition_variable delivered_;
    std::size_t pending_ = 0;
    std::vector<QMXSLTJobResult> results_;
};

// The body of one job, on a thread of the registry's.
QMXSLTJobResult RunJob(const QMWorkControl& control, QMXSLTCall& call, const std::string& stylesheet,
                       const std::string& outputPath, const std::shared_ptr<QMTemporaryFiles>& newFiles) {
    if (call.refused_) return QMXSLTJobResult(-1, std::string());
    if (outputPath.empty() && !stylesheet.empty())
        return QMXSLTJobResult(short(QMError::kMissingOutputPath), std::string());
    const QMXSLTJobShared& shared = call.Shared();
    QMXSLTJobResult result(0, std::string());
    try {
        // A cut-off job's output file goes at once (the process may end at any moment), and it
        // makes no other.
        QMTemporaryFilesScope scope(newFiles);
        int fileError = 0;
        result.second = ApplyXSLT(shared.xml, stylesheet, outputPath, shared.address, QMXSLTAddress::kPath,
                                  shared.baseFolder, fileError);
        result.first = short(fileError);
        if (!call.Awaited() && !call.refused_) {
            control.WithHost(
                [&] { ExecuteScript(shared.scriptName, shared.fileName, outputPath, kScriptControlResume); });
        }
    } catch (const std::bad_alloc&) {
        result = QMXSLTJobResult(7, std::string());
    } catch (...) {
        result = QMXSLTJobResult(-1, std::string());
    }
    return result;
}

// Starts job `index` of the call; false when the registry refused it.
bool StartJob(const std::shared_ptr<QMXSLTCall>& call, std::size_t index, const std::string& stylesheet,
              const std::string& outputPath) {
    auto newFiles = std::make_shared<QMTemporaryFiles>();
    QMWorkOptions options;
    options.name = "xslt";
    options.cutOff = [newFiles] { newFiles->Abandon(); };
    if (call->Awaited()) {
        options.dropped = [call, index] { call->Deliver(index, QMXSLTJobResult(-1, std::string())); };
        call->Expect();
    }
    bool started = false;
    try {
        started = StartBackgroundWork(
            [call, index, stylesheet, outputPath, newFiles](const QMWorkControl& control) {
                QMXSLTJobResult result(-1, std::string());
                try {
                    result = RunJob(control, *call, stylesheet, outputPath, newFiles);
                } catch (...) {
                    // Only the copy of the result can fail here: -1 stands.
                }
                if (call->Awaited()) call->Deliver(index, std::move(result));
            },
            std::move(options));
    } catch (...) {
        started = false;
    }
    if (!started && call->Awaited()) call->Deliver(index, QMXSLTJobResult(-1, std::string()));
    return started;
}

}  // namespace

QMXSLTJobResult xslt_task(const std::vector<std::string>& outputPaths, const std::vector<std::string>& stylesheets,
                          std::shared_ptr<const QMXSLTJobShared> shared) {
    const std::size_t jobs = std::min(outputPaths.size(), stylesheets.size());
    auto call = std::make_shared<QMXSLTCall>(std::move(shared), jobs);
    std::size_t started = 0;
    while (started < jobs && StartJob(call, started, stylesheets[started], outputPaths[started])) ++started;
    if (started < jobs) call->refused_ = true;

    QMXSLTJobResult merged(call->refused_ ? -1 : 0, std::string());
    if (!call->Awaited()) return merged;
    const std::vector<QMXSLTJobResult> results = call->Await();
    for (std::size_t job = started; job-- > 0;) {
        if (merged.first == 0) merged.first = results[job].first;
        try {
            merged.second += results[job].second;
        } catch (...) {
            if (merged.first == 0) merged.first = 7;
        }
    }
    return merged;
}

void AcceptXSLTJobs() { AcceptBackgroundWork(); }

bool StopXSLTJobs(std::chrono::milliseconds limit) { return StopBackgroundWork(limit); }
