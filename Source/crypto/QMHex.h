// Hexadecimal text of bytes and back: digests and cipher output in upper case, XOR in lower.
#ifndef QM_HEX_H
#define QM_HEX_H

#include <cstddef>
#include <string>
#include <vector>

extern const char kUpperHexDigits[];
extern const char kLowerHexDigits[];

// Appends the digit of the high nibble, then that of the low nibble.
void AppendHexByte(unsigned char byte, std::string& text, const char* digits);
std::string HexText(const void* bytes, std::size_t length, const char* digits);
// Two digits a byte, either case; an odd count or any other character throws std::invalid_argument.
std::vector<unsigned char> HexDecode(const std::string& text);

#endif  // QM_HEX_H
