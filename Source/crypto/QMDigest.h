// Message digests by the user's algorithm number, as hexadecimal or Base64 text.
#ifndef QM_DIGEST_H
#define QM_DIGEST_H

#include <cstddef>
#include <string>
#include <vector>

// The algorithm's OpenSSL name ("MDC2" for the one computed here); a number that names no
// algorithm throws QMPlugin_Exception 15000.
const char* DigestForAlgorithm(unsigned long algorithm);
// The digest of the bytes under a name DigestForAlgorithm gave.
std::vector<unsigned char> DigestBytes(const char* name, const void* bytes, std::size_t length);
// Encoding 2 gives Base64, every other number upper-case hexadecimal.
std::string EncodeDigest(const unsigned char* bytes, unsigned int length, unsigned long encoding);
std::string MessageDigest(const std::string& text, unsigned long algorithm, unsigned long encoding);

#endif  // QM_DIGEST_H
