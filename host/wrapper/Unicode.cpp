// UTF-8 and UTF-16 conversion and simple case folding for the host's texts.
#include "HostInternal.h"

#include <cstring>

namespace qmhost {
namespace host {

namespace {

const char16_t kReplacement = 0xFFFD;

// Writes `c` as one unit or a surrogate pair.
char16_t* PutCodePoint(char16_t* out, char32_t c) {
    if (c < 0x10000) {
        *out++ = char16_t(c);
    } else {
        c -= 0x10000;
        *out++ = char16_t(0xD800 + (c >> 10));
        *out++ = char16_t(0xDC00 + (c & 0x3FF));
    }
    return out;
}

const uint64_t kHighBits = 0x8080808080808080ull;

// How many of the `n` bytes at `p` lead an ASCII run, counted 8 bytes at a time.
size_t AsciiRun(const unsigned char* p, size_t n) {
    size_t i = 0;
    for (uint64_t word; i + 8 <= n; i += 8) {
        std::memcpy(&word, p + i, 8);
        if (word & kHighBits) break;
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

// Decodes one UTF-8 sequence at `i`; false when it is not a valid, shortest form.
bool DecodeOne(std::string_view s, size_t& i, char32_t& c) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    size_t length;
    char32_t min;
    if (b0 < 0x80) {
        c = b0;
        ++i;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (i + length > s.size()) return false;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return false;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += length;
    return true;
}

// Converts with a fast path for ASCII runs; an invalid sequence fails (strict) or becomes U+FFFD.
bool Decode(std::string_view utf8, bool strict, std::u16string& out) {
    std::u16string result(utf8.size(), u'\0');  // never more units than bytes
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    char16_t* o = &result[0];
    for (size_t i = 0; i < utf8.size();) {
        const size_t run = AsciiRun(bytes + i, utf8.size() - i);
        for (size_t k = 0; k < run; ++k) o[k] = bytes[i + k];
        o += run;
        i += run;
        if (i == utf8.size()) break;
        char32_t c;
        if (DecodeOne(utf8, i, c)) {
            o = PutCodePoint(o, c);
        } else if (strict) {
            return false;
        } else {
            *o++ = kReplacement;
            ++i;
        }
    }
    result.resize(size_t(o - result.data()));
    out = std::move(result);
    return true;
}

}  // namespace

bool Utf8ToUtf16(std::string_view utf8, std::u16string& out) { return Decode(utf8, true, out); }

std::u16string Utf8ToUtf16Lenient(std::string_view utf8) {
    std::u16string out;
    Decode(utf8, false, out);
    return out;
}

char32_t NextCodePoint(std::u16string_view utf16, size_t& i) {
    const char32_t c = utf16[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < utf16.size() && utf16[i] >= 0xDC00 && utf16[i] <= 0xDFFF) {
        return 0x10000 + ((c - 0xD800) << 10) + (utf16[i++] - 0xDC00);
    }
    return (c >= 0xD800 && c <= 0xDFFF) ? kReplacement : c;
}

size_t EncodeUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    // Counted first, so that the text is written once into a string of the right size.
    size_t size = 0;
    char bytes[4];
    for (size_t i = 0; i < utf16.size();) {
        if (utf16[i] < 0x80) {
            ++size, ++i;
        } else {
            size += EncodeUtf8(NextCodePoint(utf16, i), bytes);
        }
    }
    std::string out(size, '\0');
    char* o = &out[0];
    for (size_t i = 0; i < utf16.size();) {
        if (utf16[i] < 0x80) {
            *o++ = char(utf16[i++]);
        } else {
            o += EncodeUtf8(NextCodePoint(utf16, i), o);
        }
    }
    return out;
}

char16_t FoldCase(char16_t u) {
    if (u < 0x80) return (u >= 'A' && u <= 'Z') ? char16_t(u + 32) : u;
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return char16_t(u + 32);  // Latin-1
    if (u >= 0x100 && u <= 0x17F) {                                    // Latin Extended-A pairs
        if (u == 0x130 || u == 0x131 || u == 0x138 || u == 0x149 || u == 0x17F) return u;
        const bool oddPairs = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E);
        if (oddPairs) return (u % 2 == 1) ? char16_t(u + 1) : u;
        if (u == 0x178) return 0xFF;
        return (u % 2 == 0) ? char16_t(u + 1) : u;
    }
    if (u >= 0x391 && u <= 0x3AB && u != 0x3A2) return char16_t(u + 32);  // Greek
    if (u >= 0x410 && u <= 0x42F) return char16_t(u + 32);                // Cyrillic
    if (u >= 0x400 && u <= 0x40F) return char16_t(u + 80);
    return u;
}

std::u16string FoldCase(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& u : out) u = FoldCase(u);
    return out;
}

}  // namespace host
}  // namespace qmhost
