#include "QMASCII.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void LowerASCIIInPlace(char* text, std::size_t size) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes a step: A to Z are the bytes that, moved down by 'A' + 128, fall below -128 + 26.
    const __m128i shift = _mm_set1_epi8(char(128 - 'A')), limit = _mm_set1_epi8(char(-128 + 26)),
                  caseBit = _mm_set1_epi8(0x20);
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(bytes, shift), limit);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + i), _mm_or_si128(bytes, _mm_and_si128(upper, caseBit)));
    }
#endif
    for (; i < size; ++i)
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = char(text[i] - 'A' + 'a');
}
