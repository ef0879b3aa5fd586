// fmx::Data and its neighbours: native types, conversions, DataVect, FixPt and QuadChar.
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <thread>
#include <cmath>

namespace {

using hosttest::MakeText;
using hosttest::NumberData;
using hosttest::TextData;
using hosttest::Utf8;

// Seconds since 0001-01-01 of a wall-clock moment, the way the host counts them.
double HostSeconds(int year, int month, int day, int h = 0, int m = 0, int s = 0) {
    // The host's own Timestamp does the calendar arithmetic, so expected values in these tests
    // count days exactly as the host does.
    return qmhost::Value::Timestamp(year, month, day, h, m, s).seconds;
}

// Goes number to DateTime to Data, the only route here to a date, time or timestamp value. The
// type says which part of the moment the value stands for. A refused set is reported as a test
// failure, but the data is still returned.
fmx::DataUniquePtr TemporalData(double seconds, fmx::int32 type) {
    fmx::FixPtUniquePtr value;
    value->AssignDouble(seconds);
    fmx::DateTimeUniquePtr stamp;
    stamp->SetSecondsSinceEpoch(*value);
    fmx::DataUniquePtr data;
    EXPECT_EQ(data->SetAsTimeStamp(*stamp, type), 0);
    return data;
}

TEST(HostDataTest, ANeverSetValueDiffersFromAnEmptyText) {
    fmx::DataUniquePtr unset;
    EXPECT_TRUE(unset->IsEmpty());
    // IsEmpty and the text are the same for an unset value and an empty text, so the native type
    // is what tells the two apart.
    EXPECT_EQ(unset->GetNativeType(), fmx::kDTInvalid);
    EXPECT_EQ(Utf8(unset->GetAsText()), "");

    auto empty = TextData("");
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_EQ(empty->GetNativeType(), fmx::kDTText);

    // Zero is a value, so a number is not empty even when it reads as false.
    EXPECT_FALSE(NumberData(0)->IsEmpty());
    // Clear goes back to the never-set state, not to an empty text: the type changes from text to
    // invalid.
    empty->Clear();
    EXPECT_EQ(empty->GetNativeType(), fmx::kDTInvalid);
}

TEST(HostDataTest, NumbersReadAsPlainDecimalText) {
    struct Case {
        double number;
        std::string text;
    };
    // Numbers show at most 16 significant digits and no exponent. 0.1 + 0.2 is stored as
    // 0.30000000000000004 and rounds to 0.3; 123456789012345678 rounds to 1234567890123457
    // followed by two zeros. Negative zero loses its sign, and a value that is not a number shows
    // as a question mark.
    const Case cases[] = {
        {12, "12"},
        {3.5, "3.5"},
        {-0.25, "-0.25"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.3333333333333333"},
        {1e20, "100000000000000000000"},
        {1e-7, "0.0000001"},
        {123456789012345678.0, "123456789012345700"},
        {-0.0, "0"},
        {NAN, "?"},
    };
    for (const Case& c : cases) {
        auto data = NumberData(c.number);
        EXPECT_EQ(data->GetNativeType(), fmx::kDTNumber);
        EXPECT_EQ(Utf8(data->GetAsText()), c.text) << c.number;
    }
}

TEST(HostDataTest, TextReadsAsTheNumberItsDigitsSignAndPointMake) {
    struct Case {
        std::string text;
        double number;
        bool boolean;
    };
    // Characters other than digits are skipped and the digits run together, so "x 1 y 2" is 12.
    // The first point counts and later ones are dropped, which makes "1.2.3" 1.23. A minus counts
    // only ahead of the first digit, even with letters between: "a-b3" is -3, while "3-1" is 31.
    const Case cases[] = {
        {"abc12.5x", 12.5, true}, {"", 0, false},    {"-5", -5, true},  {"1.2.3", 1.23, true},
        {"a-b3", -3, true},       {"abc", 0, false}, {"0", 0, false},   {".5", 0.5, true},
        {"x 1 y 2", 12, true},    {"3-1", 31, true},
    };
    for (const Case& c : cases) {
        auto data = TextData(c.text);
        EXPECT_DOUBLE_EQ(data->GetAsNumber().AsFloat(), c.number) << c.text;
        EXPECT_EQ(data->GetAsBoolean(), c.boolean) << c.text;
    }
    // Long texts: digits anywhere count, and leading zeros never crowd out the others.
    EXPECT_DOUBLE_EQ(TextData(std::string(100000, 'x') + "7")->GetAsNumber().AsFloat(), 7);
    // The 900 leading zeros carry no value, so a reader with a limit on digits must not spend it
    // on them before it meets 42.
    EXPECT_DOUBLE_EQ(TextData("abc" + std::string(900, '0') + "42")->GetAsNumber().AsFloat(), 42);
    // A one with 850 zeros is far above the largest double, about 1.8e308, so it reads as infinity
    // instead of failing.
    EXPECT_DOUBLE_EQ(TextData("1" + std::string(850, '0'))->GetAsNumber().AsFloat(), HUGE_VAL);
    EXPECT_DOUBLE_EQ(TextData("0." + std::string(5000, '3'))->GetAsNumber().AsFloat(), 1.0 / 3);
    EXPECT_TRUE(NumberData(-2)->GetAsBoolean());
    EXPECT_FALSE(NumberData(0)->GetAsBoolean());
    // A number given the boolean type keeps only its truth: 5 reads back as "1".
    auto boolean = NumberData(5, fmx::kDTBoolean);
    EXPECT_EQ(boolean->GetNativeType(), fmx::kDTBoolean);
    EXPECT_EQ(Utf8(boolean->GetAsText()), "1");
}

TEST(HostDataTest, DatesTimesAndTimestampsKeepTheirTypeAndShowAsFileMakerDoes) {
    const double moment = HostSeconds(2024, 3, 5, 14, 7, 9);
    struct Case {
        fmx::int32 type;
        std::string text;
        double number;
    };
    // One moment is read three ways. The time is 14 * 3600 + 7 * 60 + 9 = 50829 seconds since
    // midnight. The date drops the time of day and counts whole days from 1, hence the floor and
    // the + 1.
    const Case cases[] = {
        {fmx::kDTDate, "3/5/2024", std::floor(moment / 86400) + 1},  // a date's number is its day number
        {fmx::kDTTime, "14:07:09", 14 * 3600 + 7 * 60 + 9},           // the time of day
        {fmx::kDTTimeStamp, "3/5/2024 14:07:09", moment},
    };
    for (const Case& c : cases) {
        auto data = TemporalData(moment, c.type);
        EXPECT_EQ(data->GetNativeType(), c.type);
        EXPECT_EQ(Utf8(data->GetAsText()), c.text);
        EXPECT_DOUBLE_EQ(data->GetAsNumber().AsFloat(), c.number) << c.text;
        EXPECT_FALSE(data->IsEmpty());
    }
    // The first day the host can count from: zero seconds gives day number 0 + 1 = 1, and the year
    // is padded to four digits.
    EXPECT_EQ(Utf8(TemporalData(HostSeconds(1, 1, 1), fmx::kDTDate)->GetAsText()), "1/1/0001");
    EXPECT_DOUBLE_EQ(TemporalData(HostSeconds(1, 1, 1), fmx::kDTDate)->GetAsNumber().AsFloat(), 1);
}

TEST(HostDataTest, ANumberReadAsATimestampIsThatManySeconds) {
    // 90061.5 is one day, one hour, one minute and 1.5 seconds (86400 + 3600 + 60 + 1.5). The half
    // second must survive the conversion.
    auto data = NumberData(90061.5);
    fmx::FixPtUniquePtr seconds;
    data->GetAsTimeStamp().GetSecondsSinceEpoch(*seconds);
    EXPECT_DOUBLE_EQ(seconds->AsFloat(), 90061.5);

    auto stamp = TemporalData(HostSeconds(2020, 1, 2, 3, 4, 5), fmx::kDTTimeStamp);
    stamp->GetAsTimeStamp().GetSecondsSinceEpoch(*seconds);
    EXPECT_DOUBLE_EQ(seconds->AsFloat(), HostSeconds(2020, 1, 2, 3, 4, 5));
}

TEST(HostDataTest, ContainersKeepTheirStreamsAndOtherValuesHaveNone) {
    // Asking a text or a number for its streams is allowed and gives an empty set, not an error.
    EXPECT_EQ(TextData("x")->GetBinaryData().GetCount(), 0);
    EXPECT_EQ(NumberData(1)->GetBinaryData().GetCount(), 0);

    fmx::BinaryDataUniquePtr binary;
    // The file name goes in as the FNAM stream, and that name is what the container shows as its
    // text. The streams come back in the order they were added.
    binary->AddFNAMData(*MakeText("photo.png"));
    binary->Add(*hosttest::Quad("FILE"), 3, "abc");
    fmx::DataUniquePtr data;
    data->SetBinaryData(*binary);
    EXPECT_EQ(data->GetNativeType(), fmx::kDTBinary);
    EXPECT_EQ(Utf8(data->GetAsText()), "photo.png");
    EXPECT_EQ(hosttest::StreamTypes(data->GetBinaryData()), (std::vector<std::string>{"FNAM", "FILE"}));
    EXPECT_TRUE(data->GetAsBoolean());
}

TEST(HostDataTest, AnswersStayValidWhileTheValueLivesUnchanged) {
    auto data = NumberData(42);
    // Callers hold references to these answers, so asking again must give the same object, and
    // building the number must not move or change the text.
    const fmx::Text* text = &data->GetAsText();
    const fmx::FixPt* number = &data->GetAsNumber();
    EXPECT_EQ(&data->GetAsText(), text);
    EXPECT_EQ(&data->GetAsNumber(), number);
    EXPECT_EQ(Utf8(*text), "42");

    fmx::DataVectUniquePtr vect;
    vect->PushBack(*data);
    // From here on the text and number pointers taken above must not be read, because the value
    // they came from has changed.
    data->Clear();  // the vector holds its own copy
    EXPECT_EQ(Utf8(vect->AtAsText(0)), "42");
    // The vector's shortcut hands out the element's own text, so both ways of reading give one
    // object with one lifetime.
    EXPECT_EQ(&vect->AtAsText(0), &vect->At(0).GetAsText());
}

// A large text set as a value's text is not copied: the value and the text share its units until
// the text changes.  Whatever the text does next, the value keeps what it was given, and the text
// reads and changes as any text does.
TEST(HostDataTest, ALargeTextSetAsAValueStaysApartFromItWhateverEitherDoesNext) {
    // The accented letter takes two bytes in UTF-8 but one UTF-16 unit, so this is 70004 bytes and
    // 70003 units. The digits at the end give the value a number, 12, that can be checked too.
    const std::string large = std::string(70000, 'a') + "\xC3\xA9" + "12";
    const std::u16string units = std::u16string(70000, u'a') + u"\u00E9" + u"12";
    // Each change runs while two values still share the text. Cutting ten units matches substr(10)
    // on the bytes because the text starts with one-byte letters. The last case changes nothing,
    // so only the end of the text itself is tried.
    const struct {
        std::function<void(fmx::Text&)> change;
        std::string after;
    } cases[] = {
        {[](fmx::Text& text) { text.Assign("other"); }, "other"},
        {[](fmx::Text& text) { text.AppendText(*MakeText("!")); }, large + "!"},
        {[](fmx::Text& text) { text.DeleteText(0, 10); }, large.substr(10)},
        {[](fmx::Text& text) { text.SetText(*MakeText("xyz"), 0, 3); }, "xyz"},
        {[](fmx::Text& text) { text.AppendText(text, 0, 5); }, large + "aaaaa"},  // appended to itself
        {[](fmx::Text&) {}, large},
    };
    for (const auto& c : cases) {
        // The extra unique_ptr lets the test destroy the text at a chosen moment, before the
        // values that were set from it.
        auto text = std::make_unique<fmx::TextUniquePtr>(MakeText(large));
        fmx::DataUniquePtr first, second;
        first->SetAsText(**text, *fmx::LocaleUniquePtr());
        second->SetAsText(**text, *fmx::LocaleUniquePtr());  // set twice: both share it
        EXPECT_EQ(hosttest::Units(**text), units);
        c.change(**text);
        EXPECT_EQ(Utf8(**text), c.after);
        text.reset();  // the text goes; the values stay
        // Units and number are read only after the text is gone, so a value that still leaned on
        // the text's storage would show up here.
        for (const fmx::Data* value : {first.get(), second.get()}) {
            EXPECT_EQ(hosttest::Units(value->GetAsText()), units);
            EXPECT_EQ(value->GetAsNumber().AsLong(), 12);
        }
    }
    // A value's own text set as another value's text is copied, and both keep it.
    fmx::DataUniquePtr copy;
    fmx::DataUniquePtr source = TextData(large);
    copy->SetAsText(source->GetAsText(), *fmx::LocaleUniquePtr());
    // The source is cleared before the copy is read, which proves that the copy does not depend on
    // the value it came from.
    source->Clear();
    EXPECT_EQ(hosttest::Units(copy->GetAsText()), units);
}

// A text's number is read from it on first use; readers on many threads at once, and copies of
// the value, must all see the same number at the same place.
TEST(HostDataTest, ManyThreadsReadingOneTextsNumberSeeOneAnswer) {
    auto data = TextData("abc12.5x");
    fmx::DataVectUniquePtr vect;
    vect->PushBack(*data);
    // Sized before the threads start, so each thread writes its own slot and the vector never
    // reallocates under them.
    std::vector<const fmx::FixPt*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // Odd threads read the copy in the vector and even ones the original. The index is
        // captured by value because the loop goes on changing it.
        threads.emplace_back([&, i] { seen[i] = &(i % 2 ? vect->AtAsNumber(0) : data->GetAsNumber()); });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < seen.size(); ++i) {
        // Slots 0 and 1 stand for the original and the copy. All readers of one value must have
        // got the same address, not merely equal numbers.
        EXPECT_EQ(seen[i], seen[i % 2]);
        EXPECT_EQ(seen[i]->AsFloat(), 12.5);
    }
    data->Clear();  // the copy keeps its own forms
    EXPECT_EQ(vect->AtAsNumber(0).AsFloat(), 12.5);
}

TEST(HostDataTest, DataVectPastTheEndIsErrorKindTwo) {
    fmx::DataVectUniquePtr vect;
    vect->PushBack(*TextData("only"));
    EXPECT_EQ(vect->Size(), 1u);
    using Reader = std::function<void(FMX_ErrorRecord&)>;
    const fmx::DataVect* v = vect.get();
    // These call the C entry points directly, since the fmx wrappers turn the error record into an
    // exception. With one element, index 1 is the first past the end; 7 and the largest 32-bit
    // index show that distance makes no difference.
    const Reader readers[] = {
        [&](FMX_ErrorRecord& e) { EXPECT_EQ(FM_DataVect_At(v, 1, e), nullptr); },
        [&](FMX_ErrorRecord& e) { EXPECT_EQ(FM_DataVect_AtAsText(v, 1, e), nullptr); },
        [&](FMX_ErrorRecord& e) { FM_DataVect_AtAsNumber(v, 7, e); },
        [&](FMX_ErrorRecord& e) { FM_DataVect_AtAsBoolean(v, 1, e); },
        [&](FMX_ErrorRecord& e) { FM_DataVect_AtAsBinaryData(v, 1, e); },
        [&](FMX_ErrorRecord& e) { FM_DataVect_AtAsTimeStamp(v, 0xFFFFFFFFu, e); },
    };
    for (const Reader& read : readers) EXPECT_EQ(hosttest::KindOf(read), fmx::kErrorUnknown);
    EXPECT_THROW(vect->AtAsText(1), std::exception);
    // bad_alloc is itself a std::exception, so it has to be caught first or the second handler
    // would hide the wrong kind.
    try {
        vect->At(1);
    } catch (const std::bad_alloc&) {
        ADD_FAILURE() << "kind 2 must not read as out of memory";
    } catch (const std::exception&) {
    }
    // The failed reads leave the vector and its one element usable.
    EXPECT_EQ(Utf8(vect->AtAsText(0)), "only");
}

TEST(HostDataTest, FixPtAsLongTruncatesTowardZeroAndSaturates) {
    struct Case {
        double value;
        fmx::int32 expected;
    };
    // The fraction is cut before the limits matter: 2147483647.9 becomes exactly INT_MAX and
    // -2147483648.5 exactly INT_MIN. Larger values such as 3e9 stop at the limit instead of
    // wrapping, and a value that is not a number gives 0.
    const Case cases[] = {
        {2.9, 2},           {-2.9, -2},          {2147483647.9, INT_MAX}, {3e9, INT_MAX},
        {-3e9, INT_MIN},    {-2147483648.5, INT_MIN}, {NAN, 0},        {INFINITY, INT_MAX},
        {-INFINITY, INT_MIN}, {0.0, 0},
    };
    fmx::FixPtUniquePtr fixpt;
    for (const Case& c : cases) {
        fixpt->AssignDouble(c.value);
        EXPECT_EQ(fixpt->AsLong(), c.expected) << c.value;
    }
    fmx::FixPtUniquePtr defaults;
    EXPECT_EQ(defaults->AsFloat(), 0);
    EXPECT_EQ(defaults->GetPrecision(), 16);
}

TEST(HostDataTest, QuadCharComparesAndIndexesItsFourCharacters) {
    auto a = hosttest::Quad("DvQM");
    fmx::QuadCharUniquePtr copy(*a);
    EXPECT_TRUE(*copy == *a);
    EXPECT_EQ((*copy)[3], 'M');
    fmx::QuadCharUniquePtr other;
    EXPECT_TRUE(*other != *a);
    other->Assign(*a);
    EXPECT_TRUE(*other == *a);
    // Valid indexes are 0 to 3; index 4 throws instead of reading past the characters.
    EXPECT_THROW((*a)[4], std::exception);
}

TEST(HostDataTest, SessionAndFileIdsAreFixedAndNotZero) {
    // Two environments at once must report the same ids, so the ids belong to the host and not to
    // the environment object.
    fmx::ExprEnvUniquePtr env, other;
    EXPECT_NE(env->SessionID(), 0u);
    EXPECT_NE(env->FileID(), 0u);
    EXPECT_EQ(env->SessionID(), other->SessionID());
    EXPECT_EQ(env->FileID(), other->FileID());
}

TEST(HostDataTest, GetFunction1005AnswersTheCurrentFileName) {
    // The file name is host-wide state that another test may have set, and this test has no
    // fixture to reset it.
    qmhost::ResetHost();
    fmx::ExprEnvUniquePtr env;
    fmx::DataUniquePtr result;
    EXPECT_EQ(env->EvaluateGetFunction(1005, *result), 0);
    EXPECT_EQ(Utf8(result->GetAsText()), "Untitled");
    // The three escaped bytes are the euro sign in UTF-8, so the name must pass through the host's
    // UTF-16 text and back unharmed.
    qmhost::SetCurrentFileName("Sales \xE2\x82\xAC");
    EXPECT_EQ(env->EvaluateGetFunction(1005, *result), 0);
    EXPECT_EQ(Utf8(result->GetAsText()), "Sales \xE2\x82\xAC");
    // A function number the host does not answer gives a nonzero code.
    EXPECT_NE(env->EvaluateGetFunction(17, *result), 0);
}

}  // namespace
