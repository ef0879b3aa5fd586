/*
 * Turns bytes into Base64 text and back. Encoding takes three bytes at a time, looks up four
 * characters for them, and hands the unpadded text to PadBase64, which swaps in the URL-safe
 * characters when asked and adds the padding. Decoding trims the text, then gathers six bits a
 * character and gives out a byte whenever eight are held. No state is kept between calls.
 */
#include "QMBase64.h"

#include <stdexcept>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The list is fixed, unlike std::isspace, whose answer follows the locale and which must not be
// given a negative char.
bool IsBase64Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The 6-bit value of a character of the standard alphabet ("=" counts as 0), or -1.
int SextetValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 0;
    return -1;
}

[[noreturn]] void Refuse(const char* why) { throw std::invalid_argument(std::string("Base64: ") + why); }

}  // namespace

std::string Base64Encode(const void* bytes, std::size_t length, bool urlSafe) {
    const auto* in = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // "Man" makes v 0x4D616E, whose sextets 19, 22, 5 and 46 give "TWFu". v stays below 2^24,
        // so v >> 18 needs no mask.
        const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < length) {
        // The last group of 1 or 2 bytes, filled with zero bits.
        unsigned v = unsigned(in[i]) << 16;
        if (i + 1 < length) v |= unsigned(in[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        if (i + 1 < length) out += kAlphabet[(v >> 6) & 63];
    }
    return PadBase64(std::move(out), urlSafe);
}

std::string Base64Encode(const std::vector<char>& bytes, bool urlSafe) {
    return Base64Encode(bytes.data(), bytes.size(), urlSafe);
}

std::string PadBase64(std::string encoded, bool urlSafe) {
    if (urlSafe) {
        for (char& c : encoded) {
            if (c == '+')
                c = '-';
            else if (c == '/')
                c = '_';
        }
    }
    while (encoded.size() % 4 != 0) encoded += '=';
    return encoded;
}

std::vector<char> Base64Decode(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBase64Space(text[begin])) ++begin;
    while (end > begin && IsBase64Space(text[end - 1])) --end;
    while (end > begin && text[end - 1] == '=') --end;

    std::vector<char> out;
    out.reserve((end - begin) / 4 * 3 + 3);
    unsigned bits = 0;  // bits held from characters read, below 8 between bytes
    int held = 0;
    std::size_t i = begin;
    // A byte is begun while anything unread remains; it must then be completed.
    while (i < end) {
        while (held < 8) {
            while (i < end && IsBase64Space(text[i])) ++i;
            if (i == end) Refuse("the text ends inside a byte");
            char c = text[i++];
            if (c == ',')
                c = '=';
            else if (c == '-')
                c = '+';
            else if (c == '_')
                c = '/';
            const int value = SextetValue(static_cast<unsigned char>(c));
            if (value < 0) Refuse("a character outside the alphabet");
            // At most 6 bits are held before this step, so 12 bits are room enough. For "TW", 19
            // << 6 | 22 is 1238: its top eight bits are 77 ("M"), and the low 4 wait for the next
            // character.
            bits = (bits << 6 | unsigned(value)) & 0xFFF;
            held += 6;
        }
        held -= 8;
        out.push_back(char((bits >> held) & 0xFF));
    }
    // Bits still held are dropped: "QQ==" is trimmed to "QQ", gives the byte 65 ("A") and leaves 4
    // bits over.
    return out;
}
