// Reading files that a caller names, without ever blocking the host thread: a FIFO with no
// writer, a terminal or a device named where a file is expected is refused at once instead of
// holding the thread until someone writes.  Every function that reads a named file whole or in
// blocks opens it here.
#ifndef QM_FILE_READ_H
#define QM_FILE_READ_H

#include "QMFileDescriptor.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// What a refused file answers: the file exists but is not a regular file (a folder, a FIFO, a
// device, a socket).  The file functions have always answered 38 for these.
constexpr int kNotARegularFile = 38;  // ENOSYS

// No limit on what is read.
constexpr std::uint64_t kNoReadLimit = std::numeric_limits<std::uint64_t>::max();

// Opens `path` for reading (following links), without blocking, and checks that it is a regular
// file; `info` receives its status.  Answers 0, or an errno value: ENOENT for a missing file,
// kNotARegularFile for anything not a regular file, or the open's own refusal.
int OpenRegularFile(const std::string& path, QMFileDescriptor& file, struct stat* info = nullptr) noexcept;

// Reads the open regular file from its current offset to its end in blocks, handing each to
// `block` (which answers false to stop early).  Answers 0, EFBIG when more than `limit` bytes
// would be read, EIO when the file ends before the size it had when opened, or the errno of a
// failed read.
int ReadBlocks(int fd, std::uint64_t size, const std::function<bool(const char*, std::size_t)>& block,
               std::uint64_t limit = kNoReadLimit);

// The whole regular file at `path` into `bytes`.  Answers 0 or an errno value as above.
int ReadRegularFile(const std::string& path, std::string& bytes, std::uint64_t limit = kNoReadLimit);
int ReadRegularFile(const std::string& path, std::vector<char>& bytes, std::uint64_t limit = kNoReadLimit);

// Reading named files as the file functions do.  Each refuses a file that is not a regular file
// with a file-system error (kNotARegularFile), a file that cannot be opened with a stream failure
// carrying the errno, and a read that fails with QMPlugin_Exception of the errno.
enum class QMUTF8Status : int;
// A whole file as UTF-8 text in the thread's text encoding; a missing file records 2 and gives "".
// `checkedUTF8`, when given, tells whether the text was checked as UTF-8 on the way in.
std::string ReadFileAsUTF8(const std::string& path, bool* checkedUTF8 = nullptr);
// A whole file's bytes; a missing file throws QMPlugin_Exception(2).
std::vector<char> ReadFileAsBytes(const std::string& path);
// The same in a string, checked as UTF-8 on the way in when `status` is given.
std::string ReadFileAsByteString(const std::string& path, QMUTF8Status* status);

// The code a failed file operation records, called inside a catch block: a plug-in exception's
// own code; the errno that a frame reader's failure, a Boost.Filesystem error or a stream failure
// carries (-1 when it carries none).  Anything else is thrown on.
int CodeOfFileFailure();
// The same, with `fallback` for a failure that carries no code (and for a code of 0).
int CodeOfFileFailure(int fallback);

#endif  // QM_FILE_READ_H
