/*
 * Checks calendar arithmetic, clock access, thermal zone lookup, small file reads, vector
 * formatting and property reads, all against substitutes for the system. FakeClock supplies the
 * time and records sleeps, TempTree holds the files behind absolute device paths, and LogCapture
 * collects the messages that many cases count. The time zone and the debug level belong to the
 * whole process, so tests that change them depend on the fixture or on their own last lines to put
 * them back. Failure cases check the returned value, the message and often that the caller's
 * variable was left alone.
 */
#include "utils/thermal_utils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/debug_level.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/properties.h"
#include "support/calendar.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

namespace {

const std::string kZoneDir = "/sys/devices/virtual/thermal/";

// Months count from 1 here, unlike tm_mon. The cast gives the type that the functions under test
// take.
long long utc(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<long long>(testcal::utcSeconds(year, month, day, hour, minute, second));
}

class UtcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set again before each test because some of them move the process to another zone. The C
        // library takes the new value over reliably only after tzset.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // The level is global and would otherwise make later tests log.
    void TearDown() override { setThermalDebugLogLevel(0); }
    LogCapture log_;
};

TEST_F(UtcTest, DateAndHourChanges) {
    struct Case {
        const char* what;
        long long prev;
        long long curr;
        bool dateChanged;
        bool hourChanged;
    };
    // The dates are compared field by field. "next month" has the same day number and the same
    // hour on both sides, yet both results must be true; comparing only tm_mday or tm_hour would
    // miss it. A step backwards counts as a change as well.
    const Case cases[] = {
        {"midnight", utc(2024, 3, 5, 23, 59, 59), utc(2024, 3, 6, 0, 0, 0), true, true},
        {"same hour", utc(2024, 3, 5, 10, 5, 0), utc(2024, 3, 5, 10, 55, 0), false, false},
        {"next hour", utc(2024, 3, 5, 10, 59, 59), utc(2024, 3, 5, 11, 0, 0), false, true},
        {"next month", utc(2024, 3, 5, 10, 0, 0), utc(2024, 4, 5, 10, 0, 0), true, true},
        {"next year", utc(2024, 3, 5, 10, 0, 0), utc(2025, 3, 5, 10, 0, 0), true, true},
        {"backwards", utc(2024, 3, 6, 0, 0, 0), utc(2024, 3, 5, 23, 0, 0), true, true},
        {"same second", utc(2024, 3, 5, 10, 0, 0), utc(2024, 3, 5, 10, 0, 0), false, false},
        {"past 2038", utc(2040, 1, 1, 10, 0, 0), utc(2040, 1, 1, 10, 30, 0), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_data_changed(c.prev, c.curr), c.dateChanged);
        EXPECT_EQ(is_hour_changed(c.prev, c.curr), c.hourChanged);
    }
    EXPECT_EQ(log_.lines().size(), 0u) << "nothing is logged below level 1";
}

TEST_F(UtcTest, ChangeTestsLogTheFieldsAtLevelOne) {
    setThermalDebugLogLevel(1);
    is_data_changed(utc(2024, 3, 5, 23, 59, 59), utc(2024, 3, 6, 0, 0, 0));
    is_hour_changed(utc(2024, 3, 5, 10, 59, 59), utc(2024, 3, 5, 11, 0, 0));
    // The log shows the raw tm fields: years since 1900 and months from 0, so March 2024 appears
    // as 124/2.
    EXPECT_TRUE(log_.contains("prev:124/2/5 curr:124/2/6")) << log_.dump();
    EXPECT_TRUE(log_.contains("prev:124/2/5/10 curr:124/2/5/11")) << log_.dump();
}

TEST_F(UtcTest, CalendarFieldsOfTimeStamps) {
    long long s = utc(2023, 12, 31, 22, 15, 0);
    EXPECT_EQ(getDayFromTimeStampSecond(s), 31);
    EXPECT_EQ(getMonthFromTimeStampSecond(s), 12);
    EXPECT_EQ(getYearFromTimeStampSecond(s), 2023);
    // toLocalTm takes milliseconds, whereas the three getters above take seconds. The extra 999 ms
    // must be cut off, not rounded up to the next second.
    struct tm fields = toLocalTm(s * 1000 + 999);
    EXPECT_EQ(fields.tm_hour, 22);
    EXPECT_EQ(fields.tm_min, 15);
    EXPECT_EQ(fields.tm_sec, 0);
}

