// Numbers, dates and times as FileMaker shows and reads them.
#include "HostInternal.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qmhost {
namespace host {

// Turns doubles into FileMaker-style text for numbers, dates, times and timestamps, and reads such
// text back. Dates and timestamps are seconds since 0001-01-01, while DaysFromCivil and
// CivilFromDays count days from 1970, so their callers shift by kDaysBeforeYearOne. On the way in,
// ParseTemporalText offers a text to ParseDateText and ParseTimeText, which both split it with
// ReadFields; NumberFromText instead picks digits out of arbitrary text. The functions share only
// constants, so they need no order of calls.
std::string FormatDecimal(double value, int significantDigits) {
    if (!std::isfinite(value)) return "?";
    if (value == 0) return "0";
    if (significantDigits < 1) significantDigits = 1;
    if (significantDigits > 17) significantDigits = 17;
    char buffer[64];
    // One digit stands before the point, so n - 1 decimals give n significant digits: 1234.5 at 3
    // digits becomes "1.23e+03".
    auto done = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific,
                              significantDigits - 1);
    std::string scientific(buffer, done.ptr);

    const bool negative = scientific[0] == '-';
    const size_t ePos = scientific.find('e');
    std::string digits;
    // Keeps the bare digits: "1.23e+03" leaves "123", to be placed by the exponent 3.
    for (size_t i = negative ? 1 : 0; i < ePos; ++i) {
        if (scientific[i] != '.') digits.push_back(scientific[i]);
    }
    const int exponent = std::stoi(scientific.substr(ePos + 1));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    // The integer part has exponent + 1 digits. "123" with exponent 3 is padded to "1230"; with
    // exponent 1 it is split into "12.3".
    if (exponent >= 0) {
        const size_t integerDigits = size_t(exponent) + 1;
        if (digits.size() <= integerDigits) {
            out += digits + std::string(integerDigits - digits.size(), '0');
        } else {
            out += digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
        }
    } else {
        // A value below 1 needs -exponent - 1 zeros after the point: "123" with exponent -3
        // becomes "0.00123".
        out += "0." + std::string(size_t(-exponent - 1), '0') + digits;
    }
    return out;
}

