// gzip compression and decompression of container data.
#ifndef QM_GZIP_H
#define QM_GZIP_H

#include <cstddef>
#include <vector>

// The most a container stream holds (its size is a 32-bit count), and so the most a
// decompression gives before it is refused.
const std::size_t kMaxStreamBytes = 0xFFFFFFFFu;

// The complete gzip stream (level 9) of the bytes.  Records zlib's code on failure and gives no bytes.
std::vector<char> GzipCompress(const std::vector<char>& bytes);
// The bytes of the first gzip or zlib member.  Truncated or damaged input records zlib's code and
// gives no bytes; output that grows past `limit` is refused as soon as it does, with 27 (too large)
// and no bytes.  Output past 64 MiB is counted, not kept, and inflated a second time once it is
// known to end within the limit, so a small "bomb" cannot take the host's memory: a refused
// stream holds at most 64 MiB and a kept one at most its own size and those 64 MiB.
std::vector<char> GzipDecompress(const std::vector<char>& bytes, std::size_t limit = kMaxStreamBytes);

#endif  // QM_GZIP_H
