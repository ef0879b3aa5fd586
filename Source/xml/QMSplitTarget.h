// Where a split element's file goes: the path its attributes name inside the document's
// folder, and that path with every link resolved.
#ifndef QM_SPLIT_TARGET_H
#define QM_SPLIT_TARGET_H

#include "QMFrame.h"

#include <cerrno>
#include <filesystem>
#include <string>

// The file an element writes: `folder` joined with `name`, the extension replaced by `type`.
// An empty text when the name would leave the folder.
std::string SplitTargetPath(const std::string& folder, const std::string& name, const std::string& type);

// Whether `path` is `folder` or lies below it; both resolved.
bool IsInside(const std::filesystem::path& folder, const std::filesystem::path& path);

// The target with every link resolved, the last component's too when it is a link that names
// nothing yet (writing would create what it names).  `folders` resolves the folder above it.
template <class Folders>
std::filesystem::path ResolvedTarget(const std::string& target, Folders folders) {
    const std::filesystem::path path = std::filesystem::absolute(target);
    const std::filesystem::path name = path.filename();
    std::filesystem::path resolved = name.empty() || name == "." || name == ".."
                                         ? std::filesystem::weakly_canonical(path)
                                         : folders(path.parent_path()) / name;
    for (int hops = 0;; ++hops) {
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(resolved))) return resolved;
        if (hops == 40) throw QMPlugin_Exception(ELOOP);
        const std::filesystem::path link = std::filesystem::read_symlink(resolved);
        resolved = std::filesystem::weakly_canonical(link.is_absolute() ? link : resolved.parent_path() / link);
    }
}

#endif  // QM_SPLIT_TARGET_H
