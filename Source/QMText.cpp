/*
 * Converts host text to UTF-8 and joins strings.
 */
#include "QMText.h"

#include <vector>

std::string TextAsUTF8String(const fmx::Text& text) noexcept {
    try {
        const fmx::uint32 units = text.GetSize();
        // Four bytes per unit plus a closing zero: 3 units get 13 bytes.
        std::vector<char> buffer(std::size_t(units) * 4 + 1, 0);
        text.GetBytes(buffer.data(), fmx::uint32(buffer.size()), 0, fmx::kTextToEnd, fmx::kEncodingUTF8);
        return std::string(buffer.data());
    } catch (...) {
        return std::string();
    }
}

// An empty `first` drops `second` too: "", "b" gives "".
std::string JoinNonEmpty(const std::string& first, const std::string& second, const std::string& separator) {
    if (first.empty()) return std::string();
    if (second.empty()) return first;
    return first + separator + second;
}
