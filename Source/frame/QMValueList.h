// Lists of values split from a text at delimiter characters (CR for FileMaker
// value lists), with the operations behind the value functions.
#ifndef QM_VALUE_LIST_H
#define QM_VALUE_LIST_H

#include <algorithm>
#include <cstddef>
#include <locale>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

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
    // Strips leading and trailing white space (as the classic locale classes it) of every value,
    // in place; empty values stay.
    void Trim();
    // The 1-based positions, as decimal texts, of the values equal to `value` when ASCII letters
    // are compared without regard to case, whatever the list's own flag says.
    QMValueList Find(const String& value) const;

    std::vector<String> values;
    bool case_sensitive;

   private:
    using CType = std::ctype<Char>;

    // The facet that folds case, or nullptr when the list compares case-sensitively.  The classic
    // locale folds ASCII letters only, so a global locale of the host never changes bytes of
    // UTF-8 characters.
    const CType* Folder() const { return case_sensitive ? nullptr : &std::use_facet<CType>(std::locale::classic()); }
    static String Key(String value, const CType* folder) {
        if (folder != nullptr) folder->tolower(value.data(), value.data() + value.size());
        return value;
    }

    using View = std::basic_string_view<Char>;

    // The comparison key of every value of a list, by position: views of the values themselves,
    // or of lower-cased copies when a folder is given.
    class KeyIndex {
       public:
        KeyIndex(const QMValueList& list, const CType* folder) {
            if (folder != nullptr) {
                folded_.reserve(list.values.size());
                for (const String& value : list.values) folded_.push_back(Key(value, folder));
            }
            const std::vector<String>& source = folder != nullptr ? folded_ : list.values;
            views_.assign(source.begin(), source.end());
        }
        KeyIndex(const KeyIndex&) = delete;
        KeyIndex& operator=(const KeyIndex&) = delete;
        View operator[](std::size_t i) const { return views_[i]; }
        typename std::vector<View>::const_iterator begin() const { return views_.begin(); }
        typename std::vector<View>::const_iterator end() const { return views_.end(); }

       private:
        std::vector<String> folded_;
        std::vector<View> views_;
    };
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
    return keys.insert(Key(std::move(value), Folder())).second;
}

template <class String>
String QMValueList<String>::Unique() const {
    const KeyIndex keys(*this, Folder());
    std::unordered_set<View> seen;
    seen.reserve(values.size());
    String joined;
    bool first = true;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!seen.insert(keys[i]).second) continue;
        if (!first) joined += Char('\r');
        joined += values[i];
        first = false;
    }
    return joined;
}

template <class String>
String QMValueList<String>::FilterOut(const QMValueList& filter) const {
    // Both sides fold as this list says, whatever the filter's own flag.
    const CType* folder = Folder();
    const KeyIndex filterKeys(filter, folder);
    std::unordered_set<View> filtered(filterKeys.begin(), filterKeys.end());
    const KeyIndex keys(*this, folder);
    std::vector<const String*> kept;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (filtered.count(keys[i]) == 0) kept.push_back(&values[i]);
    }
    return JoinAfterNonEmpty(kept);
}

template <class String>
bool QMValueList<String>::ContainsDuplicates() const {
    const KeyIndex keys(*this, Folder());
    std::unordered_set<View> seen;
    seen.reserve(values.size());
    for (const View key : keys) {
        if (!seen.insert(key).second) return true;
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
    std::unordered_map<View, unsigned long> occurrences;
    occurrences.reserve(values.size());
    for (const String& value : values) ++occurrences[View(value)];
    std::vector<View> matching;
    for (const auto& entry : occurrences) {
        if (entry.second == count) matching.push_back(entry.first);
    }
    std::sort(matching.begin(), matching.end());
    QMValueList found(String(), String(), true, false);
    found.values.reserve(matching.size());
    for (const View value : matching) found.values.emplace_back(value);
    return found;
}

template <class String>
void QMValueList<String>::Trim() {
    const std::locale& locale = std::locale::classic();
    for (String& value : values) TrimValue(value, locale);
}

template <class String>
QMValueList<String> QMValueList<String>::Find(const String& value) const {
    const CType& ctype = std::use_facet<CType>(std::locale::classic());
    auto matches = [&](const String& stored) {
        if (stored.size() != value.size()) return false;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (ctype.toupper(stored[i]) != ctype.toupper(value[i])) return false;
        }
        return true;
    };
    QMValueList found(String(), String(), true, false);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!matches(values[i])) continue;
        const std::string position = std::to_string(i + 1);
        found.values.emplace_back(position.begin(), position.end());
    }
    return found;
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
