// Calendar times for test fixtures.
#pragma once

#include <cstdint>
#include <ctime>

namespace testcal {

// Broken-down time; tm_isdst -1 leaves daylight saving to the conversion.
inline struct tm fields(int year, int month, int day, int hour, int minute, int second = 0, int isdst = -1) {
    struct tm out {};
    out.tm_year = year - 1900;
    out.tm_mon = month - 1;
    out.tm_mday = day;
    out.tm_hour = hour;
    out.tm_min = minute;
    out.tm_sec = second;
    out.tm_isdst = isdst;
    return out;
}

// Seconds since the epoch of a UTC calendar time.
inline int64_t utcSeconds(int year, int month, int day, int hour, int minute, int second) {
    struct tm utc = fields(year, month, day, hour, minute, second, 0);
    return static_cast<int64_t>(timegm(&utc));
}

}  // namespace testcal
