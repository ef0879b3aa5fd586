#include "QMFolderWalk.h"

#include "QMFileHelpers.h"
#include "QMFrame.h"

#include <boost/filesystem/path.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

struct DirCloser {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

struct OpenFolder {
    std::unique_ptr<DIR, DirCloser> dir;
    std::string path;
    std::string relative;
    dev_t device;
    ino_t inode;
};

// A "/" goes between only when the folder's text does not end with one.
std::string Join(const std::string& folder, const char* name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

OpenFolder OpenAt(int parent, const std::string& name, bool followLinks, std::string path, std::string relative) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::openat(parent, name.c_str(), flags);
    if (fd < 0) throw QMPlugin_Exception(FailureErrno());
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int code = FailureErrno();
        ::close(fd);
        throw QMPlugin_Exception(code);
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int code = FailureErrno();
        ::close(fd);
        throw QMPlugin_Exception(code);
    }
    return OpenFolder{std::unique_ptr<DIR, DirCloser>(dir), std::move(path), std::move(relative), st.st_dev,
                      st.st_ino};
}

bool OnWalk(const std::vector<OpenFolder>& open, dev_t device, ino_t inode) {
    for (const OpenFolder& folder : open)
        if (folder.device == device && folder.inode == inode) return true;
    return false;
}

}  // namespace

void QMFolderWalk::Run(const Visitor& visit) const {
    std::vector<OpenFolder> open;
    // The root itself is always followed, as a path given by the user.
    open.push_back(OpenAt(AT_FDCWD, root_, true, root_, std::string()));

    while (!open.empty()) {
        errno = 0;
        const dirent* item = ::readdir(open.back().dir.get());
        if (!item) {
            if (errno != 0) throw QMPlugin_Exception(errno);
            open.pop_back();
            continue;
        }
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;

        const int parent = ::dirfd(open.back().dir.get());
        Entry entry;
        entry.path = Join(open.back().path, name);
        entry.relative = open.back().relative.empty() ? std::string(name) : open.back().relative + "/" + name;
        if (::fstatat(parent, name, &entry.own, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed while we walk
            throw QMPlugin_Exception(FailureErrno());
        }
        entry.target = entry.own;
        if (follow_links_ && entry.IsLink() && ::fstatat(parent, name, &entry.target, 0) != 0) {
            // A link that leads nowhere, or only to other links in a circle, is no folder.
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) throw QMPlugin_Exception(FailureErrno());
            entry.target = entry.own;
            entry.dangling = true;
        }

        if (!visit(entry) || !entry.IsFolder()) continue;
        if (OnWalk(open, entry.target.st_dev, entry.target.st_ino)) continue;
        OpenFolder next = OpenAt(parent, name, follow_links_, entry.path, entry.relative);
        // Checked again on the folder actually opened, which a rename may have changed.
        if (OnWalk(open, next.device, next.inode)) continue;
        open.push_back(std::move(next));
    }
}

std::vector<std::wstring> ListFolder(const std::string& path, long type, bool includeSubfolders, bool includeHidden) {
    std::vector<std::wstring> listing;
    QMFolderWalk(path, true).Run([&](const QMFolderWalk::Entry& entry) {
        const bool folder = entry.IsFolder();
        const bool typeKept = type == kFileTypeAll || (type == kFileTypeFolder && folder) ||
                              (type == kFileTypeFile && !folder);
        const std::string::size_type slash = entry.path.rfind('/');
        const bool hidden = entry.path[slash == std::string::npos ? 0 : slash + 1] == '.';
        if (typeKept && (includeHidden || !hidden)) listing.push_back(boost::filesystem::path(entry.path).wstring());
        return includeSubfolders;
    });
    return listing;
}

namespace {

std::uintmax_t EntrySize(const std::string& path) {
    struct stat own;
    if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) return std::uintmax_t(own.st_size);
    return RegularFileSize(path);
}

}  // namespace

std::uintmax_t PathSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return EntrySize(path);
    std::uintmax_t total = 0;
    QMFolderWalk(path, true).Run([&](const QMFolderWalk::Entry& entry) {
        if (!entry.IsFolder()) total += entry.IsLink() ? std::uintmax_t(entry.own.st_size) : EntrySize(entry.path);
        return true;
    });
    return total;
}
