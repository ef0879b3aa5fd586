// Lists of values split from a text at delimiter characters (CR for FileMaker
// value lists), with the operations behind the value functions.
#ifndef QM_VALUE_LIST_H
#define QM_VALUE_LIST_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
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

    // Case folding one character at a time as the facet does it; for bytes through a table of
    // all 256, so that no folded copy of a value is made.
    class Fold {
       public:
        explicit Fold(const CType* folder) : folder_(folder) {
            if constexpr (sizeof(Char) == 1) {
                for (int c = 0; c < 256; ++c) table_[c] = Char(c);
                if (folder_ != nullptr) folder_->tolower(table_, table_ + 256);
            }
        }
        bool Folds() const { return folder_ != nullptr; }
        Char operator()(Char c) const {
            if constexpr (sizeof(Char) == 1) {
                return table_[static_cast<unsigned char>(c)];
            } else {
                return folder_ != nullptr ? folder_->tolower(c) : c;
            }
        }

       private:
        const CType* folder_;
        Char table_[sizeof(Char) == 1 ? 256 : 1];
    };

    // The keys of one list's values, by position: open addressing over the positions with each
    // key's hash beside it, so that a look-up makes no copy and allocates nothing.
    class KeySet {
       public:
        KeySet(const std::vector<String>& values, const Fold& fold) : values_(values), fold_(fold) {
            std::size_t capacity = 16;
            while (capacity < 2 * values.size()) capacity *= 2;
            slots_.assign(capacity, Slot{0, 0});
            mask_ = capacity - 1;
        }
        KeySet(const KeySet&) = delete;
        KeySet& operator=(const KeySet&) = delete;

        // Adds the key of values[i]; false when an equal key is there already.
        bool Insert(std::size_t i) {
            const View key(values_[i]);
            const std::uint32_t hash = Hash(key);
            for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
                Slot& slot = slots_[at];
                if (slot.position == 0) {
                    slot = Slot{hash, std::uint32_t(i + 1)};
                    return true;
                }
                if (slot.hash == hash && Equal(values_[slot.position - 1], key)) return false;
            }
        }
        bool Contains(View key) const {
            const std::uint32_t hash = Hash(key);
            for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
                const Slot& slot = slots_[at];
                if (slot.position == 0) return false;
                if (slot.hash == hash && Equal(values_[slot.position - 1], key)) return true;
            }
        }

       private:
        struct Slot {
            std::uint32_t hash;
            std::uint32_t position;  // 1-based; 0 for a free slot
        };
        std::uint32_t Hash(View key) const {
            std::uint64_t hash = 0xcbf29ce484222325ULL ^ key.size();
            if (fold_.Folds()) {
                for (const Char c : key) hash = (hash ^ std::uint64_t(fold_(c))) * 0x100000001b3ULL;
            } else {
                for (const Char c : key) hash = (hash ^ std::uint64_t(c)) * 0x100000001b3ULL;
            }
            hash ^= hash >> 29;
            hash *= 0xbf58476d1ce4e5b9ULL;
            return std::uint32_t(hash ^ (hash >> 32));
        }
        bool Equal(View a, View b) const {
            if (a.size() != b.size()) return false;
            if (!fold_.Folds()) return a == b;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (fold_(a[i]) != fold_(b[i])) return false;
            return true;
        }

        const std::vector<String>& values_;
        const Fold& fold_;
        std::vector<Slot> slots_;
        std::size_t mask_ = 0;
    };
    static String JoinAfterNonEmpty(const std::vector<const String*>& parts);
    // Every part, with a CR between every two of them (empty parts included), or only after a
    // text that is not empty so far.
    static String Join(const std::vector<const String*>& parts, bool afterNonEmptyOnly = false);
#if defined(__x86_64__) && defined(__SIZEOF_INT128__)
    // The x87 extended format: 64 bits of mantissa with its integer bit, then sign and exponent.
    static constexpr bool kIntegerNumberKeys = std::numeric_limits<long double>::digits == 64;
    // An integer ordered as the number is: the magnitude's bits above the sign, flipped for
    // negative numbers.  Both zeros give one key; the reader never makes a NaN.
    static unsigned __int128 IntegerKey(long double number) {
        if (number == 0) number = 0;
        std::uint64_t mantissa;
        std::uint16_t signAndExponent;
        std::memcpy(&mantissa, &number, sizeof mantissa);
        std::memcpy(&signAndExponent, reinterpret_cast<const char*>(&number) + 8, sizeof signAndExponent);
        const unsigned __int128 magnitude = (unsigned __int128)(signAndExponent & 0x7FFF) << 64 | mantissa;
        const unsigned __int128 positive = (unsigned __int128)1 << 127;
        return (signAndExponent & 0x8000) != 0 ? positive - 1 - magnitude : positive + magnitude;
    }
#else
    static constexpr bool kIntegerNumberKeys = false;
    static int IntegerKey(long double) { return 0; }
#endif
    // The first eight bytes, big-endian and padded with zero bytes: ordered as the bytes are.
    static std::uint64_t PrefixKey(const String& value) {
        std::uint64_t key = 0;
        const std::size_t n = std::min<std::size_t>(value.size(), 8);
        for (std::size_t i = 0; i < n; ++i) key |= std::uint64_t(static_cast<unsigned char>(value[i])) << (56 - 8 * i);
        return key;
    }
};

std::vector<double> ValueListToDoubles(const QMValueList<std::string>& list);