TEST_F(UtcTest, TodayZeroPointIsLocalMidnightWhateverTheTimeOfDay) {
    // The platform clocks read from this object, so it has to exist before the first call that
    // asks for the time.
    FakeClock clock;
    const uint64_t midnight = static_cast<uint64_t>(utc(2024, 3, 5, 0, 0, 0)) * 1000;
    clock.setLocal(2024, 3, 5, 0, 0, 0);
    EXPECT_EQ(getTodayZeroPointMilliSecond(), midnight);
    clock.setLocal(2024, 3, 5, 13, 45, 10);
    clock.advanceMs(123);
    EXPECT_EQ(getTodayZeroPointMilliSecond(), midnight);
    clock.setLocal(2024, 3, 5, 23, 59, 59);
    clock.advanceMs(999);
    EXPECT_EQ(getTodayZeroPointMilliSecond(), midnight);
    // The clock stood at 23:59:59.999, so this single millisecond moves it into the next day.
    clock.advanceMs(1);
    EXPECT_EQ(getTodayZeroPointMilliSecond(), midnight + 86400000ULL);

    // In a zone east of UTC local midnight is the previous UTC evening.
    setenv("TZ", "IST-5:30", 1);
    tzset();
    clock.setLocal(2024, 3, 5, 3, 0, 0);
    // In a POSIX zone string the sign is reversed, so "IST-5:30" lies ahead of UTC. Local midnight
    // is 18:30 UTC on the day before, which is 5.5 hours or 19800000 ms earlier, the value of 5500
    // * 3600.
    EXPECT_EQ(getTodayZeroPointMilliSecond(), midnight - 5500ULL * 3600);
}

