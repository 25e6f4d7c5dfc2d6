/*
 * Converts between UTC instants and local calendar fields, using a zone built from TZif bytes or
 * from a POSIX TZ text. fromTzif() or fromRule() fills the zone once; the const methods after that
 * only read it. typeAt() finds the offset for an instant, in the transition table up to the last
 * entry and by the rule from there on. toLocal() adds that offset and splits the sum into fields;
 * fromLocal() goes the other way by guessing offsets and asking typeAt() whether they hold. Dates
 * pass through day counts from 1970-01-01, with divisions rounded down so that earlier instants
 * work alike.
 */
#include "platform/host/zone_info.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace platform {
namespace host {
namespace {

constexpr int64_t kDaySeconds = 86400;
// Days from 0001-01-01 to 1970-01-01 in the proleptic Gregorian calendar.
constexpr int64_t kDaysBeforeEpoch = 719162;
constexpr int64_t kDaysPer400Years = 146097;
// Row 1 is for leap years. Entry m - 1 counts the days before month m and entry m those through
// its end, so December needs a thirteenth entry.
constexpr int kCumulativeDays[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// C++ division rounds toward zero, which would put the second before the epoch on day 0. Rounding
// down gives floorDiv(-1, 86400) = -1, and floorMod() then gives 86399, the last second of that
// day.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

bool isLeap(int64_t year) {
    return (floorMod(year, 4) == 0 && floorMod(year, 100) != 0) || floorMod(year, 400) == 0;
}

int monthLength(int64_t year, int month) {
    const int* days = kCumulativeDays[isLeap(year) ? 1 : 0];
    return days[month] - days[month - 1];
}

// Weekday (0 Sunday) of a day counted from 1970-01-01, a Thursday.
int weekdayOf(int64_t days) { return static_cast<int>(floorMod(days + 4, 7)); }

// ---- TZif reading -------------------------------------------------------

class Reader {
  public:
    Reader(const std::string& bytes, size_t at) : bytes_(bytes), at_(at) {}
    // Must be asked before the reads, which check nothing themselves. The position is compared
    // first because skip() may have moved it past the end, where the unsigned subtraction would
    // wrap.
    bool has(size_t n) const { return at_ <= bytes_.size() && bytes_.size() - at_ >= n; }
    uint8_t u8() { return static_cast<uint8_t>(bytes_[at_++]); }
    int64_t s32() {
        // Big-endian. The bytes are gathered unsigned and the sign comes from the final cast: FF
        // FF F1 F0 gives -3600.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | u8();
        return static_cast<int32_t>(v);
    }
    int64_t s64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | u8();
        return static_cast<int64_t>(v);
    }
    uint32_t count() { return static_cast<uint32_t>(s32()); }
    void skip(size_t n) { at_ += n; }
    size_t at() const { return at_; }

  private:
    const std::string& bytes_;
    size_t at_;
};

struct Counts {
    uint32_t isut, isstd, leap, time, type, chars;
};

// Reads 44 bytes: magic, version, 15 skipped bytes and six counts. On success the reader stands at
// the first byte of the data block.
bool readHeader(Reader& in, char& version, Counts& c) {
    if (!in.has(44)) return false;
    char magic[4];
    for (char& m : magic) m = static_cast<char>(in.u8());
    if (memcmp(magic, "TZif", 4) != 0) return false;
    version = static_cast<char>(in.u8());
    in.skip(15);
    c.isut = in.count();
    c.isstd = in.count();
    c.leap = in.count();
    c.time = in.count();
    c.type = in.count();
    c.chars = in.count();
    // Far beyond any real zone; keeps the size sums below from overflowing.
    const uint32_t kLimit = 1u << 20;
    // At least one type is required because typeAt() falls back on types.front(); more than 256
    // could not be named by the one-byte indexes.
    return c.type >= 1 && c.chars >= 1 && c.isut <= kLimit && c.isstd <= kLimit && c.leap <= kLimit &&
           c.time <= kLimit && c.type <= 256 && c.chars <= kLimit;
}

// Bytes of the data after a header; a leap record is a time plus four bytes. With 8-byte times, 2
// transitions, 2 types, 8 characters and nothing else it is 16 + 2 + 12 + 8 = 38.
size_t blockSize(const Counts& c, size_t timeSize) {
    return c.time * timeSize + c.time + c.type * 6 + c.chars + c.leap * (timeSize + 4) + c.isstd + c.isut;
}

// ---- POSIX TZ text --------------------------------------------------------

bool parseName(const char*& p, std::string& name) {
    const char* begin = p;
    // The bracketed form allows digits and signs in a name: "<+03>-3" yields "+03" and leaves p at
    // "-3".
    if (*p == '<') {
        ++p;
        begin = p;
        while (*p != '\0' && *p != '>') {
            if (!isalnum(static_cast<unsigned char>(*p)) && *p != '+' && *p != '-') return false;
            ++p;
        }
        if (*p != '>') return false;
        name.assign(begin, static_cast<size_t>(p - begin));
        ++p;
    } else {
        while (isalpha(static_cast<unsigned char>(*p))) ++p;
        name.assign(begin, static_cast<size_t>(p - begin));
    }
    return name.size() >= 3;
}

// [+-]hh[:mm[:ss]], hours up to `maxHours`.
bool parseHms(const char*& p, int32_t& seconds, int maxHours) {
    // Minutes and seconds left out stay 0, and the sign covers the whole value: "-5:30" gives
    // -19800. Nothing is written to `seconds` on failure.
    int sign = 1;
    if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    int parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*p != ':') break;
            ++p;
            if (!isdigit(static_cast<unsigned char>(*p))) return false;
        }
        int value = 0;
        int digits = 0;
        // Three digits are enough for 167 hours and keep the value small; a fourth is left at p,
        // where the caller finds it instead of a separator.
        while (isdigit(static_cast<unsigned char>(*p)) && digits < 3) {
            value = value * 10 + (*p++ - '0');
            ++digits;
        }
        parts[i] = value;
    }
    if (parts[0] > maxHours || parts[1] > 59 || parts[2] > 59) return false;
    seconds = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

