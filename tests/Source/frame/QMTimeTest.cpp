/*
 * Checks the conversions between Unix time and the host's count of seconds or milliseconds since
 * the start of the year 1, where the host's count is a local wall-clock reading. Expected values
 * come from two helpers, one for wall-clock readings and one for UTC, and neither depends on the
 * current time zone, so case tables can be built before a zone is set. Each zone-dependent test
 * then holds a guard object that switches TZ for the whole process, which means that no other
 * thread should be using local time meanwhile.
 */
#include "QMTime.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using boost::gregorian::date;
using boost::posix_time::ptime;
using boost::posix_time::time_duration;

// Runs the test in a time zone of its own and restores the process's zone afterwards.
class TimeZone {
   public:
    explicit TimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        // The value is copied before setenv runs, because the pointer from getenv may no longer be
        // valid afterwards.
        if (old != nullptr) previous_ = old;
        // Tells an unset TZ from an empty one, so that the destructor can restore either state
        // exactly.
        had_ = old != nullptr;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ at once; some local-time functions need not look
        // at the variable again by themselves.
        tzset();
    }
    ~TimeZone() {
        if (had_) {
            setenv("TZ", previous_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

   private:
    std::string previous_;
    bool had_ = false;
};

// Host seconds of a wall-clock reading.
int64_t HostSeconds(int year, int month, int day, int hours, int minutes) {
    const ptime reading(date(year, month, day), time_duration(hours, minutes, 0));
    // The division loses nothing, as the reading has whole minutes: 1970-01-01 00:00 gives
    // 62135596800000 / 1000 = 62135596800.
    return ToFileMakerMilliseconds(reading) / 1000;
}

// Unix time of a UTC reading.
std::time_t Utc(int year, int month, int day, int hours, int minutes) {
    std::tm tm{};
    // A tm counts years from 1900 and months from 0, so March 2021 is stored as 121 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hours;
    tm.tm_min = minutes;
    // Unlike mktime, timegm reads the fields as UTC and ignores TZ.
    return timegm(&tm);
}

TEST(QMTimeTest, MillisecondsCountFromTheYearOne) {
    const ptime epoch(date(1970, 1, 1));
    // From 0001-01-01 to 1970-01-01 there are 719162 days, and 719162 * 86400 = 62135596800
    // seconds.
    EXPECT_EQ(ToFileMakerMilliseconds(epoch), 62135596800000LL);
    EXPECT_EQ(ToFileMakerMilliseconds(epoch + boost::posix_time::seconds(1)), 62135596801000LL);
    // Microseconds are cut, not rounded.
    EXPECT_EQ(ToFileMakerMilliseconds(epoch + boost::posix_time::microseconds(1999)), 62135596800001LL);
    EXPECT_EQ(ToFileMakerMilliseconds(ptime(date(2001, 1, 1))), (62135596800LL + 978307200LL) * 1000);
}

TEST(QMTimeTest, MillisecondsRefuseReadingsThatAreNoTime) {
    // A default ptime is not_a_date_time; like infinity, it has no count to give.
    EXPECT_THROW(ToFileMakerMilliseconds(ptime()), std::exception);
    EXPECT_THROW(ToFileMakerMilliseconds(ptime(boost::posix_time::pos_infin)), std::exception);
}

TEST(QMTimeTest, LocalSecondsAreTheWallClockReadingWhateverTheZone) {
    struct Case {
        const char* zone;
        std::time_t instant;
        int64_t expected;
    };
    // At instant 0 Berlin's clocks show 01:00 and New York's 19:00 of the day before, hence +3600
    // and -5 * 3600. The two March instants are one minute apart, yet their readings, 01:59 and
    // 03:00, are 61 minutes apart.
    const std::vector<Case> cases = {
        {"UTC", 0, 62135596800LL},
        {"Europe/Berlin", 0, 62135596800LL + 3600},
        {"America/New_York", 0, 62135596800LL - 5 * 3600},
        // Both sides of Berlin's change to summer time on 2021-03-28 at 01:00 UTC.
        {"Europe/Berlin", Utc(2021, 3, 28, 0, 59), HostSeconds(2021, 3, 28, 1, 59)},
        {"Europe/Berlin", Utc(2021, 3, 28, 1, 0), HostSeconds(2021, 3, 28, 3, 0)},
        {"Europe/Berlin", Utc(2021, 7, 1, 10, 0), HostSeconds(2021, 7, 1, 12, 0)},
        // The same wall-clock reading in two zones gives the same count.
        {"Asia/Tokyo", Utc(2021, 7, 1, 3, 0), HostSeconds(2021, 7, 1, 12, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2021, 7, 1, 10, 0), HostSeconds(2021, 7, 1, 12, 0)},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so the old zone is back before the next case sets its
        // own.
        const TimeZone zone(c.zone);
        EXPECT_EQ(LocalTimeToFileMakerSeconds(c.instant), c.expected) << c.zone << " " << c.instant;
    }
}

TEST(QMTimeTest, HostSecondsUseTheOffsetInForceAtTheirDate) {
    // Whenever the test runs, one of each pair lies on the other side of a daylight-saving change
    // from today, so today's offset would be wrong for it.
    struct Case {
        const char* zone;
        int64_t hostSeconds;
        std::time_t expected;
    };
    // The October readings 01:59 and 03:00 stay clear of the hour from 02:00, which occurs twice
    // that night and would fit two instants. The expected -1 is a real time, one second before
    // 1970, although C time functions also use that value to report failure.
    const std::vector<Case> cases = {
        {"Europe/Berlin", HostSeconds(2021, 1, 15, 12, 0), Utc(2021, 1, 15, 11, 0)},
        {"Europe/Berlin", HostSeconds(2021, 7, 15, 12, 0), Utc(2021, 7, 15, 10, 0)},
        {"Europe/Berlin", HostSeconds(2021, 10, 31, 1, 59), Utc(2021, 10, 30, 23, 59)},
        {"Europe/Berlin", HostSeconds(2021, 10, 31, 3, 0), Utc(2021, 10, 31, 2, 0)},
        {"America/New_York", HostSeconds(2022, 1, 15, 12, 0), Utc(2022, 1, 15, 17, 0)},
        {"America/New_York", HostSeconds(2022, 7, 15, 12, 0), Utc(2022, 7, 15, 16, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", HostSeconds(2021, 1, 15, 12, 0), Utc(2021, 1, 15, 11, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", HostSeconds(2021, 7, 15, 12, 0), Utc(2021, 7, 15, 10, 0)},
        {"UTC", HostSeconds(1970, 1, 1, 0, 0), 0},
        {"UTC", HostSeconds(1969, 12, 31, 23, 59) + 59, -1},
        {"Europe/Berlin", HostSeconds(1960, 6, 1, 12, 0), Utc(1960, 6, 1, 11, 0)},
    };
    for (const Case& c : cases) {
        const TimeZone zone(c.zone);
        EXPECT_EQ(FileMakerSecondsToUnixTime(c.hostSeconds), c.expected) << c.zone << " " << c.hostSeconds;
    }
}

TEST(QMTimeTest, ConversionsRoundTripAcrossTheYear) {
    const TimeZone zone("Europe/Berlin");
    for (int month = 1; month <= 12; ++month) {
        // The 10th at 08:30 UTC is far from both clock changes, so each reading belongs to exactly
        // one instant and must come back unchanged.
        const std::time_t instant = Utc(2023, month, 10, 8, 30);
        EXPECT_EQ(FileMakerSecondsToUnixTime(LocalTimeToFileMakerSeconds(instant)), instant) << "month " << month;
    }
}

TEST(QMTimeTest, ReadingsInTheSpringGapStillConvert) {
    // 02:30 does not exist in Berlin on 2021-03-28; the C library places it one hour off either way.
    const TimeZone zone("Europe/Berlin");
    const std::time_t t = FileMakerSecondsToUnixTime(HostSeconds(2021, 3, 28, 2, 30));
    // Taken with the winter offset of one hour, 02:30 is 01:30 UTC; with the summer offset of two
    // hours it is 00:30 UTC.
    EXPECT_TRUE(t == Utc(2021, 3, 28, 0, 30) || t == Utc(2021, 3, 28, 1, 30)) << t;
}

TEST(QMTimeTest, CountsOutsideTheCalendarRaise) {
    const TimeZone zone("UTC");
    // A count this large lies in a year that does not fit the int year of a tm, so it must raise
    // instead of giving a wrapped date.
    EXPECT_THROW(FileMakerSecondsToUnixTime(INT64_MAX), std::exception);
    EXPECT_THROW(LocalTimeToFileMakerSeconds(std::time_t(INT64_MAX)), std::exception);
}

}  // namespace
