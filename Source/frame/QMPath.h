// Path text and file identity: the small jobs every area that walks, copies or writes files needs.
#ifndef QM_PATH_H
#define QM_PATH_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// "/x/docs/" names the folder docs, as "/x/docs" does; "/" stays "/".
std::string WithoutTrailingSlashes(std::string path);

// `name` inside `folder`, with one slash between them.
std::string JoinPath(const std::string& folder, const std::string& name);

// The last component of `path` (after trailing slashes are dropped): "c" of "/a/b/c/".
std::string LastComponent(const std::string& path);

// The folder `path` names its entry in: "/a/b" of "/a/b/c", "/" of "/c", "." of "c".
std::string ParentFolder(const std::string& path);

// The absolute path with every link resolved, or "" when it cannot be resolved (errno set).
std::string RealPath(const std::string& path);

// The folder for temporary files: $TMPDIR when it names an absolute path, otherwise /tmp.  One
// rule for every file the plug-in keeps there.
std::string TemporaryFolder();

// A file's identity on this machine, whatever path reached it.
struct QMFileId {
    dev_t device;
    ino_t inode;
    bool operator==(const QMFileId& other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const QMFileId& other) const { return !(*this == other); }
    bool operator<(const QMFileId& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};
inline QMFileId FileIdOf(const struct stat& status) { return QMFileId{status.st_dev, status.st_ino}; }

#endif  // QM_PATH_H
