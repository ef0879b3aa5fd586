#include "QMValueList.h"

#include <gtest/gtest.h>

#include <locale>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The number a value begins with, and the numeric sort's order, as the list reads them.
template <class String>
long double StringToNumber(const String& text) {
    QMNumberReader<typename String::value_type> reader;
    return reader.template Read<long double>(text);
}
template <class String>
bool CompareAsNumbers(const String& a, const String& b) {
    return StringToNumber(a) < StringToNumber(b);
}

using List = QMValueList<std::string>;
using Values = std::vector<std::string>;

const std::string kCR = "\r";

// Sets a global locale for the test's lifetime and puts the previous one back.
class GlobalLocale {
   public:
    explicit GlobalLocale(const std::locale& locale) : previous_(std::locale::global(locale)) {}
    ~GlobalLocale() { std::locale::global(previous_); }

   private:
    std::locale previous_;
};

// A locale whose numbers use a decimal comma, as a German process would.
struct DecimalComma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// The character classes of a Latin-1 locale: the no-break space (0xA0) and NEL (0x85) are white
// space, and the bytes 0xC0 to 0xDE are upper-case letters whose lower case is 0x20 above.
class Latin1CType : public std::ctype<char> {
   public:
    Latin1CType() : std::ctype<char>(Table()) {}

   private:
    static const mask* Table() {
        static const std::vector<mask> table = [] {
            std::vector<mask> t(classic_table(), classic_table() + table_size);
            t[0xA0] |= space;
            t[0x85] |= space;
            return t;
        }();
        return table.data();
    }
    char do_tolower(char c) const override {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 0xC0 && u <= 0xDE && u != 0xD7 ? char(u + 0x20) : std::ctype<char>::do_tolower(c);
    }
    const char* do_tolower(char* low, const char* high) const override {
        for (; low < high; ++low) *low = do_tolower(*low);
        return high;
    }
};

struct SplitCase {
    std::string text;
    std::string delimiters;
    bool retainEmpty;
    Values expected;
};

