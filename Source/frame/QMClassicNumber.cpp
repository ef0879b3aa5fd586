/*
 * Converts the characters gathered by CollectClassicNumber into a double or long double by the C
 * locale's rules. Both ClassicNumberFrom overloads first try FastClassicNumber, which works on an
 * integer mantissa and a power of ten, and turn to strtod_l or strtold_l when it declines; Accept
 * then judges that result. The fallback stores into `number` even when the answer is false, so
 * callers must check the answer first.
 */
#include "QMClassicNumber.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <new>

namespace {

locale_t ClassicCLocale() {
    // Made once, on the first fallback, and kept for the life of the process; if that fails, each
    // later call throws as well.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (locale == locale_t(0)) throw std::bad_alloc();
    return locale;
}

// An input stream fails when the characters are not all used or the number is infinite.
template <class Number>
bool Accept(const std::string& collected, const char* stop, Number number) {
    // "1e" fails because strtod stops at the "e", and "1e999" because it becomes infinite;
    // "1e-999" passes as 0.
    return stop != collected.c_str() && *stop == '\0' && number != std::numeric_limits<Number>::infinity() &&
           number != -std::numeric_limits<Number>::infinity();
}

// Exact powers of ten: up to 10^22 in a double, 10^27 in an x87 long double.
template <class Number>
struct ExactPowers;
template <>
struct ExactPowers<double> {
    // 10^22 is 2^22 times 5^22, and 5^22 still fits 53 bits while 5^23 does not; likewise 5^27 is
    // the last to fit 64 bits.
    static constexpr int kLargest = 22;
    static constexpr std::uint64_t kLargestMantissa = std::uint64_t(1) << 53;
    static double Of(int n) {
        static const double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        return powers[n];
    }
};
template <>
struct ExactPowers<long double> {
    static constexpr int kLargest = std::numeric_limits<long double>::digits >= 64 ? 27 : 22;
    static constexpr std::uint64_t kLargestMantissa =
        std::numeric_limits<long double>::digits >= 64 ? ~std::uint64_t(0) : std::uint64_t(1) << 53;
    static long double Of(int n) {
        static const long double powers[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                             1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
                                             1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
        return powers[n];
    }
};

// The collected characters read without the C library when the digits fit the mantissa and the
// power of ten is exact: one multiplication or division of exact operands rounds once, as
// strtod does.  False for anything else, which the C library then reads.
template <class Number>
bool FastClassicNumber(const std::string& collected, Number& number) {
    const char* p = collected.c_str();
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    std::uint64_t mantissa = 0;
    int digits = 0, scale = 0;
    bool any = false, point = false;
    for (;; ++p) {
        if (*p >= '0' && *p <= '9') {
            any = true;
            // Counted before leading zeros are skipped: "0.05" must reach mantissa 5 with scale
            // -2.
            if (point) --scale;
            if (mantissa == 0 && *p == '0') continue;  // leading zeros count for nothing
            // Nineteen digits stay below 2^64, so the mantissa cannot overflow.
            if (++digits > 19) return false;
            mantissa = mantissa * 10 + std::uint64_t(*p - '0');
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any) return false;
    if (*p == 'e') {
        ++p;
        const bool negativeExponent = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        if (*p < '0' || *p > '9') return false;
        int exponent = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            // Keeps `exponent` at 10009 or less, far from overflowing an int.
            if (exponent > 1000) return false;
            exponent = exponent * 10 + (*p - '0');
        }
        scale += negativeExponent ? -exponent : exponent;
    }
    if (*p != '\0' || mantissa > ExactPowers<Number>::kLargestMantissa) return false;
    // Comes before the scale check, so "0e500" is read here too, and "-0" keeps its sign.
    if (mantissa == 0) {
        number = negative ? -Number(0) : Number(0);
        return true;
    }
    if (scale > ExactPowers<Number>::kLargest || scale < -ExactPowers<Number>::kLargest) return false;
    // "2.5e3" has mantissa 25 and scale 2, giving 25 * 100; "1.5" gives 15 / 10. Negative scales
    // divide because 0.1 and its powers are not exact in binary.
    const Number value = scale >= 0 ? Number(mantissa) * ExactPowers<Number>::Of(scale)
                                    : Number(mantissa) / ExactPowers<Number>::Of(-scale);
    number = negative ? -value : value;
    return true;
}

}  // namespace

bool ClassicNumberFrom(const std::string& collected, double& number) {
    if (FastClassicNumber(collected, number)) return true;
    char* stop = nullptr;
    number = strtod_l(collected.c_str(), &stop, ClassicCLocale());
    return Accept(collected, stop, number);
}

bool ClassicNumberFrom(const std::string& collected, long double& number) {
    if (FastClassicNumber(collected, number)) return true;
    char* stop = nullptr;
    number = strtold_l(collected.c_str(), &stop, ClassicCLocale());
    return Accept(collected, stop, number);
}
