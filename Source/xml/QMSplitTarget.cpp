#include "QMSplitTarget.h"

namespace fs = std::filesystem;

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

bool IsInside(const fs::path& folder, const fs::path& path) {
    auto part = path.begin();
    for (const fs::path& step : folder) {
        if (part == path.end() || *part != step) return false;
        ++part;
    }
    return true;
}
