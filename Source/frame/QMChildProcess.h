// One child process the plug-in starts and owns: started with exactly the arguments,
// environment and descriptors it is given, killed through its process descriptor (so that a
// number the system has given to another process since is never signalled), and reaped, at
// once, within a time bound or for good.  The host's blocked and ignored signals are not the
// child's.  A copy of the host made by fork() neither signals nor reaps its parent's children.
#ifndef QM_CHILD_PROCESS_H
#define QM_CHILD_PROCESS_H

#include "QMFileDescriptor.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// How Start finds the program `arguments[0]` names.
enum class QMProgramLookup {
    kPath,        // it is a path, used as it is
    kSearchPath,  // as execvp finds it: a name without a slash is looked up in the folders of the
                  // environment's PATH (/bin:/usr/bin without one; an empty folder is the working
                  // folder), and a file without a #! line is run by /bin/sh
};

class QMChildProcess {
   public:
    // A descriptor of ours that the child gets as `target`.  Standard input, output and error the
    // child is not handed read from and write to /dev/null; it gets no other descriptor of ours.
    struct Handover {
        int source;
        int target;
    };

    QMChildProcess() = default;
    // Kills and reaps a child still running.
    ~QMChildProcess();
    QMChildProcess(const QMChildProcess&) = delete;
    QMChildProcess& operator=(const QMChildProcess&) = delete;

    // Starts the program `arguments[0]` names, found as `lookup` says, with `arguments` as its
    // argv; 0, or the errno of the failure (ENOENT or EACCES when no program was found).  Only
    // when no child is held.
    int Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
              const std::vector<Handover>& handovers, QMProgramLookup lookup = QMProgramLookup::kPath);

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Sends SIGKILL (nothing when no child is held, or from a copy made by fork()).
    void Kill() noexcept;

    // Whether the child has ended, looking only; when it has, its exit code (-1 when a signal
    // ended it or its status is gone) and the object holds no child any more.
    bool Reaped(int& exitCode) noexcept;
    // The same, waiting at most `bound` for the end.
    bool WaitFor(std::chrono::milliseconds bound, int& exitCode) noexcept;
    // Kills the child and waits for its end; answers its exit code as Reaped does.
    int End() noexcept;

    // A stream socket pair for talking to a child: `ours` non-blocking, `theirs` to hand over.
    // Both close on exec.  0, or the errno of the failure.
    static int SocketPair(QMFileDescriptor& ours, QMFileDescriptor& theirs) noexcept;
    // A pipe, both ends closing on exec.  0, or the errno of the failure.
    static int Pipe(QMFileDescriptor& readEnd, QMFileDescriptor& writeEnd) noexcept;
    // Waits until `fd` is ready for `events` (poll's), or has failed, or `deadline` has passed;
    // false at the deadline.
    static bool WaitUntilReady(int fd, short events, std::chrono::steady_clock::time_point deadline) noexcept;

   private:
    // One waitid; true when the child has ended (or cannot be waited for any more).
    bool Wait(bool block, int& exitCode) noexcept;
    void Forget() noexcept;

    pid_t pid_ = -1;
    pid_t parent_ = -1;  // the process that started it
    QMFileDescriptor pidfd_;  // -1 on a system without process descriptors: the number is used then
};

#endif  // QM_CHILD_PROCESS_H
