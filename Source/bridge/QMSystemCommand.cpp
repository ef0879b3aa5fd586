#include "QMSystemCommand.h"

#include "QMBackgroundWork.h"
#include "QMCommandReaper.h"
#include "QMFrame.h"

#include <Poco/Exception.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>
#include <boost/program_options/parsers.hpp>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <utility>

extern char** environ;

namespace {

// A start that finds every worker busy while given-up commands are leaving theirs tries again.
const int kStartAttempts = 400;
const int kStartRetryMilliseconds = 5;

// Workers whose commands were given up and are being handed to the reaper.
std::atomic<int> g_workers_being_freed{0};

// The pool that runs every command, sized as POCO's default pool (2 to 16 threads, idle ones ending
// after 60 seconds) but never destroyed: POCO's own pool joins each busy thread for up to ten seconds
// when the process ends, so commands that outlived their time-outs would hold up the host's quit.
Poco::ThreadPool& CommandPool() {
    static Poco::ThreadPool* const pool = new Poco::ThreadPool("default", 2, 16, 60);
    return *pool;
}

// Waits for the pipe to become readable; false when `milliseconds` passed first.
bool WaitReadable(int fd, int milliseconds) {
    for (;;) {
        pollfd request{fd, POLLIN, 0};
        const int ready = poll(&request, 1, milliseconds);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) throw Poco::SystemException("cannot wait for the command's output", errno);
    }
}

std::size_t PendingBytes(int fd) {
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) != 0 || pending < 0) return 0;
    return std::size_t(pending);
}

const char* const kShell = "/bin/sh";

// Commands get the host's environment as it is.
std::vector<std::string> HostEnvironment() {
    std::vector<std::string> variables;
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        variables.emplace_back(*variable);
    }
    return variables;
}

// Failures of a start that say the process could not be made (as opposed to a program that
// does not start, which prints nothing and is no error).
bool CannotMakeProcess(int code) {
    return code == EAGAIN || code == ENOMEM || code == EMFILE || code == ENFILE || code == EINVAL || code == EBADF;
}


}  // namespace

class QMSystemCommandWorker : public Poco::Runnable {
   public:
    explicit QMSystemCommandWorker(std::shared_ptr<QMSystemCommand> command) : command_(std::move(command)) {}
    void run() override {
        std::unique_ptr<QMSystemCommandWorker> self(this);
        if (command_->Finish()) --g_workers_being_freed;
    }

   private:
    std::shared_ptr<QMSystemCommand> command_;
};

QMSystemCommand::QMSystemCommand(qm_system_command commandArguments) : arguments_(std::move(commandArguments)) {}

std::shared_ptr<QMSystemCommand> QMSystemCommand::Start(qm_system_command commandArguments) {
    // The pool keeps the rule of background work: nothing starts once shutdown has begun.
    if (!AcceptingBackgroundWork()) throw QMPlugin_Exception(-1);
    QMCommandReaper::Instance().Resume();
    auto command = std::make_shared<QMSystemCommand>(std::move(commandArguments));
    auto worker = std::make_unique<QMSystemCommandWorker>(command);
    // A command may outlive its call, and the host may unload the plug-in meanwhile.
    KeepPluginLoaded();
    // A full pool whose workers include given-up commands frees those within moments: the call
    // waits for that instead of being refused; a pool full of waiting calls refuses at once.
    for (int attempt = 0;; ++attempt) {
        try {
            CommandPool().start(*worker);
            break;
        } catch (const Poco::NoThreadAvailableException&) {
            if (attempt >= kStartAttempts || (g_workers_being_freed == 0 && attempt > 0)) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(kStartRetryMilliseconds));
        }
    }
    worker.release();  // the worker deletes itself when it is done
    return command;
}

bool QMSystemCommand::Wait(long milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (milliseconds < 0) {
        finishedSignal_.wait(lock, [this] { return finished_; });
        return true;
    }
    return finishedSignal_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return finished_; });
}

bool QMSystemCommand::Abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return false;
    abandoned_ = true;
    ++g_workers_being_freed;
    return true;
}

