#include "QMTime.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include <cerrno>
#include <stdexcept>

int64_t ToFileMakerMilliseconds(const boost::posix_time::ptime& reading) {
    if (reading.is_special()) throw std::invalid_argument("not a clock reading");
    const boost::posix_time::ptime unixEpoch(boost::gregorian::date(1970, 1, 1));
    return (reading - unixEpoch).total_microseconds() / 1000 + kFileMakerUnixEpochSeconds * 1000;
}

int64_t LocalTimeToFileMakerSeconds(std::time_t t) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) throw std::out_of_range("time outside the local calendar");
    // The wall-clock reading counted as if it were UTC.
    return int64_t(timegm(&local)) + kFileMakerUnixEpochSeconds;
}

std::time_t FileMakerSecondsToUnixTime(int64_t localSeconds) {
    if (localSeconds < INT64_MIN + kFileMakerUnixEpochSeconds) throw std::out_of_range("time outside the calendar");
    const std::time_t wallClock = std::time_t(localSeconds - kFileMakerUnixEpochSeconds);
    std::tm local{};
    if (gmtime_r(&wallClock, &local) == nullptr) throw std::out_of_range("time outside the calendar");
    // The offset in force at that date, not the one of today: the C library decides whether
    // daylight-saving time applies to the reading.
    local.tm_isdst = -1;
    errno = 0;
    const std::time_t t = std::mktime(&local);
    if (t == std::time_t(-1) && errno != 0) throw std::out_of_range("time outside the local calendar");
    return t;
}
