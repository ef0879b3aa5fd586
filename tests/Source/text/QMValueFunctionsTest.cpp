// The value-list, array, variable, stack and vector functions through the
// loaded plug-in, and the per-thread isolation of arrays, variables and stacks.
#include "QMFunctionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using qmtest::Boolean;
using qmtest::Call;
using qmtest::LastError;
using qmtest::Number;
using qmtest::Text;

// Lists are written with commas here and handed over with CRs.
std::string List(const std::string& commas) {
    // Each comma becomes one CR, so "a,,b" turns into three values with an empty one in the
    // middle.
    std::string crs = commas;
    for (char& c : crs) {
        if (c == ',') c = '\r';
    }
    return crs;
}

// The expected text goes through List too, so results are compared with CRs between the values. An
// empty text is a result here and differs from the no result of ExpectNoResult.
void ExpectText(const qmhost::CallResult& r, const std::string& commas) {
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.type(), fmx::kDTText);
    EXPECT_EQ(r.text(), List(commas));
}

void ExpectNumber(const qmhost::CallResult& r, double number) {
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.type(), fmx::kDTNumber);
    EXPECT_EQ(r.number(), number);
}

// No result means a call that succeeded, set no value and left no error recorded. The call has
// been made before this body runs, so LastError() reads the state after it.
void ExpectNoResult(const qmhost::CallResult& r) {
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.type(), fmx::kDTInvalid);
    EXPECT_EQ(LastError(), 0);
}

// ---- value lists ----------------------------------------------------------------------------------

