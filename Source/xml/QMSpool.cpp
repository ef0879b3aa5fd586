/*
 * Gathers bytes in a string until they would pass kSpoolMemory, then moves them to a file without
 * a name and uses the same string as that file's write buffer. Whether file_ holds a descriptor
 * tells the two states apart; bytes still in memory_ come after those already in the file.
 */
#include "QMSpool.h"

#include <fcntl.h>
#include <stdlib.h>

void QMSpool::Append(const char* data, std::size_t size) {
    if (file_.get() < 0 && memory_.size() + size > kSpoolMemory) Spill();
    // Spilled, the memory is the file's write buffer.
    if (file_.get() >= 0 && memory_.size() + size > kWriteBuffer) Flush();
    // A piece this large has just forced a flush, so memory_ is empty and writing past it keeps
    // the order.
    if (file_.get() >= 0 && size > kWriteBuffer) {
        Write(data, size);
    } else {
        memory_.append(data, size);
    }
    size_ += size;
}

void QMSpool::Clear() {
    memory_.clear();
    file_.Reset();
    size_ = 0;
}

void QMSpool::Spill() {
    int fd = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unnamed at once.
        std::vector<char> name(folder_.begin(), folder_.end());
        const std::string pattern = "/.quillmate-XXXXXX";
        name.insert(name.end(), pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.data());
    }
    if (fd < 0) throw QMPlugin_Exception(FailureErrno());
    file_.Reset(fd);
    Flush();
    // Swapping gives back the large block, which clear() would keep.
    std::string().swap(memory_);
    memory_.reserve(kWriteBuffer);
}

void QMSpool::Flush() {
    Write(memory_.data(), memory_.size());
    memory_.clear();
}

void QMSpool::Write(const char* data, std::size_t size) {
    if (const int code = WriteAll(file_.get(), data, size)) throw QMPlugin_Exception(code);
}
