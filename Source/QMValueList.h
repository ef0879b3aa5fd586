// Lists of values split from a text at delimiter characters (CR for FileMaker
// value lists), with the operations behind the value functions.
#ifndef QM_VALUE_LIST_H
#define QM_VALUE_LIST_H

#include <algorithm>
#include <cstddef>
#include <istream>
#include <locale>
#include <map>
#include <set>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

// Reads a number from the start of a value the way an input stream does (leading white space
// skipped, reading stops at the first character that does not continue the number), always with
// the classic locale so that "1.5" means one and a half whatever the process's locale is.  One
// reader serves many values: the value is read in place, never copied into a stream of its own.
template <class Char>
class QMNumberReader {
   public:
    QMNumberReader() : stream_(&buffer_) { stream_.imbue(std::locale::classic()); }
    QMNumberReader(const QMNumberReader&) = delete;
    QMNumberReader& operator=(const QMNumberReader&) = delete;

    // The number the text begins with; 0 when none can be read (out-of-range numbers included).
    template <class Number>
    Number Read(const std::basic_string<Char>& text) {
        buffer_.Point(text.data(), text.size());
        stream_.clear();
        Number number = 0;
        stream_ >> number;
        return stream_.fail() ? Number(0) : number;
    }

   private:
    // A get area over characters owned by someone else; never written through.
    struct Buffer : std::basic_streambuf<Char> {
        void Point(const Char* data, std::size_t size) {
            Char* begin = const_cast<Char*>(data);
            this->setg(begin, begin, begin + size);
        }
    };

    Buffer buffer_;
    std::basic_istream<Char> stream_;
};

template <class String>
long double StringToNumber(const String& text) {
    QMNumberReader<typename String::value_type> reader;
    return reader.template Read<long double>(text);
}

// The ordering of the numeric sort.
template <class String>
bool CompareAsNumbers(const String& a, const String& b) {
    QMNumberReader<typename String::value_type> reader;
    const long double left = reader.template Read<long double>(a);
    return left < reader.template Read<long double>(b);
}

// Removes the leading and trailing characters that `locale` classes as space.
template <class String>
void TrimValue(String& value, const std::locale& locale) {
    const auto& ctype = std::use_facet<std::ctype<typename String::value_type>>(locale);
    auto isSpace = [&ctype](typename String::value_type c) { return ctype.is(std::ctype_base::space, c); };
    const auto last = std::find_if_not(value.rbegin(), value.rend(), isSpace).base();
    value.erase(last, value.end());
    value.erase(value.begin(), std::find_if_not(value.begin(), value.end(), isSpace));
}

template <class String>
class QMValueList {
   public:
    using Char = typename String::value_type;

    // An empty text gives no values.  With `retainEmpty` every delimiter separates two values;
    // without it no value of the list is empty.
    QMValueList(const String& text, const String& delimiters, bool caseSensitive, bool retainEmpty);

    // Inserts the value's key (lower-cased unless case-sensitive); true when it was new.
    bool InsertUnique(String value, std::set<String>& keys) const;
    // Each value at its first occurrence, joined with CR.
    String Unique() const;
    // The values whose key is not among the filter's keys; every occurrence stays.
    String FilterOut(const QMValueList& filter) const;
    bool ContainsDuplicates() const;
    // Byte-wise text order or the order of the numbers the values begin with.
    String Sort(bool ascending, bool numeric) const;
    // The distinct values that occur exactly `count` times (case-sensitive), in byte-wise order.
    QMValueList TimesDuplicated(unsigned long count) const;
    // Strips leading and trailing white space of every value, in place; empty values stay.
    void Trim();

    std::vector<String> values;
    bool case_sensitive;

   private:
    using CType = std::ctype<Char>;

    // The facet that folds case, or nullptr when the list compares case-sensitively.
    const CType* Folder(const std::locale& locale) const {
        return case_sensitive ? nullptr : &std::use_facet<CType>(locale);
    }
    static String Key(String value, const CType* folder) {
        if (folder != nullptr) folder->tolower(value.data(), value.data() + value.size());
        return value;
    }
    // A CR before a value whenever the text written so far is not empty.
    static String JoinAfterNonEmpty(const std::vector<const String*>& parts);
};

