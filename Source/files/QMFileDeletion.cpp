#include "QMFileDeletion.h"

#include <sys/stat.h>

#include <cerrno>

int DeletionRefusal(const std::string& path) noexcept {
    if (path.empty()) return EINVAL;
    try {
        const std::string trimmed = WithoutTrailingSlashes(path);
        if (trimmed == "/") return EINVAL;
        const std::string last = LastComponent(trimmed);
        if (last == "." || last == "..") return EINVAL;
        // The entry itself, not what a link leads to: removing a link to "/" removes the link.
        struct stat entry, root;
        if (::lstat(trimmed.c_str(), &entry) == 0 && ::stat("/", &root) == 0 && entry.st_dev == root.st_dev &&
            entry.st_ino == root.st_ino) {
            return EINVAL;
        }
        return 0;
    } catch (...) {
        return ENOMEM;  // the copies above could not be made: nothing is removed
    }
}
