/*
 * Reads each value's leading number with one shared reader, giving 0 where there is none.
 */
#include "QMValueList.h"

std::vector<double> ValueListToDoubles(const QMValueList<std::string>& list) {
    QMNumberReader<char> reader;
    std::vector<double> numbers;
    numbers.reserve(list.values.size());
    for (const std::string& value : list.values) numbers.push_back(reader.Read<double>(value));
    return numbers;
}