bool parseNumber(const char*& p, int& value, int low, int high) {
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    value = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        value = value * 10 + (*p++ - '0');
        // Stopping at the first value above the limit also keeps a long run of digits from
        // overflowing int.
        if (value > high) return false;
    }
    return value >= low;
}

}  // namespace

int64_t daysFromCivil(int64_t year, int month, int day) {
    // Counts the whole years before `year`, then the days within it. For 1970 that is 365 * 1969 +
    // 492 - 19 + 4 = 719162, which the epoch constant brings to 0. The month indexes a table and
    // must be 1..12; the day may lie outside its month and simply moves the result.
    int64_t y = year - 1;
    int64_t daysBeforeYear = 365 * y + floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400);
    return daysBeforeYear + kCumulativeDays[isLeap(year) ? 1 : 0][month - 1] + (day - 1) - kDaysBeforeEpoch;
}

void civilFromDays(int64_t days, int64_t& year, int& month, int& day, int& yearDay) {
    int64_t z = days + kDaysBeforeEpoch;  // days since 0001-01-01
    // Peels off 400-year cycles, centuries, four-year groups and years in turn. Day 0 gives z =
    // 719162: 4 cycles, 3 centuries, 17 groups and 1 year with nothing left, so 1600 + 300 + 68 +
    // 1 + 1 = 1970.
    int64_t cycles = floorDiv(z, kDaysPer400Years);
    int64_t r = z - cycles * kDaysPer400Years;
    // The last century of a cycle is a day longer than 36524, so the cycle's final day (r =
    // 146096) would divide to 4 and land in the next cycle.
    int64_t centuries = std::min<int64_t>(r / 36524, 3);
    r -= centuries * 36524;
    int64_t quads = r / 1461;
    r -= quads * 1461;
    // The same for December 31 of a leap year, where r = 1460 would give 4.
    int64_t years = std::min<int64_t>(r / 365, 3);
    r -= years * 365;
    year = cycles * 400 + centuries * 100 + quads * 4 + years + 1;
    yearDay = static_cast<int>(r);
    const int* cumulative = kCumulativeDays[isLeap(year) ? 1 : 0];
    month = 1;
    while (month < 12 && cumulative[month] <= yearDay) ++month;
    day = yearDay - cumulative[month - 1] + 1;
}

// ---- PosixZoneRule ----------------------------------------------------------