// Collects the digits, the first point and a minus seen before any digit, and passes over
// everything else, so "abc-1,234.5x" reads as -1234.5.
double NumberFromText(std::u16string_view text) {
    // Digits beyond a double's reach are only counted, so a huge text never makes a huge number text.
    const size_t kKeptDigits = 800;
    std::string number;
    long droppedIntegerDigits = 0;
    bool negative = false, seenDigit = false, seenPoint = false;
    const size_t kBlock = 32;
    for (size_t i = 0; i < text.size(); ++i) {
        // Skips blocks holding none of "-./0123456789", the bulk of a long text.
        if (i % kBlock == 0 && i + kBlock <= text.size()) {
            bool any = false;
            // Units below '-' wrap round to large values in 16 bits, so one comparison tests both
            // ends of the range.
            for (size_t k = 0; k < kBlock; ++k) any |= uint16_t(text[i + k] - u'-') <= uint16_t(u'9' - u'-');
            if (!any) {
                // The loop's own ++i adds the last step, which lands on the next multiple of 32
                // and keeps the block test aligned. A tail shorter than 32 units is read one by
                // one.
                i += kBlock - 1;
                continue;
            }
        }
        const char16_t u = text[i];
        if (u >= '0' && u <= '9') {
            // After a point, number is no longer empty, so the zero in "0.05" is kept and number
            // becomes ".05".
            if (u == '0' && number.empty()) {  // leading zeros count for nothing
                seenDigit = true;
                continue;
            }
            if (number.size() < kKeptDigits) {
                number.push_back(char(u));
            } else if (!seenPoint) {
                // Each integer digit left out is a factor of ten, given back below as an exponent:
                // 803 integer digits become 800 digits and "e3". Fraction digits past the limit
                // need no such count.
                ++droppedIntegerDigits;
            }
            seenDigit = true;
        } else if (u == '.' && !seenPoint) {
            if (number.size() < kKeptDigits) number.push_back('.');
            // Later points are skipped, so "1.2.3" reads as 1.23.
            seenPoint = true;
        } else if (u == '-' && !seenDigit) {
            negative = true;
        }
    }
    if (!seenDigit || number.empty() || number == ".") return negative ? -0.0 : 0;
    if (number[0] == '.') number.insert(number.begin(), '0');
    if (droppedIntegerDigits > 0) number += "e" + std::to_string(droppedIntegerDigits);
    double value = 0;
    auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
    if (parsed.ec == std::errc::result_out_of_range) value = HUGE_VAL;
    return negative ? -value : value;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (exact for the whole range of int64 years
// used here).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Counts years from March, which puts the leap day at the end; January and February belong to
    // the year before.
    y -= m <= 2;
    // Rounds down for negative years too: -1 gives era -1, so yoe stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days before the month, counted from March: April gives (153 + 2) / 5 = 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. 1970-01-01 gives era 4 and doe 135080, and 584388 +
    // 135080 - 719468 is 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term keeps the final day of an era,
    // 146096, in year 399 instead of 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    // Undoes the March start: January and February go back to the following calendar year.
    y = yoe + era * 400 + (m <= 2);
}

// Comes to 719162, the days from 0001-01-01 to 1970-01-01.
const int64_t kDaysBeforeYearOne = -DaysFromCivil(1, 1, 1);

// Beyond this the calendar is meaningless for a host and int64 arithmetic could overflow.
const double kLargestSeconds = 1e15;

std::string DateOfDays(int64_t daysSinceYearOne) {
    int64_t y;
    int m, d;
    CivilFromDays(daysSinceYearOne - kDaysBeforeYearOne, y, m, d);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%d/%d/%04lld", m, d, static_cast<long long>(y));
    return buffer;
}

// Hours are not wrapped at 24, so 90000 seconds give "25:00:00". The fraction loses its trailing
// zeros, and -1.5 seconds give "-0:00:01.5".
std::string TimeOfMicroseconds(int64_t us) {
    std::string sign;
    if (us < 0) sign = "-", us = -us;
    const int64_t perSecond = 1000000;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(us / (3600 * perSecond)),
                  static_cast<long long>(us / (60 * perSecond) % 60), static_cast<long long>(us / perSecond % 60));
    std::string out = sign + buffer;
    if (int64_t fraction = us % perSecond) {
        std::snprintf(buffer, sizeof buffer, ".%06lld", static_cast<long long>(fraction));
        std::string digits(buffer);
        while (digits.back() == '0') digits.pop_back();
        out += digits;
    }
    return out;
}

}  // namespace

// Months and days outside the calendar carry over: month 13 is January of the next year, and day 0
// is the last day of the month before. Fractions are cut off, and non-finite or very large input
// gives NAN.
double SecondsOfDate(double year, double month, double day) {
    if (!std::isfinite(year) || !std::isfinite(month) || !std::isfinite(day)) return NAN;
    if (std::fabs(year) > 1e7 || std::fabs(month) > 1e8 || std::fabs(day) > 1e10) return NAN;
    int64_t y = int64_t(std::trunc(year)), m = int64_t(std::trunc(month)) - 1;
    const int64_t d = int64_t(std::trunc(day));
    // Divides rounding down: month 0 of 2024 has m = -1 here, which takes the year to 2023 and the
    // month to 12.
    y += (m >= 0 ? m : m - 11) / 12;
    m = ((m % 12) + 12) % 12 + 1;
    const int64_t days = DaysFromCivil(y, m, 1) + kDaysBeforeYearOne + (d - 1);
    return double(days) * kSecondsPerDay;
}

std::string FormatDate(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLargestSeconds) return "?";
    // Rounding down puts a moment before year one on the earlier day: -1 second gives
    // "12/31/0000".
    return DateOfDays(int64_t(std::floor(seconds / kSecondsPerDay)));
}

std::string FormatTime(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLargestSeconds) return "?";
    return TimeOfMicroseconds(std::llround(seconds * 1e6));
}

std::string FormatTimestamp(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLargestSeconds) return "?";
    // Rounds before splitting into day and time, so 86399.9999999 becomes midnight of the next day
    // and not hour 24 of the old one.
    const int64_t us = std::llround(seconds * 1e6);
    const int64_t perDay = int64_t(kSecondsPerDay) * 1000000;
    // Rounds down for negative values, so the time left over stays within 0 and one day.
    const int64_t days = us >= 0 ? us / perDay : -((-us + perDay - 1) / perDay);
    return DateOfDays(days) + " " + TimeOfMicroseconds(us - days * perDay);
}

