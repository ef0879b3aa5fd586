// Conversions between the host's local seconds since 0001-01-01 and Unix time.
#ifndef QM_TIME_H
#define QM_TIME_H

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <ctime>

// Seconds from 0001-01-01 to 1970-01-01.
const int64_t kFileMakerUnixEpochSeconds = 62135596800LL;

// Milliseconds since 0001-01-01 of a clock reading (local or universal, as the clock gives it).
int64_t ToFileMakerMilliseconds(const boost::posix_time::ptime& reading);
// The local wall-clock reading of `t`, counted in seconds since 0001-01-01 as if it were UTC.
int64_t LocalTimeToFileMakerSeconds(std::time_t t);
// The instant a local wall-clock count stands for, with the zone offset in force at that date.
// Counts the C library cannot place raise a std::exception.
std::time_t FileMakerSecondsToUnixTime(int64_t localSeconds);

#endif  // QM_TIME_H