bool PosixZoneRule::parseDate(const char*& p, Date& date) {
    if (*p == 'J') {
        ++p;
        date.kind = 'J';
        if (!parseNumber(p, date.day, 1, 365)) return false;
    } else if (*p == 'M') {
        ++p;
        date.kind = 'M';
        if (!parseNumber(p, date.month, 1, 12) || *p++ != '.') return false;
        if (!parseNumber(p, date.week, 1, 5) || *p++ != '.') return false;
        if (!parseNumber(p, date.weekday, 0, 6)) return false;
    } else {
        date.kind = 'D';
        if (!parseNumber(p, date.day, 0, 365)) return false;
    }
    // Without a "/time" the change happens at 02:00 local time.
    date.time = 7200;
    if (*p == '/') {
        ++p;
        // Hours beyond a day and negative times name other days (RFC 8536).
        if (!parseHms(p, date.time, 167)) return false;
    }
    return true;
}

bool PosixZoneRule::parse(const std::string& text) {
    const char* p = text.c_str();
    int32_t offset = 0;
    if (!parseName(p, stdName) || !parseHms(p, offset, 24)) return false;
    // POSIX counts west of Greenwich as positive.
    stdOff = -offset;
    hasDst = false;
    // "JST-9" ends here with stdOff = 32400 and no daylight time.
    if (*p == '\0') return true;
    if (!parseName(p, dstName)) return false;
    dstOff = stdOff + 3600;
    // An offset after the second name replaces the default of one hour ahead of standard time.
    // "CET-1CEST,M3.5.0,M10.5.0/3" has none there, so dstOff is 3600 + 3600 = 7200.
    if (*p != ',' && *p != '\0') {
        if (!parseHms(p, offset, 24)) return false;
        dstOff = -offset;
    }
    if (*p == '\0') {
        // No rule given: the traditional United States dates.
        start = Date{'M', 0, 3, 2, 0, 7200};
        end = Date{'M', 0, 11, 1, 0, 7200};
    } else {
        ++p;
        if (!parseDate(p, start) || *p++ != ',' || !parseDate(p, end) || *p != '\0') return false;
    }
    // Set only after both dates have parsed, so typeAt() does not use half-read ones.
    hasDst = true;
    return true;
}

int64_t PosixZoneRule::transitionUtc(const Date& date, int64_t year, int32_t utoff) {
    int64_t firstOfYear = daysFromCivil(year, 1, 1);
    int64_t dayIndex = 0;
    if (date.kind == 'J') {
        // Day 60 is March 1 in every year, so from there on a leap year needs one more: index 59
        // becomes 60.
        dayIndex = date.day - 1 + ((isLeap(year) && date.day >= 60) ? 1 : 0);
    } else if (date.kind == 'D') {
        // Zero-based and counting February 29; day 365 of a common year is January 1 of the next.
        dayIndex = date.day;
    } else {
        int64_t firstOfMonth = daysFromCivil(year, date.month, 1);
        // Finds the first such weekday of the month, then moves on by weeks. Week 5 means the last
        // one, so a result beyond the month steps back: for M10.5.0 in 2024 the first Sunday is
        // October 6, four weeks later is November 3, and the loop returns to October 27.
        int64_t first = firstOfMonth + (date.weekday - weekdayOf(firstOfMonth) + 7) % 7;
        int64_t chosen = first + 7 * (date.week - 1);
        while (chosen - firstOfMonth >= monthLength(year, date.month)) chosen -= 7;
        dayIndex = chosen - firstOfYear;
    }
    return (firstOfYear + dayIndex) * kDaySeconds + date.time - utoff;
}

LocalType PosixZoneRule::typeAt(int64_t utc) const {
    // The abbreviation points into this rule's own string and lasts no longer than the rule.
    LocalType standard{stdOff, false, stdName.c_str()};
    if (!hasDst) return standard;
    int64_t year = 0;
    int month = 0, day = 0, yearDay = 0;
    // The year is taken from standard local time, since the rule's dates are local; near New Year
    // the UTC year can differ.
    civilFromDays(floorDiv(utc + stdOff, kDaySeconds), year, month, day, yearDay);
    // The start is given in standard time, the end in daylight time.
    int64_t begins = transitionUtc(start, year, stdOff);
    int64_t ends = transitionUtc(end, year, dstOff);
    // When the start comes later in the year than the end, as in the southern hemisphere, daylight
    // time covers both ends of the year and standard time is the stretch between `ends` and
    // `begins`.
    bool dst = begins < ends ? (utc >= begins && utc < ends) : !(utc >= ends && utc < begins);
    return dst ? LocalType{dstOff, true, dstName.c_str()} : standard;
}

// ---- ZoneInfo -------------------------------------------------------------

