// Lists of values split from a text at delimiter characters (CR for FileMaker
// value lists), with the operations behind the value functions.
#ifndef QM_VALUE_LIST_H
#define QM_VALUE_LIST_H

#include "QMClassicNumber.h"

#include <algorithm>
#include <cstddef>
#include <locale>
#include <set>
#include <string>
#include <vector>

// Removes the leading and trailing characters that `locale` classes as space.
template <class String>
void TrimValue(String& value, const std::locale& locale) {
    const auto& ctype = std::use_facet<std::ctype<typename String::value_type>>(locale);
    auto isSpace = [&ctype](typename String::value_type c) { return ctype.is(std::ctype_base::space, c); };
    const auto last = std::find_if_not(value.rbegin(), value.rend(), isSpace).base();
    value.erase(last, value.end());
    value.erase(value.begin(), std::find_if_not(value.begin(), value.end(), isSpace));
}

// Case folding one character at a time as the facet does it; for bytes through a table of
// all 256, so that no folded copy of a value is made.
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

    static String JoinAfterNonEmpty(const std::vector<const String*>& parts);
    // Every part, with a CR between every two of them (empty parts included), or only after a
    // text that is not empty so far.
    static String Join(const std::vector<const String*>& parts, bool afterNonEmptyOnly = false);
};

std::vector<double> ValueListToDoubles(const QMValueList<std::string>& list);

#endif  // QM_VALUE_LIST_H
