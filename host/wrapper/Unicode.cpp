// UTF-8 and UTF-16 conversion and simple case folding for the host's texts.
#include "HostInternal.h"

namespace qmhost {
namespace host {

namespace {

const char16_t kReplacement = 0xFFFD;

void AppendCodePoint(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    }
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

}  // namespace

bool Utf8ToUtf16(std::string_view utf8, std::u16string& out) {
    std::u16string result;
    result.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t c;
        if (!DecodeOne(utf8, i, c)) return false;
        AppendCodePoint(result, c);
    }
    out = std::move(result);
    return true;
}

std::u16string Utf8ToUtf16Lenient(std::string_view utf8) {
    std::u16string result;
    result.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t c;
        if (DecodeOne(utf8, i, c)) {
            AppendCodePoint(result, c);
        } else {
            result.push_back(kReplacement);
            ++i;
        }
    }
    return result;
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
    std::string out;
    out.reserve(utf16.size());
    char bytes[4];
    for (size_t i = 0; i < utf16.size();) out.append(bytes, EncodeUtf8(NextCodePoint(utf16, i), bytes));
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
