// Making new files that must not collide with anything already there, and copying one open
// file into another: the jobs behind atomic replacement, zip extraction, exports and copies.
#ifndef QM_NEW_FILE_H
#define QM_NEW_FILE_H

#include "QMFileDescriptor.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

// Creates a new file named by `name()` (called again for each try) in the folder `folder`
// (a descriptor, or AT_FDCWD for names that are paths): exclusively, never through a link,
// with `mode` (less the umask), for writing and reading back.  `made` receives the name that
// was used.  Answers 0 or an errno value (EEXIST when a hundred names were all taken).
int CreateExclusiveFile(int folder, const std::function<std::string()>& name, mode_t mode, QMFileDescriptor& file,
                        std::string& made) noexcept;

// A new file in the temporary folder (TemporaryFolder()), readable by the process alone, named
// `prefix`, a random part and `suffix`.  `path` receives its path.  0 or an errno value.
int CreateTemporaryFile(const std::string& prefix, const std::string& suffix, QMFileDescriptor& file,
                        std::string& path) noexcept;

// Copies what `from` holds from its offset to its end into `to` at its offset; `copied`
// receives the bytes written.  0 or the errno of the failure.
int CopyDescriptor(int from, int to, std::uint64_t* copied = nullptr) noexcept;

#endif  // QM_NEW_FILE_H
