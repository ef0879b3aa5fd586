/*
 * Starts a program with posix_spawn under a chosen set of descriptors, environment and signal
 * state, and later signals and reaps it. Start records the child in pid_, parent_ and pidfd_ only
 * once the spawn has succeeded; the other members reach it through the process descriptor, or by
 * number where none could be opened. Wait does the reaping and Forget then clears the fields,
 * after which Start may be used again. Nothing here locks, so callers have to keep calls on one
 * object from overlapping.
 */
#include "QMChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <thread>

namespace {

// The file actions and attributes of one start, destroyed on every path out.
class SpawnSetup {
   public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// The pointers lead into `texts`, which must outlive the result and stay unchanged; {"ls", "-l"}
// gives two pointers and the closing null.
std::vector<char*> NullTerminated(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// The folders of PATH in `environment`, as execvp reads them.
std::vector<std::string> SearchFolders(const std::vector<std::string>& environment) {
    std::string folders = "/bin:/usr/bin";
    for (const std::string& variable : environment) {
        // The last PATH= entry wins when there are several, and an empty value yields one empty
        // folder.
        if (variable.compare(0, 5, "PATH=") == 0) folders = variable.substr(5);
    }
    std::vector<std::string> list;
    std::string::size_type from = 0;
    for (;;) {
        // Without a further colon the end is the text's size, so "/a::/b" gives "/a", "" and "/b",
        // and "/a:" ends with an empty folder.
        const std::string::size_type end = std::min(folders.find(':', from), folders.size());
        list.push_back(folders.substr(from, end - from));
        if (end == folders.size()) return list;
        from = end + 1;
    }
}

// posix_spawn of the file at `path`, run by /bin/sh when it is no program the system can start
// (a script without a #! line), as execvp runs it.
int SpawnFile(pid_t& pid, const std::string& path, const SpawnSetup& setup, std::vector<char*> argv,
              const std::vector<char*>& envp) {
    int rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (rc != ENOEXEC) return rc;
    static const char kShell[] = "/bin/sh";
    // The shell needs the path of the file, not the name it was called by: {"run", "x"} found as
    // /opt/run becomes {"/bin/sh", "/opt/run", "x"}. `argv` is a copy, so the caller's next
    // attempt starts from the original.
    argv[0] = const_cast<char*>(path.c_str());
    argv.insert(argv.begin(), const_cast<char*>(kShell));
    return ::posix_spawn(&pid, kShell, &setup.actions, &setup.attributes, argv.data(), envp.data());
}

}  // namespace

QMChildProcess::~QMChildProcess() {
    if (Started()) End();
}

int QMChildProcess::Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                          const std::vector<Handover>& handovers, QMProgramLookup lookup) {
    if (Started() || arguments.empty()) return EINVAL;
    int highest = 2;
    for (const Handover& handover : handovers) highest = std::max(highest, handover.target);

    // A source among the targets would be overwritten before its own turn: such sources are
    // handed over from copies above every target.
    std::deque<QMFileDescriptor> copies;  // closed when the start is over
    SpawnSetup setup;
    bool given[3] = {false, false, false};
    for (const Handover& handover : handovers) {
        int source = handover.source;
        // With 5 to 3 and 3 to 4, `highest` is 4: source 3 is copied to a number from 5 up before
        // the first step overwrites it, while source 5 is used directly.
        if (source <= highest) {
            copies.emplace_back(::fcntl(source, F_DUPFD_CLOEXEC, highest + 1));
            if (copies.back().get() < 0) return errno;
            source = copies.back().get();
        }
        const int added = posix_spawn_file_actions_adddup2(&setup.actions, source, handover.target);
        if (added != 0) return added;
        if (handover.target >= 0 && handover.target < 3) given[handover.target] = true;
    }
    for (int standard = 0; standard < 3; ++standard) {
        // The closing below starts above the targets, so a standard stream left out here would
        // remain the host's own.
        if (!given[standard]) {
            posix_spawn_file_actions_addopen(&setup.actions, standard, "/dev/null", standard == 0 ? O_RDONLY : O_WRONLY,
                                             0);
        }
    }
    // Whatever this process opened without close-on-exec stays ours all the same.
    const int closed = posix_spawn_file_actions_addclosefrom_np(&setup.actions, highest + 1);
    // File actions run in the order they were added: the closing has to follow the dup2 steps,
    // which still read from sources above `highest`.
    if (closed != 0) return closed;
    // A blocked or ignored signal stays so across exec; without this, a child started from a
    // thread that blocks SIGTERM would not react to it.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv = NullTerminated(arguments);
    std::vector<char*> envp = NullTerminated(environment);
    pid_t pid = -1;
    int rc;
    const std::string& program = arguments[0];
    if (lookup == QMProgramLookup::kPath) {
        rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    } else if (program.empty()) {
        rc = ENOENT;
    } else if (program.find('/') != std::string::npos) {
        rc = SpawnFile(pid, program, setup, argv, envp);
    } else {
        // As execvp: folders where the program is missing or may not be run are passed over; a
        // program found but not runnable says EACCES.
        bool refused = false;
        rc = ENOENT;
        for (const std::string& folder : SearchFolders(environment)) {
            rc = SpawnFile(pid, folder.empty() ? program : folder + "/" + program, setup, argv, envp);
            // Remembered because a later folder may answer ENOENT: a file without execute
            // permission in the first folder and none in the second still ends as EACCES.
            if (rc == EACCES) refused = true;
            if (rc != ENOENT && rc != EACCES && rc != ENOTDIR) break;
        }
        if (rc == ENOENT || rc == ENOTDIR || rc == EACCES) rc = refused ? EACCES : ENOENT;
    }
    if (rc != 0) return rc;
    pid_ = pid;
    parent_ = ::getpid();
    // An unreaped child keeps its number, so the descriptor opened here is the child's. On failure
    // it is -1 and the calls below use the number.
    pidfd_.Reset(int(::syscall(SYS_pidfd_open, pid, 0)));
    return 0;
}

void QMChildProcess::Kill() noexcept {
    if (!Started() || ::getpid() != parent_) return;
    if (pidfd_.get() >= 0) {
        static_cast<void>(::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0));
    } else {
        static_cast<void>(::kill(pid_, SIGKILL));
    }
}

