#include "QMRegularExpression.h"

#include "QMErrorCodes.h"
#include "QMFrame.h"
#include "QMText.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <new>
#include <vector>

namespace {

// Backtracking runs on the heap, bounded so that a runaway pattern ends in an error instead of
// taking the host's memory or time.
const uint32_t kMatchLimit = 10000000;
const uint32_t kHeapLimitKiB = 512 * 1024;

// Text is UTF-8 once decoded: patterns and texts are read as characters, so that a match never
// splits one and every result is UTF-8 again; \w, \d, \b and the POSIX classes know letters and
// digits beyond ASCII, as the users' texts hold them.
const uint32_t kTextOptions = PCRE2_UTF | PCRE2_UCP;

struct Options {
    uint32_t compile = kTextOptions;
    bool global = false;
};

Options ParseOptions(const std::string& letters) {
    Options options;
    for (char c : letters) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        switch (c) {
            case 'i': options.compile |= PCRE2_CASELESS; break;
            case 'm': options.compile |= PCRE2_MULTILINE; break;
            case 's': options.compile |= PCRE2_DOTALL; break;
            case 'x': options.compile |= PCRE2_EXTENDED; break;
            case 'g': options.global = true; break;
            default: break;
        }
    }
    return options;
}

template <class T, void (*Free)(T*)>
struct PcreDeleter {
    void operator()(T* p) const noexcept { Free(p); }
};
using CompileContext = std::unique_ptr<pcre2_compile_context, PcreDeleter<pcre2_compile_context, pcre2_compile_context_free>>;
using Code = std::unique_ptr<pcre2_code, PcreDeleter<pcre2_code, pcre2_code_free>>;
using MatchContext = std::unique_ptr<pcre2_match_context, PcreDeleter<pcre2_match_context, pcre2_match_context_free>>;
using MatchData = std::unique_ptr<pcre2_match_data, PcreDeleter<pcre2_match_data, pcre2_match_data_free>>;

template <class Owner>
Owner Allocated(typename Owner::pointer p) {
    if (!p) throw std::bad_alloc();
    return Owner(p);
}

// One expression compiled for one call, with the state its matches share.
class CompiledExpression {
   public:
    CompiledExpression(const std::string& pattern, uint32_t options) {
        CompileContext context = Allocated<CompileContext>(pcre2_compile_context_create(nullptr));
        pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                  &offset, context.get()));
        if (!code_) throw QMPlugin_Exception(error != 0 ? error : -1);
        matchContext_ = Allocated<MatchContext>(pcre2_match_context_create(nullptr));
        pcre2_set_match_limit(matchContext_.get(), kMatchLimit);
        pcre2_set_heap_limit(matchContext_.get(), kHeapLimitKiB);
        matchData_ = Allocated<MatchData>(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    }

    // Searches from `offset`; answers false when there is no further match.
    bool Find(const std::string& text, std::size_t offset) {
        // The caller has checked the text's UTF-8 once; the library would check it on every search.
        const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset,
                                   PCRE2_NOTEMPTY | PCRE2_NO_UTF_CHECK, matchData_.get(), matchContext_.get());
        if (rc == PCRE2_ERROR_NOMATCH) return false;
        if (rc < 0) throw QMPlugin_Exception(rc);
        groups_ = uint32_t(rc);
        ovector_ = pcre2_get_ovector_pointer(matchData_.get());
        return true;
    }

    std::size_t Start() const { return ovector_[0]; }
    std::size_t End() const { return ovector_[1]; }

    // Appends group `n` of the last match; nothing for a group that took no part.
    void AppendGroup(const std::string& text, uint32_t n, std::string& out) const {
        if (n >= groups_ || ovector_[2 * n] == PCRE2_UNSET) return;
        out.append(text, ovector_[2 * n], ovector_[2 * n + 1] - ovector_[2 * n]);
    }

   private:
    Code code_;
    MatchContext matchContext_;
    MatchData matchData_;
    uint32_t groups_ = 0;
    PCRE2_SIZE* ovector_ = nullptr;
};

// A replacement text cut once into literal pieces and group references.
class Replacement {
   public:
    explicit Replacement(const std::string& text) {
        std::string literal;
        // A "$" takes the character after it: a digit names a group, anything else stays as written.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '$' || i + 1 == text.size()) {
                literal += text[i];
            } else if (text[i + 1] >= '0' && text[i + 1] <= '9') {
                pieces_.push_back({literal, uint32_t(text[++i] - '0')});
                literal.clear();
            } else {
                literal += text[i];
                literal += text[++i];
            }
        }
        pieces_.push_back({literal, kNoGroup});
    }

    void AppendTo(const std::string& text, const CompiledExpression& match, std::string& out) const {
        for (const Piece& piece : pieces_) {
            out += piece.literal;
            if (piece.group != kNoGroup) match.AppendGroup(text, piece.group, out);
        }
    }

   private:
    static const uint32_t kNoGroup = ~0u;
    struct Piece {
        std::string literal;
        uint32_t group;
    };
    std::vector<Piece> pieces_;
};

}  // namespace

std::string ApplyRegularExpression(const std::string& text, const std::string& pattern, const std::string& options,
                                   const std::string& replacement, bool replace) {
    // Matching by character needs whole characters: bytes that are not UTF-8 are refused.
    if (!IsValidUTF8(text)) throw QMPlugin_Exception(QMError::kNotUTF8);
    const Options parsed = ParseOptions(options);
    CompiledExpression expression(pattern, parsed.compile);
    std::string result;

    if (replace) {
        // One pass: the unmatched stretches and the expanded replacements go out in order.
        const Replacement expanded(replacement);
        result.reserve(text.size());
        std::size_t copied = 0;
        while (copied < text.size() && expression.Find(text, copied)) {
            result.append(text, copied, expression.Start() - copied);
            expanded.AppendTo(text, expression, result);
            copied = expression.End();
            if (!parsed.global) break;
        }
        result.append(text, copied, std::string::npos);
        return result;
    }

    if (!parsed.global) {
        if (expression.Find(text, 0)) result.assign(text, expression.Start(), expression.End() - expression.Start());
        return result;
    }

    std::size_t offset = 0;
    while (offset <= text.size() && expression.Find(text, offset)) {
        if (!result.empty()) result += '\r';
        result.append(text, expression.Start(), expression.End() - expression.Start());
        offset = expression.End();
    }
    return result;
}
