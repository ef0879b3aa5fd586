/*
 * Masks secrets in text and passes everything else through byte for byte. MaskCredentialHeaders
 * walks a block line by line: a credential header or login command has its value sent to
 * MaskSecret, and other lines go through MaskAddressPasswords, which hands the passwords it finds
 * to MaskSecret too. How much of a secret stays visible is thus decided in one place. The
 * functions share no state and leave their input untouched.
 */
#include "QMSecrets.h"

#include "QMASCII.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// Byte offsets where the UTF-8 characters of `text` begin (continuation bytes never begin one).
std::vector<std::size_t> CharacterStarts(const std::string& text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    return starts;
}

// `prefix` must be in lower case, since only the data is lowered. The data needs no closing 0
// byte: running out of `size` first is a mismatch.
bool StartsWithIgnoringCase(const char* data, std::size_t size, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= size) return false;
        if (std::tolower(static_cast<unsigned char>(data[i])) != prefix[i]) return false;
    }
    return true;
}

// Characters that end the authority part of an address.
bool EndsAuthority(char c) {
    return c == '/' || c == '?' || c == '#' || c == '\'' || c == '"' || c == '<' || c == '>' ||
           std::isspace(static_cast<unsigned char>(c));
}

}  // namespace

bool IsCredentialHeader(const std::string& name) {
    return EqualsIgnoringASCIICase(name, "Authorization") || EqualsIgnoringASCIICase(name, "Proxy-Authorization") ||
           EqualsIgnoringASCIICase(name, "Cookie");
}

std::string MaskSecret(const std::string& secret) {
    const std::vector<std::size_t> starts = CharacterStarts(secret);
    const std::size_t count = starts.size();
    if (count == 0) return std::string();
    if (count <= 4) return std::string(count, '*');
    // Cutting at character starts keeps multi-byte characters whole: "añbcde" starts at 0, 1, 3,
    // 4, 5, 6, so bytes 0 to 2 stay, 6 - 4 = 2 stars follow and the tail resumes at byte 5:
    // "añ**de".
    std::string masked = secret.substr(0, starts[2]);
    masked.append(count - 4, '*');
    masked.append(secret, starts[count - 2], std::string::npos);
    return masked;
}

std::string MaskAddressPasswords(const std::string& text) {
    std::string out;
    std::size_t done = 0;
    for (std::size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
        const std::size_t begin = scheme + 3;
        std::size_t end = begin;
        while (end < text.size() && !EndsAuthority(text[end])) ++end;
        // The last '@' counts, so a password that itself contains '@' is masked whole.
        const std::size_t at = text.rfind('@', end == begin ? begin : end - 1);
        if (at == std::string::npos || at < begin) continue;
        const std::size_t colon = text.find(':', begin);
        if (colon == std::string::npos || colon > at) continue;
        out.append(text, done, colon + 1 - done);
        out += MaskSecret(text.substr(colon + 1, at - colon - 1));
        done = at;
    }
    // `done` holds the offset of the last '@' handled, which lies beyond a "://", so 0 means
    // nothing was masked.
    if (done == 0) return text;
    out.append(text, done, std::string::npos);
    return out;
}

std::string MaskCredentialHeaders(const char* data, std::size_t size) {
    std::string out;
    out.reserve(size);
    std::size_t lineStart = 0;
    while (lineStart < size) {
        std::size_t lineEnd = lineStart;
        while (lineEnd < size && data[lineEnd] != '\r' && data[lineEnd] != '\n') ++lineEnd;
        const char* line = data + lineStart;
        const std::size_t length = lineEnd - lineStart;
        // Where the secret of the line begins, or 0 when the line holds none.
        std::size_t valueStart = 0;
        const std::size_t colon = std::find(line, line + length, ':') - line;
        if (colon < length && IsCredentialHeader(std::string(line, colon))) {
            valueStart = colon + 1;
        } else if (StartsWithIgnoringCase(line, length, "pass ")) {  // an FTP password
            valueStart = 5;
        } else if (StartsWithIgnoringCase(line, length, "auth ")) {  // a mail login's initial response
            valueStart = 5;
            while (valueStart < length && line[valueStart] != ' ') ++valueStart;
            // "AUTH PLAIN" alone carries no response; "AUTH PLAIN abc" stops at offset 10, the
            // space before it.
            if (valueStart == length) valueStart = 0;
        }
        if (valueStart != 0) {
            while (valueStart < length && (line[valueStart] == ' ' || line[valueStart] == '\t')) ++valueStart;
            out.append(line, valueStart);
            out += MaskSecret(std::string(line + valueStart, length - valueStart));
        } else {
            out += MaskAddressPasswords(std::string(line, length));
        }
        std::size_t next = lineEnd;
        while (next < size && (data[next] == '\r' || data[next] == '\n')) {
            out += data[next];
            ++next;
            // Ending at the first LF keeps CR LF together while a following blank line is read as
            // its own line.
            if (data[next - 1] == '\n') break;
        }
        lineStart = next;
    }
    return out;
}
