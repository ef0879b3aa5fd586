// Counting search texts in files, ASCII letters folded: UTF-8 files in blocks, others decoded
// whole from the thread's text encoding.
#ifndef QM_PATTERN_COUNT_H
#define QM_PATTERN_COUNT_H

#include <cstdint>
#include <string>
#include <vector>

// Adds to counts[i] the non-overlapping occurrences of searches[i] (folded to lower-case ASCII
// already) in the file at `path`.  Answers 0, or the code of a file that cannot be read (a
// missing file records 2 and counts nothing, as reading it as text does).
int CountPatternsInFile(const std::string& path, const std::vector<std::string>& searches,
                        std::vector<std::uint64_t>& counts);

#endif  // QM_PATTERN_COUNT_H
