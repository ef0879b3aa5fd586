/*
 * Turns address texts, names and subjects into header values that keep to their lines.
 * ParseMailRecipient splits an address text into name and address, and Mailbox writes the pair
 * back, with QuotedOrEncoded choosing between plain quotes and EncodedWords for the name.
 * FoldedAtBlanks is the lighter way for plain values, as it only inserts line breaks. The
 * functions share no state.
 */
#include "QMMailHeaders.h"

#include "QMCurl.h"
#include "QMFrame.h"

#include <algorithm>
#include <locale>

namespace {

// "Reply-To: ", the longest header name an address follows on its line.
constexpr std::size_t kLongestHeaderName = 10;
// Header lines are folded to 78 characters where they can be.
constexpr std::size_t kFoldedLine = 78;

// Letters, digits and the few signs RFC 2047 lets stand in a phrase; a blank is written "_".
bool StandsForItself(unsigned char c) {
    // The signs "=", "?" and "_" are left out because they have a meaning inside an encoded word;
    // a literal "_" becomes "=5F" and so stays distinct from a blank.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '*' ||
           c == '+' || c == '-' || c == '/';
}

}  // namespace

// Must see the raw text, before folding or encoding, since those insert CR LF of their own.
void RefuseLineBreak(const std::string& text) {
    if (BreaksHeaderLine(text)) throw QMPlugin_Exception(kMailRefused);
}

// Walks the value in chunks that, after the first, each begin with their blank. An empty result
// can also mean an empty value, so a caller has to tell the two apart.
std::string FoldedAtBlanks(const std::string& value, std::size_t firstLineTaken) {
    std::string out;
    std::size_t line = firstLineTaken;
    for (std::string::size_type at = 0; at < value.size();) {
        std::string::size_type next = value.find(' ', at + 1);
        if (next == std::string::npos) next = value.size();
        const std::size_t length = next - at;
        // With 75 characters on the line, a chunk of 5 would make 80, so it starts a new line, its
        // own blank serving as the continuation's indent. The first chunk has no blank to break at
        // and a lone blank stays where it is.
        if (at > 0 && length > 1 && line + length > kFoldedLine) {
            out += "\r\n";
            line = 0;
        }
        out.append(value, at, length);
        line += length;
        if (line > kLongestLine) return std::string();
        at = next;
    }
    return out;
}

// True for an empty text, which QuotedOrEncoded therefore writes as a pair of quotes.
bool IsPlainPrintable(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
    });
}

bool NeedsEncoding(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u >= 0x7F;
    });
}

// The locale overload of isspace takes a plain char, so UTF-8 bytes that are negative as char are
// valid input here, unlike with the C function.
std::string Trimmed(const std::string& text) {
    const std::locale locale;
    std::string::size_type begin = 0;
    std::string::size_type end = text.size();
    while (begin < end && std::isspace(text[begin], locale)) ++begin;
    while (end > begin && std::isspace(text[end - 1], locale)) --end;
    return text.substr(begin, end - begin);
}

std::string Mailbox(const Poco::Net::MailRecipient& recipient) {
    if (recipient.getRealName().empty()) return recipient.getAddress();
    return QuotedOrEncoded(recipient.getRealName(), "\r\n ", kLongestHeaderName) + " <" + recipient.getAddress() + ">";
}

Poco::Net::MailRecipient ParseMailRecipient(Poco::Net::MailRecipient::RecipientType type, const std::string& text) {
    // A line break would let the text write header lines or SMTP commands of its own.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) throw QMPlugin_Exception(kMailRefused);
    Poco::Net::MailRecipient recipient;
    recipient.setType(type);
    const std::string::size_type open = text.find('<');
    if (open == std::string::npos) {
        recipient.setAddress(text);
        return recipient;
    }
    recipient.setRealName(Trimmed(text.substr(0, open)));
    // Without a ">" after the "<", the rest of the text is the address; with one, whatever follows
    // it is dropped.
    const std::string::size_type close = text.find('>');
    if (close == std::string::npos || close < open) {
        recipient.setAddress(text.substr(open + 1));
    } else {
        recipient.setAddress(text.substr(open + 1, close - open - 1));
    }
    return recipient;
}

std::string AngleBracketed(const std::string& text) { return "<" + text + ">"; }

// Each word has room for 75 - 10 - 2 = 63 encoded characters. The first gives up firstLineTaken of
// them, so 9 leaves 54, but never falls below 12.
std::string EncodedWords(const std::string& utf8, const std::string& separator, std::size_t firstLineTaken) {
    static const char kOpen[] = "=?UTF-8?q?";
    static const char kHex[] = "0123456789ABCDEF";
    // 75 characters at most, of which the frame takes 12.
    const std::size_t room = 75 - (sizeof kOpen - 1) - 2;
    // At least one character of the longest form (four bytes, 12 characters) fits any word.
    std::size_t firstRoom = room - std::min(firstLineTaken, room - 12);
    std::string out;
    std::string word;
    std::string character;
    const auto flush = [&]() {
        if (word.empty()) return;
        // Readers ignore white space between adjacent encoded words, so a folding separator adds
        // nothing to the decoded text.
        if (!out.empty()) out += separator;
        out += kOpen + word + "?=";
        word.clear();
    };
    for (std::size_t i = 0; i < utf8.size();) {
        // One character: a byte and the continuation bytes after it.
        std::size_t end = i + 1;
        while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80 && end - i < 4) ++end;
        character.clear();
        for (std::size_t k = i; k < end; ++k) {
            const unsigned char c = static_cast<unsigned char>(utf8[k]);
            if (c == ' ') {
                character += '_';
            } else if (StandsForItself(c)) {
                character += static_cast<char>(c);
            } else {
                character += '=';
                character += kHex[c >> 4];
                character += kHex[c & 0xF];
            }
        }
        // A character moves to the next word whole: with 60 of 63 used, a two-byte one such as
        // "=C3=A9" needs 6 and starts a new word. While out is empty, the first word is still
        // being filled and its smaller room applies.
        if (word.size() + character.size() > (out.empty() ? firstRoom : room)) flush();
        word += character;
        i = end;
    }
    flush();
    return out;
}

// Nothing needs escaping within the quotes, because a text with a quote or backslash goes to
// EncodedWords.
std::string QuotedOrEncoded(const std::string& utf8, const std::string& separator, std::size_t firstLineTaken) {
    if (IsPlainPrintable(utf8)) return "\"" + utf8 + "\"";
    return EncodedWords(utf8, separator, firstLineTaken);
}
