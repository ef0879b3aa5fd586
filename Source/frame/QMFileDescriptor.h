// A file descriptor owned by one scope: closed when it ends, so that no path
// out of a function (an error code, an exception) leaves a descriptor open.
#ifndef QM_FILE_DESCRIPTOR_H
#define QM_FILE_DESCRIPTOR_H

#include <unistd.h>

#include <cerrno>

class QMFileDescriptor {
   public:
    explicit QMFileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    ~QMFileDescriptor() { Reset(); }
    QMFileDescriptor(const QMFileDescriptor&) = delete;
    QMFileDescriptor& operator=(const QMFileDescriptor&) = delete;

    int get() const noexcept { return fd_; }

    // Closes the one held and holds `fd` instead.
    void Reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

    // Hands the descriptor to the caller, who closes it.
    int Release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes now: 0, or the errno of a failing close (EIO when it left errno 0), which on some
    // file systems is the first news of a failed write.
    int Close() noexcept {
        const int fd = Release();
        if (fd < 0 || ::close(fd) == 0) return 0;
        return errno != 0 ? errno : EIO;
    }

   private:
    int fd_;
};

#endif  // QM_FILE_DESCRIPTOR_H
