#include "lifespan/local_day.h"

#include <ctime>

#include "platform/clock.h"
#include "utils/thermal_utils.h"

LocalDay localDayOf(int64_t t) {
    LocalDay day;
    struct tm fields {};
    if (!platform::localTime(t, fields)) return day;
    day.start = getDayZeroPointSecond(t);
    // Two hours past a 24-hour day is surely within the next one, whether this
    // day had 23, 24 or 25 hours (a zone that skips a date starts the day after).
    day.end = getDayZeroPointSecond(day.start + 86400 + 7200);
    if (day.end <= t) day.end = day.start + 86400 > t ? day.start + 86400 : t + 1;
    day.known = day.start <= t;
    day.year = fields.tm_year + 1900;
    day.month = fields.tm_mon + 1;
    day.day = fields.tm_mday;
    return day;
}

bool LocalDayWatch::onDay(const LocalDay& day, int64_t now) {
    struct tm fields {};
    if (!platform::localTime(now, fields)) {
        offsetKnown = false;
        return false;
    }
    const bool sameOffset = offsetKnown && fields.tm_gmtoff == offset;
    offset = fields.tm_gmtoff;
    offsetKnown = true;
    if (!day.contains(now)) return false;
    if (sameOffset) return true;
    // Another offset: a clock change within the day keeps its midnight, another
    // zone moves it.
    return getDayZeroPointSecond(now) == day.start;
}

LocalDay LocalDayWatch::dayOf(int64_t now) {
    LocalDay day = localDayOf(now);
    struct tm fields {};
    offsetKnown = platform::localTime(now, fields);
    offset = offsetKnown ? fields.tm_gmtoff : 0;
    return day;
}
