// UTF-8 checking: strict, allocation-free, 32 bytes a step where the processor has AVX2.
#ifndef QM_UTF8_H
#define QM_UTF8_H

#include <cstddef>
#include <string>

// Strict UTF-8: no overlongs, surrogates, code points above U+10FFFF or 5- and 6-byte forms.
// Allocates nothing.
bool IsValidUTF8(const char* bytes, std::size_t length) noexcept;
bool IsValidUTF8(const std::string& text) noexcept;
// `text` with every byte that is not part of a well-formed UTF-8 character shown as the four
// characters \xhh (its value in lower-case hex), so that reports of outside bytes (a trace, a
// response) are always valid text.  Valid text comes back unchanged.
std::string EscapeInvalidUTF8(const std::string& text);

// Why bytes are not UTF-8: Truncated when they end inside a sequence that was well-formed so far.
enum class QMUTF8Status : int { Valid, Invalid, Truncated };
QMUTF8Status CheckUTF8(const char* bytes, std::size_t length) noexcept;

// The length of the complete characters at the start of `bytes`: a multi-byte sequence cut by
// the end is left out, so that bytes arriving in pieces are checked one piece at a time.
std::size_t CompleteUTF8Length(const char* bytes, std::size_t length) noexcept;

// The length of the well-formed sequence at `p` (Unicode's table of well-formed byte
// sequences), 0 when it is ill-formed, kTruncatedUTF8Sequence when the input ends inside it.
constexpr std::ptrdiff_t kTruncatedUTF8Sequence = -1;
std::ptrdiff_t UTF8SequenceLength(const unsigned char* p, std::size_t available) noexcept;

#endif  // QM_UTF8_H