// The same midnight at every time of the day, also on the days the clocks
// change: the first instant of the local date, wherever a change put it.
TEST_F(UtcTest, TodayZeroPointOnDaysTheClocksChange) {
    FakeClock clock;
    const struct Case {
        const char* zone;
        long long midnight;             // UTC seconds of the day's first instant
        std::vector<long long> during;  // UTC times on that local day
    } cases[] = {
        // Spring: 00:00 CET; the day has 23 hours.
        {"Europe/Berlin",
         utc(2024, 3, 30, 23, 0, 0),
         {utc(2024, 3, 30, 23, 0, 0), utc(2024, 3, 31, 0, 59, 59), utc(2024, 3, 31, 1, 0, 0),
          utc(2024, 3, 31, 12, 0, 0), utc(2024, 3, 31, 21, 59, 59)}},
        // Autumn: 00:00 CEST; the day has 25 hours.
        {"Europe/Berlin",
         utc(2024, 10, 26, 22, 0, 0),
         {utc(2024, 10, 26, 22, 0, 0), utc(2024, 10, 27, 0, 30, 0), utc(2024, 10, 27, 1, 30, 0),
          utc(2024, 10, 27, 12, 0, 0), utc(2024, 10, 27, 22, 59, 59)}},
        // Midnight skipped: the day begins at 01:00.
        {"America/Santiago", utc(2024, 9, 8, 4, 0, 0), {utc(2024, 9, 8, 4, 0, 0), utc(2024, 9, 8, 12, 0, 0)}},
        // The first hour occurs twice: the day begins at the first midnight.
        {"America/Havana",
         utc(2024, 11, 3, 4, 0, 0),
         {utc(2024, 11, 3, 4, 0, 0), utc(2024, 11, 3, 5, 30, 0), utc(2024, 11, 3, 12, 0, 0)}},
        // The last hour occurs twice, after 23:59:59 of the first.
        {"Asia/Tehran", utc(2021, 9, 20, 19, 30, 0), {utc(2021, 9, 21, 12, 0, 0), utc(2021, 9, 21, 19, 45, 0)}},
        {"Asia/Tehran", utc(2021, 9, 21, 20, 30, 0), {utc(2021, 9, 21, 20, 30, 0), utc(2021, 9, 22, 12, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        setenv("TZ", c.zone, 1);
        tzset();
        // Subtracting the local time of day is not enough here. At 12:00 UTC on the spring day
        // Berlin shows 14:00, and going back 14 hours gives 22:00 UTC, while the day really began
        // at 23:00. In autumn the same sum, from 13:00 local time, lands an hour too late.
        for (long long t : c.during) {
            SCOPED_TRACE(t);
            // The fake clock is moved by a difference, so the current reading is subtracted to
            // land exactly on t.
            clock.jumpWallSeconds(t - get_local_time_s());
            EXPECT_EQ(getTodayZeroPointMilliSecond(), static_cast<uint64_t>(c.midnight) * 1000);
            // The variant with an explicit time must agree with the one that reads the clock, in
            // seconds instead of milliseconds.
            EXPECT_EQ(getDayZeroPointSecond(t), c.midnight);
        }
        // The second before belongs to the day before.
        EXPECT_LT(getDayZeroPointSecond(c.midnight - 1), c.midnight);
    }
}

TEST(ThermalClocksTest, MillisecondsAndSecondsComeFromThePlatformClocks) {
    FakeClock clock(1700000000);
    clock.advanceMs(1234);  // wall and boot move together
    // Seconds are cut, not rounded: 1.234 s of progress adds 1.
    EXPECT_EQ(get_local_time_s(), 1700000001);
    EXPECT_EQ(get_local_time_ms(), 1700000001234LL);
    // The fake boot clock starts at 100 s, so after 1234 ms it reads 101234 ms.
    EXPECT_EQ(get_boot_time_s(), 101);
    EXPECT_EQ(get_boot_time_ms(), 101234u);
    EXPECT_EQ(get_boot_running_time_s(), 101);
    EXPECT_EQ(get_boot_running_time_ms(), 101234);
}

TEST(ThermalClocksTest, MillisleepGoesThroughThePlatformSleep) {
    FakeClock clock;
    millisleep(0);
    millisleep(250);
    millisleep(UINT_MAX);
    // A sleep of 0 never reaches the platform, and the largest value passes in one call, neither
    // split nor turned negative.
    EXPECT_EQ(clock.sleeps(), (std::vector<uint32_t>{250, UINT_MAX}));
}

// Each test gets a new tree and a new log, so zones and messages from one test cannot affect the
// counts in another.
class ThermalZoneTest : public ::testing::Test {
  protected:
    TempTree tree_;
    LogCapture log_;
};

// Returns an empty string if the directory cannot be determined.
std::string workingDirectory() {
    char buf[4096];
    return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

TEST_F(ThermalZoneTest, FindsZoneByTypeWithoutChangingTheWorkingDirectory) {
    tree_.addThermalZone(0, "cpu-0-0", 30000);
    tree_.addThermalZone(3, "battery", 31000);
    tree_.write(kZoneDir + "thermal_zone7/type", "pa_therm");  // no newline
    tree_.write(kZoneDir + "cooling_device0/type", "fan");
    // The lookup changes into the thermal directory while it searches, so it has to return to this
    // one whether or not it finds a match.
    const std::string before = workingDirectory();
    EXPECT_EQ(findThermalZoneByName("battery"), 3);
    EXPECT_EQ(workingDirectory(), before);
    EXPECT_EQ(findThermalZoneByName("cpu-0-0"), 0);
    // The result is the number in the directory name, not a position in the listing. A type file
    // without a final newline matches too.
    EXPECT_EQ(findThermalZoneByName("pa_therm"), 7);
    EXPECT_EQ(findThermalZoneByName("fan"), -1) << "cooling devices are skipped";
    EXPECT_EQ(findThermalZoneByName("Battery"), -1);
    EXPECT_EQ(findThermalZoneByName("batt"), -1);
    // The newline is removed from the text in the file but not from the name that is passed in.
    // Names must match in full and in case.
    EXPECT_EQ(findThermalZoneByName("battery\n"), -1);
    EXPECT_EQ(findThermalZoneByName(nullptr), -1);
    EXPECT_EQ(workingDirectory(), before);
    EXPECT_FALSE(log_.contains("error")) << log_.dump();
}

TEST_F(ThermalZoneTest, UnreadableEntriesAreReportedAndSkipped) {
    tree_.write(kZoneDir + "uevent", "");  // a file, not a directory
    // An empty type file opens, but reading it yields 0 characters, which the search reports as a
    // failed read.
    tree_.write(kZoneDir + "thermal_zone1/type", "");
    tree_.write(kZoneDir + "thermal_zone2/temp", "1");  // no type file
    tree_.write(kZoneDir + "policy/type", "skin");      // matches but is no zone
    EXPECT_EQ(findThermalZoneByName("skin"), -1);
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "opendir:uevent error"), 1) << log_.dump();
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR,
                                     "read_line_from_file path:" + kZoneDir + "thermal_zone1/type failed"),
              1)
        << log_.dump();
    tree_.addThermalZone(4, "skin", 1);
    // The bad entries are still there, so this shows that they are passed over and do not end the
    // search.
    EXPECT_EQ(findThermalZoneByName("skin"), 4);
}