bool QMChildProcess::Wait(bool block, int& exitCode) noexcept {
    exitCode = -1;
    // With WNOHANG, waitid also returns 0 when no child has ended; a si_pid still zero is what
    // tells that case apart.
    siginfo_t info{};
    const int options = WEXITED | (block ? 0 : WNOHANG);
    for (;;) {
        const int rc = pidfd_.get() >= 0 ? ::waitid(idtype_t(P_PIDFD), id_t(pidfd_.get()), &info, options)
                                         : ::waitid(P_PID, id_t(pid_), &info, options);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return true;  // reaped by someone else, or not ours: it answers no more either way
        if (info.si_pid == 0) return false;
        // For a child ended by a signal si_status holds the signal's number, so it is not taken:
        // exit(3) gives 3, SIGKILL leaves -1.
        if (info.si_code == CLD_EXITED) exitCode = info.si_status;
        return true;
    }
}

bool QMChildProcess::Reaped(int& exitCode) noexcept {
    exitCode = -1;
    // The exit code is handed out once: a further call after the child was reaped answers true
    // with -1.
    if (!Started()) return true;
    if (!Wait(false, exitCode)) return false;
    Forget();
    return true;
}

bool QMChildProcess::WaitFor(std::chrono::milliseconds bound, int& exitCode) noexcept {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        // Looking comes before the deadline check, so a zero bound still looks once and a child
        // that ends during the last wait is still seen.
        if (Reaped(exitCode)) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        if (pidfd_.get() >= 0) {
            // The process descriptor turns readable when the child ends.
            static_cast<void>(WaitUntilReady(pidfd_.get(), POLLIN, deadline));
        } else {
            // Without a descriptor to poll, the end is noticed by looking again about every 10 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
        }
    }
}

bool QMChildProcess::WaitUntilReady(int fd, short events, std::chrono::steady_clock::time_point deadline) noexcept {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        // `left` is cut to whole milliseconds, so one is added to keep poll from waking just
        // before the deadline. The cap keeps the value within int; a longer wait takes several
        // rounds.
        const int n = ::poll(&entry, 1, left > 1000000 ? 1000000 : int(left) + 1);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the next read or write says what is wrong
    }
}

int QMChildProcess::End() noexcept {
    if (!Started()) return -1;
    Kill();
    int exitCode = -1;
    // This wait has no bound and relies on SIGKILL, which a child cannot catch or block. In a copy
    // made by fork() Kill does nothing and waitid fails at once, so nothing hangs.
    Wait(true, exitCode);
    Forget();
    return exitCode;
}

// Only to be called once Wait has answered true; earlier, the child would be left with nobody to
// reap it.
void QMChildProcess::Forget() noexcept {
    pidfd_.Reset();
    pid_ = -1;
    parent_ = -1;
}

int QMChildProcess::SocketPair(QMFileDescriptor& ours, QMFileDescriptor& theirs) noexcept {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
    ours.Reset(ends[0]);
    theirs.Reset(ends[1]);
    const int flags = ::fcntl(ours.get(), F_GETFL);
    // Each end has its own status flags, so the child's end stays blocking.
    if (flags < 0 || ::fcntl(ours.get(), F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    return 0;
}

int QMChildProcess::Pipe(QMFileDescriptor& readEnd, QMFileDescriptor& writeEnd) noexcept {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
    readEnd.Reset(ends[0]);
    writeEnd.Reset(ends[1]);
    return 0;
}
