#include "QMValueList.h"

#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <new>

namespace {

locale_t ClassicCLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (locale == locale_t(0)) throw std::bad_alloc();
    return locale;
}

// An input stream fails when the characters are not all used or the number is infinite.
template <class Number>
bool Accept(const std::string& collected, const char* stop, Number number) {
    return stop != collected.c_str() && *stop == '\0' && number != std::numeric_limits<Number>::infinity() &&
           number != -std::numeric_limits<Number>::infinity();
}

}  // namespace

bool ClassicNumberFrom(const std::string& collected, double& number) {
    char* stop = nullptr;
    number = strtod_l(collected.c_str(), &stop, ClassicCLocale());
    return Accept(collected, stop, number);
}

bool ClassicNumberFrom(const std::string& collected, long double& number) {
    char* stop = nullptr;
    number = strtold_l(collected.c_str(), &stop, ClassicCLocale());
    return Accept(collected, stop, number);
}

std::vector<double> ValueListToDoubles(const QMValueList<std::string>& list) {
    QMNumberReader<char> reader;
    std::vector<double> numbers;
    numbers.reserve(list.values.size());
    for (const std::string& value : list.values) numbers.push_back(reader.Read<double>(value));
    return numbers;
}
