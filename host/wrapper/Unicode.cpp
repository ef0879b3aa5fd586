// UTF-8 and UTF-16 conversion and simple case folding for the host's texts.
#include "HostInternal.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qmhost {
namespace host {

namespace {

const char16_t kReplacement = 0xFFFD;

// Writes `c` as one unit or a surrogate pair.
char16_t* PutCodePoint(char16_t* out, char32_t c) {
    if (c < 0x10000) {
        *out++ = char16_t(c);
    } else {
        c -= 0x10000;
        *out++ = char16_t(0xD800 + (c >> 10));
        *out++ = char16_t(0xDC00 + (c & 0x3FF));
    }
    return out;
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Widens the ASCII run at `p` (at most `n` bytes) into `o`, 16 bytes at a time; answers its length.
size_t WidenAsciiRun(const unsigned char* p, size_t n, char16_t* o) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(bytes) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    for (uint64_t word; i + 8 <= n; i += 8) {
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull) break;
        for (size_t k = 0; k < 8; ++k) o[i + k] = char16_t((word >> (8 * k)) & 0xFF);
    }
    while (i < n && p[i] < 0x80) o[i] = p[i], ++i;
    return i;
}

#if defined(__x86_64__)
#define QMHOST_TARGET_VBMI2 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2")))

// Sixteen bytes of ASCII and two-byte forms at once (most text in Latin scripts): each unit is
// made in its byte's lane and the lanes of continuation bytes are squeezed out.  Reads p[0, 17)
// and writes 16 units of room at `o`; answers the bytes used (16, or 17 when a two-byte form
// ends one byte past the block) and the units made, or 0 when the block holds anything else,
// which the scalar path then judges.
QMHOST_TARGET_VBMI2 size_t DecodeTwoByteBlock(const unsigned char* p, char16_t* o, size_t& units) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __mmask16 ascii = _mm_cmplt_epu8_mask(in, _mm_set1_epi8(char(0x80)));
    if (ascii == 0xFFFF) return 0;  // the ASCII path widens runs faster
    const __mmask16 lead = _mm_cmpge_epu8_mask(in, _mm_set1_epi8(char(0xC2))) &
                           _mm_cmple_epu8_mask(in, _mm_set1_epi8(char(0xDF)));
    const __mmask16 continuation =
        _mm_cmpeq_epi8_mask(_mm_and_si128(in, _mm_set1_epi8(char(0xC0))), _mm_set1_epi8(char(0x80)));
    // Only these three kinds, every continuation right after a lead and every lead followed by one.
    if (__mmask16(ascii | lead | continuation) != 0xFFFF) return 0;
    if (continuation != __mmask16(lead << 1)) return 0;
    const bool lastIsLead = (lead & 0x8000) != 0;
    if (lastIsLead && !IsContinuation(p[16])) return 0;
    const __m256i bytes = _mm256_cvtepu8_epi16(in);
    const __m256i following = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
    const __m256i pairs = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(bytes, _mm256_set1_epi16(0x1F)), 6),
                                          _mm256_and_si256(following, _mm256_set1_epi16(0x3F)));
    const __m256i made = _mm256_mask_blend_epi16(lead, bytes, pairs);
    const __mmask16 kept = __mmask16(~continuation);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_maskz_compress_epi16(kept, made));
    units = size_t(__builtin_popcount(kept));
    return lastIsLead ? 17 : 16;
}

bool HasVBMI2() {
    static const bool supported = [] {
        __builtin_cpu_init();  // a check made while the library's constructors run sees it filled in
        return __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl");
    }();
    return supported;
}
#endif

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

// Units are made in a block that stays in the cache and appended from there, so the result is
// written once and never zero-filled first.
const size_t kDecodeBlock = 16384;

