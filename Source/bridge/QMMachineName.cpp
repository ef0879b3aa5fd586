#include "QMMachineName.h"

#include "QMFrame.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>

std::wstring GetMachineName() {
    // Room for the longest name Linux allows, and its terminating zero.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name) != 0) throw QMPlugin_Exception(errno);
    name[sizeof name - 1] = '\0';
    const std::size_t length = std::mbstowcs(nullptr, name, 0);
    if (length == std::size_t(-1)) throw QMPlugin_Exception(errno);
    std::wstring wide(length, L'\0');
    std::mbstowcs(&wide[0], name, length);
    return wide;
}