TEST(QMValueListTest, SplitsAtEveryDelimiterCharacter) {
    const std::vector<SplitCase> cases = {
        {"a\r\rb", kCR, false, {"a", "b"}},
        {"a\r\rb", kCR, true, {"a", "", "b"}},
        {"a\r", kCR, false, {"a"}},
        {"a\r", kCR, true, {"a", ""}},
        {"\ra", kCR, true, {"", "a"}},
        {"\r\r", kCR, false, {}},
        {"\r", kCR, true, {"", ""}},
        {"", kCR, true, {}},
        {"", kCR, false, {}},
        {"a,b;c,,d", ",;", false, {"a", "b", "c", "d"}},
        {"a,b;;c", ",;", true, {"a", "b", "", "c"}},
        {"a\nb\r\nc", "\n", true, {"a", "b\r", "c"}},
        {"no delimiter", kCR, false, {"no delimiter"}},
        {"caf\xC3\xA9\r\xE2\x82\xAC", kCR, false, {"caf\xC3\xA9", "\xE2\x82\xAC"}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(List(c.text, c.delimiters, true, c.retainEmpty).values, c.expected)
            << "text [" << c.text << "] retainEmpty " << c.retainEmpty;
    }
}

TEST(QMValueListTest, ConstructorKeepsTheCaseFlag) {
    EXPECT_TRUE(List("a", kCR, true, false).case_sensitive);
    EXPECT_FALSE(List("a", kCR, false, false).case_sensitive);
}

TEST(QMValueListTest, InsertUniqueFoldsCaseOnlyWhenCaseInsensitive) {
    std::set<std::string> keys;
    const List insensitive("", kCR, false, false);
    EXPECT_TRUE(insensitive.InsertUnique("Apple", keys));
    EXPECT_FALSE(insensitive.InsertUnique("APPLE", keys));
    EXPECT_EQ(keys, std::set<std::string>{"apple"});

    std::set<std::string> exact;
    const List sensitive("", kCR, true, false);
    EXPECT_TRUE(sensitive.InsertUnique("Apple", exact));
    EXPECT_TRUE(sensitive.InsertUnique("apple", exact));
    EXPECT_FALSE(sensitive.InsertUnique("Apple", exact));
}

struct UniqueCase {
    std::string text;
    bool caseSensitive;
    bool retainEmpty;
    std::string expected;
};

TEST(QMValueListTest, UniqueKeepsFirstOccurrencesInOrder) {
    const std::vector<UniqueCase> cases = {
        {"a\rB\rA\rb\ra", false, false, "a\rB"},
        {"a\rB\rA\rb\ra", true, false, "a\rB\rA\rb"},
        {"b\ra\rB\ra", false, true, "b\ra"},
        // One empty value survives where the list had any, also at the start.
        {"a\r\rb\r", true, true, "a\r\rb"},
        {"\ra\r\ra", true, true, "\ra"},
        {"", true, true, ""},
        // Only ASCII letters fold: the UTF-8 bytes of É and é differ.
        {"\xC3\x89\r\xC3\xA9", false, false, "\xC3\x89\r\xC3\xA9"},
        {"Caf\xC3\xA9\rCAF\xC3\xA9\rcaf\xC3\x89", false, false, "Caf\xC3\xA9\rcaf\xC3\x89"},
        // Keys of different lengths, and one that is a prefix of another.
        {"ab\rAbc\rABC\ra\rAB", false, false, "ab\rAbc\ra"},
    };
    for (const UniqueCase& c : cases) {
        EXPECT_EQ(List(c.text, kCR, c.caseSensitive, c.retainEmpty).Unique(), c.expected) << "text [" << c.text << "]";
    }
}

struct FilterCase {
    std::string text;
    std::string filter;
    bool caseSensitive;
    std::string expected;
};

TEST(QMValueListTest, FilterOutKeepsEveryOccurrenceOfTheOthers) {
    const std::vector<FilterCase> cases = {
        {"a\rA\rb\ra\rc", "b", false, "a\rA\ra\rc"},
        {"a\rA\rb\ra\rc", "A", true, "a\rb\ra\rc"},
        {"a\rA\rb\ra\rc", "A", false, "b\rc"},
        {"A\rx\ra", "X", false, "A\ra"},
        {"Red\rred\rRED", "blue", false, "Red\rred\rRED"},
        {"a\rb\ra\rc", "c", true, "a\rb\ra"},
        {"a\rb", "", true, "a\rb"},
        {"a\rb", "a\rb", true, ""},
        {"", "a", true, ""},
        {"Caf\xC3\xA9\rcaf\xC3\x89\rcafe", "CAF\xC3\xA9", false, "caf\xC3\x89\rcafe"},
    };
    for (const FilterCase& c : cases) {
        const List filter(c.filter, kCR, c.caseSensitive, false);
        EXPECT_EQ(List(c.text, kCR, c.caseSensitive, false).FilterOut(filter), c.expected)
            << "text [" << c.text << "] filter [" << c.filter << "]";
    }
    // Over a list that keeps its empty values, a CR goes before a value only once text is written.
    EXPECT_EQ(List("\r\rb\ra", kCR, true, true).FilterOut(List("x", kCR, true, false)), "b\ra");
    EXPECT_EQ(List("\r\rb\ra", kCR, true, true).FilterOut(List("b", kCR, true, false)), "a");
}

TEST(QMValueListTest, FilterOutFoldsByTheFilteredListsFlag) {
    // The filter list's own flag does not matter: the list being filtered decides.
    const List filter("A", kCR, true, false);
    EXPECT_EQ(List("a\rb", kCR, false, false).FilterOut(filter), "b");
    const List insensitiveFilter("A", kCR, false, false);
    EXPECT_EQ(List("a\rb", kCR, true, false).FilterOut(insensitiveFilter), "a\rb");
}

TEST(QMValueListTest, ContainsDuplicates) {
    EXPECT_TRUE(List("a\rA", kCR, false, false).ContainsDuplicates());
    EXPECT_FALSE(List("a\rA", kCR, true, false).ContainsDuplicates());
    EXPECT_TRUE(List("x\ry\rx", kCR, true, false).ContainsDuplicates());
    EXPECT_FALSE(List("x\ry\rz", kCR, true, false).ContainsDuplicates());
    EXPECT_FALSE(List("", kCR, true, false).ContainsDuplicates());
    EXPECT_TRUE(List("a\r\r\rb", kCR, true, true).ContainsDuplicates());
}

struct SortCase {
    std::string text;
    bool ascending;
    bool numeric;
    std::string expected;
};

TEST(QMValueListTest, SortsAsTextOrAsNumbersBothWays) {
    const std::vector<SortCase> cases = {
        {"10\r9\rx\r1.5", true, true, "x\r1.5\r9\r10"},
        {"10\r9\rx\r1.5", false, true, "10\r9\r1.5\rx"},
        {"10\r9\rx\r1.5", true, false, "1.5\r10\r9\rx"},
        {"10\r9\rx\r1.5", false, false, "x\r9\r10\r1.5"},
        // Upper case before lower case whatever the case flag; bytes compare unsigned.
        {"b\rB\ra\rA", true, false, "A\rB\ra\rb"},
        {"\xC3\xA9\rz", true, false, "z\r\xC3\xA9"},
        // Numbers a value begins with; negatives, exponents and leading blanks.
        {"12abc\r-3.5e2\r 7\r0.25", true, true, "-3.5e2\r0.25\r 7\r12abc"},
        {"1e3\r999\r-1\r-0.5", false, true, "1e3\r999\r-0.5\r-1"},
        {"", true, true, ""},
        {"only", false, false, "only"},
        // Values sharing their first eight bytes or more, shorter than eight, and a prefix of another.
        {"abcdefghZ\rabcdefgh\rabcdefghA\rabc\rab\rabcdefgh\rb", true, false,
         "ab\rabc\rabcdefgh\rabcdefgh\rabcdefghA\rabcdefghZ\rb"},
        {"abcdefghZ\rabcdefgh\rabcdefghA\rabc\rab\rb", false, false, "b\rabcdefghZ\rabcdefghA\rabcdefgh\rabc\rab"},
        {"\xC3\xA9t\xC3\xA9\r\xC3\xA9t\xC3\xA9s\r\x7F\rzz", true, false, "zz\r\x7F\r\xC3\xA9t\xC3\xA9\r\xC3\xA9t\xC3\xA9s"},
        // Signs, both zeros, tiny and huge magnitudes, and numbers read by the C library.
        {"-1e-4000\r1e-4000\r-2\r1e4000\r-1e4000\r0.5\r123456789012345678901\r-0.25", true, true,
         "-1e4000\r-2\r-0.25\r-1e-4000\r1e-4000\r0.5\r123456789012345678901\r1e4000"},
        {"3\r-3\r2.5\r-2.5", false, true, "3\r2.5\r-2.5\r-3"},
    };
    for (const SortCase& c : cases) {
        EXPECT_EQ(List(c.text, kCR, true, false).Sort(c.ascending, c.numeric), c.expected)
            << "text [" << c.text << "] ascending " << c.ascending << " numeric " << c.numeric;
    }
    // Kept empty values sort first and write nothing, not even a CR.
    EXPECT_EQ(List("\r\rb\ra", kCR, true, true).Sort(true, false), "a\rb");

}

TEST(QMValueListTest, SortLeavesTheListUnchanged) {
    const List list("c\ra\rb", kCR, true, false);
    list.Sort(true, false);
    EXPECT_EQ(list.values, (Values{"c", "a", "b"}));
}

TEST(QMValueListTest, NumericSortTreatsValuesThatAreNoNumbersAsZero) {
    // Values that compare equal come out in any order, so only the positions of the others count.
    const std::string sorted = List("2\rx\r-1\ry\r0", kCR, true, false).Sort(true, true);
    const List result(sorted, kCR, true, false);
    ASSERT_EQ(result.values.size(), 5u);
    EXPECT_EQ(result.values.front(), "-1");
    EXPECT_EQ(result.values.back(), "2");
    EXPECT_EQ(std::set<std::string>(result.values.begin() + 1, result.values.end() - 1),
              (std::set<std::string>{"x", "y", "0"}));
}

TEST(QMValueListTest, NumbersReadWithTheClassicLocaleWhateverTheGlobalOne) {
    const GlobalLocale comma(std::locale(std::locale::classic(), new DecimalComma));
    EXPECT_EQ(StringToNumber(std::string("1.5")), 1.5L);
    EXPECT_EQ(StringToNumber(std::string("1,5")), 1.0L);
    EXPECT_EQ(List("1.25\r1.5\r1.125", kCR, true, false).Sort(true, true), "1.125\r1.25\r1.5");
    EXPECT_EQ(ValueListToDoubles(List("2.5\r1,5", kCR, true, false)), (std::vector<double>{2.5, 1.0}));
}

TEST(QMValueListTest, CaseAndWhiteSpaceAreTheClassicLocalesWhateverTheGlobalOne) {
    const GlobalLocale latin1(std::locale(std::locale::classic(), new Latin1CType));
    // The last byte of a no-break space and the first of a capital A with grave stay as they are.
    List padded(" x\xC2\xA0\r\xC2\x85y ", kCR, true, true);
    padded.Trim();
    EXPECT_EQ(padded.values, (Values{"x\xC2\xA0", "\xC2\x85y"}));
    std::set<std::string> keys;
    const List folding("", kCR, false, false);
    EXPECT_TRUE(folding.InsertUnique(std::string("\xC3\x80") + "B", keys));
    EXPECT_EQ(*keys.begin(), std::string("\xC3\x80") + "b");
    EXPECT_EQ(List("\xC3\x80\r\xC3\xA0", kCR, false, false).Unique(), "\xC3\x80\r\xC3\xA0");
}

struct NumberCase {
    std::string text;
    long double expected;
};

TEST(QMValueListTest, StringToNumberReadsTheNumberAValueBeginsWith) {
    const std::vector<NumberCase> cases = {
        {"-3.5e2", -350.0L}, {" 7", 7.0L},      {"\t\n8", 8.0L},   {"abc", 0.0L},  {"", 0.0L},
        {"12abc", 12.0L},    {"+4", 4.0L},      {".5", 0.5L},      {"1.5.3", 1.5L}, {"0x10", 0.0L},
        {"inf", 0.0L},       {"nan", 0.0L},     {"-", 0.0L},       {"1e", 0.0L},    {"1e99999", 0.0L},
    };
    for (const NumberCase& c : cases) EXPECT_EQ(StringToNumber(c.text), c.expected) << "text [" << c.text << "]";
}

// What an input stream imbued with the classic locale reads from the text, 0 when it fails.
template <class Number, class Char>
Number StreamRead(const std::basic_string<Char>& text) {
    std::basic_istringstream<Char> stream(text);
    stream.imbue(std::locale::classic());
    Number number = 0;
    stream >> number;
    return stream.fail() ? Number(0) : number;
}

TEST(QMValueListTest, NumbersReadAsAClassicInputStreamReadsThem) {
    std::vector<std::string> texts = {
        "", " ", "\t\v\f\n", "0", "-0", "000", "007.50", "+", "-", ".", "-.", "+.5", "5.", "1..2", "1.2.3",
        "1e", "1e+", "1e-", "1e5", "1E5", "1e+5", "1e-5", "-1.5e-3x", "e5", ".e5", "0e0", "1e5e3", "1e5.3",
        "1.5e2.5", "12abc", "  -3.5e2", "1e308", "1e309", "-1e309", "1e4932", "1e4933", "1e-320", "1e-400",
        "1e-5000", "123456789012345678901234567890", "0.1000000000000000000001", "0x1A", "inf", "-nan",
        "1,5", "1 000", "\xC2\xA0" "1", "\x80", "9\r", "--1", "+-1", ".5e", "5e-x",
        // Where digits and powers of ten stop being exact in a double or a long double.
        "9007199254740992", "9007199254740993", "9999999999999999999", "18446744073709551615",
        "18446744073709551616", "0.1", "0.3", "1e22", "1e23", "1e27", "1e28", "1e-22", "1e-23", "1e-27", "1e-28",
        "123456789.123456789e-10", "0.000000000000000000000000001", "-0.0e5", "1e0000000000000000005",
        "4.9406564584124654e-324", "2.2250738585072011e-308", "1.7976931348623157e308", "00000000000000000000001.5",
    };
    // And random texts over the characters that matter, short ones and long runs of digits with a
    // point and an exponent here and there.
    std::mt19937 random(7);
    const auto addRandom = [&](const std::string& alphabet, size_t shortest, size_t longest) {
        std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), length(shortest, longest);
        for (int i = 0; i < 5000; ++i) {
            std::string text;
            for (size_t n = length(random); n > 0; --n) text += alphabet[pick(random)];
            texts.push_back(text);
        }
    };
    addRandom("0123456789+-.eE x\t", 0, 9);
    addRandom("0123456789012345678901234567890123456789.e-", 10, 24);
    QMNumberReader<char> reader;
    for (const std::string& text : texts) {
        EXPECT_EQ(StringToNumber(text), (StreamRead<long double>(text))) << "text [" << text << "]";
        EXPECT_EQ(reader.Read<double>(text), (StreamRead<double>(text))) << "text [" << text << "]";
    }
    for (const std::wstring text : {L" 42x", L"-1.5e2", L"1e", L"abc", L"\u00A0" L"3", L"\u0663"}) {
        EXPECT_EQ(StringToNumber(text), (StreamRead<long double>(text)));
    }
}

