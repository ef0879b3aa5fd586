/*
 * Splits a text into values and removes duplicates, filters, sorts, counts, trims and searches
 * them. The constructor fills `values`; Unique, FilterOut and Sort collect pointers to the values
 * they keep, and Join turns those into one text separated by CR. Unique, FilterOut and
 * ContainsDuplicates compare through KeySet, which hashes and compares by way of Fold, so case is
 * ignored without folded copies. Pointers, views and positions all refer to `values`, so that
 * vector must not change while an operation runs.
 */
#include "QMValueList.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace {

// Bytes go through a table filled once, which is the identity when there is no folder; wider
// characters ask the facet on each call and leave the table unused.
template <class Char>
class Fold {
   public:
    using CType = std::ctype<Char>;
    explicit Fold(const CType* folder) : folder_(folder) {
        if constexpr (sizeof(Char) == 1) {
            for (int c = 0; c < 256; ++c) table_[c] = Char(c);
            if (folder_ != nullptr) folder_->tolower(table_, table_ + 256);
        }
    }
    bool Folds() const { return folder_ != nullptr; }
    Char operator()(Char c) const {
        if constexpr (sizeof(Char) == 1) {
            // The cast keeps a byte above 0x7F from becoming a negative index where char is
            // signed.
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
template <class String>
class KeySet {
    using Char = typename String::value_type;
    using View = std::basic_string_view<Char>;

   public:
    // The capacity is a power of two, so that a mask can replace the division, and at least twice
    // the number of values, so that a free slot ends every probe: 100 values give 256 slots.
    // `values` and `fold` are held by reference and must outlive the set.
    KeySet(const std::vector<String>& values, const Fold<Char>& fold) : values_(values), fold_(fold) {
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
            // An equal key that came first keeps its slot. Comparing the hashes first avoids
            // reading the text of a key that merely shares the probe path.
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
    // Hashes the folded characters, so that keys which Equal accepts have the same hash; the two
    // must change together. The closing shifts bring high bits down, because the slot is taken
    // from the low ones.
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
    const Fold<Char>& fold_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

#if defined(__x86_64__) && defined(__SIZEOF_INT128__)
// The x87 extended format: 64 bits of mantissa with its integer bit, then sign and exponent.
constexpr bool kIntegerNumberKeys = std::numeric_limits<long double>::digits == 64;
// An integer ordered as the number is: the magnitude's bits above the sign, flipped for
// negative numbers.  Both zeros give one key; the reader never makes a NaN.
unsigned __int128 IntegerKey(long double number) {
    // Replaces -0 by 0, so that its sign bit is gone before the bits are read.
    if (number == 0) number = 0;
    std::uint64_t mantissa;
    std::uint16_t signAndExponent;
    std::memcpy(&mantissa, &number, sizeof mantissa);
    std::memcpy(&signAndExponent, reinterpret_cast<const char*>(&number) + 8, sizeof signAndExponent);
    const unsigned __int128 magnitude = (unsigned __int128)(signAndExponent & 0x7FFF) << 64 | mantissa;
    const unsigned __int128 positive = (unsigned __int128)1 << 127;
    // The magnitude fills 79 bits, well below bit 127. With m for the magnitude of 1, the number 1
    // gives 2^127 + m and -1 gives 2^127 - 1 - m; a larger negative magnitude gives a smaller key.
    return (signAndExponent & 0x8000) != 0 ? positive - 1 - magnitude : positive + magnitude;
}
#else
constexpr bool kIntegerNumberKeys = false;
// Needed as a declaration only: Sort names it in a branch that is discarded here, and the name is
// still looked up.
int IntegerKey(long double) { return 0; }
#endif
// The first eight bytes, big-endian and padded with zero bytes: ordered as the bytes are.
template <class String>
std::uint64_t PrefixKey(const String& value) {
    std::uint64_t key = 0;
    const std::size_t n = std::min<std::size_t>(value.size(), 8);
    // "ab" gives 0x6162000000000000. The unsigned cast keeps a byte above 0x7F from spreading its
    // sign over the bytes before it.
    for (std::size_t i = 0; i < n; ++i) key |= std::uint64_t(static_cast<unsigned char>(value[i])) << (56 - 8 * i);
    return key;
}

}  // namespace

// Each character of `delimiters` separates on its own; they are not matched as a sequence, and
// with none the whole text is one value. "a\rb\r" split at CR gives "a", "b", "" with retainEmpty
// and "a", "b" without.
template <class String>
QMValueList<String>::QMValueList(const String& text, const String& delimiters, bool caseSensitive, bool retainEmpty)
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

// The set belongs to the caller and receives the folded copy, so it can gather keys over several
// calls; the list itself does not change.
template <class String>
bool QMValueList<String>::InsertUnique(String value, std::set<String>& keys) const {
    return keys.insert(Key(std::move(value), Folder())).second;
}

// Keeps the first spelling: when case is ignored, "Abc" and "ABC" give "Abc". Join is called in
// its plain form, so a leading empty value still leaves its CR.
template <class String>
String QMValueList<String>::Unique() const {
    const Fold<Char> fold(Folder());
    KeySet<String> seen(values, fold);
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
    const Fold<Char> fold(Folder());
    KeySet<String> filtered(filter.values, fold);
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
    const Fold<Char> fold(Folder());
    KeySet<String> seen(values, fold);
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
            // Reverse iterators put the largest number first with the same comparison. std::sort
            // promises no order among values that read as the same number, in either direction.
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
        // Goes from the eighth byte to the first. Each pass keeps the order of entries whose bytes
        // are equal, so the work of the earlier passes survives.
        for (int shift = 0; shift < 64; shift += 8) {
            std::size_t counts[256] = {};
            for (const auto& entry : keyed) ++counts[(entry.first >> shift) & 0xFF];
            // A byte shared by every entry would move nothing: values of at most three bytes skip
            // the five passes over padding. An empty list also leaves here, as 0 == 0, without
            // touching keyed[0].
            if (counts[(keyed.empty() ? 0 : keyed[0].first >> shift) & 0xFF] == keyed.size()) continue;
            std::size_t at = 0;
            // Turns counts into start positions: 2, 0, 3 becomes 0, 2, 2. The next loop moves each
            // position on as it places an entry.
            for (std::size_t& count : counts) at += std::exchange(count, at);
            for (const auto& entry : keyed) spare[counts[(entry.first >> shift) & 0xFF]++] = entry;
            keyed.swap(spare);
        }
        for (std::size_t run = 0; run < keyed.size();) {
            std::size_t end = run + 1;
            while (end < keyed.size() && keyed[end].first == keyed[run].first) ++end;
            if (end - run > 1) {
                // Decides between values longer than eight bytes, and between zero bytes and
                // padding. The string comparison takes bytes as unsigned too, so it agrees with
                // PrefixKey.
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
    // An ascending text sort puts empty values first, where they leave no trace; descending, they
    // end the result as bare CRs: "b", "a", "" give "b\ra\r".
    return JoinAfterNonEmpty(order);
}

// The views point into `values` and are copied into the new list before the return. A count of 0
// finds nothing, because each entry was seen at least once. The map has no fixed order, hence the
// sort.
template <class String>
QMValueList<String> QMValueList<String>::TimesDuplicated(unsigned long count) const {
    std::unordered_map<std::basic_string_view<Char>, unsigned long> occurrences;
    occurrences.reserve(values.size());
    for (const String& value : values) ++occurrences[std::basic_string_view<Char>(value)];
    std::vector<std::basic_string_view<Char>> matching;
    for (const auto& entry : occurrences) {
        if (entry.second == count) matching.push_back(entry.first);
    }
    std::sort(matching.begin(), matching.end());
    QMValueList found(String(), String(), true, false);
    found.values.reserve(matching.size());
    for (const std::basic_string_view<Char> value : matching) found.values.emplace_back(value);
    return found;
}

// A value of blanks only becomes empty, so even a list built without retainEmpty can hold empty
// values afterwards.
template <class String>
void QMValueList<String>::Trim() {
    const std::locale& locale = std::locale::classic();
    for (String& value : values) TrimValue(value, locale);
}

// Every match is reported: looking for "b" in "a", "B", "b" answers "2" and "3".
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
        // The iterator pair converts the digits one by one, which also serves a wide Char.
        found.values.emplace_back(position.begin(), position.end());
    }
    return found;
}

// With afterNonEmptyOnly, "", "a", "", "b" become "a\r\rb": the leading empty value leaves no CR,
// the inner one does. Without it they become "\ra\r\rb". The reserved size counts one CR for each
// part, so the text need not grow.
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

// Positions are kept: numbers[k] comes from list.values[k], with nothing dropped.
std::vector<double> ValueListToDoubles(const QMValueList<std::string>& list) {
    QMNumberReader<char> reader;
    std::vector<double> numbers;
    numbers.reserve(list.values.size());
    for (const std::string& value : list.values) numbers.push_back(reader.Read<double>(value));
    return numbers;
}

// The member bodies stand in this source and not in the header, so a list over another string type
// needs its own instantiation here to link.
template class QMValueList<std::string>;
template class QMValueList<std::wstring>;