std::vector<double> ValueListToDoubles(const QMValueList<std::string>& list);

// ---- implementation -----------------------------------------------------------------------------

template <class String>
QMValueList<String>::QMValueList(const String& text, const String& delimiters, bool caseSensitive,
                                 bool retainEmpty)
    : case_sensitive(caseSensitive) {
    if (text.empty()) return;
    const bool single = delimiters.size() == 1;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = single ? text.find(delimiters[0], start) : text.find_first_of(delimiters, start);
        const std::size_t stop = end == String::npos ? text.size() : end;
        if (retainEmpty || stop > start) values.emplace_back(text, start, stop - start);
        if (end == String::npos) break;
        start = end + 1;
    }
}

template <class String>
bool QMValueList<String>::InsertUnique(String value, std::set<String>& keys) const {
    return keys.insert(Key(std::move(value), Folder(std::locale()))).second;
}

template <class String>
String QMValueList<String>::Unique() const {
    const CType* folder = Folder(std::locale());
    std::set<String> keys;
    String joined;
    bool first = true;
    for (const String& value : values) {
        if (!keys.insert(Key(value, folder)).second) continue;
        if (!first) joined += Char('\r');
        joined += value;
        first = false;
    }
    return joined;
}

template <class String>
String QMValueList<String>::FilterOut(const QMValueList& filter) const {
    const CType* folder = Folder(std::locale());
    std::set<String> keys;
    for (const String& value : filter.values) keys.insert(Key(value, folder));
    std::vector<const String*> kept;
    for (const String& value : values) {
        const bool filtered = folder != nullptr ? keys.count(Key(value, folder)) != 0 : keys.count(value) != 0;
        if (!filtered) kept.push_back(&value);
    }
    return JoinAfterNonEmpty(kept);
}

template <class String>
bool QMValueList<String>::ContainsDuplicates() const {
    const CType* folder = Folder(std::locale());
    std::set<String> keys;
    for (const String& value : values) {
        if (!keys.insert(Key(value, folder)).second) return true;
    }
    return false;
}

template <class String>
String QMValueList<String>::Sort(bool ascending, bool numeric) const {
    std::vector<const String*> order;
    order.reserve(values.size());
    if (numeric) {
        // Each value is read once; the sort then compares the keys only.
        QMNumberReader<Char> reader;
        std::vector<std::pair<long double, const String*>> keyed;
        keyed.reserve(values.size());
        for (const String& value : values) keyed.emplace_back(reader.template Read<long double>(value), &value);
        auto byKey = [](const std::pair<long double, const String*>& a,
                        const std::pair<long double, const String*>& b) { return a.first < b.first; };
        if (ascending) {
            std::sort(keyed.begin(), keyed.end(), byKey);
        } else {
            std::sort(keyed.rbegin(), keyed.rend(), byKey);
        }
        for (const auto& entry : keyed) order.push_back(entry.second);
    } else {
        for (const String& value : values) order.push_back(&value);
        auto byText = [](const String* a, const String* b) { return *a < *b; };
        if (ascending) {
            std::sort(order.begin(), order.end(), byText);
        } else {
            std::sort(order.rbegin(), order.rend(), byText);
        }
    }
    return JoinAfterNonEmpty(order);
}

template <class String>
QMValueList<String> QMValueList<String>::TimesDuplicated(unsigned long count) const {
    std::map<String, unsigned long> occurrences;
    for (const String& value : values) ++occurrences[value];
    QMValueList found(String(), String(), true, false);
    for (const auto& entry : occurrences) {
        if (entry.second == count) found.values.push_back(entry.first);
    }
    return found;
}

template <class String>
void QMValueList<String>::Trim() {
    const std::locale locale;
    for (String& value : values) TrimValue(value, locale);
}

template <class String>
String QMValueList<String>::JoinAfterNonEmpty(const std::vector<const String*>& parts) {
    std::size_t size = 0;
    for (const String* part : parts) size += part->size() + 1;
    String joined;
    joined.reserve(size);
    for (const String* part : parts) {
        if (!joined.empty()) joined += Char('\r');
        joined += *part;
    }
    return joined;
}

#endif  // QM_VALUE_LIST_H
