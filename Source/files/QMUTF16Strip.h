// Removing the code units XML forbids (controls other than tab, LF and CR) from UTF-16 files,
// big-endian unless they begin with FF FE.
#ifndef QM_UTF16_STRIP_H
#define QM_UTF16_STRIP_H

#include <cstdint>
#include <string>

// Writes the file at `path` without its forbidden units to `resultPath` (which may name the
// input itself), replacing the result only when complete; a file that needs no change is not
// written at all.  `removed` receives the bytes removed.  Answers 0, or kFileChangedMeanwhile
// when the input changed while it was copied (nothing is replaced); throws QMPlugin_Exception
// with an errno for a file that cannot be read or written.
int StripInvalidXMLUnits(const std::string& path, const std::string& resultPath, std::uint64_t& removed);

#endif  // QM_UTF16_STRIP_H
