#include "QMPatternCount.h"

#include "QMASCII.h"
#include "QMFileRead.h"
#include "QMIconv.h"
#include "QMText.h"
#include "QMThreadLocals.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Non-overlapping occurrences in `[from, size)`; answers where the search goes on afterwards (the
// end of the last match, or `from`).  An empty search text occurs nowhere.
std::size_t CountOccurrences(const char* text, std::size_t size, std::size_t from, const std::string& search,
                             std::uint64_t& count) {
    if (search.empty()) return from;
    const char* at = text + from;
    const char* const end = text + size;
    while (const void* hit = ::memmem(at, std::size_t(end - at), search.data(), search.size())) {
        ++count;
        at = static_cast<const char*>(hit) + search.size();
    }
    return std::size_t(at - text);
}

const std::size_t kCountBlock = std::size_t(1) << 20;

// Counts the (folded) search texts in a UTF-8 file read in blocks that overlap by the longest
// search text less one byte, folded as they come: memory stays bounded by the block size, and
// the file is checked as UTF-8 on the way.  Answers false with `counts` untouched when the file
// must be read whole instead (not a regular file, unreadable, not UTF-8): that reading then
// decodes it or reports why it cannot.
bool CountInBlocks(const std::string& path, const std::vector<std::string>& searches,
                   std::vector<std::uint64_t>& counts) {
    QMFileDescriptor file;
    struct stat info;
    if (OpenRegularFile(path, file, &info) != 0) return false;
    const std::uint64_t size = std::uint64_t(info.st_size);
    std::size_t longest = 0;
    for (const std::string& search : searches) longest = std::max(longest, search.size());
    const std::size_t overlap = longest > 0 ? longest - 1 : 0;
    std::vector<char> buffer(kCountBlock + overlap + 4);

    std::vector<std::uint64_t> found(searches.size(), 0);
    std::vector<std::uint64_t> resume(searches.size(), 0);  // file offset where each search goes on
    std::uint64_t base = 0, readSoFar = 0;                  // file offsets of buffer[0] and of the end
    std::size_t held = 0, unchecked = 0;                    // bytes in the buffer; first one not checked
    while (readSoFar < size) {
        const std::size_t wanted = std::size_t(std::min<std::uint64_t>(buffer.size() - held, size - readSoFar));
        const ssize_t n = ::read(file.get(), buffer.data() + held, wanted);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        LowerASCIIInPlace(buffer.data() + held, std::size_t(n));  // folding leaves UTF-8 as valid as it was
        held += std::size_t(n);
        readSoFar += std::uint64_t(n);

        const bool last = readSoFar == size;
        const std::size_t checkEnd =
            last ? held : unchecked + CompleteUTF8Length(buffer.data() + unchecked, held - unchecked);
        if (CheckUTF8(buffer.data() + unchecked, checkEnd - unchecked) != QMUTF8Status::Valid) return false;
        unchecked = checkEnd;

        for (std::size_t i = 0; i < searches.size(); ++i) {
            const std::size_t from = std::size_t(std::max(resume[i], base) - base);
            resume[i] = base + CountOccurrences(buffer.data(), held, from, searches[i], found[i]);
        }
        // Kept for the next block: the bytes a match may still start in, and those not yet checked.
        const std::size_t drop = std::min(held > overlap ? held - overlap : 0, unchecked);
        std::memmove(buffer.data(), buffer.data() + drop, held - drop);
        base += drop;
        held -= drop;
        unchecked -= drop;
    }
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += found[i];
    return true;
}

}  // namespace

int CountPatternsInFile(const std::string& path, const std::vector<std::string>& searches,
                        std::vector<std::uint64_t>& counts) {
    if (IsUTF8EncodingName(g_text_encoding) && CountInBlocks(path, searches, counts)) return 0;
    std::string text;
    try {
        text = ReadFileAsUTF8(path);
    } catch (...) {
        return CodeOfFileFailure();
    }
    LowerASCIIInPlace(&text[0], text.size());
    for (std::size_t i = 0; i < counts.size(); ++i)
        CountOccurrences(text.data(), text.size(), 0, searches[i], counts[i]);
    return 0;
}