// ---- implementation -----------------------------------------------------------------------------

template <class String>
QMValueList<String>::QMValueList(const String& text, const String& delimiters, bool caseSensitive,
                                 bool retainEmpty)
    : case_sensitive(caseSensitive) {
    if (text.empty()) return;
    const bool single = delimiters.size() == 1;
    if (single) {
        // One delimiter, found with the library's character search.
        using Traits = typename String::traits_type;
        const Char delimiter = delimiters[0];
        values.reserve(std::size_t(std::count(text.begin(), text.end(), delimiter)) + 1);
        const Char* start = text.data();
        const Char* const end = start + text.size();
        for (;;) {
            const Char* found = Traits::find(start, std::size_t(end - start), delimiter);
            const Char* stop = found != nullptr ? found : end;
            if (retainEmpty || stop > start) values.emplace_back(start, std::size_t(stop - start));
            if (found == nullptr) break;
            start = found + 1;
        }
        return;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of(delimiters, start);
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
    const Fold fold(Folder());
    KeySet seen(values, fold);
    std::vector<const String*> kept;
    kept.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (seen.Insert(i)) kept.push_back(&values[i]);
    }
    return Join(kept);
}

template <class String>
String QMValueList<String>::FilterOut(const QMValueList& filter) const {
    // Both sides fold as this list says, whatever the filter's own flag.
    const Fold fold(Folder());
    KeySet filtered(filter.values, fold);
    for (std::size_t i = 0; i < filter.values.size(); ++i) filtered.Insert(i);
    std::vector<const String*> kept;
    kept.reserve(values.size());
    for (const String& value : values) {
        if (!filtered.Contains(value)) kept.push_back(&value);
    }
    return JoinAfterNonEmpty(kept);
}

template <class String>
bool QMValueList<String>::ContainsDuplicates() const {
    const Fold fold(Folder());
    KeySet seen(values, fold);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!seen.Insert(i)) return true;
    }
    return false;
}

template <class String>
String QMValueList<String>::Sort(bool ascending, bool numeric) const {
    std::vector<const String*> order;
    order.reserve(values.size());
    if (numeric) {
        // Each value is read once; the sort then compares the keys only, as integers ordered as
        // the numbers are where the number's bits allow, so that equal numbers stay equal keys
        // and the sort makes the same moves.
        QMNumberReader<Char> reader;
        using Key = std::conditional_t<kIntegerNumberKeys, unsigned __int128, long double>;
        std::vector<std::pair<Key, const String*>> keyed;
        keyed.reserve(values.size());
        for (const String& value : values) {
            const long double number = reader.template Read<long double>(value);
            if constexpr (kIntegerNumberKeys) {
                keyed.emplace_back(IntegerKey(number), &value);
            } else {
                keyed.emplace_back(number, &value);
            }
        }
        auto byKey = [](const std::pair<Key, const String*>& a, const std::pair<Key, const String*>& b) {
            return a.first < b.first;
        };
        if (ascending) {
            std::sort(keyed.begin(), keyed.end(), byKey);
        } else {
            std::sort(keyed.rbegin(), keyed.rend(), byKey);
        }
        for (const auto& entry : keyed) order.push_back(entry.second);
    } else if constexpr (sizeof(Char) == 1) {
        // Sorted by the first eight bytes as one number, a byte a pass (a radix sort: no
        // comparison to mispredict), then each run of equal first bytes by the whole values.
        // Values that compare equal are the same text, so neither their order nor the direction
        // of the sort can show but in the order of distinct values.
        std::vector<std::pair<std::uint64_t, const String*>> keyed, spare(values.size());
        keyed.reserve(values.size());
        for (const String& value : values) keyed.emplace_back(PrefixKey(value), &value);
        for (int shift = 0; shift < 64; shift += 8) {
            std::size_t counts[256] = {};
            for (const auto& entry : keyed) ++counts[(entry.first >> shift) & 0xFF];
            if (counts[(keyed.empty() ? 0 : keyed[0].first >> shift) & 0xFF] == keyed.size()) continue;
            std::size_t at = 0;
            for (std::size_t& count : counts) at += std::exchange(count, at);
            for (const auto& entry : keyed) spare[counts[(entry.first >> shift) & 0xFF]++] = entry;
            keyed.swap(spare);
        }
        for (std::size_t run = 0; run < keyed.size();) {
            std::size_t end = run + 1;
            while (end < keyed.size() && keyed[end].first == keyed[run].first) ++end;
            if (end - run > 1) {
                std::sort(keyed.begin() + std::ptrdiff_t(run), keyed.begin() + std::ptrdiff_t(end),
                          [](const auto& a, const auto& b) { return *a.second < *b.second; });
            }
            run = end;
        }
        if (!ascending) std::reverse(keyed.begin(), keyed.end());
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
String QMValueList<String>::Join(const std::vector<const String*>& parts, bool afterNonEmptyOnly) {
    std::size_t size = 0;
    for (const String* part : parts) size += part->size() + 1;
    String joined;
    joined.reserve(size);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (afterNonEmptyOnly ? !joined.empty() : i > 0) joined += Char('\r');
        joined += *parts[i];
    }
    return joined;
}

template <class String>
String QMValueList<String>::JoinAfterNonEmpty(const std::vector<const String*>& parts) {
    return Join(parts, true);
}

#endif  // QM_VALUE_LIST_H
