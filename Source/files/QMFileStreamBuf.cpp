/*
 * Serves reads and writes on one descriptor through a single buffer that holds either pending
 * output or read-ahead. Reading and seeking flush pending output first. A caller turning from
 * reading to writing must first seek to a position, since the descriptor already stands past the
 * unread bytes. The first error sticks and makes each later flush fail.
 */
#include "QMFileStreamBuf.h"

#include "QMFileHelpers.h"

#include <unistd.h>

#include <cerrno>

QMFileStreamBuf::QMFileStreamBuf(int fd, std::size_t bufferSize) : fd_(fd), buffer_(bufferSize) {
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

// A failure here reaches nobody, so a caller that needs the outcome calls Flush() before.
QMFileStreamBuf::~QMFileStreamBuf() { Flush(); }

void QMFileStreamBuf::Fail(int error) {
    // A zero errno becomes EIO, so that a failure never reads as success.
    if (error_ == 0) error_ = error != 0 ? error : EIO;
}

bool QMFileStreamBuf::WriteOut(const char* data, std::size_t size) {
    if (const int code = WriteAll(fd_, data, size)) {
        Fail(code);
        return false;
    }
    return true;
}

bool QMFileStreamBuf::Flush() {
    const std::size_t pending = std::size_t(pptr() - pbase());
    // Emptied before the write, so bytes that failed are dropped and not sent again by the next
    // flush.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    if (pending > 0) WriteOut(buffer_.data(), pending);
    return error_ == 0;
}

QMFileStreamBuf::int_type QMFileStreamBuf::overflow(int_type c) {
    if (!Flush()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize QMFileStreamBuf::xsputn(const char* s, std::streamsize n) {
    // Large pieces go straight to the file instead of through the buffer.
    if (std::size_t(n) < buffer_.size() / 2) return std::streambuf::xsputn(s, n);
    if (!Flush() || !WriteOut(s, std::size_t(n))) return 0;
    return n;
}

int QMFileStreamBuf::sync() { return Flush() ? 0 : -1; }

QMFileStreamBuf::int_type QMFileStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!Flush()) return traits_type::eof();
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(errno);
        // End of file and a failed read look alike to the stream; Error() tells them apart.
        if (n <= 0) {
            setg(buffer_.data(), buffer_.data(), buffer_.data());
            return traits_type::eof();
        }
        setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
        return traits_type::to_int_type(*gptr());
    }
}

QMFileStreamBuf::pos_type QMFileStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) {
    if (!Flush()) return pos_type(off_type(-1));
    // With 65536 bytes read and 100 taken, 65436 are unread: asking for the position gives 65536 -
    // 65436 = 100, and moving 10 on from there seeks by -65426 to 110.
    const off_type unread = off_type(egptr() - gptr());
    if (dir == std::ios_base::cur && off == 0) {
        // Only asking where we are: the read-ahead stays.
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        return at < 0 ? pos_type(off_type(-1)) : pos_type(off_type(at) - unread);
    }
    // What is read ahead but not yet taken lies behind the descriptor's position.
    if (dir == std::ios_base::cur) off -= unread;
    const int whence = dir == std::ios_base::beg ? SEEK_SET : dir == std::ios_base::cur ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(fd_, off_t(off), whence);
    if (at < 0) return pos_type(off_type(-1));
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    return pos_type(off_type(at));
}

QMFileStreamBuf::pos_type QMFileStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}
