// The Base64 codec of the digest, AES and signature functions.
#ifndef QM_BASE64_H
#define QM_BASE64_H

#include <cstddef>
#include <string>
#include <vector>

// Standard alphabet with "=" padding and no line breaks; the URL-safe form writes "-" and "_"
// for "+" and "/".
std::string Base64Encode(const void* bytes, std::size_t length, bool urlSafe = false);
std::string Base64Encode(const std::vector<char>& bytes, bool urlSafe = false);
// Maps an encoded text to the URL-safe alphabet when asked, then pads it to a multiple of 4.
std::string PadBase64(std::string encoded, bool urlSafe);

// Lenient but strict about its alphabet: white space around and inside, URL-safe characters,
// missing padding and "," for "=" are accepted; any other character, a lone last character, or
// white space left where padding was removed throws std::invalid_argument.  Never reads past
// the text.
std::vector<char> Base64Decode(const std::string& text);

#endif  // QM_BASE64_H
