// gzip compression of container data (and, later, zip archives).
#ifndef QM_GZIP_H
#define QM_GZIP_H

#include <vector>

// The complete gzip stream (level 9) of the bytes.  Records zlib's code on failure and gives no bytes.
std::vector<char> GzipCompress(const std::vector<char>& bytes);
// The bytes of the first gzip or zlib member.  Truncated or damaged input records zlib's code and
// gives no bytes.
std::vector<char> GzipDecompress(const std::vector<char>& bytes);

#endif  // QM_GZIP_H
