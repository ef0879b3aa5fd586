/*
 * Converts bytes to hexadecimal text with a digit table the caller picks, and text back to bytes
 * through HexValue, which takes either case.
 */
#include "QMHex.h"

#include <stdexcept>

const char kUpperHexDigits[] = "0123456789ABCDEF";
const char kLowerHexDigits[] = "0123456789abcdef";

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // No digit has a negative value, so HexDecode can take -1 as failure.
    return -1;
}

}  // namespace

void AppendHexByte(unsigned char byte, std::string& text, const char* digits) {
    // With the upper-case table, 0xB7 splits into 11 and 7 and appends "B7".
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
}

std::string HexText(const void* bytes, std::size_t length, const char* digits) {
    const auto* in = static_cast<const unsigned char*>(bytes);
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) AppendHexByte(in[i], text, digits);
    return text;
}

std::vector<unsigned char> HexDecode(const std::string& text) {
    if (text.size() % 2 != 0) throw std::invalid_argument("hexadecimal text of an odd length");
    std::vector<unsigned char> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        // Checked before the shift, since a -1 would otherwise be merged into the byte.
        if (high < 0 || low < 0) throw std::invalid_argument("not a hexadecimal digit");
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return bytes;
}
