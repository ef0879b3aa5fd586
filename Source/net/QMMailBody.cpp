/*
 * Streams a mail to libcurl from a queue of text and file segments, filled before the transfer and
 * then consumed once, front to back. libcurl calls ReadCallback, which passes on to Read; Read
 * copies text directly and has FillFromFile encode a file piece by piece. Both kinds of segment
 * share offset_, which counts within the current text or, for a file, within encoded_.
 */
#include "QMMailBody.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// 57 bytes make one Base64 line of 76 characters; a file is read 1024 lines at a time.
constexpr std::size_t kLineBytes = 57;
// 57 is a multiple of 3, so full lines carry no Base64 padding and the pieces of a file join
// without a seam.
constexpr std::size_t kPieceBytes = kLineBytes * 1024;

}  // namespace

void QMMailBody::AppendText(const std::string& text) {
    if (!segments_.empty() && segments_.back().file == static_cast<std::size_t>(-1)) {
        segments_.back().text += text;
    } else {
        segments_.push_back(Segment{text});
    }
}

// The index is taken after the push and stays valid because files_ only grows.
void QMMailBody::AppendBase64File(int fd) {
    auto owner = std::make_unique<QMFileDescriptor>(fd);
    files_.push_back(std::move(owner));
    Segment segment;
    segment.file = files_.size() - 1;
    segments_.push_back(std::move(segment));
}

std::size_t QMMailBody::ReadCallback(char* destination, std::size_t size, std::size_t count, void* body) noexcept {
    return static_cast<QMMailBody*>(body)->Read(destination, size * count);
}

bool QMMailBody::FillFromFile(int fd) noexcept {
    // On the heap: the host thread's stack is not ours to spend.
    try {
        raw_.resize(kPieceBytes);
    } catch (...) {
        return false;
    }
    unsigned char* const raw = raw_.data();
    std::size_t got = 0;
    // A read may return less than asked, so the piece is filled up before encoding; otherwise a
    // short, padded line could land in the middle of the file.
    while (got < kPieceBytes) {
        const ssize_t n = ::read(fd, raw + got, kPieceBytes - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    encoded_.clear();
    offset_ = 0;
    // Success with encoded_ left empty is how Read learns of the end of the file.
    if (got == 0) return true;
    try {
        const std::size_t lines = (got + kLineBytes - 1) / kLineBytes;
        // Room for 76 characters and CR LF a line. EVP_EncodeBlock also writes a 0 byte after its
        // output, which the CR then overwrites. For 100 bytes, 156 are reserved and 78 + 62 = 140
        // kept.
        encoded_.resize(lines * 78);
        char* out = &encoded_[0];
        for (std::size_t at = 0; at < got; at += kLineBytes) {
            const int length = static_cast<int>(std::min(kLineBytes, got - at));
            out += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), raw + at, length);
            *out++ = '\r';
            *out++ = '\n';
        }
        encoded_.resize(static_cast<std::size_t>(out - encoded_.data()));
    } catch (...) {
        return false;
    }
    return true;
}

std::size_t QMMailBody::Read(char* destination, std::size_t size) noexcept {
    if (failed_) return CURL_READFUNC_ABORT;
    std::size_t written = 0;
    while (written < size && current_ < segments_.size()) {
        const Segment& segment = segments_[current_];
        if (segment.file == static_cast<std::size_t>(-1)) {
            const std::size_t n = std::min(size - written, segment.text.size() - offset_);
            std::memcpy(destination + written, segment.text.data() + offset_, n);
            written += n;
            offset_ += n;
            if (offset_ == segment.text.size()) {
                ++current_;
                offset_ = 0;
            }
            continue;
        }
        // This also holds on reaching a new file: offset_ is 0 and encoded_ is empty, either from
        // the start or since the previous file's last fill.
        if (offset_ == encoded_.size()) {
            if (!FillFromFile(files_[segment.file]->get())) {
                failed_ = true;
                break;
            }
            if (encoded_.empty()) {  // the end of the file
                files_[segment.file]->Reset();
                ++current_;
                offset_ = 0;
                continue;
            }
        }
        const std::size_t n = std::min(size - written, encoded_.size() - offset_);
        std::memcpy(destination + written, encoded_.data() + offset_, n);
        written += n;
        offset_ += n;
    }
    // What was read before a failure goes out first; the next call aborts.
    return failed_ && written == 0 ? CURL_READFUNC_ABORT : written;
}
