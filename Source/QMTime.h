// Conversions between the host's local seconds since 0001-01-01 and Unix time.
#ifndef QM_TIME_H
#define QM_TIME_H

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <ctime>

// Seconds from 0001-01-01 to 1970-01-01.
const int64_t kFileMakerUnixEpochSeconds = 62135596800LL;

int64_t ToFileMakerMilliseconds(const boost::posix_time::ptime& reading);
int64_t LocalTimeToFileMakerSeconds(std::time_t t);
std::time_t FileMakerSecondsToUnixTime(int64_t localSeconds);

#endif  // QM_TIME_H
