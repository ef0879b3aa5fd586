/*
 * Chooses the libxml2 options a document may be parsed with and measures tree depth. Network
 * access is barred in each case, and huge mode, which lifts the parser's built-in limits, survives
 * only when PrologScanner finds that nothing before the root element can declare entities. The
 * scanner answers "may declare" whenever it cannot tell, so doubt costs huge mode and nothing
 * else. SafeParseOptionsForFile runs the same test on the head of an open file.
 * QMParserDefaultsGuard holds two parser defaults off for its lifetime.
 */
#include "QMXMLSafety.h"

#include "QMXMLTreeWalk.h"

#include <libxml/globals.h>
#include <libxml/parser.h>

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include <cstring>

// Huge mode goes even when asked for; SafeParseOptionsFor puts it back after a scan.
int SafeParseOptions(int options) noexcept { return (options | XML_PARSE_NONET) & ~XML_PARSE_HUGE; }

namespace {

// A forward scan of a document's prolog.
class PrologScanner {
   public:
    PrologScanner(const char* data, std::size_t size) : p_(data), end_(data + size) {}

    // Each turn passes blanks and one instruction, comment or document type, until the root
    // element decides. Empty text, or text that ends inside a comment, answers true. The scan
    // moves p_, so a scanner serves for one call.
    bool MayDeclareEntities(int options) {
        static const char bom[] = "\xEF\xBB\xBF";
        if (Starts(bom)) p_ += 3;
        for (;;) {
            SkipSpace();
            if (p_ == end_ || *p_ != '<') return true;
            if (Starts("<?")) {
                if (!SkipPast("?>")) return true;
            } else if (Starts("<!--")) {
                if (!SkipPast("-->")) return true;
            } else if (Starts("<!DOCTYPE")) {
                p_ += 9;
                bool external = false;
                if (!ScanDoctype(external)) return true;
                // An external subset matters only when the options let the parser load it.
                if (external && (options & (XML_PARSE_DTDLOAD | XML_PARSE_DTDVALID | XML_PARSE_DTDATTR))) return true;
            } else {
                // The root element, after which nothing can be declared; anything else (another
                // encoding, stray markup) cannot be judged.
                return !StartsElement();
            }
        }
    }

   private:
    bool Starts(const char* text) const {
        // The length is compared first so that memcmp does not read past end_.
        const std::size_t length = std::strlen(text);
        return std::size_t(end_ - p_) >= length && std::memcmp(p_, text, length) == 0;
    }
    bool StartsElement() const {
        if (end_ - p_ < 2) return false;
        const unsigned char c = static_cast<unsigned char>(p_[1]);
        // Bytes from 0x80 up belong to characters outside ASCII, which may begin a name.
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    }
    void SkipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    // Leaves p_ just after the text. On a miss the callers give up at once, so p_ need not be
    // restored.
    bool SkipPast(const char* text) {
        const std::size_t length = std::strlen(text);
        for (; std::size_t(end_ - p_) >= length; ++p_) {
            if (std::memcmp(p_, text, length) == 0) {
                p_ += length;
                return true;
            }
        }
        return false;
    }
    bool SkipQuoted() {
        // Only the same quote closes the literal: an apostrophe between double quotes is content.
        const char quote = *p_++;
        while (p_ != end_ && *p_ != quote) ++p_;
        if (p_ == end_) return false;
        ++p_;
        return true;
    }
    // From after "<!DOCTYPE" to after its ">"; false when entities are declared or the end is
    // not reached.
    bool ScanDoctype(bool& external) {
        while (p_ != end_) {
            const char c = *p_;
            if (c == '"' || c == '\'') {
                // Skipping literals whole keeps a ">" or "[" inside an identifier from being read
                // as markup.
                if (!SkipQuoted()) return false;
            } else if (c == '[') {
                ++p_;
                if (!ScanInternalSubset()) return false;
            } else if (c == '>') {
                ++p_;
                return true;
            } else {
                // There is no word boundary test: a root named SYSTEMS also sets external, which
                // at worst costs huge mode.
                if (Starts("SYSTEM") || Starts("PUBLIC")) external = true;
                ++p_;
            }
        }
        return false;
    }
    bool ScanInternalSubset() {
        while (p_ != end_) {
            const char c = *p_;
            if (c == ']') {
                ++p_;
                return true;
            }
            if (c == '"' || c == '\'') {
                // A "]" or "%" inside a literal, as in an attribute default of "50%", must not end
                // the subset or pass for a parameter entity.
                if (!SkipQuoted()) return false;
            } else if (Starts("<!--")) {
                // Comments are passed whole, or an apostrophe in one would be taken for an opening
                // quote.
                if (!SkipPast("-->")) return false;
            } else if (Starts("<?")) {
                if (!SkipPast("?>")) return false;
            } else if (Starts("<!ENTITY") || c == '%') {
                // A declaration, or a parameter entity that may bring some in.
                return false;
            } else {
                ++p_;
            }
        }
        return false;
    }

    const char* p_;
    const char* end_;
};

}  // namespace

bool MayDeclareEntities(const char* data, std::size_t size, int options) noexcept {
    return PrologScanner(data, size).MayDeclareEntities(options);
}

int SafeParseOptionsFor(int options, const char* data, std::size_t size) noexcept {
    const int safe = SafeParseOptions(options);
    if ((options & XML_PARSE_HUGE) && !MayDeclareEntities(data, size, options)) return safe | XML_PARSE_HUGE;
    return safe;
}

int SafeParseOptionsForFile(int options, int fd) noexcept {
    const int safe = SafeParseOptions(options);
    if (!(options & XML_PARSE_HUGE)) return safe;
    constexpr std::size_t kHead = 1 << 20;
    std::unique_ptr<char[]> head(new (std::nothrow) char[kHead]);
    // Without memory for the scan, the file is parsed without huge mode.
    if (!head) return safe;
    std::size_t size = 0;
    while (size < kHead) {
        // pread leaves the descriptor's offset alone, so a later reader is not disturbed; it may
        // return less than asked, hence the loop.
        const ssize_t n = ::pread(fd, head.get() + size, kHead - size, off_t(size));
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both stop here. The scan judges the bytes it has, and a
        // prolog cut short counts as one that may declare entities.
        if (n <= 0) break;
        size += std::size_t(n);
    }
    return SafeParseOptionsFor(options, head.get(), size);
}

bool DeeperThan(const xmlNode* node, int limit) noexcept {
    // The walk stops at the first element beyond the limit; other node types do not count.
    return !WalkBelow(node, [limit](const xmlNode* cur, int depth) {
        return cur->type == XML_ELEMENT_NODE && depth > limit ? QMWalkStep::kStop : QMWalkStep::kEnter;
    });
}

// xmlSubstituteEntitiesDefault returns the old value as it sets the new one, whereas
// xmlLoadExtDtdDefaultValue must be read here before the body clears it.
QMParserDefaultsGuard::QMParserDefaultsGuard() noexcept
    : substitute_(xmlSubstituteEntitiesDefault(0)), loadExternalDtd_(xmlLoadExtDtdDefaultValue) {
    xmlLoadExtDtdDefaultValue = 0;
}

QMParserDefaultsGuard::~QMParserDefaultsGuard() {
    xmlSubstituteEntitiesDefault(substitute_);
    xmlLoadExtDtdDefaultValue = loadExternalDtd_;
}