std::string FormatIso(double seconds, fmx::int32 type) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLargestSeconds) return std::string();
    const int64_t whole = int64_t(std::floor(seconds));
    const int64_t perDay = int64_t(kSecondsPerDay);
    int64_t days = whole >= 0 ? whole / perDay : -((-whole + perDay - 1) / perDay);
    int64_t secondOfDay = whole - days * perDay;
    // A time is a duration, not a moment in a day, so its hours may pass 24.
    if (type == fmx::kDTTime) days = 0, secondOfDay = whole;
    int64_t y;
    int m, d;
    CivilFromDays(days - kDaysBeforeYearOne, y, m, d);
    char date[48], time[48];
    std::snprintf(date, sizeof date, "%04lld-%02d-%02d", static_cast<long long>(y), m, d);
    std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", static_cast<long long>(secondOfDay / 3600),
                  static_cast<long long>(secondOfDay / 60 % 60), static_cast<long long>(secondOfDay % 60));
    if (type == fmx::kDTDate) return date;
    if (type == fmx::kDTTime) return time;
    return std::string(date) + " " + time;
}

namespace {

// Reads up to three numbers joined by `separator`; the last may have a fraction.
bool ReadFields(std::u16string_view text, char16_t separator, double* fields, int& count) {
    count = 0;
    size_t i = 0;
    while (i <= text.size() && count < 3) {
        std::string digits;
        while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) digits.push_back(char(text[i++]));
        // Also catches a trailing separator: for "12:" the loop runs once more at the end of the
        // text and finds no digits.
        if (digits.empty()) return false;
        double value = 0;
        auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // A second point stops from_chars early, so "1.2.3" is refused as a field.
        if (parsed.ptr != digits.data() + digits.size()) return false;
        fields[count++] = value;
        if (i == text.size()) return true;
        if (text[i] != separator) return false;
        ++i;
    }
    return false;
}

bool ParseDateText(std::u16string_view text, double& seconds) {
    double f[3];
    int n;
    if (!ReadFields(text, '/', f, n) || n != 3) return false;
    if (f[0] < 1 || f[0] > 12 || f[1] < 1 || f[1] > 31) return false;
    // The text has month, day, year; SecondsOfDate takes the year first.
    seconds = SecondsOfDate(f[2], f[0], f[1]);
    return std::isfinite(seconds);
}

bool ParseTimeText(std::u16string_view text, double& seconds) {
    double f[3] = {0, 0, 0};
    int n;
    // Hours have no upper limit: "100:30" gives 361800 seconds. Without a seconds field f[2] keeps
    // its zero.
    if (!ReadFields(text, ':', f, n) || n < 2 || f[1] >= 60 || f[2] >= 60) return false;
    seconds = f[0] * 3600 + f[1] * 60 + f[2];
    return true;
}

std::u16string_view Trimmed(std::u16string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

// The outputs count only when the answer is true; seconds may have been written by a failed
// attempt.
bool ParseTemporalText(std::u16string_view text, fmx::int32& type, double& seconds) {
    // Every value set as text passes here, so most texts must be turned away at once.
    const size_t kLongest = 40;
    if (text.size() > kLongest || text.find_first_of(u"/:") == std::u16string_view::npos) return false;
    text = Trimmed(text);
    const size_t blank = text.find(u' ');
    if (blank != std::u16string_view::npos) {
        double day, time;
        // Trimming the rest allows several blanks between date and time. Text after the time, such
        // as "PM", makes the whole parse fail.
        if (!ParseDateText(text.substr(0, blank), day) || !ParseTimeText(Trimmed(text.substr(blank)), time)) {
            return false;
        }
        type = fmx::kDTTimeStamp;
        seconds = day + time;
        return true;
    }
    if (ParseDateText(text, seconds)) {
        type = fmx::kDTDate;
        return true;
    }
    if (ParseTimeText(text, seconds)) {
        type = fmx::kDTTime;
        return true;
    }
    return false;
}

}  // namespace host
}  // namespace qmhost