std::unique_ptr<ZoneInfo> ZoneInfo::fromTzif(const std::string& bytes) {
    Reader in(bytes, 0);
    char version = 0;
    Counts c{};
    if (!readHeader(in, version, c)) return nullptr;
    size_t timeSize = 4;
    if (version >= '2') {
        // The second part repeats the data with 64-bit times; the first is skipped.
        size_t v1 = blockSize(c, 4);
        if (!in.has(v1)) return nullptr;
        in.skip(v1);
        // Replaces the counts of the first part, which were needed only to skip it.
        if (!readHeader(in, version, c)) return nullptr;
        timeSize = 8;
    }
    // This one check covers every read up to the footer, so the loops below do not ask again.
    if (!in.has(blockSize(c, timeSize))) return nullptr;

    std::unique_ptr<ZoneInfo> zone(new ZoneInfo());
    zone->transitions.reserve(c.time);
    for (uint32_t i = 0; i < c.time; ++i) {
        int64_t t = timeSize == 8 ? in.s64() : in.s32();
        // Strictly rising times are required by the binary search in typeAt().
        if (!zone->transitions.empty() && t <= zone->transitions.back()) return nullptr;
        zone->transitions.push_back(t);
    }
    zone->transitionTypes.reserve(c.time);
    for (uint32_t i = 0; i < c.time; ++i) {
        uint8_t index = in.u8();
        // Checked here because typeAt() indexes types with it unchecked.
        if (index >= c.type) return nullptr;
        zone->transitionTypes.push_back(index);
    }
    for (uint32_t i = 0; i < c.type; ++i) {
        Type type{};
        type.utoff = static_cast<int32_t>(in.s32());
        type.isdst = in.u8() != 0;
        type.abbr = in.u8();
        // The abbreviation index must fall inside the character table, and the offset must be
        // under 25 hours either way.
        if (type.abbr >= c.chars || type.utoff <= -90000 || type.utoff >= 90000) return nullptr;
        zone->types.push_back(type);
    }
    for (uint32_t i = 0; i < c.chars; ++i) zone->abbrs.push_back(static_cast<char>(in.u8()));
    // Abbreviations are terminated in the file; one more terminator guards the last.
    zone->abbrs.push_back('\0');
    // Leap-second records and the standard/UT indicators are not needed: the
    // clock the daemon reads counts POSIX seconds.
    in.skip(c.leap * (timeSize + 4) + c.isstd + c.isut);

    // Only the 64-bit form is followed by a footer: a rule between two newlines. The end of the
    // bytes also closes it.
    if (timeSize == 8 && in.has(1) && in.u8() == '\n') {
        std::string footer;
        while (in.has(1)) {
            char ch = static_cast<char>(in.u8());
            if (ch == '\n') break;
            footer.push_back(ch);
        }
        // An empty or unusable footer leaves the last type in force.
        zone->hasRule = !footer.empty() && zone->rule.parse(footer);
    }
    return zone;
}

std::unique_ptr<ZoneInfo> ZoneInfo::fromRule(const std::string& text) {
    std::unique_ptr<ZoneInfo> zone(new ZoneInfo());
    if (!zone->rule.parse(text)) return nullptr;
    zone->hasRule = true;
    // Never used while the rule decides every instant; keeps types non-empty.
    zone->types.push_back(Type{0, false, 0});
    zone->abbrs.push_back('\0');
    return zone;
}

LocalType ZoneInfo::typeAt(int64_t utc) const {
    // A zone without transitions is ruled wholly by the rule, or by its first type if there is
    // none. The first type also serves instants before the first transition.
    if (transitions.empty()) return hasRule ? rule.typeAt(utc) : typeOf(types.front());
    if (utc < transitions.front()) return typeOf(types.front());
    if (hasRule && utc >= transitions.back()) return rule.typeAt(utc);
    // upper_bound() finds the first transition after utc, so the one before it is in force,
    // including at its own second: with {100, 200}, utc = 100 gives index 0. The test against
    // front() above keeps the subtraction from going below 0.
    size_t index = static_cast<size_t>(std::upper_bound(transitions.begin(), transitions.end(), utc) -
                                       transitions.begin()) - 1;
    return typeOf(types[transitionTypes[index]]);
}

