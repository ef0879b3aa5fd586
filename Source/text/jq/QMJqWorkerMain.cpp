// The jq worker: a process of its own that the plug-in starts beside itself,
// so that a jq program that aborts, overflows its stack or runs out of memory
// ends this process and never the host.  It answers one request at a time on
// the socket it is given as descriptor 3 and ends at the end of that stream.
//   quillmate-jq MEMORY_BYTES OUTPUT_BYTES SECONDS
// MEMORY_BYTES bounds its address space (0: no bound), OUTPUT_BYTES the text of
// one answer, SECONDS one run: a worker whose plug-in is gone is ended by then.
// An idle worker whose parent has ended ends too, even while a process that
// fork() made from the host still holds the host's end of the socket.
#include "QMJq.h"
#include "QMJqChannel.h"

#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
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
const int kParentCheckMilliseconds = 1000;

std::uint64_t Argument(char** argv, int i) { return std::strtoull(argv[i], nullptr, 10); }

void SetLimit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    static_cast<void>(::setrlimit(resource, &limit));
}

// Waits for the next request; false once the process that started this one has ended.
bool AwaitRequest(pid_t parent) {
    for (;;) {
        pollfd entry{kChannel, POLLIN, 0};
        const int n = ::poll(&entry, 1, kParentCheckMilliseconds);
        if (n != 0 && !(n < 0 && errno == EINTR)) return true;  // the read says what came
        if (::getppid() != parent) return false;
    }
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
    const pid_t parent = ::getppid();

    try {
        QMJq jq(kCachedPrograms, outputLimit);
        std::string program, json, out;
        for (;;) {
            QMJqChannel::RequestHeader header;
            if (!AwaitRequest(parent)) return 0;
            if (!QMJqChannel::ReadAll(kChannel, &header, sizeof header)) return 0;
            if (header.magic != QMJqChannel::kRequestMagic) return QMJqChannel::kExitBadRequest;
            program.resize(header.program_size);
            json.resize(header.json_size);
            if (!QMJqChannel::ReadAll(kChannel, &program[0], program.size()) ||
                !QMJqChannel::ReadAll(kChannel, &json[0], json.size())) {
                return 0;
            }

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
