// How a finished split element changes its file when it appends to it.
#ifndef QM_SPLIT_FILES_H
#define QM_SPLIT_FILES_H

#include "QMSpool.h"

#include <string>

// Adds the content to the end of the regular file at `path`, all of it or none of it.  Throws
// QMPlugin_Exception with the errno of a failure, 38 for a file that is no regular file.
void AppendToFile(const std::string& path, QMSpool& content);

#endif  // QM_SPLIT_FILES_H
