// A time zone of the host's zoneinfo database, read from its TZif file: the
// transitions with their local time types, and the POSIX TZ rule of the file's
// footer for the times after the last transition. Conversions are done here in
// 64-bit arithmetic, without the C library's process-wide zone, so any thread
// may use any zone at any time.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace host {

// The local time in force at an instant: offset east of UTC, daylight saving,
// abbreviation (owned by the zone, valid as long as it lives).
struct LocalType {
    int32_t utoff = 0;
    bool isdst = false;
    const char* abbr = "";
};

// "std offset [dst [offset] [,start[/time],end[/time]]]" as in POSIX TZ.
class PosixZoneRule {
  public:
    // False (and the rule unusable) when the text is not a rule.
    bool parse(const std::string& text);
    LocalType typeAt(int64_t utc) const;

  private:
    struct Date {
        char kind = 'M';  // 'J' day 1..365 without Feb 29, 'D' day 0..365, 'M' month.week.weekday
        int day = 0;
        int month = 0;
        int week = 0;
        int weekday = 0;
        int32_t time = 7200;  // seconds of local time on that date
    };
    // UTC instant at which `date` of `year` begins in local time of offset `utoff`.
    static int64_t transitionUtc(const Date& date, int64_t year, int32_t utoff);
    static bool parseDate(const char*& p, Date& date);

    std::string stdName;
    std::string dstName;
    int32_t stdOff = 0;
    int32_t dstOff = 0;
    bool hasDst = false;
    Date start;
    Date end;
};

class ZoneInfo {
  public:
    // Null when the bytes are not a well-formed TZif file.
    static std::unique_ptr<ZoneInfo> fromTzif(const std::string& bytes);
    // A zone of one POSIX TZ rule ("JST-9"); null when the text is not one.
    static std::unique_ptr<ZoneInfo> fromRule(const std::string& text);

    LocalType typeAt(int64_t utc) const;
    // False when the year does not fit struct tm.
    bool toLocal(int64_t utc, struct tm& out) const;
    // mktime(): normalises `fields` and returns the instant they name. A time
    // that occurs twice is taken as tm_isdst asks (the earlier when it is
    // negative); a time skipped by a change is read with the offset before it.
    bool fromLocal(struct tm& fields, int64_t& utc) const;

  private:
    struct Type {
        int32_t utoff;
        bool isdst;
        size_t abbr;  // index into abbrs
    };
    LocalType typeOf(const Type& type) const { return {type.utoff, type.isdst, abbrs.c_str() + type.abbr}; }

    std::vector<int64_t> transitions;
    std::vector<uint8_t> transitionTypes;
    std::vector<Type> types;
    std::string abbrs;
    bool hasRule = false;
    PosixZoneRule rule;
};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12), and back.
int64_t daysFromCivil(int64_t year, int month, int day);
void civilFromDays(int64_t days, int64_t& year, int& month, int& day, int& yearDay);

}  // namespace host
}  // namespace platform
