// One piece of split content that must wait before it reaches its file: kept in memory while
// it is small, in an unnamed file beside the target once it grows.
#ifndef QM_SPOOL_H
#define QM_SPOOL_H

#include "QMFileDescriptor.h"
#include "QMFileHelpers.h"
#include "QMFrame.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// How much of one piece of content waits in memory before an unnamed file takes it.
constexpr std::size_t kSpoolMemory = std::size_t(1) << 20;
constexpr std::size_t kWriteBuffer = std::size_t(64) << 10;

// Bytes kept in memory up to kSpoolMemory, beyond that in an unnamed file of `folder`, which
// never outlives the spool.
class QMSpool {
   public:
    explicit QMSpool(std::string folder) : folder_(std::move(folder)) {}

    void Append(const char* data, std::size_t size);
    std::size_t Size() const { return size_; }
    void Clear();
    // Hands every byte to `write`, in order, a piece at a time.
    template <class Write>
    void Replay(Write write) {
        if (file_.get() < 0) {
            if (!memory_.empty()) write(memory_.data(), memory_.size());
            return;
        }
        Flush();
        std::vector<char> buffer(kWriteBuffer);
        for (off_t offset = 0; std::size_t(offset) < size_;) {
            const ssize_t got = ::pread(file_.get(), buffer.data(), buffer.size(), offset);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw QMPlugin_Exception(FailureErrno());
            if (got == 0) throw QMPlugin_Exception(EIO);
            write(buffer.data(), std::size_t(got));
            offset += got;
        }
    }

   private:
    void Spill();
    void Flush();
    void Write(const char* data, std::size_t size);

    std::string folder_;
    std::string memory_;
    QMFileDescriptor file_;
    std::size_t size_ = 0;
};

#endif  // QM_SPOOL_H
