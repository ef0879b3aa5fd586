// Operating-system commands, run on a worker of a process-wide POCO thread pool
// while the calling thread waits for their output.
#ifndef QM_SYSTEM_COMMAND_H
#define QM_SYSTEM_COMMAND_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMSystemCommand {
   public:
    struct qm_system_command {
        std::string command;  // UTF-8 command line
        bool execute_using_shell = true;
    };

    explicit QMSystemCommand(qm_system_command arguments);
    QMSystemCommand(const QMSystemCommand&) = delete;
    QMSystemCommand& operator=(const QMSystemCommand&) = delete;

    // Queues the command on the commands' thread pool (at most 16 workers; a worker whose command
    // was given up is freed within moments, and a start waits for that).  The worker shares ownership of the object,
    // so a caller that stops waiting never leaves it using a dead one.  Throws
    // Poco::NoThreadAvailableException when every worker of the pool is busy, and
    // QMPlugin_Exception(-1) once shutdown has begun (the rule of background work).
    static std::shared_ptr<QMSystemCommand> Start(qm_system_command arguments);

    // Waits up to `milliseconds` for the command, without limit when negative; true once it finished.
    bool Wait(long milliseconds);
    // Gives up on a command that has not finished: it runs on, what it prints from now on is
    // dropped, and within moments its worker is free again (a background job drains the output
    // and reaps the process; at shutdown that job closes the output and ends, and the next one
    // reaps what is left).  Answers false, giving up nothing, when the command has finished.
    bool Abandon();
    // What a finished command printed, handed over once; throws QMPlugin_Exception(-1) when it could
    // not be run.
    std::string Output();

    // Runs the command: "/bin/sh -c command", or the command split into words (blanks and tabs
    // separate; apostrophes and double quotes quote; a backslash takes the next character, n standing
    // for a line feed) started directly.  Standard output and error come back together, in the order
    // written; standard input is at its end from the start.  The run ends when the started process
    // has ended and what it printed has been read, even if a child it left behind holds the output
    // open.
    std::string Run();

   private:
    friend class QMSystemCommandWorker;
    // Runs the command and keeps its outcome; answers whether the call had given up on it.
    bool Finish();
    // Reads at most `most` bytes onto the end of `collected`; 0 at the end of the output.
    std::size_t ReadInto(int fd, std::string& collected, std::size_t most) const;
    // Reads what the pipe holds now, and no more.
    void TakePending(int fd, std::string& collected) const;

    const qm_system_command arguments_;
    std::mutex mutex_;
    std::condition_variable finishedSignal_;
    bool finished_ = false;
    bool succeeded_ = false;
    std::string output_;
    std::atomic<bool> abandoned_{false};
};

#endif  // QM_SYSTEM_COMMAND_H
