/*
 * Turns XML held in memory into a libxml2 tree under restricted options. ParseHostXML turns away
 * empty or oversized text, settles the encoding with DeclaresEncoding, narrows the options, parses
 * with two scoped guards in force and then checks the tree's depth. Its refusals go through
 * Refused, which gathers the reason as a message and also hands it to a caller that asked for it.
 * FileURI and NormaliseLineEnds work independently of it.
 */
#include "QMXMLParse.h"

#include "QMXMLMessages.h"
#include "QMXMLSafety.h"

#include <libxml/parser.h>
#include <libxml/uri.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <new>

namespace {

QMXMLDoc Refused(const char* reason, std::string* refusal) {
    GatherXMLText(reason, std::strlen(reason));
    if (refusal != nullptr) *refusal = reason;
    return nullptr;
}

bool Starts(const char* data, std::size_t size, const char* prefix, std::size_t length) {
    return size >= length && std::memcmp(data, prefix, length) == 0;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

QMXMLDoc ParseHostXML(const std::string& text, const QMXMLParseRequest& request, std::string* refusal) {
    if (text.empty()) return Refused("Document is empty\n", refusal);
    // xmlReadMemory takes the size as an int, so the cast below relies on this check.
    if (text.size() > std::size_t(INT_MAX)) return Refused("document too large for the XML parser\n", refusal);
    const bool declared = request.declaredEncoding && DeclaresEncoding(text.data(), text.size());
    // Text without a declared encoding is read as UTF-8, and XML_PARSE_IGNORE_ENC keeps the parser
    // from switching to another encoding named inside it.
    int options = request.options | XML_PARSE_HUGE | (declared ? 0 : XML_PARSE_IGNORE_ENC);
    // Without entity declarations nothing can amplify: long texts and deep trees still read.
    options = SafeParseOptionsFor(options, text.data(), text.size());
    if (request.loads == QMExternalLoads::kNone) options &= ~(XML_PARSE_DTDLOAD | XML_PARSE_DTDVALID);
    // Entities are substituted and DTDs loaded as the options say, never as the thread's defaults do.
    QMParserDefaultsGuard defaults;
    QMExternalLoadScope loads(request.loads);
    QMXMLDoc doc(xmlReadMemory(text.data(), int(text.size()), request.url, declared ? nullptr : "UTF-8", options));
    // A second line behind the deep stack: what follows the parse walks the tree recursively.
    if (doc && DeeperThan(reinterpret_cast<const xmlNode*>(doc.get()), kMaxTreeDepth)) {
        return Refused("elements nested too deeply\n", refusal);
    }
    return doc;
}

std::string FileURI(const std::string& path) {
    const std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
    // The slash is exempt so that separators survive: "/a b#c" becomes "/a%20b%23c".
    xmlChar* escaped = xmlURIEscapeStr(BAD_CAST absolute.c_str(), BAD_CAST "/");
    if (escaped == nullptr) throw std::bad_alloc();
    return "file://" + TakeXMLString(escaped);
}

// Works in place: `to` never passes `from`, so no unread character is overwritten. The six
// characters "a\r\nb\rc" shrink to the five of "a\nb\nc".
void NormaliseLineEnds(std::string& text) {
    std::size_t to = 0;
    for (std::size_t from = 0; from < text.size(); ++from) {
        if (text[from] == '\r') {
            text[to++] = '\n';
            if (from + 1 < text.size() && text[from + 1] == '\n') ++from;
        } else {
            text[to++] = text[from];
        }
    }
    text.resize(to);
}

bool DeclaresEncoding(const char* data, std::size_t size) noexcept {
    // Byte order marks, and a first character "<" in UTF-16 or UTF-32 without one.
    struct Mark {
        const char* bytes;
        std::size_t length;
    };
    // Lengths are spelled out because some marks contain zero bytes, where strlen would stop.
    static const Mark kMarks[] = {{"\xEF\xBB\xBF", 3}, {"\xFE\xFF", 2}, {"\xFF\xFE", 2},
                                  {"\x00\x00\xFE\xFF", 4}, {"\x3C\x00", 2}, {"\x00\x3C", 2},
                                  {"\x00\x00\x00\x3C", 4}};
    for (const Mark& mark : kMarks) {
        if (Starts(data, size, mark.bytes, mark.length)) return true;
    }
    // The blank is required because an xml-stylesheet instruction starts with the same five
    // characters.
    if (!Starts(data, size, "<?xml", 5) || size < 6 || !IsSpace(data[5])) return false;
    // A declaration that does not close within the first 1024 bytes counts as naming no encoding.
    const char* end = static_cast<const char*>(std::memchr(data, '>', std::min<std::size_t>(size, 1024)));
    if (end == nullptr) return false;
    for (const char* p = data + 5; p + 8 <= end; ++p) {
        if (std::memcmp(p, "encoding", 8) != 0) continue;
        const char* q = p + 8;
        while (q < end && IsSpace(*q)) ++q;
        // Blanks may precede the equals sign; the word without one sends the search on.
        if (q < end && *q == '=') return true;
    }
    return false;
}