std::string QMSystemCommand::Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!finished_ || !succeeded_) throw QMPlugin_Exception(-1);
    // The one buffer the output was read into becomes the result: no copy of it is made.
    return std::move(output_);
}

bool QMSystemCommand::Finish() {
    std::string collected;
    bool ran = false;
    try {
        collected = Run();
        ran = true;
    } catch (...) {
        collected.clear();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!abandoned_) {
        output_ = std::move(collected);
        succeeded_ = ran;
    }
    finished_ = true;
    finishedSignal_.notify_all();
    return abandoned_;
}

std::size_t QMSystemCommand::ReadInto(int fd, std::string& collected, std::size_t most) const {
    // Read straight into the output, which grows by doubling: no second buffer holds the bytes.
    const std::size_t size = collected.size();
    if (collected.capacity() - size < most) collected.reserve(std::max(collected.capacity() * 2, size + most));
    collected.resize(size + most);
    std::size_t got = 0;
    try {
        got = ReadCommandOutput(fd, &collected[size], most);
    } catch (...) {
        collected.resize(size);
        throw;
    }
    collected.resize(size + got);
    return got;
}

void QMSystemCommand::TakePending(int fd, std::string& collected) const {
    std::size_t pending = PendingBytes(fd);
    while (pending > 0) {
        const std::size_t got = ReadInto(fd, collected, std::min(pending, kReadBufferSize));
        if (got == 0) return;
        pending -= got;
    }
}

std::string QMSystemCommand::Run() {
    if (arguments_.command.empty()) return std::string();

    std::vector<std::string> words;
    if (arguments_.execute_using_shell) {
        words = {kShell, "-c", arguments_.command};
    } else {
        words = boost::program_options::split_unix(arguments_.command, " \t", "'\"", "\\");
        if (words.empty()) return std::string();
    }

    auto command = std::make_unique<QMCommandProcess>();
    QMFileDescriptor writeEnd;
    int failure = QMChildProcess::Pipe(command->output, writeEnd);
    if (failure != 0) throw Poco::SystemException("cannot make the command's output", failure);
    // The child's standard input is at its end at once, never the host's own.
    // Without the shell the program is found as execvp finds it, and sees the word typed as its
    // argv[0] (its messages are signed with it).
    failure = command->process.Start(words, HostEnvironment(), {{writeEnd.get(), 1}, {writeEnd.get(), 2}},
                                     QMProgramLookup::kSearchPath);
    writeEnd.Reset();
    if (failure != 0) {
        if (CannotMakeProcess(failure)) throw Poco::SystemException("cannot start the command", failure);
        return std::string();  // the program did not start: it printed nothing
    }

    // Only a failure of this run destroys `command` with its process running: that kills it.
    const int fd = command->output.get();
    int exitCode = -1;
    std::string collected;
    auto nextExitCheck = std::chrono::steady_clock::now();
    for (;;) {
        if (abandoned_) {
            // Nobody waits for this output any more: the rest of the command's life is the
            // reaper's, and the worker is free for calls that wait.
            QMCommandReaper::Instance().Adopt(std::move(command));
            return std::string();
        }
        if (WaitReadable(fd, kExitCheckMilliseconds)) {
            if (ReadInto(fd, collected, kReadBufferSize) == 0) break;  // every writer has closed the output
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < nextExitCheck) continue;
        nextExitCheck = now + std::chrono::milliseconds(kExitCheckMilliseconds);
        if (command->process.Reaped(exitCode)) {
            // The process has ended, yet something it left running still holds the output open:
            // what the process wrote is in the pipe already, so take that much and stop.
            TakePending(fd, collected);
            return collected;
        }
    }
    // The output is closed; the process may still run, and a given-up one is left to the reaper.
    while (!command->process.WaitFor(std::chrono::milliseconds(kExitCheckMilliseconds / 5), exitCode)) {
        if (abandoned_) {
            QMCommandReaper::Instance().Adopt(std::move(command));
            return std::string();
        }
    }
    return collected;
}
