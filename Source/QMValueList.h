// Lists of values split from a text at delimiter characters (CR for FileMaker
// value lists), with the operations behind the value functions.
#ifndef QM_VALUE_LIST_H
#define QM_VALUE_LIST_H

#include <set>
#include <string>
#include <vector>

template <class String>
class QMValueList {
   public:
    QMValueList(const String& text, const String& delimiters, bool caseSensitive, bool retainEmpty);

    bool InsertUnique(String value, std::set<String>& keys) const;
    String Unique() const;
    String FilterOut(const QMValueList& filter) const;
    bool ContainsDuplicates() const;
    String Sort(bool ascending, bool numeric) const;
    QMValueList TimesDuplicated(unsigned long count) const;
    void Trim();

    std::vector<String> values;
    bool case_sensitive;
};

std::vector<double> ValueListToDoubles(const QMValueList<std::string>& list);

#endif  // QM_VALUE_LIST_H
