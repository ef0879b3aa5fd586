/*
 * Decides whether bytes are strict UTF-8, and shows the ones that are not as escapes. CheckUTF8
 * sends inputs of 64 bytes or more through a block check where the processor has AVX2; that check
 * stops at a character boundary and the scalar loop judges the rest, so Truncated can come from
 * the scalar part only. UTF8SequenceLength holds the full rule for one character; the scalar loop
 * asks it when its shortcuts decline, and EscapeInvalidUTF8 asks it at each position.
 */
#include "QMUTF8.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>

namespace {

// The length of the well-formed sequence at `p` (Unicode's table of well-formed byte
// sequences), 0 when it is ill-formed, kTruncatedUTF8Sequence when the input ends inside it.
}  // namespace

// Reads p[0] without a look at `available`, so at least one byte must be there. The lead fixes the
// length and, for E0, ED, F0 and F4, a narrower range for the second byte.
std::ptrdiff_t UTF8SequenceLength(const unsigned char* p, std::size_t available) noexcept {
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) secondLow = 0xA0;   // overlong
        if (lead == 0xED) secondHigh = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) secondLow = 0x90;   // overlong
        if (lead == 0xF4) secondHigh = 0x8F;  // above U+10FFFF
    } else {
        return 0;  // continuation bytes, C0, C1 and the 5- and 6-byte leads
    }
    for (std::size_t i = 1; i < length; ++i) {
        // The end is noticed only after the bytes present have passed, so a bad byte outranks a
        // missing one: E2 82 at the end is truncated, E2 28 is ill-formed.
        if (i >= available) return kTruncatedUTF8Sequence;
        const unsigned char low = i == 1 ? secondLow : 0x80, high = i == 1 ? secondHigh : 0xBF;
        if (p[i] < low || p[i] > high) return 0;
    }
    return std::ptrdiff_t(length);
}

namespace {

// Needs 16 readable bytes at `p`, at any alignment thanks to the copies. ASCII has its top bit
// clear, so one mask tests both halves.
bool SixteenASCIIBytes(const unsigned char* p) noexcept {
    std::uint64_t low, high;
    std::memcpy(&low, p, sizeof low);
    std::memcpy(&high, p + 8, sizeof high);
    return ((low | high) & 0x8080808080808080ULL) == 0;
}

bool IsContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// The common two- and three-byte forms, whose second byte may be any continuation byte; 0 for
// anything else, which the full table then judges.
std::size_t CommonSequenceLength(const unsigned char* p, std::size_t available) noexcept {
    const unsigned char lead = p[0];
    if (lead >= 0xC2 && lead <= 0xDF) return available >= 2 && IsContinuation(p[1]) ? 2 : 0;
    const bool plainThreeByteLead = lead >= 0xE1 && lead <= 0xEF && lead != 0xED;
    if (plainThreeByteLead) return available >= 3 && IsContinuation(p[1]) && IsContinuation(p[2]) ? 3 : 0;
    return 0;
}

}  // namespace

