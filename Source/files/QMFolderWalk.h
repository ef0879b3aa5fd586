// Walks of folder trees: the listing and the sizes of the file functions, and
// the walk that copies a tree.
#ifndef QM_FOLDER_WALK_H
#define QM_FOLDER_WALK_H

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A depth-first walk in the system's directory order, each folder before its contents.  It never
// enters a folder that is already open on the walk (by device and inode), so links that lead back
// up the tree end instead of looping.
class QMFolderWalk {
   public:
    struct Entry {
        std::string path;      // the root's text joined with the names below it
        std::string relative;  // the names below the root joined with "/"
        struct stat own;       // the entry itself (a link is not followed)
        struct stat target;    // what a link leads to when the walk follows links; else `own`
        bool dangling = false;  // a followed link that leads nowhere (`target` is then `own`)

        bool IsLink() const { return S_ISLNK(own.st_mode); }
        bool IsFolder() const { return !dangling && S_ISDIR(target.st_mode); }
    };
    // Answers whether to enter the entry when it is a folder.
    using Visitor = std::function<bool(const Entry&)>;

    QMFolderWalk(std::string root, bool followLinks) : root_(std::move(root)), followLinks_(followLinks) {}

    // Throws QMPlugin_Exception with the errno of a folder that cannot be opened or read, or of a
    // status query that fails for another reason than a vanished entry; the visitor's own
    // exceptions pass through.
    void Run(const Visitor& visit) const;

   private:
    std::string root_;
    bool followLinks_;
};

// Selector of the entries a listing keeps.
enum : long { kFileTypeAll = 0, kFileTypeFile = 1, kFileTypeFolder = 2 };

// The full paths below `path` (folder links followed) as wide text, in walk order.  Throws
// QMPlugin_Exception with the error value of the walk.
std::vector<std::wstring> ListFolder(const std::string& path, long type, bool includeSubfolders, bool includeHidden);

// Bytes of a file, or of every non-folder below a folder (hidden ones included, folder links
// followed); a link counts its own size.  Throws QMPlugin_Exception: 2 for a missing path, 38 for
// a path or entry that is no regular file or link, or the errno of the walk.
std::uintmax_t PathSize(const std::string& path);

#endif  // QM_FOLDER_WALK_H