TEST_F(ThermalZoneTest, MissingThermalDirectory) {
    EXPECT_EQ(findThermalZoneByName("cpu"), -1);
    // The search begins by changing into the directory, which is what fails.
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "chdir error"), 1) << log_.dump();
    EXPECT_FALSE(log_.contains("opendir error"));
}

TEST_F(ThermalZoneTest, LongTypesCompareByTheirFirst49Characters) {
    const std::string longType(60, 'x');
    tree_.addThermalZone(2, longType, 1);
    // The type read from the file is cut to 49 characters, but the name passed in is not, so a
    // name of 60 characters cannot match even its own zone.
    EXPECT_EQ(findThermalZoneByName(longType.c_str()), -1);
    EXPECT_EQ(findThermalZoneByName(longType.substr(0, 49).c_str()), 2);
}

TEST_F(ThermalZoneTest, ReadLineFromFile) {
    tree_.write("/data/two_lines", "first\nsecond\n");
    tree_.write("/data/empty", "");
    char buf[32];
    // The newline is kept and counted; the terminator is not part of the count.
    EXPECT_EQ(read_line_from_file("/data/two_lines", buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "first\n");
    EXPECT_EQ(read_line_from_file("/data/two_lines", buf, 4), 3);
    EXPECT_STREQ(buf, "fir");
    // Seven bytes are the exact fit for "first", its newline and the terminator. With six, the
    // newline is what gets left out.
    EXPECT_EQ(read_line_from_file("/data/two_lines", buf, 7), 6);
    EXPECT_STREQ(buf, "first\n");
    EXPECT_EQ(read_line_from_file("/data/two_lines", buf, 6), 5);
    EXPECT_STREQ(buf, "first");
    // Whatever the buffer held before, it ends up terminated.
    memset(buf, 'z', sizeof buf);
    // A buffer of one byte has room for the terminator alone. The 'z' after it shows that nothing
    // was written past the given size.
    EXPECT_EQ(read_line_from_file("/data/two_lines", buf, 1), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'z');
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(read_line_from_file("/data/empty", buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');

    // The error number comes back negated, so callers can tell a missing file from an empty one,
    // which gives 0.
    EXPECT_EQ(read_line_from_file("/data/missing", buf, sizeof buf), -ENOENT);
    EXPECT_EQ(log_.countWithPriority(platform::LOG_INFO, "open /data/missing failed"), 1);
    // A read error is an error, never a count of characters.
    tree_.mkdirs("/data/dir");
    // A directory can be opened for reading, and only the read itself fails, so this reaches a
    // different error path from the missing file.
    EXPECT_LT(read_line_from_file("/data/dir", buf, sizeof buf), 0);
}

TEST_F(ThermalZoneTest, ReadNodeToIntRereadsFromTheStart) {
    tree_.write("/node", "42\n");
    int fd = platform::openFile("/node", O_RDONLY);
    ASSERT_GE(fd, 0);
    int value = 0;
    EXPECT_TRUE(readNodeToInt(fd, value));
    EXPECT_EQ(value, 42);
    value = 0;
    // The first call left the descriptor at the end of the file. Without going back to the start,
    // this one would find nothing to read.
    EXPECT_TRUE(readNodeToInt(fd, value));
    EXPECT_EQ(value, 42);
    tree_.write("/node", "-1500");
    EXPECT_TRUE(readNodeToInt(fd, value));
    EXPECT_EQ(value, -1500);

    struct Case {
        const char* content;
        int want;
    };
    // Leading blanks are skipped, parsing stops at the first character that is not a digit, and
    // values beyond the range of int end at its limits.
    const Case cases[] = {
        {"", 0}, {"  17 junk", 17}, {"abc", 0}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        tree_.write("/node", c.content);
        // The 5 shows that text without a number stores 0 and still counts as success.
        value = 5;
        EXPECT_TRUE(readNodeToInt(fd, value));
        EXPECT_EQ(value, c.want);
    }
    // Only the first 255 bytes count, and nothing past them is read as digits.
    tree_.write("/node", std::string(250, ' ') + "123456789");
    // 250 blanks leave room for five digits within the 255 bytes, hence 12345.
    EXPECT_TRUE(readNodeToInt(fd, value));
    EXPECT_EQ(value, 12345);

    EXPECT_FALSE(log_.contains("read fd:"));
    setThermalDebugLogLevel(2);
    tree_.write("/node", "8");
    EXPECT_TRUE(readNodeToInt(fd, value));
    setThermalDebugLogLevel(0);
    EXPECT_TRUE(log_.contains("read fd:" + std::to_string(fd) + " value:8")) << log_.dump();

    platform::closeFd(fd);
    value = 3;
    // Nothing may open a file between the close and this call, because the system could hand out
    // the same descriptor number again. Both failures leave the 3 in place.
    EXPECT_FALSE(readNodeToInt(fd, value));
    EXPECT_FALSE(readNodeToInt(-1, value));
    EXPECT_EQ(value, 3);
}

TEST(DumpVectorTest, RendersAtMostTheFirstHundred) {
    EXPECT_EQ(dumpVector<int>({}), "size:0:");
    EXPECT_EQ(dumpVector<int>({1, 2, 3}), "size:3:1,2,3");
    EXPECT_EQ(dumpVector<int>({-4}), "size:1:-4");
    EXPECT_EQ(dumpVector<double>({1, 2.5}), "size:2:1.00,2.50");
    // -0.125 lies exactly halfway between two results and is rounded to the even digit, giving
    // -0.12.
    EXPECT_EQ(dumpVector<double>({-0.125, 1e6}), "size:2:-0.12,1000000.00");
    // 1e300 has 301 digits before the point, and ".00" adds three more. A small fixed buffer would
    // cut the text.
    EXPECT_EQ(dumpVector<double>({1e300}).size(), std::string("size:1:").size() + 301 + 3);

    std::vector<int> hundred(100);
    for (int i = 0; i < 100; ++i) hundred[i] = i;
    std::string text = dumpVector<int>(hundred);
    EXPECT_EQ(text.substr(0, 11), "size:100:0,");
    EXPECT_EQ(text.substr(text.size() - 6), ",98,99");
    hundred.push_back(100);
    text = dumpVector<int>(hundred);
    EXPECT_EQ(text.substr(0, 11), "size:101:0,");
    // The size still tells the true count of 101, and the comma at the end marks that elements
    // were left out. With exactly 100 there is no such comma.
    EXPECT_EQ(text.substr(text.size() - 7), ",98,99,");
    EXPECT_EQ(text.find("100"), std::string::npos);
}

TEST(GetPropertyTest, ValueLengthAndFailures) {
    LogCapture log;
    platform::setTestProperty("sys.quon_thermal.debug.level", "2");
    // The 99 makes sure that length is really written.
    int length = 99;
    EXPECT_EQ(getProperty("sys.quon_thermal.debug.level", length), "2");
    EXPECT_EQ(length, 1);
    EXPECT_EQ(getProperty("sys.unset.name", length), "");
    // An unset name gives length 0 and an error message; a null name gives -1, so the two can be
    // told apart.
    EXPECT_EQ(length, 0);
    EXPECT_EQ(log.countWithPriority(platform::LOG_ERROR, "get prop sys.unset.name fail"), 1);
    EXPECT_EQ(getProperty(nullptr, length), "");
    EXPECT_EQ(length, -1);
    EXPECT_EQ(log.countWithPriority(platform::LOG_ERROR, "NULL propName"), 1);
    // Test properties outlive this test unless they are cleared.
    platform::clearTestProperties();
}

}  // namespace