TEST(QMValueListTest, CompareAsNumbersOrdersByValue) {
    EXPECT_TRUE(CompareAsNumbers(std::string("9"), std::string("10")));
    EXPECT_FALSE(CompareAsNumbers(std::string("10"), std::string("9")));
    EXPECT_FALSE(CompareAsNumbers(std::string("x"), std::string("0")));
    EXPECT_TRUE(CompareAsNumbers(std::string("-1"), std::string("x")));
}

TEST(QMValueListTest, ValueListToDoublesGivesZeroForWhatDoesNotRead) {
    const List list("1.5\rabc\r-2e3\r1e999\r 4x", kCR, true, false);
    EXPECT_EQ(ValueListToDoubles(list), (std::vector<double>{1.5, 0, -2000, 0, 4}));
    EXPECT_TRUE(ValueListToDoubles(List("", kCR, true, false)).empty());
}

struct TimesCase {
    std::string text;
    unsigned long count;
    Values expected;
};

TEST(QMValueListTest, TimesDuplicatedCountsExactly) {
    const std::vector<TimesCase> cases = {
        {"b\ra\rb\ra\ra\rc", 2, {"b"}},
        {"b\ra\rb\ra\ra\rc", 3, {"a"}},
        {"b\ra\rb\ra\ra\rc", 1, {"c"}},
        {"b\ra\rb\ra\ra\rc", 0, {}},
        {"b\ra\rb\ra\ra\rc", 4, {}},
        // Case-sensitive whatever the list says; byte-wise ascending.
        {"z\rZ\rz\rZ\ra", 2, {"Z", "z"}},
        {"", 1, {}},
    };
    for (const TimesCase& c : cases) {
        const List found = List(c.text, kCR, false, false).TimesDuplicated(c.count);
        EXPECT_EQ(found.values, c.expected) << "text [" << c.text << "] count " << c.count;
        EXPECT_TRUE(found.case_sensitive);
    }
}

