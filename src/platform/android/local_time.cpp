// Local calendar time from the C library: bionic follows persist.sys.timezone
// itself, so the daemon reads no zone of its own.
#include <cerrno>
#include <limits>

#include "platform/clock.h"

namespace platform {

bool localTime(int64_t seconds, struct tm& out) {
    time_t t = toTimeT(seconds);
    return localtime_r(&t, &out) != nullptr;
}

int64_t fromLocalTime(struct tm& fields) {
    errno = 0;
    time_t t = mktime(&fields);
    // A 32-bit time_t ends in 2038: saturate as toTimeT does rather than
    // answer -1, which reads as a second before 1970.
    if (t == static_cast<time_t>(-1) && errno == EOVERFLOW) {
        using Limits = std::numeric_limits<time_t>;
        return static_cast<int64_t>(fields.tm_year >= 70 ? Limits::max() : Limits::min());
    }
    return static_cast<int64_t>(t);
}

}  // namespace platform
