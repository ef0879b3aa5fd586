// Case of ASCII letters only, whatever the process's locale: protocol names, header names, file
// name extensions and option names compare this way; other letters are left as they are.
#ifndef QM_ASCII_H
#define QM_ASCII_H

#include <cstddef>
#include <string>

constexpr char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr char UpperASCII(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Sixteen bytes a step where the processor allows: large texts are folded this way.
void LowerASCIIInPlace(char* text, std::size_t size) noexcept;
inline std::string LowerASCII(std::string text) {
    LowerASCIIInPlace(&text[0], text.size());
    return text;
}
inline std::string UpperASCII(std::string text) {
    for (char& c : text) c = UpperASCII(c);
    return text;
}

inline bool EqualsIgnoringASCIICase(const char* a, std::size_t aSize, const char* b, std::size_t bSize) {
    if (aSize != bSize) return false;
    for (std::size_t i = 0; i < aSize; ++i) {
        if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
    }
    return true;
}
inline bool EqualsIgnoringASCIICase(const std::string& a, const std::string& b) {
    return EqualsIgnoringASCIICase(a.data(), a.size(), b.data(), b.size());
}
// Whether `text` begins with `prefix`, ignoring ASCII case.
inline bool StartsWithIgnoringASCIICase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringASCIICase(text.data(), prefix.size(), prefix.data(), prefix.size());
}

#endif  // QM_ASCII_H
