// Writing whole files, shared by every function that writes one.
#ifndef QM_FILE_HELPERS_H
#define QM_FILE_HELPERS_H

#include <fmx/FMWrapper.h>

#include <ios>
#include <string>
#include <vector>

// Writes `bytes` to `path` with `mode` (output is always added), creating missing parent
// folders.  Answers 0 or an errno-style code; never throws for file-system failures.
fmx::errcode WriteFile(const std::string& path, const std::vector<char>& bytes, std::ios_base::openmode mode);

#endif  // QM_FILE_HELPERS_H
