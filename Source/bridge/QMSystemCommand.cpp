#include "QMSystemCommand.h"

#include "QMFrame.h"

#include <Poco/Exception.h>
#include <Poco/Pipe.h>
#include <Poco/Process.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>
#include <boost/program_options/parsers.hpp>

#include <dlfcn.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <utility>

namespace {

// How often a run whose output is still held open looks whether its process has ended.
const int kExitCheckMilliseconds = 50;
const std::size_t kReadBufferSize = 8192;

// A command may outlive its call, and the host may unload the plug-in meanwhile; the worker still
// runs this library's code, so once commands run the library stays loaded until the process ends.
void KeepLibraryLoaded() {
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info;
        if (dladdr(reinterpret_cast<void*>(&KeepLibraryLoaded), &info) != 0 && info.dli_fname != nullptr) {
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
    });
}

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

// Reads up to `length` bytes; 0 at the end of the output.
std::size_t ReadSome(int fd, char* buffer, std::size_t length) {
    for (;;) {
        const ssize_t got = read(fd, buffer, length);
        if (got >= 0) return std::size_t(got);
        if (errno != EINTR) throw Poco::SystemException("cannot read the command's output", errno);
    }
}

std::size_t PendingBytes(int fd) {
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) != 0 || pending < 0) return 0;
    return std::size_t(pending);
}

}  // namespace

class QMSystemCommandWorker : public Poco::Runnable {
   public:
    explicit QMSystemCommandWorker(std::shared_ptr<QMSystemCommand> command) : command_(std::move(command)) {}
    void run() override {
        std::unique_ptr<QMSystemCommandWorker> self(this);
        command_->Finish();
    }

   private:
    std::shared_ptr<QMSystemCommand> command_;
};

QMSystemCommand::QMSystemCommand(qm_system_command commandArguments) : arguments(std::move(commandArguments)) {}

std::shared_ptr<QMSystemCommand> QMSystemCommand::Start(qm_system_command commandArguments) {
    auto command = std::make_shared<QMSystemCommand>(std::move(commandArguments));
    auto worker = std::make_unique<QMSystemCommandWorker>(command);
    KeepLibraryLoaded();
    CommandPool().start(*worker);
    worker.release();  // the worker deletes itself when it is done
    return command;
}

bool QMSystemCommand::Wait(long milliseconds) {
    std::unique_lock<std::mutex> lock(mutex);
    if (milliseconds < 0) {
        finished_signal.wait(lock, [this] { return finished; });
        return true;
    }
    return finished_signal.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return finished; });
}

bool QMSystemCommand::Abandon() {
    std::lock_guard<std::mutex> lock(mutex);
    if (finished) return false;
    abandoned = true;
    return true;
}

std::string QMSystemCommand::Output() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!finished || !succeeded) throw QMPlugin_Exception(-1);
    return output;
}

void QMSystemCommand::Finish() {
    std::string collected;
    bool ran = false;
    try {
        collected = Run();
        ran = true;
    } catch (...) {
        collected.clear();
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (!abandoned) {
        output = std::move(collected);
        succeeded = ran;
    }
    finished = true;
    finished_signal.notify_all();
}

void QMSystemCommand::Keep(std::string& collected, const char* bytes, std::size_t length) const {
    // Nobody waits for the output of an abandoned command: keeping it would only fill memory.
    if (abandoned) {
        std::string().swap(collected);
        return;
    }
    collected.append(bytes, length);
}

void QMSystemCommand::TakePending(int fd, std::vector<char>& buffer, std::string& collected) const {
    std::size_t pending = PendingBytes(fd);
    while (pending > 0) {
        const std::size_t got = ReadSome(fd, buffer.data(), std::min(pending, buffer.size()));
        if (got == 0) return;
        Keep(collected, buffer.data(), got);
        pending -= got;
    }
}

std::string QMSystemCommand::Run() {
    if (arguments.command.empty()) return std::string();

    std::string program;
    std::vector<std::string> words;
    if (arguments.execute_using_shell) {
        program = "/bin/sh";
        words = {"-c", arguments.command};
    } else {
        words = boost::program_options::split_unix(arguments.command, " \t", "'\"", "\\");
        if (words.empty()) return std::string();
        program = words.front();
        words.erase(words.begin());
    }

    Poco::Pipe input;
    Poco::Pipe output;
    Poco::ProcessHandle process = Poco::Process::launch(program, words, &input, &output, &output);
    // The child reads the end of its input at once, never the host's own standard input.
    input.close();
    output.close(Poco::Pipe::CLOSE_WRITE);

    const int fd = output.readHandle();
    std::string collected;
    std::vector<char> buffer(kReadBufferSize);
    auto nextExitCheck = std::chrono::steady_clock::now();
    for (;;) {
        if (WaitReadable(fd, kExitCheckMilliseconds)) {
            const std::size_t got = ReadSome(fd, buffer.data(), buffer.size());
            if (got == 0) break;  // every writer has closed the output
            Keep(collected, buffer.data(), got);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < nextExitCheck) continue;
        nextExitCheck = now + std::chrono::milliseconds(kExitCheckMilliseconds);
        if (process.tryWait() != -1) {
            // The process has ended, yet something it left running still holds the output open:
            // what the process wrote is in the pipe already, so take that much and stop.
            TakePending(fd, buffer, collected);
            return collected;
        }
    }
    process.wait();
    return collected;
}