// Converts with fast paths for ASCII runs and two- and three-byte forms; an invalid sequence
// fails (strict) or becomes U+FFFD.
bool Decode(std::string_view utf8, bool strict, std::u16string& out) {
    const size_t n = utf8.size();
    std::u16string result;
    if (n > result.capacity()) {
        result.reserve(n);  // never more units than bytes
        AdviseHugePages(&result[0], result.capacity() * sizeof(char16_t));
    }
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    char16_t block[kDecodeBlock];
    char16_t* o = block;
#if defined(__x86_64__)
    const bool vbmi2 = HasVBMI2();
#endif
    for (size_t i = 0; i < n;) {
        // Room for a whole ASCII step or one surrogate pair.
        if (o + 16 > block + kDecodeBlock) {
            result.append(block, size_t(o - block));
            o = block;
        }
        const unsigned char b0 = p[i];
        if (b0 < 0x80) {
            const size_t run = WidenAsciiRun(p + i, std::min(n - i, size_t(block + kDecodeBlock - o)), o);
            o += run;
            i += run;
            continue;
        }
#if defined(__x86_64__)
        if (vbmi2 && i + 17 <= n) {
            size_t units = 0;
            if (const size_t used = DecodeTwoByteBlock(p + i, o, units)) {
                o += units;
                i += used;
                continue;
            }
        }
#endif
        if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < n && IsContinuation(p[i + 1])) {
            *o++ = char16_t(((b0 & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        if ((b0 & 0xF0) == 0xE0 && i + 2 < n && IsContinuation(p[i + 1]) && IsContinuation(p[i + 2])) {
            const char32_t c = char32_t((b0 & 0x0F) << 12) | char32_t((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
                *o++ = char16_t(c);
                i += 3;
                continue;
            }
        }
        char32_t c;
        if (DecodeOne(utf8, i, c)) {
            o = PutCodePoint(o, c);
        } else if (strict) {
            return false;
        } else {
            *o++ = kReplacement;
            ++i;
        }
    }
    result.append(block, size_t(o - block));
    // Text far from ASCII leaves much of the room unused; give it back.
    if (result.capacity() > 4096 && result.size() < result.capacity() / 2) result.shrink_to_fit();
    out = std::move(result);
    return true;
}

// The UTF-8 length of the unit at `i` (a pair counts 4, an unpaired surrogate 3 for U+FFFD); moves `i` past it.
size_t Utf8LengthAt(std::u16string_view utf16, size_t& i) {
    const char16_t u = utf16[i++];
    if (u < 0x80) return 1;
    if (u < 0x800) return 2;
    if (u >= 0xD800 && u <= 0xDBFF && i < utf16.size() && utf16[i] >= 0xDC00 && utf16[i] <= 0xDFFF) {
        ++i;
        return 4;
    }
    return 3;
}

#if defined(__SSE2__)
// True when the 8 units at `p` are all ASCII.
bool EightAsciiUnits(const char16_t* p, __m128i& units) {
    units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_and_si128(units, _mm_set1_epi16(int16_t(0xFF80)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
}
#endif

}  // namespace

void AdviseHugePages(void* p, size_t bytes) {
    const uintptr_t kHuge = uintptr_t(2) << 20;
    if (bytes < 2 * kHuge) return;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint only
}

bool Utf8ToUtf16(std::string_view utf8, std::u16string& out) { return Decode(utf8, true, out); }

std::u16string Utf8ToUtf16Lenient(std::string_view utf8) {
    std::u16string out;
    Decode(utf8, false, out);
    return out;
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

size_t Utf8Length(std::u16string_view utf16) {
    size_t size = 0, i = 0;
#if defined(__SSE2__)
    for (__m128i units; i + 8 <= utf16.size();) {
        if (EightAsciiUnits(utf16.data() + i, units)) {
            size += 8, i += 8;
            continue;
        }
        const size_t end = i + 8;
        while (i < end) size += Utf8LengthAt(utf16, i);
    }
#endif
    while (i < utf16.size()) size += Utf8LengthAt(utf16, i);
    return size;
}

size_t Utf16ToUtf8Into(std::u16string_view utf16, char* out, size_t capacity) {
    size_t written = 0, i = 0;
#if defined(__SSE2__)
    for (__m128i units; i + 8 <= utf16.size() && written + 8 <= capacity;) {
        if (EightAsciiUnits(utf16.data() + i, units)) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + written), _mm_packus_epi16(units, units));
            written += 8, i += 8;
            continue;
        }
        // One character at a time up to the next block; never a partial character.
        for (const size_t end = i + 8; i < end && written + 4 <= capacity;) {
            if (utf16[i] < 0x80) {
                out[written++] = char(utf16[i++]);
            } else {
                written += EncodeUtf8(NextCodePoint(utf16, i), out + written);
            }
        }
    }
#endif
    while (i < utf16.size()) {
        if (utf16[i] < 0x80) {
            if (written == capacity) break;
            out[written++] = char(utf16[i++]);
            continue;
        }
        char bytes[4];
        size_t next = i;
        const size_t length = EncodeUtf8(NextCodePoint(utf16, next), bytes);
        if (written + length > capacity) break;
        std::memcpy(out + written, bytes, length);
        written += length;
        i = next;
    }
    return written;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    // Counted first, so that the text is written once into a string of the right size.
    std::string out;
    ResizeLarge(out, Utf8Length(utf16));
    if (!out.empty()) Utf16ToUtf8Into(utf16, &out[0], out.size());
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
