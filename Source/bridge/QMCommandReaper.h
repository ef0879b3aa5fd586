// What becomes of system commands whose callers gave up on them: a background job drains and
// drops their output and reaps their processes.
#ifndef QM_COMMAND_REAPER_H
#define QM_COMMAND_REAPER_H

#include "QMChildProcess.h"
#include "QMFileDescriptor.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class QMWorkControl;

// How often a command whose output is still held open is looked at to see whether its process
// has ended.
const int kExitCheckMilliseconds = 50;
// How much of a command's output one read takes at most.
const std::size_t kReadBufferSize = 8192;

// A started command: its process, and the read end of the one pipe that is both its standard
// output and its standard error.
struct QMCommandProcess {
    QMChildProcess process;
    QMFileDescriptor output;
};

// Reads up to `length` bytes of a command's output; 0 at its end.  Throws Poco::SystemException
// when the read fails.
std::size_t ReadCommandOutput(int fd, char* buffer, std::size_t length);

// Given-up commands, so that none of them holds a worker of the pool until it ends.  The job
// runs while there are such commands, and ends at shutdown: the output of the commands still
// running is closed then (they see their reader gone, as when the host quits) and their processes
// wait for the next job, which the next command after a later init starts.
class QMCommandReaper {
   public:
    // Never destroyed: a command may outlive everything else of the process.
    static QMCommandReaper& Instance();

    // Takes over a command nobody waits for any more.
    void Adopt(std::unique_ptr<QMCommandProcess> command);

    // Starts a job for the processes a job ended at shutdown left behind (after a later init).
    void Resume();

   private:
    // Never destroyed while its process runs: the process would be killed with it.
    struct Entry {
        std::unique_ptr<QMCommandProcess> command;
        bool reading;
    };

    QMCommandReaper() = default;
    // Under the lock.
    void StartJob();
    // Shutdown came before the job ran.
    void Dropped();
    static void StopReading(std::vector<Entry>& entries) noexcept;
    // The job: `entries_` is its own while it runs.
    void Run(const QMWorkControl& control) noexcept;
    // One round: waits a little for output, drops what came, and lets ended processes go.
    static void Serve(std::vector<Entry>& entries, std::vector<char>& scratch, const QMWorkControl& control);

    std::mutex mutex_;
    std::vector<Entry> incoming_;
    std::vector<Entry> entries_;
    bool running_ = false;  // a job owns entries_
};

#endif  // QM_COMMAND_REAPER_H
