// Reading the number a text begins with exactly as an input stream imbued with the classic
// locale reads it, whatever the process's locale is, without the stream.
#ifndef QM_CLASSIC_NUMBER_H
#define QM_CLASSIC_NUMBER_H

#include <string>

// Collects the characters of the floating-point number a text begins with, exactly as an input
// stream with the classic locale collects them (leading white space skipped, optional sign,
// digits with one decimal point, an exponent only after a digit); the first other character ends
// the number.  Whether the collected characters make a number is for the conversion to say.
template <class Char>
void CollectClassicNumber(const Char* p, const Char* end, std::string& collected) {
    collected.clear();
    auto isSpace = [](Char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (p != end && isSpace(*p)) ++p;
    if (p != end && (*p == '+' || *p == '-')) collected += char(*p++);
    bool mantissa = false, point = false, exponent = false;
    while (p != end) {
        const Char c = *p;
        if (c >= '0' && c <= '9') {
            collected += char(c);
            mantissa = true;
        } else if (c == '.' && !point && !exponent) {
            collected += '.';
            point = true;
        } else if ((c == 'e' || c == 'E') && !exponent && mantissa) {
            collected += 'e';
            exponent = true;
            if (++p == end) break;
            if (*p != '+' && *p != '-') continue;
            collected += char(*p);
        } else {
            break;
        }
        ++p;
    }
}

// The collected characters as a number in the C locale; false when they are not all of one or
// the number is out of range, as an input stream would fail.
bool ClassicNumberFrom(const std::string& collected, double& number);
bool ClassicNumberFrom(const std::string& collected, long double& number);

// Reads the number a value begins with the way an input stream imbued with the classic locale
// does, so that "1.5" means one and a half whatever the process's locale is; 0 when none can be
// read, out-of-range numbers included.  One reader serves many values and copies none of them.
template <class Char>
class QMNumberReader {
   public:
    QMNumberReader() { collected_.reserve(32); }
    QMNumberReader(const QMNumberReader&) = delete;
    QMNumberReader& operator=(const QMNumberReader&) = delete;

    template <class Number>
    Number Read(const std::basic_string<Char>& text) {
        CollectClassicNumber(text.data(), text.data() + text.size(), collected_);
        Number number = 0;
        return ClassicNumberFrom(collected_, number) ? number : Number(0);
    }

   private:
    std::string collected_;
};

#endif  // QM_CLASSIC_NUMBER_H
