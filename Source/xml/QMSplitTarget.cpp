#include "QMSplitTarget.h"

#include "QMFrame.h"

#include <cerrno>

namespace fs = std::filesystem;

namespace {

// Whether `path` is `folder` or lies below it; both resolved.
bool IsInside(const fs::path& folder, const fs::path& path) {
    auto part = path.begin();
    for (const fs::path& step : folder) {
        if (part == path.end() || *part != step) return false;
        ++part;
    }
    return true;
}

// The target with every link resolved, the last component's too when it is a link that names
// nothing yet (writing would create what it names).  `folders` resolves the folder above it.
template <class Folders>
fs::path ResolvedTarget(const std::string& target, Folders folders) {
    const fs::path path = fs::absolute(target);
    const fs::path name = path.filename();
    fs::path resolved =
        name.empty() || name == "." || name == ".." ? fs::weakly_canonical(path) : folders(path.parent_path()) / name;
    for (int hops = 0;; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(resolved))) return resolved;
        if (hops == 40) throw QMPlugin_Exception(ELOOP);
        const fs::path link = fs::read_symlink(resolved);
        resolved = fs::weakly_canonical(link.is_absolute() ? link : resolved.parent_path() / link);
    }
}

}  // namespace

std::string SplitTargetPath(const std::string& folder, const std::string& name, const std::string& type) {
    fs::path relative(name);
    if (name.empty() || relative.has_root_path()) return std::string();
    for (const fs::path& part : relative) {
        if (part == "..") return std::string();
    }
    std::string file = relative.filename().string();
    if (file != "." && file != "..") {
        const std::string::size_type dot = file.rfind('.');
        if (dot != std::string::npos) file.erase(dot);
    }
    if (!type.empty()) {
        if (type[0] != '.') file += '.';
        file += type;
    }
    relative.replace_filename(file);
    // The type may bring folders of its own.
    for (const fs::path& part : relative) {
        if (part == "..") return std::string();
    }
    return (fs::path(folder) / relative).string();
}

std::string QMSplitTargets::Resolve(const std::string& name, const std::string& type) {
    const std::string named = SplitTargetPath(folder_, name, type);
    if (named.empty()) throw QMPlugin_Exception(EACCES);
    const fs::path resolved = ResolvedTarget(named, [this](const fs::path& folder) {
        // Elements mostly write into one folder: it is resolved once for all of them.
        if (folder != lastFolder_) {
            lastResolved_ = fs::weakly_canonical(folder);
            lastFolder_ = folder;
        }
        return lastResolved_;
    });
    if (base_.empty()) base_ = fs::canonical(folder_.empty() ? fs::current_path() : fs::path(folder_));
    if (!IsInside(base_, resolved)) throw QMPlugin_Exception(EACCES);
    return resolved.string();
}
