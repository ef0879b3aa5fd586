// The messages between the plug-in and its jq worker, one request and one
// answer at a time over a stream socket: the request, one byte that says the
// worker took it, then the answer.  Both ends are built from the same
// sources for the same machine, so the headers travel as they lie in memory.
#ifndef QM_JQ_CHANNEL_H
#define QM_JQ_CHANNEL_H

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

class QMJqChannel {
   public:
    static const std::uint32_t kRequestMagic = 0x51524a51;  // "QJRQ"
    static const std::uint32_t kAnswerMagic = 0x51414a51;   // "QJAQ"

    // Output options of a request.
    enum Flags : std::uint32_t { kCompact = 1, kJoin = 2, kRaw = 4 };

    // What an answer holds.
    enum class Status : std::uint32_t {
        kText = 0,            // the run's text: outputs, or jq's own failure message
        kOutputTooLarge = 1,  // the outputs passed the worker's bound; no text
        kOutOfMemory = 2,     // the worker ran out of memory; no text
    };

    // Followed by the program's bytes, then the JSON text's bytes.
    struct RequestHeader {
        std::uint32_t magic;
        std::uint32_t flags;
        std::uint64_t programSize;
        std::uint64_t jsonSize;
    };
    // The byte the worker sends as soon as it has read a request whole, before the program runs:
    // a worker whose channel closes before it sent this byte ended without taking the request.
    static constexpr std::uint8_t kRequestTaken = 0x54;  // "T"

    // Followed by the text's bytes.
    struct AnswerHeader {
        std::uint32_t magic;
        std::uint32_t status;
        std::uint64_t size;
    };

    // The worker's exit codes that say why it ended.
    static const int kExitOutOfMemory = 3;
    static const int kExitBadRequest = 4;

    // The worker's blocking reads and writes on its end; false at end of stream or on a failure.
    static bool ReadAll(int fd, void* data, std::size_t size) {
        char* p = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t n = ::read(fd, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            size -= std::size_t(n);
        }
        return true;
    }
    static bool WriteAll(int fd, const void* data, std::size_t size) {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            size -= std::size_t(n);
        }
        return true;
    }
};

static_assert(sizeof(QMJqChannel::RequestHeader) == 24, "no padding in the request header");
static_assert(sizeof(QMJqChannel::AnswerHeader) == 16, "no padding in the answer header");

#endif  // QM_JQ_CHANNEL_H
