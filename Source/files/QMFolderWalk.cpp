/*
 * Walks a folder tree with a stack of open folders instead of recursion, and builds listings and
 * size totals on that walk. Each round reads one name from the top folder, queries it relative to
 * that folder's descriptor and hands it to the visitor, whose answer helps decide whether a folder
 * is pushed and read next. The stack doubles as the record of folders being walked, which is how
 * loops are caught.
 */
#include "QMFolderWalk.h"

#include "QMFileDescriptor.h"
#include "QMFileHelpers.h"
#include "QMFrame.h"
#include "QMFreeWith.h"
#include "QMPath.h"

#include <boost/filesystem/path.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

struct OpenFolder {
    QMOwned<DIR, ::closedir> dir;
    std::string path;
    std::string relative;
    QMFileId id;
};

OpenFolder OpenAt(int parent, const std::string& name, bool followLinks, std::string path, std::string relative) {
    // Without link following, O_NOFOLLOW makes the open fail if a link has taken the folder's
    // place since it was queried.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    QMFileDescriptor fd(::openat(parent, name.c_str(), flags));
    if (fd.get() < 0) throw QMPlugin_Exception(FailureErrno());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) throw QMPlugin_Exception(FailureErrno());
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) throw QMPlugin_Exception(FailureErrno());
    fd.Release();  // the stream owns it now
    return OpenFolder{QMOwned<DIR, ::closedir>(dir), std::move(path), std::move(relative), FileIdOf(st)};
}

// Compares only the folders from the root down to the current one, so a folder reached through two
// sibling links is walked twice.
bool OnWalk(const std::vector<OpenFolder>& open, const QMFileId& id) {
    for (const OpenFolder& folder : open)
        if (folder.id == id) return true;
    return false;
}

}  // namespace

void QMFolderWalk::Run(const Visitor& visit) const {
    std::vector<OpenFolder> open;
    // The root itself is always followed, as a path given by the user.
    open.push_back(OpenAt(AT_FDCWD, root_, true, root_, std::string()));

    while (!open.empty()) {
        // readdir() returns null both at the end and on failure; errno, cleared beforehand, tells
        // them apart.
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
        entry.path = JoinPath(open.back().path, name);
        entry.relative = open.back().relative.empty() ? std::string(name) : open.back().relative + "/" + name;
        if (::fstatat(parent, name, &entry.own, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed while we walk
            throw QMPlugin_Exception(FailureErrno());
        }
        entry.target = entry.own;
        if (followLinks_ && entry.IsLink() && ::fstatat(parent, name, &entry.target, 0) != 0) {
            // A link that leads nowhere, or only to other links in a circle, is no folder.
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) throw QMPlugin_Exception(FailureErrno());
            entry.target = entry.own;
            entry.dangling = true;
        }

        // A false answer skips this folder's contents, and the walk goes on with its siblings.
        if (!visit(entry) || !entry.IsFolder()) continue;
        if (OnWalk(open, FileIdOf(entry.target))) continue;
        OpenFolder next = OpenAt(parent, name, followLinks_, entry.path, entry.relative);
        // Checked again on the folder actually opened, which a rename may have changed.
        if (OnWalk(open, next.id)) continue;
        // Each level keeps its stream open until its contents are done, so the depth is bounded by
        // the descriptor limit.
        open.push_back(std::move(next));
    }
}

std::vector<std::wstring> ListFolder(const std::string& path, long type, bool includeSubfolders, bool includeHidden) {
    std::vector<std::wstring> listing;
    QMFolderWalk(path, true).Run([&](const QMFolderWalk::Entry& entry) {
        const bool folder = entry.IsFolder();
        // The type chooses what is listed, not what is entered: for kFileTypeFile the folder "a"
        // is left out, yet "a/b.txt" is listed when subfolders are included.
        const bool typeKept = type == kFileTypeAll || (type == kFileTypeFolder && folder) ||
                              (type == kFileTypeFile && !folder);
        const bool hidden = LastComponent(entry.path).compare(0, 1, ".") == 0;
        if (typeKept && (includeHidden || !hidden)) listing.push_back(boost::filesystem::path(entry.path).wstring());
        return includeSubfolders;
    });
    return listing;
}

namespace {

std::uintmax_t EntrySize(const std::string& path) {
    struct stat own;
    // A link's st_size is the length of its target text: one to "/tmp/abc" counts 8 bytes.
    if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) return std::uintmax_t(own.st_size);
    return RegularFileSize(path);
}

}  // namespace

std::uintmax_t PathSize(const std::string& path) {
    struct stat st;
    // A path whose target cannot be queried goes to EntrySize() too, where a dangling link still
    // has a size.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return EntrySize(path);
    std::uintmax_t total = 0;
    QMFolderWalk(path, true).Run([&](const QMFolderWalk::Entry& entry) {
        if (!entry.IsFolder()) total += entry.IsLink() ? std::uintmax_t(entry.own.st_size) : EntrySize(entry.path);
        return true;
    });
    return total;
}