namespace {

// `i` stands at the start of a character on every turn, so whatever one shortcut declines can
// simply fall through to the next test.
QMUTF8Status CheckUTF8Scalar(const unsigned char* p, std::size_t length) noexcept {
    std::size_t i = 0;
    while (i < length) {
        if (length - i >= 16 && SixteenASCIIBytes(p + i)) {
            i += 16;
            continue;
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        if (const std::size_t common = CommonSequenceLength(p + i, length - i)) {
            i += common;
            continue;
        }
        const std::ptrdiff_t n = UTF8SequenceLength(p + i, length - i);
        if (n == 0) return QMUTF8Status::Invalid;
        if (n == kTruncatedUTF8Sequence) return QMUTF8Status::Truncated;
        i += std::size_t(n);
    }
    return QMUTF8Status::Valid;
}

#if defined(__x86_64__)
// 32 bytes a step by table look-ups on the high and low halves of each byte and the one before
// it, which flag every ill-formed pair; the third and fourth bytes of long forms are checked
// by where the leads two and three bytes back stand.  Checks whole blocks only; answers the
// end of the last complete character so that the scalar loop judges the rest, or 0 with
// `invalid` set.
#define QM_TARGET_AVX2 __attribute__((target("avx2")))

// The shift works on 16-bit units and drags in bits of the neighbouring byte; the mask removes
// them and leaves an index from 0 to 15.
QM_TARGET_AVX2 inline __m256i HighNibbles(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// Puts at each position the byte N places earlier. The alignment works within 128-bit lanes, so
// the permute first joins the high lane of `previous` to the low lane of `input`.
template <int N>
QM_TARGET_AVX2 inline __m256i Previous(__m256i input, __m256i previous) {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

// The byte shuffle looks up within each 128-bit lane, so both lanes need the 16 entries.
QM_TARGET_AVX2 inline __m256i Table(char a0, char a1, char a2, char a3, char a4, char a5, char a6, char a7, char a8,
                                    char a9, char a10, char a11, char a12, char a13, char a14, char a15) {
    return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a0, a1, a2, a3, a4,
                            a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}

QM_TARGET_AVX2 std::size_t CheckBlocksAVX2(const unsigned char* p, std::size_t length, bool& invalid) noexcept {
    // A pair of bytes gets a bit only when all three tables agree on it. kTooLarge1000 and
    // kOverlong4 can share bit 6 because either one is an error: F0 80 and F5 80 both end with it
    // set, F4 80 does not.
    const char kTooShort = 1 << 0, kTooLong = 1 << 1, kOverlong3 = 1 << 2, kTooLarge = 1 << 3, kSurrogate = 1 << 4,
               kOverlong2 = 1 << 5, kTooLarge1000 = 1 << 6, kOverlong4 = 1 << 6, kTwoContinuations = char(1 << 7);
    // These bits do not depend on the low half of the first byte, so every entry of firstLow
    // carries them; otherwise the AND would lose them.
    const char kCarry = kTooShort | kTooLong | kTwoContinuations;
    const __m256i firstHigh =
        Table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoContinuations,
              kTwoContinuations, kTwoContinuations, kTwoContinuations, kTooShort | kOverlong2, kTooShort,
              kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
    const char kLarge = kCarry | kTooLarge | kTooLarge1000;
    const __m256i firstLow =
        Table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge,
              kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge | kSurrogate, kLarge, kLarge);
    const char kContinuation = kTooLong | kOverlong2 | kTwoContinuations;
    const __m256i secondHigh =
        Table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
              kContinuation | kOverlong3 | kTooLarge1000 | kOverlong4, kContinuation | kOverlong3 | kTooLarge,
              kContinuation | kSurrogate | kTooLarge, kContinuation | kSurrogate | kTooLarge, kTooShort, kTooShort,
              kTooShort, kTooShort);
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    __m256i previous = _mm256_setzero_si256(), error = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= length; i += 32) {
        const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        // `previous` must be ASCII too: a sequence cut at the end of the last block shows its
        // missing bytes only in this one.
        if (_mm256_movemask_epi8(input) == 0 && _mm256_movemask_epi8(previous) == 0) {
            previous = input;
            continue;  // ASCII after ASCII
        }
        const __m256i prev1 = Previous<1>(input, previous);
        const __m256i special =
            _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(firstHigh, HighNibbles(prev1)),
                                              _mm256_shuffle_epi8(firstLow, _mm256_and_si256(prev1, low4))),
                             _mm256_shuffle_epi8(secondHigh, HighNibbles(input)));
        // The saturating subtraction leaves the top bit set only for bytes from E0 up (E2 - 60 =
        // 82, DF - 60 = 7F), and in the next line from F0 up, which marks where a third or fourth
        // byte must stand.
        const __m256i third = _mm256_subs_epu8(Previous<2>(input, previous), _mm256_set1_epi8(char(0xE0 - 0x80)));
        const __m256i fourth = _mm256_subs_epu8(Previous<3>(input, previous), _mm256_set1_epi8(char(0xF0 - 0x80)));
        const __m256i mustContinue = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
        // A continuation after a continuation sets 0x80 in `special`, which is right only where a
        // long form needs it. For E2 82 AC both sides have 0x80 at AC and cancel; for E2 82 41
        // only mustContinue has it, and the error stays.
        error = _mm256_or_si256(error, _mm256_xor_si256(mustContinue, special));
        previous = input;
        // Errors gather in `error` and are tested at the last block of each 4096 bytes (4096 - 32
        // = 4064), so bad input can stop early without a test in every step.
        if ((i & 4095) == 4064 && !_mm256_testz_si256(error, error)) break;
    }
    if (!_mm256_testz_si256(error, error)) {
        invalid = true;
        return 0;
    }
    // A character cut by the end of the last block has raised no error yet, so the answer moves
    // back to its lead byte.
    return CompleteUTF8Length(reinterpret_cast<const char*>(p), i);
}

bool HasAVX2() noexcept {
    static const bool avx2 = [] {
        __builtin_cpu_init();  // a check made while the module's constructors run sees it filled in
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}
#endif

}  // namespace

// Looks back at most three bytes for the last lead. With E2 82 at the end, E2 stands two back and
// needs three bytes, so the answer is length - 2. This is no validity check: stray continuation
// bytes count as complete and are left to the checker.
std::size_t CompleteUTF8Length(const char* bytes, std::size_t length) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
        const unsigned char byte = p[length - back];
        if (byte < 0x80) return length;
        if (byte < 0xC0) continue;
        const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        return needed > back ? length - back : length;
    }
    return length;
}

QMUTF8Status CheckUTF8(const char* bytes, std::size_t length) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t checked = 0;
#if defined(__x86_64__)
    if (length >= 64 && HasAVX2()) {
        bool invalid = false;
        checked = CheckBlocksAVX2(p, length, invalid);
        if (invalid) return QMUTF8Status::Invalid;
    }
#endif
    return CheckUTF8Scalar(p + checked, length - checked);
}

bool IsValidUTF8(const char* bytes, std::size_t length) noexcept {
    return CheckUTF8(bytes, length) == QMUTF8Status::Valid;
}

bool IsValidUTF8(const std::string& text) noexcept { return IsValidUTF8(text.data(), text.size()); }

std::string EscapeInvalidUTF8(const std::string& text) {
    if (IsValidUTF8(text)) return text;
    static const char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::ptrdiff_t n = UTF8SequenceLength(p + i, text.size() - i);
        // Both 0 and the truncated mark fall through to the escape: E2 82 at the end of the text
        // becomes \xe2\x82, one byte a turn.
        if (n > 0) {
            out.append(text, i, std::size_t(n));
            i += std::size_t(n);
            continue;
        }
        // One byte that begins no character: shown, and the next byte judged on its own.
        out += "\\x";
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 0x0F];
        ++i;
    }
    return out;
}
