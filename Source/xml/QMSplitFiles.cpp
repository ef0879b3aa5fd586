#include "QMSplitFiles.h"

#include "QMFileDescriptor.h"
#include "QMFileHelpers.h"
#include "QMFrame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

void AppendToFile(const std::string& path, QMSpool& content) {
    // Not waiting for a pipe that took the file's place since it was looked at, nor following a
    // link put there since the path was resolved.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) throw QMPlugin_Exception(FailureErrno());
    QMFileDescriptor file(fd);
    struct stat st;
    int code = ::fstat(fd, &st) != 0 ? FailureErrno() : !S_ISREG(st.st_mode) ? ENOSYS : 0;
    if (code == 0) {
        try {
            content.Replay([&](const char* data, std::size_t size) {
                if (code == 0) code = WriteAll(fd, data, size);
            });
        } catch (const QMPlugin_Exception& e) {
            code = e.Code();
        }
        // A write that stopped part way (a full disk, a size limit) takes back what it added, so
        // the file never ends in part of an element.
        if (code != 0) static_cast<void>(::ftruncate(fd, st.st_size));
    }
    if (const int closed = file.Close(); closed != 0 && code == 0) code = closed;
    if (code != 0) throw QMPlugin_Exception(code);
}
