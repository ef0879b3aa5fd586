// The jq worker: a process of its own that the plug-in starts beside itself,
// so that a jq program that aborts, overflows its stack or runs out of memory
// ends this process and never the host.  It answers one request at a time on
// the socket it is given as descriptor 3 and ends at the end of that stream.
//   quillmate-jq MEMORY_BYTES OUTPUT_BYTES SECONDS
// MEMORY_BYTES bounds its address space (0: no bound), OUTPUT_BYTES the text of
// one answer, SECONDS one run (a bound behind the plug-in's own).  Whatever it
// is doing, the worker ends as soon as the process that started it has ended,
// even while a process that fork() made from the host holds the host's end of
// the socket.
#include "QMJq.h"
#include "QMJqChannel.h"

#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace {

const int kChannel = 3;
const std::size_t kCachedPrograms = 16;
const std::size_t kKeptBufferBytes = std::size_t(16) << 20;
const useconds_t kParentCheckMicroseconds = 100000;
const std::size_t kWatchStackBytes = std::size_t(256) << 10;

std::uint64_t Argument(char** argv, int i) { return std::strtoull(argv[i], nullptr, 10); }

void SetLimit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    static_cast<void>(::setrlimit(resource, &limit));
}

// The process that started this one, as its number and, where the system has them, a process
// descriptor that becomes readable when it ends.
struct Parent {
    pid_t pid;
    int descriptor;
};
Parent g_parent{-1, -1};

// Ends this process as soon as the parent has ended, also in the middle of a run.
void* WatchParent(void*) {
    const Parent parent = g_parent;
    if (parent.descriptor >= 0) {
        pollfd entry{parent.descriptor, POLLIN, 0};
        while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
        }
    } else {
        while (::getppid() == parent.pid) ::usleep(kParentCheckMicroseconds);
    }
    ::_exit(0);
}

// Starts the parent's watch on a thread of its own.
bool StartParentWatch() {
    g_parent.pid = ::getppid();
    g_parent.descriptor = int(::syscall(SYS_pidfd_open, g_parent.pid, 0));
    // Still the parent once its descriptor is open: the descriptor is then the parent's.
    if (g_parent.descriptor >= 0 && ::getppid() != g_parent.pid) ::_exit(0);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, kWatchStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attributes, WatchParent, nullptr);
    pthread_attr_destroy(&attributes);
    return rc == 0;
}

bool Answer(QMJqChannel::Status status, const std::string& text) {
    const QMJqChannel::AnswerHeader header{QMJqChannel::kAnswerMagic, std::uint32_t(status), text.size()};
    return QMJqChannel::WriteAll(kChannel, &header, sizeof header) &&
           QMJqChannel::WriteAll(kChannel, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return QMJqChannel::kExitBadRequest;
    const std::uint64_t memoryLimit = Argument(argv, 1);
    const std::uint64_t outputLimit = Argument(argv, 2);
    const unsigned seconds = unsigned(Argument(argv, 3));

    // An abort leaves no core file behind; descriptors the host forgot to close are not ours.
    SetLimit(RLIMIT_CORE, 0);
#if defined(__SANITIZE_ADDRESS__)
    static_cast<void>(memoryLimit);  // the sanitizer reserves more address space than any bound
#else
    if (memoryLimit > 0) SetLimit(RLIMIT_AS, rlim_t(memoryLimit));
#endif
    ::close_range(kChannel + 1, ~0U, 0);
    // A long-lived process that parses and frees big documents again and again: without fast
    // bins, freeing one does not leave the next parse consolidating its scattered chunks.
    ::mallopt(M_MXFAST, 0);
    if (!StartParentWatch()) return QMJqChannel::kExitOutOfMemory;

    try {
        QMJq jq(kCachedPrograms, outputLimit);
        std::string program, json, out;
        for (;;) {
            QMJqChannel::RequestHeader header;
            if (!QMJqChannel::ReadAll(kChannel, &header, sizeof header)) return 0;
            if (header.magic != QMJqChannel::kRequestMagic) return QMJqChannel::kExitBadRequest;
            program.resize(header.programSize);
            json.resize(header.jsonSize);
            if (!QMJqChannel::ReadAll(kChannel, &program[0], program.size()) ||
                !QMJqChannel::ReadAll(kChannel, &json[0], json.size())) {
                return 0;
            }
            if (!QMJqChannel::WriteAll(kChannel, &QMJqChannel::kRequestTaken, 1)) return 0;

            ::alarm(seconds);
            QMJqChannel::Status status = QMJqChannel::Status::kText;
            try {
                if (!jq.Run(json, program, header.flags, out)) status = QMJqChannel::Status::kOutputTooLarge;
            } catch (const std::bad_alloc&) {
                out.clear();
                status = QMJqChannel::Status::kOutOfMemory;
            }
            ::alarm(0);
            if (!Answer(status, out)) return 0;
            // An idle worker keeps no big buffers.
            for (std::string* buffer : {&program, &json, &out}) {
                if (buffer->capacity() > kKeptBufferBytes) std::string().swap(*buffer);
            }
        }
    } catch (const std::bad_alloc&) {
        return QMJqChannel::kExitOutOfMemory;
    }
}
