// One jq worker process as the plug-in sees it: started on first use from the
// helper executable installed beside the plug-in with an environment of its
// own, reused for later runs (it keeps the programs it compiled), started
// again after it ended, and killed when a run takes longer than its bound.  jq never runs inside the host, so
// no program can abort, crash or exhaust the host.
#ifndef QM_JQ_WORKER_H
#define QM_JQ_WORKER_H

#include "QMChildProcess.h"
#include "QMFileDescriptor.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

class QMJqWorker {
   public:
    struct Limits {
        std::chrono::milliseconds time;  // one run, from the request's first byte to the answer's last
        std::uint64_t outputBytes;       // the text of one answer
        std::uint64_t memoryBytes;       // the worker's address space
    };
    // The bounds the plug-in's own runs have.
    static Limits DefaultLimits();

    enum class Outcome {
        kText,            // the run's text (jq's own failures included)
        kTimedOut,        // the run passed the time bound; the worker was killed
        kCrashed,         // the worker ended during the run (abort, stack overflow, signal)
        kOutOfMemory,     // the worker ran out of memory
        kOutputTooLarge,  // the outputs passed the output bound
        kUnavailable,     // the worker cannot be started or spoken to
    };
    struct Answer {
        Outcome outcome;
        std::string text;  // the run's text, or what went wrong
    };

    QMJqWorker(std::string executable, Limits limits);
    // Ends the process.
    ~QMJqWorker();
    QMJqWorker(const QMJqWorker&) = delete;
    QMJqWorker& operator=(const QMJqWorker&) = delete;

    // Runs `program` over the JSON text with QMJqChannel's output flags, starting the process
    // when none is running.
    Answer Run(const std::string& json, const std::string& program, std::uint32_t flags);

    // Whether a process is running now (false before the first run and after one ended).
    bool Running();
    pid_t Pid() const { return child_.Pid(); }

    // The helper beside the module that holds this code.
    static std::string DefaultExecutable();
    static const char* const kExecutableName;

    // Runs on a worker of the process-wide pool (made with the default executable and limits):
    // an idle one, or a new one while fewer than eight run; otherwise the call waits its turn.
    static Answer RunPooled(const std::string& json, const std::string& program, std::uint32_t flags);
    // Ends the pool's idle workers; workers on a run end when it is over.  The pool serves later
    // runs as before.
    static void StopPooled();

   private:
    enum class Transfer { kDone, kTimedOut, kClosed };

    bool Start(std::string& failure);
    // Kills and reaps the process.
    void Stop();
    // The outcome of a process that closed its end during a run, after reaping it.
    Outcome Ended();
    // Closes the socket, kills and reaps the process; answers its exit code.
    int EndProcess();
    Transfer Send(const void* data, std::size_t size, std::chrono::steady_clock::time_point deadline);
    Transfer Receive(void* data, std::size_t size, std::chrono::steady_clock::time_point deadline);
    Transfer Pump(void* data, std::size_t size, std::chrono::steady_clock::time_point deadline, bool sending);

    std::string executable_;
    Limits limits_;
    QMChildProcess child_;
    QMFileDescriptor socket_;
};

// At the plug-in's shutdown: no jq helper stays behind.
void StopJqHelpers();

#endif  // QM_JQ_WORKER_H
