// A buffered stream over a file descriptor the caller owns, for libraries that
// read or write through iostreams: it seeks, and it keeps the errno of the
// first failed read or write so that a full disk is reported as such.
#ifndef QM_FILE_STREAM_BUF_H
#define QM_FILE_STREAM_BUF_H

#include <streambuf>
#include <vector>

class QMFileStreamBuf : public std::streambuf {
   public:
    // `fd` stays open and owned by the caller.
    explicit QMFileStreamBuf(int fd, std::size_t bufferSize = 1 << 16);
    ~QMFileStreamBuf() override;
    QMFileStreamBuf(const QMFileStreamBuf&) = delete;
    QMFileStreamBuf& operator=(const QMFileStreamBuf&) = delete;

    // Writes what is buffered; false when that (or any earlier write) failed.
    bool Flush();
    // The errno of the first failure, 0 when none.
    int Error() const { return error_; }

   protected:
    int_type overflow(int_type c) override;
    int sync() override;
    int_type underflow() override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

   private:
    bool WriteOut(const char* data, std::size_t size);
    void Fail(int error);

    int fd_;
    std::vector<char> buffer_;
    int error_ = 0;
};

#endif  // QM_FILE_STREAM_BUF_H