TEST(QMValueListTest, FindGivesThePositionsOfEqualValuesIgnoringCase) {
    const List list("Apple\rpear\rAPPLE\r\rapple \rapple", kCR, true, true);
    const List found = list.Find("aPPle");
    EXPECT_EQ(found.values, (Values{"1", "3", "6"}));
    EXPECT_TRUE(found.case_sensitive);
    EXPECT_EQ(list.Find("").values, (Values{"4"}));
    EXPECT_EQ(list.Find("plum").values, Values{});
    EXPECT_EQ(List("A\ra", kCR, false, false).Find("A").values, (Values{"1", "2"}));
}

TEST(QMValueListTest, TrimStripsOuterWhiteSpaceAndKeepsEmptyValues) {
    List list(" a \r\tb\r\r \t \rin ner\r\x0B\x0C"
              "c\n",
              kCR, true, true);
    list.Trim();
    EXPECT_EQ(list.values, (Values{"a", "b", "", "", "in ner", "c"}));
}

TEST(QMValueListTest, TrimValueUsesTheGivenLocale) {
    std::string value = " \r x y \n";
    TrimValue(value, std::locale::classic());
    EXPECT_EQ(value, "x y");
    std::string inner = "\xC2\xA0z\xC2\xA0";  // no-break space: not white space byte by byte
    TrimValue(inner, std::locale::classic());
    EXPECT_EQ(inner, "\xC2\xA0z\xC2\xA0");
}

TEST(QMValueListTest, WideListsFoldAndSortPerCharacter) {
    using Wide = QMValueList<std::wstring>;
    EXPECT_EQ(Wide(L"a\rB\rA\rb", L"\r", false, false).Unique(), L"a\rB");
    EXPECT_EQ(Wide(L"b\rA\ra", L"\r", true, false).Sort(true, false), L"A\ra\rb");
    EXPECT_EQ(Wide(L"10\r9\rx", L"\r", true, false).Sort(false, true), L"10\r9\rx");
    std::set<std::wstring> keys;
    EXPECT_TRUE(Wide(L"", L"\r", false, false).InsertUnique(L"Word", keys));
    EXPECT_FALSE(Wide(L"", L"\r", false, false).InsertUnique(L"WORD", keys));
    Wide padded(L" x \r\ty", L"\r", true, true);
    padded.Trim();
    EXPECT_EQ(padded.values, (std::vector<std::wstring>{L"x", L"y"}));
}

}  // namespace