bool ZoneInfo::toLocal(int64_t utc, struct tm& out) const {
    LocalType type = typeAt(utc);
    // Far outside any calendar a struct tm can hold.
    constexpr int64_t kLimit = INT64_C(1) << 55;
    if (utc > kLimit || utc < -kLimit) return false;
    int64_t local = utc + type.utoff;
    int64_t days = floorDiv(local, kDaySeconds);
    // Never negative, as the day was rounded down: local -1 is day -1, second 86399, or 23:59:59
    // on 1969-12-31.
    int64_t seconds = local - days * kDaySeconds;
    int64_t year = 0;
    int month = 0, day = 0, yearDay = 0;
    civilFromDays(days, year, month, day, yearDay);
    if (year - 1900 > INT_MAX || year - 1900 < INT_MIN) return false;
    // `out` is untouched until here, so a failed call leaves the caller's fields as they were.
    out = tm{};
    out.tm_year = static_cast<int>(year - 1900);
    out.tm_mon = month - 1;
    out.tm_mday = day;
    out.tm_hour = static_cast<int>(seconds / 3600);
    out.tm_min = static_cast<int>(seconds / 60 % 60);
    out.tm_sec = static_cast<int>(seconds % 60);
    out.tm_wday = weekdayOf(days);
    out.tm_yday = yearDay;
    out.tm_isdst = type.isdst ? 1 : 0;
    out.tm_gmtoff = type.utoff;
    // Points into this zone; the caller must not use it after the zone is gone.
    out.tm_zone = type.abbr;
    return true;
}

bool ZoneInfo::fromLocal(struct tm& fields, int64_t& utc) const {
    // Out-of-range fields carry over as mktime() does.
    int64_t month = fields.tm_mon;
    // Month -1 of 2024 becomes December 2023: the quotient -1 goes to the year and the remainder
    // 11 stays as the month.
    int64_t year = static_cast<int64_t>(fields.tm_year) + 1900 + floorDiv(month, 12);
    month = floorMod(month, 12);
    constexpr int64_t kYearLimit = INT64_C(1) << 40;
    if (year > kYearLimit || year < -kYearLimit) return false;
    int64_t local = (daysFromCivil(year, static_cast<int>(month) + 1, 1) + fields.tm_mday - 1) * kDaySeconds +
                    static_cast<int64_t>(fields.tm_hour) * 3600 + static_cast<int64_t>(fields.tm_min) * 60 +
                    fields.tm_sec;
    // The offsets a day either side cover every instant this local time can name
    // (offsets stay within a day of UTC; changes are further apart than that).
    LocalType earlier = typeAt(local - kDaySeconds);
    LocalType later = typeAt(local + kDaySeconds);
    int64_t first = local - earlier.utoff;
    int64_t second = local - later.utoff;
    // A guess holds if the offset used to reach the instant is the one in force there. Where
    // clocks go from +1 h to +2 h at 01:00 UTC, local 02:30 gives 01:30 UTC (already +2 h) and
    // 00:30 UTC (still +1 h), so neither holds. On the way back both hold, an hour apart.
    bool firstFits = typeAt(first).utoff == earlier.utoff;
    bool secondFits = typeAt(second).utoff == later.utoff;
    if (firstFits && secondFits && first != second) {
        // The local time occurs twice: the one the flag asks for, else the earlier.
        bool want = fields.tm_isdst > 0;
        bool firstMatches = fields.tm_isdst >= 0 && earlier.isdst == want;
        bool secondMatches = fields.tm_isdst >= 0 && later.isdst == want;
        utc = firstMatches != secondMatches ? (firstMatches ? first : second) : std::min(first, second);
    } else if (firstFits || secondFits) {
        // The usual case: away from a change both guesses are the same instant.
        utc = firstFits ? first : second;
        LocalType found = firstFits ? earlier : later;
        LocalType other = firstFits ? later : earlier;
        // A daylight-saving flag that contradicts the instant shifts it by the
        // difference, as mktime() does.
        if (fields.tm_isdst >= 0 && found.isdst != (fields.tm_isdst > 0) && other.isdst == (fields.tm_isdst > 0)) {
            // Noon on the day daylight time began, asked for with tm_isdst = 0, is read with the
            // standard offset and comes back as 13:00 daylight time. When both sampled types carry
            // the same flag, a contradicting tm_isdst has no effect.
            utc = local - other.utoff;
        }
    } else {
        // Skipped by a change: read with the offset in force before it.
        utc = first;
    }
    // Rewrites the fields from the instant, which normalises them and sets the weekday, year day
    // and flag. utc is already set even if this returns false.
    return toLocal(utc, fields);
}

}  // namespace host
}  // namespace platform
