/*
 * Works on path text alone, except that RealPath asks the file system and TemporaryFolder reads
 * the environment.
 */
#include "QMPath.h"

#include "QMFreeWith.h"

#include <stdlib.h>

#include <cstdlib>

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    // An empty folder is not special: the result is then "/name", an absolute path.
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string LastComponent(const std::string& path) {
    const std::string trimmed = WithoutTrailingSlashes(path);
    if (trimmed == "/") return std::string();
    const std::string::size_type slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Trailing slashes are not dropped first: "/a/b/" gives "/a/b", not "/a".
std::string ParentFolder(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RealPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence std::free as the
    // deleter.
    const QMOwned<char, std::free> real(::realpath(path.c_str(), nullptr));
    return real ? std::string(real.get()) : std::string();
}

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] == '/' ? std::string(folder) : std::string("/tmp");
}
