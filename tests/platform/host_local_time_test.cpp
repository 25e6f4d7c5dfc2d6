// Local time on the host: zones read from the zoneinfo database agree with the
// C library, $TZ wins over persist.sys.timezone, a change of the property
// takes effect at the next conversion, from any thread, and what names no zone
// is UTC.
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/properties.h"
#include "support/calendar.h"
#include "support/log_capture.h"

namespace {

constexpr const char* kZoneProperty = "persist.sys.timezone";
// 2026-06-15 20:00:00 UTC
constexpr int64_t kJune15Evening = 1781553600;

bool timeTIs32Bit() { return sizeof(time_t) == 4; }

// Restores $TZ and the test properties, whatever a test did with them.
class LocalTimeTest : public ::testing::Test {
  protected:
    LocalTimeTest() {
        const char* tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        if (hadTz_) savedTz_ = tz;
    }
    ~LocalTimeTest() override {
        platform::clearTestProperties();
        if (hadTz_) {
            setenv("TZ", savedTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void useTz(const char* value) {
        setenv("TZ", value, 1);
        tzset();
    }
    static void useProperty(const char* zone) {
        unsetenv("TZ");
        tzset();
        platform::setTestProperty(kZoneProperty, zone);
    }
    static struct tm local(int64_t s) {
        struct tm fields {};
        EXPECT_TRUE(platform::localTime(s, fields)) << s;
        return fields;
    }
    static struct tm libcLocal(int64_t s) {
        time_t t = static_cast<time_t>(s);
        struct tm fields {};
        localtime_r(&t, &fields);
        return fields;
    }

  private:
    bool hadTz_ = false;
    std::string savedTz_;
};

std::string text(const struct tm& f) {
    char buf[96];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d dst %d off %ld", f.tm_year + 1900,
             f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, f.tm_wday, f.tm_yday, f.tm_isdst,
             static_cast<long>(f.tm_gmtoff));
    return buf;
}

// Zones with every kind of change: daylight saving in both hemispheres, a
// 30-minute saving, midnight skipped or repeated, a whole day skipped, rules
// only in the footer, half-hour offsets.
const char* const kZones[] = {
    "Europe/Berlin",  "America/New_York", "Asia/Tokyo",        "Australia/Lord_Howe", "America/Santiago",
    "Asia/Tehran",    "Pacific/Apia",     "America/Sao_Paulo", "Africa/Casablanca",   "Asia/Kolkata",
    "America/Havana", "Europe/Dublin",    "Australia/Sydney",  "Etc/GMT+3",           "UTC",
};

// TZ rules written out, the forms a footer can take; the C library reads them.
const char* const kRules[] = {
    "IST-5:30",
    "<+0330>-3:30",
    "EST5EDT",
    "AEST-10AEDT,M10.1.0,M4.1.0/3",
    "XST3XDT,J60/1,J300/25",
    "YST-2YDT,59/0,300/-1",
    "<-03>3<-02>,M3.2.0/-2,M11.1.0/-1",
    "CET-1CEST,M3.5.0,M10.5.0/3",
};

std::vector<int64_t> probeTimes() {
    std::vector<int64_t> times;
    int64_t first = timeTIs32Bit() ? -2100000000LL : -2208988800LL;  // 1903 / 1900
    int64_t last = timeTIs32Bit() ? 2140000000LL : 4102444800LL;     // 2037 / 2100
    // A step that is no divisor of a day or a week visits every time of day.
    for (int64_t t = first; t < last; t += 86400 * 3 + 3607) times.push_back(t);
    return times;
}

TEST_F(LocalTimeTest, ZonesAgreeWithTheCLibrary) {
    const std::vector<int64_t> times = probeTimes();
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        useTz(zone);
        int mismatches = 0;
        int64_t previous = times.front();
        for (int64_t t : times) {
            // Around an offset change both sides of it are compared second by second.
            bool changed = libcLocal(previous).tm_gmtoff != libcLocal(t).tm_gmtoff;
            std::vector<int64_t> probes{t};
            if (changed) {
                int64_t low = previous, high = t;
                while (high - low > 1) {
                    int64_t mid = low + (high - low) / 2;
                    (libcLocal(mid).tm_gmtoff == libcLocal(previous).tm_gmtoff ? low : high) = mid;
                }
                probes.insert(probes.end(), {high - 1, high, high + 1});
            }
            for (int64_t p : probes) {
                std::string got = text(local(p));
                std::string want = text(libcLocal(p));
                if (got != want && ++mismatches <= 3) ADD_FAILURE() << p << ": " << got << " want " << want;
            }
            previous = t;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Times that follow each other, as the daemon converts them, through days with
// and without a change in both hemispheres.
TEST_F(LocalTimeTest, SuccessiveTimesAgreeWithTheCLibrary) {
    // 2024-03-08, 2024-03-29, 2024-04-05, 2024-09-27, 2024-10-25 00:00 UTC
    const int64_t starts[] = {1709856000, 1711670400, 1712275200, 1727395200, 1729814400};
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        useTz(zone);
        int mismatches = 0;
        for (int64_t start : starts) {
            for (int64_t t = start; t < start + 5 * 86400; t += 997) {
                std::string got = text(local(t));
                std::string want = text(libcLocal(t));
                if (got != want && ++mismatches <= 3) ADD_FAILURE() << t << ": " << got << " want " << want;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(LocalTimeTest, RulesAgreeWithTheCLibrary) {
    const std::vector<int64_t> times = probeTimes();
    for (const char* rule : kRules) {
        SCOPED_TRACE(rule);
        useTz(rule);
        int mismatches = 0;
        for (int64_t t : times) {
            // The C library reads rules for years before 1971 as 1970.
            if (t < 31536000) continue;
            std::string got = text(local(t));
            std::string want = text(libcLocal(t));
            if (got != want && ++mismatches <= 3) ADD_FAILURE() << t << ": " << got << " want " << want;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(LocalTimeTest, CalendarTimesGoBackToTheirInstants) {
    const std::vector<int64_t> times = probeTimes();
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        useTz(zone);
        int mismatches = 0;
        for (int64_t t : times) {
            struct tm fields = local(t);
            // With the flag as found every instant is named exactly.
            struct tm exact = fields;
            if (platform::fromLocalTime(exact) != t && ++mismatches <= 3) ADD_FAILURE() << "exact " << t;
            // Left to the conversion, a time that occurs once gives its instant
            // and the same answer as mktime().
            struct tm open = fields;
            open.tm_isdst = -1;
            struct tm libc = open;
            bool nearChange = local(t - 2 * 86400).tm_gmtoff != local(t + 2 * 86400).tm_gmtoff;
            if (!nearChange) {
                int64_t got = platform::fromLocalTime(open);
                if ((got != t || got != static_cast<int64_t>(mktime(&libc))) && ++mismatches <= 3) {
                    ADD_FAILURE() << "open " << t << " got " << got;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

struct tm calendar(int year, int month, int day, int hour, int minute, int isdst = -1) {
    return testcal::fields(year, month, day, hour, minute, 0, isdst);
}

TEST_F(LocalTimeTest, TimesThatOccurTwiceOrNeverAreResolved) {
    useTz("Europe/Berlin");
    // 2024-10-27 02:30 occurs at 00:30 UTC (summer time) and at 01:30 UTC.
    const int64_t firstHalfPastTwo = 1729989000;
    struct tm twice = calendar(2024, 10, 27, 2, 30);
    EXPECT_EQ(platform::fromLocalTime(twice), firstHalfPastTwo);
    struct tm winter = calendar(2024, 10, 27, 2, 30, 0);
    EXPECT_EQ(platform::fromLocalTime(winter), firstHalfPastTwo + 3600);
    struct tm summer = calendar(2024, 10, 27, 2, 30, 1);
    EXPECT_EQ(platform::fromLocalTime(summer), firstHalfPastTwo);
    // 2024-03-31 02:30 never happens: read as winter time, it is 03:30 summer time.
    struct tm never = calendar(2024, 3, 31, 2, 30);
    EXPECT_EQ(platform::fromLocalTime(never), 1711848600);
    EXPECT_EQ(never.tm_hour, 3);
    EXPECT_EQ(never.tm_isdst, 1);
    // Fields out of range carry over: 2024-13-32 is 2025-02-01.
    struct tm over = calendar(2024, 13, 32, 0, 0);
    platform::fromLocalTime(over);
    EXPECT_EQ(text(over).substr(0, 19), "2025-02-01 00:00:00");
}

TEST_F(LocalTimeTest, ThePropertyNamesTheZoneWhileTzIsUnset) {
    useProperty("Asia/Tokyo");
    struct tm tokyo = local(kJune15Evening);
    EXPECT_EQ(text(tokyo).substr(0, 19), "2026-06-16 05:00:00");
    EXPECT_EQ(tokyo.tm_gmtoff, 9 * 3600);
    EXPECT_STREQ(tokyo.tm_zone, "JST");
    struct tm midnight = calendar(2026, 6, 16, 0, 0);
    EXPECT_EQ(platform::fromLocalTime(midnight), kJune15Evening - 5 * 3600);

    // The next conversion follows a change.
    platform::setTestProperty(kZoneProperty, "America/New_York");
    EXPECT_EQ(text(local(kJune15Evening)).substr(0, 19), "2026-06-15 16:00:00");

    // $TZ, when set, decides.
    useTz("Europe/Berlin");
    platform::setTestProperty(kZoneProperty, "Asia/Tokyo");
    EXPECT_EQ(text(local(kJune15Evening)).substr(0, 19), "2026-06-15 22:00:00");
}

TEST_F(LocalTimeTest, WithoutAZoneTheHostsOwnIsUsed) {
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(text(local(kJune15Evening)), text(libcLocal(kJune15Evening)));
    // An empty property is an unset one.
    platform::setTestProperty(kZoneProperty, "");
    EXPECT_EQ(text(local(kJune15Evening)), text(libcLocal(kJune15Evening)));
}

TEST_F(LocalTimeTest, NamesThatAreNoZoneAreUtc) {
    LogCapture log;
    const std::string utc = "2026-06-15 20:00:00 wday 1 yday 165 dst 0 off 0";
    for (const char* name : {"Mars/Olympus_Mons", "../../../etc/passwd", "/etc/localtime", "Asia/Tokyo\nx",
                             "Asia//Tokyo", "./Asia/Tokyo", "Asia", "zone1970.tab"}) {
        SCOPED_TRACE(name);
        useProperty(name);
        EXPECT_EQ(text(local(kJune15Evening)), utc);
        EXPECT_EQ(text(local(kJune15Evening)), utc);
        struct tm midnight = calendar(2026, 6, 16, 0, 0);
        EXPECT_EQ(platform::fromLocalTime(midnight), kJune15Evening + 4 * 3600);
    }
    // Each name that is no zone is logged once.
    EXPECT_EQ(log.countWithPriority(6, "time zone Mars/Olympus_Mons not found"), 1) << log.dump();
    // As the C library reads $TZ: empty and unknown names are UTC too.
    for (const char* tz : {"", ":", "Mars/Olympus_Mons"}) {
        SCOPED_TRACE(tz);
        useTz(tz);
        EXPECT_EQ(text(local(kJune15Evening)), utc);
        EXPECT_EQ(text(libcLocal(kJune15Evening)), utc);
    }
}

// Zones come from $TZDIR when it is set; a file there that is no zone is UTC.
TEST_F(LocalTimeTest, ZonesAreReadFromTzdir) {
    std::string dir = testing::TempDir() + "quon_tzdir";
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + "/Test && cp /usr/share/zoneinfo/Asia/Tokyo " + dir +
                      "/Test/Good && head -c 100 /usr/share/zoneinfo/Asia/Tokyo >" + dir + "/Test/Truncated")
                         .c_str()),
              0);
    const char* saved = getenv("TZDIR");
    std::string savedDir = saved != nullptr ? saved : "";
    setenv("TZDIR", dir.c_str(), 1);
    useProperty("Test/Good");
    EXPECT_EQ(local(kJune15Evening).tm_gmtoff, 9 * 3600);
    useProperty("Test/Truncated");
    EXPECT_EQ(local(kJune15Evening).tm_gmtoff, 0);
    if (saved != nullptr) {
        setenv("TZDIR", savedDir.c_str(), 1);
    } else {
        unsetenv("TZDIR");
    }
}

// Times far outside any calendar are refused or saturate, whatever the zone.
TEST_F(LocalTimeTest, AbsurdTimesAreRefusedOrSaturate) {
    using Limits = std::numeric_limits<time_t>;
    for (const char* zone : {"Europe/Berlin", "IST-5:30"}) {
        SCOPED_TRACE(zone);
        useTz(zone);
        for (int64_t s : {INT64_MAX, INT64_MIN, INT64_MAX - 86400, INT64_MIN + 86400}) {
            struct tm fields {};
            // Where time_t is 32 bits the instant saturates into 1901 or 2038 first.
            EXPECT_EQ(platform::localTime(s, fields), timeTIs32Bit()) << s;
        }
        // Every field at the end of int: far past either end of time.
        for (int extreme : {INT_MAX, INT_MIN}) {
            struct tm fields = calendar(2024, 1, 1, 0, 0);
            fields.tm_year = fields.tm_mon = fields.tm_mday = fields.tm_hour = fields.tm_min = fields.tm_sec = extreme;
            int64_t want = static_cast<int64_t>(extreme > 0 ? Limits::max() : Limits::min());
            EXPECT_EQ(platform::fromLocalTime(fields), want) << extreme;
        }
    }
}

TEST_F(LocalTimeTest, ThreadsConvertWhileThePropertyChanges) {
    useProperty("Asia/Tokyo");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                struct tm fields {};
                platform::localTime(kJune15Evening, fields);
                if (fields.tm_hour != 5 && fields.tm_hour != 16) ++wrong;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        platform::setTestProperty(kZoneProperty, i % 2 == 0 ? "America/New_York" : "Asia/Tokyo");
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