TEST(ValuesTest, UniqueKeepsFirstOccurrencesAndOneEmptyValue) {
    struct Case {
        std::string list;
        std::vector<qmhost::Value> flag;
        std::string unique;
    };
    // Without a flag the comparison is exact, as with true. With false, B equals the earlier b and
    // is dropped. "a,,b," holds two empty values, one between the commas and one after the last,
    // and the first stays in its place.
    const Case cases[] = {
        {"b,a,B,a", {Boolean(false)}, "b,a"},
        {"b,a,B,a", {Boolean(true)}, "b,a,B"},
        {"b,a,B,a", {}, "b,a,B"},
        {"a,,b,", {}, "a,,b"},
        {"", {}, ""},
        // Only ASCII letters fold: the bytes of other characters are never changed.
        {"\xC3\x84pfel,\xC3\xA4pfel,\xC3\x84PFEL", {Boolean(false)}, "\xC3\x84pfel,\xC3\xA4pfel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::vector<qmhost::Value> args = {Text(List(c.list))};
        args.insert(args.end(), c.flag.begin(), c.flag.end());
        ExpectText(Call("QM_ValuesUnique", args), c.unique);
    }
}

// Unlike QM_ValuesUnique, the filter leaves duplicates alone: "a,b,a,c" without c is still
// "a,b,a". With false, case is ignored in finding what to drop, yet Red, red and RED all survive
// an unrelated filter.
TEST(ValuesTest, FilterOutKeepsEveryOtherOccurrenceAndNoEmptyValue) {
    struct Case {
        std::string list, filter;
        std::vector<qmhost::Value> flag;
        std::string kept;
    };
    const Case cases[] = {
        {"a,b,a,c", "c", {}, "a,b,a"},
        {"A,x,a", "X", {Boolean(false)}, "A,a"},
        {"A,x,a", "X", {}, "A,x,a"},
        {"Red,red,RED", "blue", {Boolean(false)}, "Red,red,RED"},
        {"a,,,b,,", "x", {}, "a,b"},
        {"a,b", "", {}, "a,b"},
        {"", "a", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list + " / " + c.filter);
        std::vector<qmhost::Value> args = {Text(List(c.list)), Text(List(c.filter))};
        args.insert(args.end(), c.flag.begin(), c.flag.end());
        ExpectText(Call("QM_ValuesFilterOut", args), c.kept);
    }
}

// Without the flag A and a are different values. In the last line "a,,b," holds two empty values,
// which would count as a pair if they were kept.
TEST(ValuesTest, ContainsDuplicatesFollowsTheCaseFlag) {
    ExpectNumber(Call("QM_ValuesContainsDuplicates", {Text(List("A,a"))}), 0);
    ExpectNumber(Call("QM_ValuesContainsDuplicates", {Text(List("A,a")), Boolean(false)}), 1);
    ExpectNumber(Call("QM_ValuesContainsDuplicates", {Text(List("x,y,x"))}), 1);
    ExpectNumber(Call("QM_ValuesContainsDuplicates", {Text("")}), 0);
    // Empty values are dropped before the test.
    ExpectNumber(Call("QM_ValuesContainsDuplicates", {Text(List("a,,b,"))}), 0);
}

TEST(ValuesTest, SortOrdersBytesOrTheNumbersValuesBeginWith) {
    struct Case {
        std::vector<qmhost::Value> flags;
        std::string sorted;
    };
    // Byte order puts "-" before the digits, digits before capitals and capitals before small
    // letters. "1.5" comes before "10" because "." has a lower code than "0", and "10" before "9"
    // because "1" is lower than "9".
    const std::string list = List("10,9,x,1.5,B,-2e1,a");
    const Case cases[] = {
        {{}, "-2e1,1.5,10,9,B,a,x"},
        {{Boolean(true), Boolean(false)}, "-2e1,1.5,10,9,B,a,x"},
        {{Boolean(false)}, "x,a,B,9,10,1.5,-2e1"},
    };
    for (const Case& c : cases) {
        std::vector<qmhost::Value> args = {Text(list)};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        ExpectText(Call("QM_ValuesSort", args), c.sorted);
    }
    // Numeric: x, a and B all count as 0, in no defined order among themselves.
    ExpectText(Call("QM_ValuesSort", {Text(List("10,9,x,1.5")), Boolean(true), Boolean(true)}), "x,1.5,9,10");
    // Taken by their leading numbers, 12abc counts as 12 and x as 0, so descending order is 12,
    // 10, 9, 1.5, 0.
    ExpectText(Call("QM_ValuesSort", {Text(List("10,9,x,1.5,12abc")), Boolean(false), Boolean(true)}),
               "12abc,10,9,1.5,x");
    ExpectText(Call("QM_ValuesSort", {Text(List("3,,1"))}), "1,3");
}

TEST(ValuesTest, TimesDuplicatedListsValuesOccurringExactlyThatOften) {
    // b occurs three times, a twice and c once. The number asked for is the total count of
    // occurrences, so 1 finds c; 0, a negative number or one above the highest count gives an
    // empty text.
    const std::string list = List("b,a,b,c,a,b");
    struct Case {
        double times;
        std::string values;
    };
    for (const Case& c : {Case{2, "a"}, Case{3, "b"}, Case{1, "c"}, Case{0, ""}, Case{-1, ""}, Case{4, ""}}) {
        SCOPED_TRACE(c.times);
        ExpectText(Call("QM_ValuesTimesDuplicated", {Text(list), Number(c.times)}), c.values);
    }
    // z comes first in the list but last in the result, so values are given in byte order and not
    // in order of appearance.
    ExpectText(Call("QM_ValuesTimesDuplicated", {Text(List("z,A,a,z,A,a")), Number(2)}), "A,a,z");
}

TEST(ValuesTest, TrimStripsWhiteSpaceAroundEachValueAndKeepsEmptyOnes) {
    // The CRs split this into " a ", an empty value, "b" with a tab, two spaces, and a last value
    // beginning with LF. The LF is white space to strip, not a separator, and the space inside "c
    // d" stays.
    ExpectText(Call("QM_ValuesTrim", {Text(" a \r\rb\t\r  \r\n c d \x0B\f")}), "a,,b,,c d");
    // A no-break space is no white space in the classic locale: its bytes stay.
    ExpectText(Call("QM_ValuesTrim", {Text("\xC2\xA0x\xC2\xA0")}), "\xC2\xA0x\xC2\xA0");
}

// ---- arrays ---------------------------------------------------------------------------------------

// Every array test runs on a thread of its own, so it starts without arrays.
template <class Body>
void OnFreshThread(Body body) {
    // Joining before returning lets a body capture by reference and keeps the steps in sequence.
    // Destroying a std::thread that is still joinable would end the process.
    std::thread thread(body);
    thread.join();
}

// An array's number is its position, not a lasting handle. Once array 1 is deleted, "x,y,z"
// answers to 1, number 2 addresses nothing, and the next array created gets 2 again.
TEST(ArraysTest, ArraysAreNumberedFromOneAndMoveDownWhenOneIsDeleted) {
    OnFreshThread([] {
        ExpectNumber(Call("QM_ArraySetFromValueList", {Text(List("a,b"))}), 1);
        ExpectNumber(Call("QM_ArraySetFromValueList", {Text(List("x,y,z"))}), 2);
        ExpectNumber(Call("QM_ArrayGetSize", {Number(2)}), 3);
        ExpectNoResult(Call("QM_ArrayDelete", {Number(1)}));
        ExpectNumber(Call("QM_ArrayGetSize", {Number(1)}), 3);
        ExpectText(Call("QM_ArrayGetValue", {Number(1), Number(3)}), "z");
        ExpectNoResult(Call("QM_ArrayGetSize", {Number(2)}));
        ExpectNumber(Call("QM_ArraySetFromValueList", {Text("new")}), 2);
    });
}

TEST(ArraysTest, EmptyValuesAreKeptOnlyWhenAsked) {
    OnFreshThread([] {
        ExpectNumber(Call("QM_ArraySetFromValueList", {Text(List("a,,b")), Boolean(true)}), 1);
        ExpectNumber(Call("QM_ArrayGetSize", {Number(1)}), 3);
        ExpectText(Call("QM_ArrayGetValue", {Number(1), Number(2)}), "");
        ExpectNumber(Call("QM_ArraySetFromValueList", {Text(List("a,,b"))}), 2);
        ExpectNumber(Call("QM_ArrayGetSize", {Number(2)}), 2);
        // An empty list still creates an array, with a number of its own and size 0.
        ExpectNumber(Call("QM_ArraySetFromValueList", {Text("")}), 3);
        ExpectNumber(Call("QM_ArrayGetSize", {Number(3)}), 0);
    });
}

TEST(ArraysTest, NumbersOutOfRangeAddressNothingAndRecordNoError) {
    OnFreshThread([] {
        ExpectNumber(Call("QM_ArraySetFromValueList", {Text(List("a,b"))}), 1);
        // 4294967297 is 2^32 + 1: cut to 32 bits it would become 1 and hit the existing array. 2
        // is one past the last array.
        for (double array : {0.0, -1.0, 2.0, 4294967297.0}) {
            SCOPED_TRACE(array);
            ExpectNoResult(Call("QM_ArrayGetSize", {Number(array)}));
            ExpectNoResult(Call("QM_ArrayFind", {Number(array), Text("a")}));
            ExpectNoResult(Call("QM_ArrayChangeValue", {Number(array), Number(1), Text("x")}));
            ExpectNoResult(Call("QM_ArrayDelete", {Number(array)}));
            ExpectText(Call("QM_ArrayGetValue", {Number(array), Number(1)}), "");
        }
        for (double value : {0.0, -1.0, 3.0}) {
            SCOPED_TRACE(value);
            ExpectText(Call("QM_ArrayGetValue", {Number(1), Number(value)}), "");
            // With a known array but a position outside it, QM_ArrayChangeValue answers 0 and
            // replaces nothing. With an unknown array it gives no result, as checked above.
            ExpectNumber(Call("QM_ArrayChangeValue", {Number(1), Number(value), Text("x")}), 0);
        }
        ExpectNumber(Call("QM_ArrayGetSize", {Number(1)}), 2);
        ExpectText(Call("QM_ArrayGetValue", {Number(1), Number(1)}), "a");
    });
}

TEST(ArraysTest, ChangeValueReplacesOneValue) {
    OnFreshThread([] {
        ExpectNumber(Call("QM_ArraySetFromValueList", {Text(List("a,b"))}), 1);
        ExpectNumber(Call("QM_ArrayChangeValue", {Number(1), Number(2), Text("B\xC3\xA9")}), 1);
        ExpectText(Call("QM_ArrayGetValue", {Number(1), Number(2)}), "B\xC3\xA9");
        ExpectNumber(Call("QM_ArrayChangeValue", {Number(1), Number(5), Text("x")}), 0);
        ExpectNumber(Call("QM_ArrayGetSize", {Number(1)}), 2);
    });
}

TEST(ArraysTest, FindListsThePositionsOfEqualValuesIgnoringCase) {
    OnFreshThread([] {
        // The search compares whole values, so "appl" finds nothing. Position 5 begins with the
        // bytes C3 84, which have to match as they are: the search with C3 A4 misses it, the one
        // with C3 84 and capitals finds it.
        ExpectNumber(Call("QM_ArraySetFromValueList", {Text(List("Apple,apple,pear,APPLE,\xC3\x84pple,applE"))}), 1);
        ExpectText(Call("QM_ArrayFind", {Number(1), Text("APPLE")}), "1,2,4,6");
        ExpectText(Call("QM_ArrayFind", {Number(1), Text("\xC3\xA4pple")}), "");  // only ASCII letters fold
        ExpectText(Call("QM_ArrayFind", {Number(1), Text("\xC3\x84PPLE")}), "5");
        ExpectText(Call("QM_ArrayFind", {Number(1), Text("appl")}), "");
        ExpectNumber(Call("QM_ArraySetFromValueList", {Text(List("a,,b")), Boolean(true)}), 2);
        ExpectText(Call("QM_ArrayFind", {Number(2), Text("")}), "2");
    });
}

// ---- variables and stacks -------------------------------------------------------------------------

TEST(VariablesTest, SetGetAndRemoveByEmptyValue) {
    OnFreshThread([] {
        // v and V are two variables. Setting gives back the value set; setting an empty value
        // removes the variable. Reading a removed variable and one never set gives the same empty
        // text, so a caller cannot tell them apart.
        ExpectText(Call("QM_VariableSet", {Text("v"), Text("one")}), "one");
        ExpectText(Call("QM_VariableSet", {Text("V"), Text("two")}), "two");
        ExpectText(Call("QM_VariableGet", {Text("v")}), "one");
        ExpectText(Call("QM_VariableGet", {Text("V")}), "two");
        ExpectText(Call("QM_VariableSet", {Text("v"), Text("three")}), "three");
        ExpectText(Call("QM_VariableGet", {Text("v")}), "three");
        ExpectNoResult(Call("QM_VariableSet", {Text("v"), Text("")}));
        ExpectText(Call("QM_VariableGet", {Text("v")}), "");
        ExpectText(Call("QM_VariableGet", {Text("never set")}), "");
        // An empty name is no variable.
        ExpectNoResult(Call("QM_VariableSet", {Text(""), Text("x")}));
        ExpectNoResult(Call("QM_VariableGet", {Text("")}));
    });
}

// The last value pushed is popped first, and s and S are separate stacks. Popping a pushed empty
// value gives an empty text, while popping an exhausted stack gives no result, which tells the two
// apart. S still holds "other" when it is deleted.
TEST(StacksTest, PushPopCountAndDelete) {
    OnFreshThread([] {
        ExpectText(Call("QM_StackPush", {Text("s"), Text("1")}), "1");
        ExpectText(Call("QM_StackPush", {Text("s"), Text("2")}), "2");
        ExpectText(Call("QM_StackPush", {Text("S"), Text("other")}), "other");
        ExpectText(Call("QM_StackPop", {Text("s")}), "2");
        ExpectNumber(Call("QM_StackCount", {Text("s")}), 1);
        ExpectText(Call("QM_StackPush", {Text("s"), Text("")}), "");  // an empty value is pushed too
        ExpectNumber(Call("QM_StackCount", {Text("s")}), 2);
        ExpectText(Call("QM_StackPop", {Text("s")}), "");
        ExpectText(Call("QM_StackPop", {Text("s")}), "1");
        ExpectNoResult(Call("QM_StackPop", {Text("s")}));
        ExpectNumber(Call("QM_StackCount", {Text("s")}), 0);
        ExpectNoResult(Call("QM_StackDelete", {Text("S")}));
        ExpectNumber(Call("QM_StackCount", {Text("S")}), 0);
        ExpectNoResult(Call("QM_StackPop", {Text("S")}));
    });
}

// An unknown name counts as an empty stack: count 0, nothing to pop, deleting it is no error. For
// an empty name even QM_StackCount gives no result.
TEST(StacksTest, NamesWithoutAStackAreEmptyAndEmptyNamesDoNothing) {
    OnFreshThread([] {
        ExpectNumber(Call("QM_StackCount", {Text("none")}), 0);
        ExpectNoResult(Call("QM_StackPop", {Text("none")}));
        ExpectNumber(Call("QM_StackCount", {Text("none")}), 0);
        ExpectNoResult(Call("QM_StackDelete", {Text("none")}));
        for (const char* function : {"QM_StackPop", "QM_StackCount", "QM_StackDelete"}) {
            ExpectNoResult(Call(function, {Text("")}));
        }
        ExpectNoResult(Call("QM_StackPush", {Text(""), Text("x")}));
    });
}

TEST(PerThreadStateTest, ArraysVariablesAndStacksOfOneThreadAreInvisibleToAnother) {
    OnFreshThread([] {
        ExpectNumber(Call("QM_ArraySetFromValueList", {Text(List("mine,only"))}), 1);
        ExpectText(Call("QM_VariableSet", {Text("name"), Text("first thread")}), "first thread");
        ExpectText(Call("QM_StackPush", {Text("stack"), Text("first thread")}), "first thread");

        // The first thread is still alive, waiting in join, so its state exists while the second
        // runs. The second uses the same array number and names, so shared storage would show as
        // changed values below.
        OnFreshThread([] {
            ExpectNoResult(Call("QM_ArrayGetSize", {Number(1)}));
            ExpectText(Call("QM_VariableGet", {Text("name")}), "");
            ExpectNumber(Call("QM_StackCount", {Text("stack")}), 0);
            ExpectNumber(Call("QM_ArraySetFromValueList", {Text("theirs")}), 1);
            ExpectText(Call("QM_VariableSet", {Text("name"), Text("second thread")}), "second thread");
            ExpectText(Call("QM_StackPush", {Text("stack"), Text("second thread")}), "second thread");
        });

        ExpectNumber(Call("QM_ArrayGetSize", {Number(1)}), 2);
        ExpectNoResult(Call("QM_ArrayGetSize", {Number(2)}));
        ExpectText(Call("QM_VariableGet", {Text("name")}), "first thread");
        ExpectNumber(Call("QM_StackCount", {Text("stack")}), 1);
        ExpectText(Call("QM_StackPop", {Text("stack")}), "first thread");
    });
}

// ---- vectors --------------------------------------------------------------------------------------

TEST(VectorsTest, DotProductAndEuclideanDistanceOverTheCommonLength) {
    struct Case {
        std::string a, b;
        double dot, distance;
    };
    // Values beyond the shorter list are ignored: "1,2,3" with "4,5" gives 1*4 + 2*5 = 14 and the
    // root of 9 + 9. "1,,2" closes up to "1,2" first, giving 3 + 8 = 11.
    const Case cases[] = {
        {"1,2,3", "4,5", 14, std::sqrt(18.0)},
        {"0,0", "3,4", 0, 5},
        {"1.5,-2", "1.5,-2", 6.25, 0},
        {"x,2", "7,3", 6, 7.0710678118654755},  // a value that is not a number counts as 0
        {"", "", 0, 0},
        {"", "3,4", 0, 0},
        {"3,4", "", 0, 0},
        {"1,,2", "3,4", 11, std::sqrt(8.0)},  // empty values are dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        ExpectNumber(Call("QM_VectorDotProduct", {Text(List(c.a)), Text(List(c.b))}), c.dot);
        const auto r = Call("QM_VectorEuclideanDistance", {Text(List(c.a)), Text(List(c.b))});
        EXPECT_EQ(r.rc, 0);
        EXPECT_NEAR(r.number(), c.distance, 1e-12);
    }
}

// Squared directly, 1e200 would overflow to infinity and 1e-200 would vanish to 0, though both
// distances are well within a double's range.
TEST(VectorsTest, EuclideanDistanceOfHugeAndTinyValuesIsNotLostInTheSquares) {
    // As Python's math.dist gives them.
    struct Case {
        std::string a, b;
        double distance;
    };
    const Case cases[] = {
        {"1e200", "-1e200", 2e200},        {"1e-200", "0", 1e-200}, {"3e200,4e200", "0,0", 5e200},
        {"0,0", "3e-200,-4e-200", 5e-200}, {"1e-300,1", "0,0", 1},  {"1e300,1", "0,0", 1e300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        const auto r = Call("QM_VectorEuclideanDistance", {Text(List(c.a)), Text(List(c.b))});
        EXPECT_EQ(r.rc, 0);
        // Compared by units in the last place, for a fixed tolerance such as 1e-12 would accept 0
        // in place of 1e-200.
        EXPECT_DOUBLE_EQ(r.number(), c.distance);
    }
}

}  // namespace
