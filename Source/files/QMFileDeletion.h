// What QM_FileDelete refuses to remove, decided before anything is touched.
#ifndef QM_FILE_DELETION_H
#define QM_FILE_DELETION_H

#include "QMPath.h"

#include <string>

// The path as the deletion means it is WithoutTrailingSlashes(path) ("/" stays "/"), so that a
// link written "link/" names the link itself and not the folder behind it.

// EINVAL for a path whose recursive removal must never run, 0 otherwise: the empty path (one
// empty variable joined with "/" must not reach the root), the root folder under any name
// ("//", "/.", a bind mount of it), and a path whose last component is "." or "..", which
// would empty the folder it stands in or the one above, as `rm -r` refuses too.
int DeletionRefusal(const std::string& path) noexcept;

#endif  // QM_FILE_DELETION_H
