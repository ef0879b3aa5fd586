// Writing zip archives through POCO: the entries gathered first (folders walked, links that lead
// back into the walk left out), the 64-bit extension chosen by their sizes, every entry marked as
// made on Unix with its permission bits, and the archive put in place only when complete.
#ifndef QM_ZIP_WRITER_H
#define QM_ZIP_WRITER_H

#include <string>
#include <vector>

// Zips the files and folders at `paths` (each under its last component) into `archivePath`, by
// default the first path with ".zip".  Answers 0 or an error code; an input that is missing or
// not a regular file ends the list, and what came before it is still zipped.
int ZipFiles(const std::vector<std::string>& paths, std::string archivePath);

// Zips a container's `bytes` as one entry named by the last component of `fileName` into
// `archivePath`, by default that name with ".zip".  Answers 0 or an error code.
int ZipContainer(const std::vector<char>& bytes, const std::string& fileName, std::string archivePath);

#endif  // QM_ZIP_WRITER_H
