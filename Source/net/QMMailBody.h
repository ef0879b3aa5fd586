// The body reader that hands libcurl a composed mail while the transfer runs, reading attachment
// files in pieces so that a large file is never held in memory whole.
#ifndef QM_MAIL_BODY_H
#define QM_MAIL_BODY_H

#include "QMFileDescriptor.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The composed message, read front to back by libcurl.
class QMMailBody {
   public:
    void AppendText(const std::string& text);
    // The bytes of the open file `fd` (which the body then owns) in Base64, 76 characters a
    // line, each line ended by CR LF.
    void AppendBase64File(int fd);

    // libcurl's read function; the user data is the body.  A file that cannot be read aborts the
    // transfer, so a mail is never sent cut short.
    static std::size_t ReadCallback(char* destination, std::size_t size, std::size_t count, void* body) noexcept;
    // Up to `size` bytes; 0 at the end; CURL_READFUNC_ABORT when a file fails.
    std::size_t Read(char* destination, std::size_t size) noexcept;

   private:
    bool FillFromFile(int fd) noexcept;

    struct Segment {
        std::string text;
        std::size_t file = static_cast<std::size_t>(-1);  // index into files_, or none
    };
    std::vector<Segment> segments_;
    std::vector<std::unique_ptr<QMFileDescriptor>> files_;
    std::size_t current_ = 0;
    std::size_t offset_ = 0;
    std::vector<unsigned char> raw_;  // the file piece being read
    std::string encoded_;             // its Base64 lines
    bool failed_ = false;  // a file could not be read: the transfer is aborted
};

#endif  // QM_MAIL_BODY_H
