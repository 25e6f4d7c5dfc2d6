// Local calendar time on the host. As on the handset, the zone comes from $TZ
// when it is set and otherwise from the property persist.sys.timezone, read
// again at every conversion so that a change takes effect at once; without
// either it is the host's own zone. Zones are abseil's, whose conversions take
// the zone as an argument: following the property through the C library's
// process-wide zone would mean setenv() while other threads read the
// environment. A $TZ that names no zone file (a POSIX rule such as "IST-5:30",
// or nothing at all) is left to the C library, which reads $TZ itself.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/properties.h"

namespace platform {
namespace {

constexpr const char* kTag = "QuonThermal:ThermalUtils";
constexpr const char* kZoneProperty = "persist.sys.timezone";
constexpr const char* kDefaultZoneDir = "/usr/share/zoneinfo";
constexpr const char* kHostZoneFile = "/etc/localtime";
constexpr int64_t kDaySeconds = 86400;

// The zone of a conversion; `libc` leaves it to the C library.
struct Zone {
    bool libc = false;
    absl::TimeZone tz = absl::UTCTimeZone();
};

// A zone name as the database spells them ("Asia/Tokyo", "Etc/GMT+3"): no way
// out of the database directory, one spelling per file (no empty or "."
// component), nothing but name characters.
bool plausibleZoneName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.back() == '/' || name.find("..") != std::string::npos ||
        name.find("//") != std::string::npos || name == "." || name.compare(0, 2, "./") == 0 ||
        name.find("/./") != std::string::npos || (name.size() >= 2 && name.compare(name.size() - 2, 2, "/.") == 0)) {
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
                  c == '-' || c == '+' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// abseil keeps every name it was asked for, found or not, for the process: only
// names of files in the database reach it, so a property naming anything at
// all costs no memory.
bool loadNamedZone(const std::string& name, absl::TimeZone& tz) {
    if (!plausibleZoneName(name)) return false;
    const char* dir = getenv("TZDIR");
    std::string path = std::string(dir != nullptr && dir[0] != '\0' ? dir : kDefaultZoneDir) + "/" + name;
    return hostFileSize(path) > 0 && absl::LoadTimeZone(name, &tz);
}

// What $TZ names, as the C library reads it: a database zone (":" optional) or
// a file by absolute path; empty is UTC.
Zone tzZone(const char* value) {
    Zone zone;
    const char* name = value[0] == ':' ? value + 1 : value;
    if (name[0] == '\0') return zone;
    bool found =
        name[0] == '/' ? hostFileSize(name) > 0 && absl::LoadTimeZone(name, &zone.tz) : loadNamedZone(name, zone.tz);
    zone.libc = !found;
    return zone;
}

// A zone the property names; what is no zone is UTC, as bionic reads it.
Zone propertyZone(const std::string& name) {
    Zone zone;
    if (!loadNamedZone(name, zone.tz)) {
        QLOGE(kTag, "%s() %d: time zone %s not found, local time is UTC", name.c_str());
    }
    return zone;
}

// The last lookup of one kind on this thread, so that the usual conversion
// loads nothing and a name that is no zone is logged once.
struct LastLookup {
    bool valid = false;
    std::string key;
    Zone zone;
};

template <typename Load>
const Zone& cached(LastLookup& last, const char* key, Load load) {
    if (!last.valid || last.key != key) {
        last.zone = load();
        last.key = key;
        last.valid = true;
    }
    return last.zone;
}

Zone zoneInForce() {
    thread_local LastLookup lastTz;
    thread_local LastLookup lastProperty;
    if (const char* tz = getenv("TZ")) return cached(lastTz, tz, [tz] { return tzZone(tz); });
    char name[PROPERTY_VALUE_MAX];
    if (property_get(kZoneProperty, name, nullptr) >= 1) {
        return cached(lastProperty, name, [&name] { return propertyZone(name); });
    }
    static const Zone hostZone = [] {
        Zone zone;
        zone.libc = !(hostFileSize(kHostZoneFile) > 0 && absl::LoadTimeZone(kHostZoneFile, &zone.tz));
        return zone;
    }();
    return hostZone;
}

bool toFields(const absl::TimeZone::CivilInfo& info, struct tm& out) {
    const absl::CivilSecond& cs = info.cs;
    // Far outside any calendar a struct tm can hold.
    if (cs.year() - 1900 > INT_MAX || cs.year() - 1900 < INT_MIN) return false;
    out = tm{};
    out.tm_year = static_cast<int>(cs.year() - 1900);
    out.tm_mon = cs.month() - 1;
    out.tm_mday = cs.day();
    out.tm_hour = cs.hour();
    out.tm_min = cs.minute();
    out.tm_sec = cs.second();
    // abseil counts weekdays from Monday, struct tm from Sunday.
    out.tm_wday = (static_cast<int>(absl::GetWeekday(cs)) + 1) % 7;
    out.tm_yday = absl::GetYearDay(cs) - 1;
    out.tm_isdst = info.is_dst ? 1 : 0;
    out.tm_gmtoff = info.offset;
    out.tm_zone = info.zone_abbr;
    return true;
}

bool toFields(const absl::TimeZone& tz, int64_t utc, struct tm& out) {
    return toFields(tz.At(absl::FromUnixSeconds(utc)), out);
}

// The local day of the last conversion on this thread, while one offset holds
// all of it: the daemon converts times of the same day again and again, and a
// lookup of the zone costs several times the arithmetic of the time of day.
struct DayCache {
    bool valid = false;
    absl::TimeZone tz;
    int64_t start = 0;  // the instants of the day: [start, start + kDaySeconds)
    struct tm midnight {};
};

bool sameType(const absl::TimeZone::CivilInfo& a, const absl::TimeZone::CivilInfo& b) {
    return a.offset == b.offset && a.is_dst == b.is_dst && std::strcmp(a.zone_abbr, b.zone_abbr) == 0;
}

bool dayFields(const absl::TimeZone& tz, int64_t utc, struct tm& out) {
    thread_local DayCache day;
    if (!day.valid || day.tz != tz || utc < day.start || utc >= day.start + kDaySeconds) {
        absl::TimeZone::CivilInfo now = tz.At(absl::FromUnixSeconds(utc));
        if (!toFields(now, out)) return false;
        day.valid = false;
        int64_t start = utc - (out.tm_hour * 3600 + out.tm_min * 60 + out.tm_sec);
        if (sameType(tz.At(absl::FromUnixSeconds(start)), now) &&
            sameType(tz.At(absl::FromUnixSeconds(start + kDaySeconds - 1)), now)) {
            day.tz = tz;
            day.start = start;
            day.midnight = out;
            day.valid = true;
        }
        return true;
    }
    int64_t second = utc - day.start;
    out = day.midnight;
    out.tm_hour = static_cast<int>(second / 3600);
    out.tm_min = static_cast<int>(second / 60 % 60);
    out.tm_sec = static_cast<int>(second % 60);
    return true;
}

// mktime(): the instant `fields` name, carrying over fields out of range. A
// time that occurs twice is taken as tm_isdst asks (the earlier when it is
// negative); a time skipped by a change is read with the offset before it;
// a flag that contradicts a time that occurs once shifts it by the difference
// to the offset a day away that has that flag.
int64_t instantOf(const absl::TimeZone& tz, const struct tm& fields) {
    absl::CivilSecond civil(static_cast<int64_t>(fields.tm_year) + 1900, static_cast<int64_t>(fields.tm_mon) + 1,
                            fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    absl::TimeZone::TimeInfo info = tz.At(civil);
    int64_t first = absl::ToUnixSeconds(info.pre);
    int64_t second = absl::ToUnixSeconds(info.post);
    bool want = fields.tm_isdst > 0;
    if (info.kind == absl::TimeZone::TimeInfo::REPEATED) {
        bool firstMatches = fields.tm_isdst >= 0 && tz.At(info.pre).is_dst == want;
        bool secondMatches = fields.tm_isdst >= 0 && tz.At(info.post).is_dst == want;
        return firstMatches != secondMatches ? (firstMatches ? first : second) : std::min(first, second);
    }
    if (info.kind == absl::TimeZone::TimeInfo::SKIPPED || fields.tm_isdst < 0) return first;
    if (tz.At(info.pre).is_dst == want) return first;
    int64_t local = civil - absl::CivilSecond(1970);
    for (int64_t side : {-kDaySeconds, kDaySeconds}) {
        absl::TimeZone::CivilInfo other = tz.At(absl::FromUnixSeconds(first + side));
        if (other.is_dst == want) return local - other.offset;
    }
    return first;
}

int64_t saturated(int64_t seconds) { return static_cast<int64_t>(toTimeT(seconds)); }

}  // namespace

bool localTime(int64_t seconds, struct tm& out) {
    Zone zone = zoneInForce();
    if (!zone.libc) return dayFields(zone.tz, saturated(seconds), out);
    time_t t = toTimeT(seconds);
    return localtime_r(&t, &out) != nullptr;
}

int64_t fromLocalTime(struct tm& fields) {
    using Limits = std::numeric_limits<time_t>;
    Zone zone = zoneInForce();
    if (!zone.libc) {
        int64_t utc = instantOf(zone.tz, fields);
        // As the C library where time_t is 32 bits: the instant saturates.
        if (saturated(utc) != utc) return saturated(utc);
        struct tm normalised {};
        if (!toFields(zone.tz, utc, normalised)) {
            return static_cast<int64_t>(fields.tm_year >= 70 ? Limits::max() : Limits::min());
        }
        fields = normalised;
        return utc;
    }
    errno = 0;
    time_t t = mktime(&fields);
    // Past the end of a 32-bit time_t mktime fails; saturate like toTimeT instead
    // of answering -1, a second before 1970.
    if (t == static_cast<time_t>(-1) && errno == EOVERFLOW) {
        return static_cast<int64_t>(fields.tm_year >= 70 ? Limits::max() : Limits::min());
    }
    return static_cast<int64_t>(t);
}

}  // namespace platform
