// Time stamps travel as 64-bit integers; only the last step into the C library
// goes through time_t, which is 32 bits on the phone.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "support/allowed_skip.h"
#include "support/fake_clock.h"

namespace {

constexpr int64_t kY2038 = 2147483647LL;      // 2038-01-19 03:14:07 UTC, the last 32-bit second
constexpr int64_t kYear2040 = 2208988800LL;   // 2040-01-01 00:00:00 UTC
constexpr int64_t kYear2100 = 4102444800LL;   // 2100-01-01 00:00:00 UTC
constexpr int64_t kYear1900 = -2208988800LL;  // 1900-01-01 00:00:00 UTC

// Selects the expected values: saturated ends where time_t has 32 bits, exact results where it is
// wider.
bool timeTIs32Bit() { return sizeof(time_t) == 4; }

class TimeConversionTest : public ::testing::Test {
  protected:
    // The constants above are UTC stamps while the functions under test work in local time, so the
    // two agree only with the zone set to UTC.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(TimeConversionTest, ValuesInsideTheRangePassUnchanged) {
    // The last two values are the ends of the 32-bit range, 2147483647 and -2147483648; both still
    // fit and must not be treated as overflow.
    for (int64_t s : {static_cast<int64_t>(0), static_cast<int64_t>(1), static_cast<int64_t>(-1),
                      static_cast<int64_t>(1700000000), kY2038, -kY2038 - 1}) {
        EXPECT_EQ(static_cast<int64_t>(platform::toTimeT(s)), s) << s;
    }
}

TEST_F(TimeConversionTest, SaturatesInsteadOfWrapping) {
    using Limits = std::numeric_limits<time_t>;
    // The 64-bit extremes land on the limits of time_t whatever its width, so these two checks
    // need no branch.
    EXPECT_EQ(platform::toTimeT(INT64_MAX), Limits::max());
    EXPECT_EQ(platform::toTimeT(INT64_MIN), Limits::min());
    if (timeTIs32Bit()) {
        // One second past 2038 would wrap to 1901 if cast.
        EXPECT_EQ(platform::toTimeT(kY2038 + 1), Limits::max());
        EXPECT_EQ(platform::toTimeT(kYear2040), Limits::max());
        // This is -2147483649, one below the smallest 32-bit value; a cast would wrap it round to
        // 2038.
        EXPECT_EQ(platform::toTimeT(-kY2038 - 2), Limits::min());
        EXPECT_EQ(platform::toTimeT(kYear1900), Limits::min());
    } else {
        EXPECT_EQ(static_cast<int64_t>(platform::toTimeT(kYear2040)), kYear2040);
        EXPECT_EQ(static_cast<int64_t>(platform::toTimeT(kYear2100)), kYear2100);
        EXPECT_EQ(static_cast<int64_t>(platform::toTimeT(kYear1900)), kYear1900);
    }
}

TEST_F(TimeConversionTest, ClockStampsBeyond2038KeepEveryNanosecond) {
    FakeClock clock(kYear2100);
    // In nanoseconds the year 2100 is about 4.1e18, still below the int64_t limit of about 9.2e18.
    EXPECT_EQ(platform::wallClockNs(), kYear2100 * 1000000000LL);
    clock.advanceMs(1500);
    EXPECT_EQ(platform::wallClockNs() / 1000000, kYear2100 * 1000 + 1500);
    // The wall clock and the boot clock move together.
    EXPECT_EQ(platform::bootClockNs(), 101500LL * 1000000LL);
}

TEST_F(TimeConversionTest, CalendarOfAStampPast2038NeverWrapsToTheOtherEnd) {
    struct tm fields {};
    // A stamp out of range still counts as success; the fields then describe the nearest second
    // that time_t can hold.
    ASSERT_TRUE(platform::localTime(kYear2040, fields));
    if (timeTIs32Bit()) {
        // The last representable second, not December 1901.
        EXPECT_EQ(fields.tm_year + 1900, 2038);
        EXPECT_EQ(fields.tm_mon, 0);
        EXPECT_EQ(fields.tm_mday, 19);
        EXPECT_EQ(fields.tm_hour, 3);
    } else {
        EXPECT_EQ(fields.tm_year + 1900, 2040);
        EXPECT_EQ(fields.tm_mon, 0);
        EXPECT_EQ(fields.tm_mday, 1);
        EXPECT_EQ(fields.tm_hour, 0);
    }

    ASSERT_TRUE(platform::localTime(kYear1900, fields));
    // The smallest 32-bit second falls in December 1901, so that is the year a saturated 1900
    // shows.
    EXPECT_EQ(fields.tm_year + 1900, timeTIs32Bit() ? 1901 : 1900);
}

TEST_F(TimeConversionTest, CalendarRoundTripsInsideTheRange) {
    // The last value stays a day inside the 32-bit end, so the round trip meets no saturation.
    for (int64_t s : {static_cast<int64_t>(0), static_cast<int64_t>(1700000000), kY2038 - 86400}) {
        struct tm fields {};
        ASSERT_TRUE(platform::localTime(s, fields)) << s;
        EXPECT_EQ(platform::fromLocalTime(fields), s) << s;
    }
}

// Midnight at the start of a date, in the C library's counting: years from 1900 and months from 0,
// so 2040-01-01 becomes tm_year 140 and tm_mon 0.
struct tm calendar(int year, int month, int day) {
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    // A negative value leaves it to the C library to find out whether daylight saving time
    // applies.
    fields.tm_isdst = -1;
    return fields;
}

// mktime returns -1 both for a failure and for the second before 1970. The conversion has to tell
// the two apart, and for a real failure choose the end of the range on the date's side.
TEST_F(TimeConversionTest, CalendarDatesOutsideTimeTSaturateInsteadOfAnsweringMinusOne) {
    using Limits = std::numeric_limits<time_t>;
    struct tm late = calendar(2040, 1, 1);
    struct tm early = calendar(1900, 1, 1);
    if (timeTIs32Bit()) {
        EXPECT_EQ(platform::fromLocalTime(late), static_cast<int64_t>(Limits::max()));
        EXPECT_EQ(platform::fromLocalTime(early), static_cast<int64_t>(Limits::min()));
    } else {
        EXPECT_EQ(platform::fromLocalTime(late), kYear2040);
        EXPECT_EQ(platform::fromLocalTime(early), kYear1900);
    }
    // The one second whose stamp really is -1 stays -1.
    struct tm lastOf1969 = calendar(1969, 12, 31);
    lastOf1969.tm_hour = 23;
    lastOf1969.tm_min = 59;
    lastOf1969.tm_sec = 59;
    EXPECT_EQ(platform::fromLocalTime(lastOf1969), -1);
}

TEST_F(TimeConversionTest, FakeClockSetPast2038StaysAtTheEndOfTime) {
    FakeClock clock;
    clock.setLocal(2040, 1, 1, 0, 0, 0);
    // With a 32-bit time_t the clock stops at the last second of the range instead of jumping back
    // to 1901.
    int64_t expected = timeTIs32Bit() ? kY2038 : kYear2040;
    EXPECT_EQ(platform::wallClockNs() / 1000000000LL, expected);
}

TEST_F(TimeConversionTest, CalendarOfAStampPast2038RoundTripsWhereTimeTIs64Bit) {
    // There the stamp for 2100 would saturate to 2038, and the year checked below could not come
    // out.
    if (timeTIs32Bit()) QUON_SKIP_WHERE_ALLOWED(kCrossBuild, "time_t is 32 bits: calendar dates end in January 2038");
    struct tm fields {};
    ASSERT_TRUE(platform::localTime(kYear2100, fields));
    EXPECT_EQ(fields.tm_year + 1900, 2100);
    EXPECT_EQ(platform::fromLocalTime(fields), kYear2100);
}

}  // namespace
