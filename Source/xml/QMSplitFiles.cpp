#include "QMSplitFiles.h"

#include "QMFileDescriptor.h"
#include "QMFileHelpers.h"
#include "QMFrame.h"

#include <fmx/FMWrapper.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

namespace {

// Replaced files wait for one sync of their file system; a crash before it leaves at most this
// many new files (named after their targets) behind.
constexpr std::size_t kBatchFiles = 1024;
constexpr std::size_t kBatchBytes = std::size_t(64) << 20;

// Adds the content to the end of the regular file at `path`, all of it or none of it.  Throws
// QMPlugin_Exception with the errno of a failure, 38 for a file that is no regular file.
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

}  // namespace

void RecordSplitFailure(int code) noexcept { g_last_error = fmx::errcode(code); }

void QMSplitFiles::Apply(QMSplitOutput& output) {
    try {
        const std::string& target = output.Target();
        if (output.Overwrite()) {
            batch_.TakeFrom(output.NewFile());
        } else {
            // An append finds the file as the elements before it left it.
            if (batch_.Holds(target)) Commit();
            struct stat st;
            const bool exists = ::stat(target.c_str(), &st) == 0;
            // A pipe or device named by the document would hold the host's thread.
            if (exists && S_ISDIR(st.st_mode)) throw QMPlugin_Exception(EISDIR);
            if (exists && !S_ISREG(st.st_mode)) throw QMPlugin_Exception(ENOSYS);
            if (exists) {
                AppendToFile(target, output.Content());
            } else {
                auto file = std::make_unique<QMAtomicFile>(target, QMSpecialTarget::kRefuse, QMAtomicFile::Resolved{});
                output.Content().Replay([&](const char* data, std::size_t size) { file->Write(data, size); });
                batch_.Add(std::move(file));
            }
        }
        batchBytes_ += output.Size();
    } catch (const QMPlugin_Exception& e) {
        RecordSplitFailure(e.Code());
    } catch (const std::bad_alloc&) {
        RecordSplitFailure(ENOMEM);
    }
    if (batch_.Size() >= kBatchFiles || batchBytes_ >= kBatchBytes) Commit();
}

void QMSplitFiles::Commit() {
    batch_.Commit([](int code) { RecordSplitFailure(code); });
    batchBytes_ = 0;
}
