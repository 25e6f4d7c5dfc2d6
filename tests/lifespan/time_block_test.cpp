/*
 * Checks how damage is sorted into the 576 blocks of a local day and how that day reaches the
 * driver. Tests set a fake clock, feed timed damage with addDataPoint, then call onDamageChanged,
 * which notices a new date or zone and sends the result. A recording backend keeps the writes in
 * order, so tests can compare the text line naming a day's midnight with the binary payload that
 * follows it. Most tests run in UTC; the zone tests change the process-wide $TZ and put it back.
 * Without the driver's nodes, the blocks are kept in memory only.
 */
#include <climits>
#include <cmath>

#include <gtest/gtest.h>

#include "lifespan/day_payload.h"
#include "lifespan/time_block_accumulator.h"
#include "lifespan_harness.h"
#include "utils/thermal_utils.h"

namespace {

// Takes a text line, "tn," and the day's local midnight in milliseconds since the epoch, which
// tells the driver the day that following payloads belong to.
constexpr const char* kParam = "/proc/thermal_lifespan/param";
// Takes the binary payload of one day, 576 values of 4 bytes. It carries no date, so it counts for
// the day last named through the param node.
constexpr const char* kTimeSpec = "/proc/thermal_lifespan/time_spec_info";
// 2024-03-10 00:00:00 UTC
constexpr int64_t kMarch10 = 1710028800;

// Gives the UTC epoch second of a time in March 2024. Days are counted from the 10th, so day 9
// steps back 86400 seconds; the LL suffix keeps the sum in 64 bits.
int64_t at(int day, int hour, int minute, int second) {
    return kMarch10 + (day - 10) * 86400LL + hour * 3600 + minute * 60 + second;
}

// Encodes the blocks with the production encoder so that whole recorded writes can be compared.
// The byte layout itself is pinned separately by the golden bytes test, since this helper would
// follow an encoder change unnoticed.
std::string payloadOf(const std::vector<double>& blocks) {
    DayPayload payload;
    encodeDayPayload(blocks, payload);
    return std::string(payload.begin(), payload.end());
}

// Reads block index as a little-endian signed 32-bit value at byte 4 * index. The top byte is made
// unsigned before the shift, as shifting 0xFF by 24 would overflow an int. The index is not range
// checked: it must lie in 0 to 575.
int32_t payloadBlock(const std::string& payload, int index) {
    const auto* p = reinterpret_cast<const uint8_t*>(payload.data()) + 4 * index;
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

class TimeBlockTest : public ::testing::Test {
  protected:
    // The body runs once all members exist, so the driver's nodes are in the tree before a test
    // builds its accumulator, which reports through isAvailable whether it found them.
    explicit TimeBlockTest(bool driver = true) {
        if (driver) tree.addLifespanDriver();
    }
    // The fake clock moves by a difference, so the target is turned into one from the current
    // time. This works backwards too.
    void setNow(int64_t t) { clock.jumpWallSeconds(t - get_local_time_s()); }

    UtcZone zone;
    TempTree tree;
    FakeClock clock{at(10, 10, 0, 0)};
    LogCapture log;
    // Must stay below tree: members are built in declaration order, and this one takes the tree's
    // directory.
    RecordingBackend files{tree.dir()};
};

class TimeBlockWithoutDriverTest : public TimeBlockTest {
  protected:
    // Passes false, so the nodes are absent from the start and the accumulator finds none when it
    // is built.
    TimeBlockWithoutDriverTest() : TimeBlockTest(false) {}
};

// A block lasts 150 seconds, 86400 / 576. 10:00 is second 36000, so block 240; 00:02:29 is second
// 149 and still block 0, while second 150 opens block 1.
TEST_F(TimeBlockTest, BlockOfATimeOfDay) {
    TimeBlockAccumulator blocks;
    const struct {
        int h, m, s, block;
    } cases[] = {{0, 0, 0, 0},    {0, 2, 29, 0},     {0, 2, 30, 1},     {10, 0, 0, 240},
                 {12, 0, 0, 288}, {23, 57, 29, 574}, {23, 57, 30, 575}, {23, 59, 59, 575}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.h) + ":" + std::to_string(c.m) + ":" + std::to_string(c.s));
        EXPECT_EQ(blocks.getBlockIndex(at(10, c.h, c.m, c.s)), c.block);
    }
}

TEST_F(TimeBlockTest, BlockTimeRanges) {
    TimeBlockAccumulator blocks;
    const struct {
        int index;
        // The last range ends at 24:00:00, not 00:00:00, and an index outside 0 to 575 yields a
        // text instead of a range.
        const char* text;
    } cases[] = {{0, "00:00:00 - 00:02:30"},   {1, "00:02:30 - 00:05:00"}, {3, "00:07:30 - 00:10:00"},
                 {575, "23:57:30 - 24:00:00"}, {576, "Invalid index"},     {-1, "Invalid index"}};
    for (const auto& c : cases) EXPECT_EQ(blocks.getBlockTimeRange(c.index), c.text) << c.index;
    EXPECT_EQ(blocks.getBlockCount(), 576);
    // An index out of range reads as 0.0, the same as a block without damage, so callers can't
    // tell the two apart by value.
    EXPECT_EQ(blocks.getBlockValue(576), 0.0);
    EXPECT_EQ(blocks.getBlockValue(-1), 0.0);
}

TEST(DayPayloadTest, BlockValuesInThousandths) {
    const struct {
        double block;
        int32_t sent;
    } cases[] = {{0.0123456, 12}, {0.0004, 0}, {0.0, 0},       {1.5, 1500},
                 {-1.0, -1},      {-0.5, -1},  {3e6, INT_MAX}, {std::nan(""), 0}};
    for (const auto& c : cases) EXPECT_EQ(dayPayloadValue(c.block), c.sent) << c.block;
}

TEST(DayPayloadTest, GoldenBytes) {
    std::vector<double> blocks(576, 0.0);
    blocks[0] = -1.0;
    blocks[1] = 1.5;
    blocks[2] = 70000.0;  // 70000000 = 0x042C1D80
    blocks[575] = 0.0123456;
    std::string bytes = payloadOf(blocks);
    ASSERT_EQ(bytes.size(), 2304u);
    // The explicit length is needed because the literal holds zero bytes, at which a plain C
    // string would end. 1.5 is sent as 1500 = 0x05DC, low byte first.
    EXPECT_EQ(bytes.substr(0, 12), std::string("\xFF\xFF\xFF\xFF\xDC\x05\x00\x00\x80\x1D\x2C\x04", 12));
    // The 573 blocks between the third and the last are zero: 2304 - 12 - 4 = 2288 bytes.
    EXPECT_EQ(bytes.substr(12, 2288), std::string(2288, '\0'));
    EXPECT_EQ(bytes.substr(2300), std::string("\x0C\x00\x00\x00", 4));
    DayPayload none;
    encodeNoDataDayPayload(none);
    // All bytes 0xFF make each block -1, so a day without data reads like a day whose blocks all
    // passed unobserved.
    EXPECT_EQ(std::string(none.begin(), none.end()), std::string(2304, '\xFF'));
}

TEST_F(TimeBlockTest, StartUpNamesYesterdayThenToday) {
    TimeBlockAccumulator blocks;
    ASSERT_TRUE(blocks.isAvailable());
    blocks.initPrevDay();
    blocks.initDay();
    std::vector<double> today(576, 0.0);
    // At 10:00 the blocks 0 to 239 are already over and are marked -1; block 240, the current one,
    // starts at 0.
    std::fill(today.begin(), today.begin() + 240, -1.0);
    std::vector<std::pair<std::string, std::string>> want = {
        {kParam, "tn,1709942400000"},
        {kTimeSpec, std::string(2304, '\xFF')},
        {kParam, "tn,1710028800000"},
        {kTimeSpec, payloadOf(today)},
    };
    EXPECT_EQ(files.allWrites(), want);
    EXPECT_EQ(blocks.getAllBlocks(), today);
    EXPECT_EQ(blocks.getYear(), 2024);
    EXPECT_EQ(blocks.getMonth(), 3);
    EXPECT_EQ(blocks.getDay(), 10);
    // A successful write returns its byte count: "tn," and 13 digits make 16.
    EXPECT_TRUE(log.contains("write tn,1710028800000 to param, rc:16"));
    EXPECT_TRUE(log.contains("reset to 2024-3-10"));
    // Each payload line names the operation that sent the day.
    EXPECT_EQ(log.count("initPrevDay() "), 3) << log.dump();
    EXPECT_EQ(log.count("syncToKernel() "), 1) << log.dump();
}

TEST_F(TimeBlockTest, DamageLandsOnlyOnTheBlocksDate) {
    TimeBlockAccumulator blocks;
    blocks.initDay();
    const struct {
        const char* name;
        int64_t t;
        int block;  // -1: dropped
    } cases[] = {
        {"later today", at(10, 11, 0, 0), 264},
        {"a block that passed before the day was set up", at(10, 9, 0, 0), 216},
        {"yesterday", at(9, 23, 0, 0), -1},
        {"same day of the previous month", at(10, 11, 0, 0) - 29 * 86400LL, -1},
        {"same date a year earlier", at(10, 11, 0, 0) - 365 * 86400LL, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> before = blocks.getAllBlocks();
        // The return value is 1 for dropped points too, so it does not tell whether today's blocks
        // changed.
        EXPECT_EQ(blocks.addDataPoint(c.t, 0.25), 1);
        std::vector<double> want = before;
        if (c.block >= 0) want[static_cast<size_t>(c.block)] = 0.25;  // a -1 block starts from 0
        EXPECT_EQ(blocks.getAllBlocks(), want);
    }
}

TEST_F(TimeBlockTest, FirstDamageAfterMidnightStartsTheNewDay) {
    setNow(at(10, 23, 59, 0));
    TimeBlockAccumulator blocks;
    blocks.initDay();
    blocks.addDataPoint(get_local_time_s(), 1.0);
    // Sends the old day's last damage now, which leaves nothing unsent for the 10th when midnight
    // comes.
    blocks.onDamageChanged();
    EXPECT_EQ(payloadBlock(files.writesTo(kTimeSpec).back(), 575), 1000);
    files.clear();

    setNow(at(11, 0, 0, 30));
    // The new day is found before the damage is placed: it lands in it.
    blocks.addDataPoint(get_local_time_s(), 2.0);
    blocks.onDamageChanged();
    EXPECT_TRUE(log.contains("day changed 2024/3/10 -> 2024/3/11"));
    std::vector<double> today(576, 0.0);
    // No block is marked -1 here, because the new day begins while its block 0 is still running.
    today[0] = 2.0;
    std::vector<std::pair<std::string, std::string>> want = {
        {kParam, "tn,1710115200000"},
        {kTimeSpec, payloadOf(today)},
    };
    // The old day received nothing: it is not sent again.
    EXPECT_EQ(files.allWrites(), want);
    EXPECT_TRUE(log.contains("write new day tn,1710115200000 to param, rc:16"));
    EXPECT_EQ(blocks.getDay(), 11);

    // The same day again: only the blocks.
    files.clear();
    // Block 0 adds up: 2.0 + 2.0 goes out as 4000. The day is already named, so no param line
    // comes first.
    blocks.addDataPoint(get_local_time_s(), 2.0);
    blocks.onDamageChanged();
    ASSERT_EQ(files.allWrites().size(), 1u);
    EXPECT_EQ(payloadBlock(files.writesTo(kTimeSpec)[0], 0), 4000);
}

// A cycle counted just after midnight that began before it: the part before
// midnight is the old day's final payload, the rest the new day's first.
TEST_F(TimeBlockTest, ACycleClosedAtMidnightReachesBothDays) {
    setNow(at(10, 23, 59, 0));
    TimeBlockAccumulator blocks;
    blocks.initDay();
    blocks.addDataPoint(get_local_time_s(), 1.0);
    blocks.onDamageChanged();
    files.clear();

    setNow(at(11, 0, 0, 30));
    // The point is older than the clock but belongs to the day just ended, so it joins the 1.0
    // already in block 575 and makes 1.5.
    blocks.addDataPoint(at(10, 23, 59, 50), 0.5);
    blocks.addDataPoint(at(11, 0, 0, 20), 0.25);
    blocks.onDamageChanged();
    std::vector<std::pair<std::string, std::string>> writes = files.allWrites();
    ASSERT_EQ(writes.size(), 3u);
    // No param line precedes this payload, since the driver still holds the 10th as the named day.
    // Naming the 11th first would file the old blocks under the wrong date.
    EXPECT_EQ(writes[0].first, kTimeSpec);
    EXPECT_EQ(payloadBlock(writes[0].second, 575), 1500);
    EXPECT_EQ(writes[1], (std::pair<std::string, std::string>{kParam, "tn,1710115200000"}));
    EXPECT_EQ(writes[2].first, kTimeSpec);
    EXPECT_EQ(payloadBlock(writes[2].second, 0), 250);
    EXPECT_EQ(blocks.getBlockValue(0), 0.25);

    // A later cycle that still began on the old day names it again, then today.
    files.clear();
    setNow(at(11, 0, 1, 0));
    blocks.addDataPoint(at(10, 23, 59, 55), 1.0);
    blocks.onDamageChanged();
    writes = files.allWrites();
    ASSERT_EQ(writes.size(), 4u);
    // The driver was last told the 11th, so the 10th must be named before its corrected payload,
    // and the 11th again afterwards. Block 575 is now 1.5 + 1.0 = 2.5.
    EXPECT_EQ(writes[0], (std::pair<std::string, std::string>{kParam, "tn,1710028800000"}));
    EXPECT_EQ(payloadBlock(writes[1].second, 575), 2500);
    EXPECT_EQ(writes[2], (std::pair<std::string, std::string>{kParam, "tn,1710115200000"}));
    EXPECT_EQ(payloadBlock(writes[3].second, 0), 250);
}

// Blocks follow the clock on the wall, also on a day of 23 hours.
TEST(TimeBlockZoneTest, ClockChangeDayUsesTheWallClock) {
    // A POSIX rule that carries its own switch dates: one hour ahead of UTC, with summer time from
    // the last Sunday of March, here the 31st, to the last Sunday of October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    TempTree tree;
    FakeClock clock;
    LogCapture log;
    clock.setLocal(2024, 3, 31, 1, 0, 0);
    TimeBlockAccumulator blocks;
    blocks.initDay();
    EXPECT_EQ(blocks.getBlockValue(23), -1.0);
    EXPECT_EQ(blocks.getBlockValue(24), 0.0);
    clock.setLocal(2024, 3, 31, 4, 0, 0);  // three hours after midnight
    blocks.addDataPoint(get_local_time_s(), 1.0);
    // 04:00 on the wall is 14400 / 150 = block 96. Only three hours have passed since midnight, so
    // counting elapsed seconds would give block 72.
    EXPECT_EQ(blocks.getBlockValue(96), 1.0);
    EXPECT_EQ(blocks.getBlockIndex(get_local_time_s()), 96);
    clock.setLocal(2024, 3, 31, 23, 59, 59);
    blocks.addDataPoint(get_local_time_s(), 2.0);
    EXPECT_EQ(blocks.getBlockValue(575), 2.0);
    clock.setLocal(2024, 4, 1, 0, 0, 0);
    blocks.addDataPoint(get_local_time_s(), 4.0);
    blocks.onDamageChanged();
    EXPECT_TRUE(log.contains("day changed 2024/3/31 -> 2024/4/1"));
    EXPECT_EQ(blocks.getBlockValue(0), 0.0);
    setenv("TZ", "UTC", 1);
    tzset();
}

// The zone in force changes while the blocks run. $TZ switches it on every
// backend; the host's following of persist.sys.timezone has tests of its own.
class TimeBlockZoneChangeTest : public TimeBlockTest {
  protected:
    // Inside this class the name zone means the static function below, which hides the base
    // fixture's member of the same name.
    TimeBlockZoneChangeTest() { zone("Etc/UTC"); }
    // $TZ belongs to the whole process, so it is set back here; otherwise tests run later would
    // inherit the last zone.
    ~TimeBlockZoneChangeTest() override { zone("UTC"); }
    static void zone(const char* name) {
        setenv("TZ", name, 1);
        tzset();
    }
    // One counted sample: its share of damage now, then the day check.
    void damageNow(TimeBlockAccumulator& blocks, double value) {
        blocks.addDataPoint(get_local_time_s(), value);
        blocks.onDamageChanged();
    }
};

TEST_F(TimeBlockZoneChangeTest, ALaterZoneStartsItsOwnDay) {
    // 2026-06-15 20:00 UTC; already 2026-06-16 05:00 in Tokyo.
    setNow(1781553600);
    TimeBlockAccumulator blocks;
    blocks.initDay();
    damageNow(blocks, 1.0);
    EXPECT_EQ(blocks.getBlockValue(480), 1.0);
    files.clear();

    zone("Asia/Tokyo");
    clock.advanceSeconds(60);
    damageNow(blocks, 2.0);
    EXPECT_TRUE(log.contains("day changed 2026/6/15 -> 2026/6/16")) << log.dump();
    // Tokyo's midnight, 2026-06-15 15:00 UTC; the new day's blocks from 05:01.
    std::vector<double> today(576, 0.0);
    std::fill(today.begin(), today.begin() + 120, -1.0);
    today[120] = 2.0;
    // The UTC day is missing from these writes because it received no damage after it was last
    // sent.
    std::vector<std::pair<std::string, std::string>> want = {
        {kParam, "tn,1781535600000"},
        {kTimeSpec, payloadOf(today)},
    };
    EXPECT_EQ(files.allWrites(), want);
    EXPECT_EQ(blocks.getDay(), 16);
    clock.advanceSeconds(60);
    damageNow(blocks, 4.0);
    // 05:02 is still in block 120, so 2.0 + 4.0 add up. Block 480 is 20:00 in Tokyo's day and
    // doesn't carry over the 1.0 counted at 20:00 UTC.
    EXPECT_EQ(blocks.getBlockValue(120), 6.0);
    EXPECT_EQ(blocks.getBlockValue(480), 0.0);
}

TEST_F(TimeBlockZoneChangeTest, AnEarlierZoneGoesBackToItsDay) {
    // 2026-06-16 01:00 UTC; still 2026-06-15 21:00 in New York.
    setNow(1781571600);
    TimeBlockAccumulator blocks;
    blocks.initDay();
    zone("America/New_York");
    clock.advanceSeconds(30);
    files.clear();
    // The local date goes back from the 16th to the 15th, so the day check must react to a
    // different date, not just a later one.
    damageNow(blocks, 1.0);
    EXPECT_TRUE(log.contains("day changed 2026/6/16 -> 2026/6/15")) << log.dump();
    // New York's midnight of the 15th, 04:00 UTC.
    EXPECT_EQ(files.writesTo(kParam), (std::vector<std::string>{"tn,1781496000000"}));
    clock.advanceSeconds(60);
    damageNow(blocks, 2.0);
    EXPECT_EQ(blocks.getBlockValue(504), 3.0);  // 21:00 to 21:02:30
}

// Another offset on the same date is another day: its blocks are placed in its
// own clock under its own midnight, never mixed with the other zone's.
TEST_F(TimeBlockZoneChangeTest, TheSameDateInAnotherZoneIsAnotherDay) {
    const struct {
        const char* to;
        int64_t now;  // UTC
        const char* midnight;
        int block;
    } cases[] = {
        // 10:00 UTC is 19:00 in Tokyo: block 456 under Tokyo's midnight (15:00 UTC of the 14th).
        {"Asia/Tokyo", 1781517600, "tn,1781449200000", 456},
        // 10:00 UTC is 06:00 in New York (04:00 UTC): block 144.
        {"America/New_York", 1781517600, "tn,1781496000000", 144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        zone("Etc/UTC");
        setNow(c.now);
        TimeBlockAccumulator blocks;
        blocks.initDay();
        damageNow(blocks, 1.0);
        zone(c.to);
        files.clear();
        damageNow(blocks, 2.0);
        std::vector<double> day(576, 0.0);
        // Blocks before the current local time are marked -1 on the new zone's clock. The 1.0
        // counted under UTC appears nowhere in this day.
        std::fill(day.begin(), day.begin() + c.block, -1.0);
        day[static_cast<size_t>(c.block)] = 2.0;
        std::vector<std::pair<std::string, std::string>> want = {
            {kParam, c.midnight},
            {kTimeSpec, payloadOf(day)},
        };
        EXPECT_EQ(files.allWrites(), want);
    }
}

// A zone switched there and back: the day the driver already holds keeps every
// block it was sent.
TEST_F(TimeBlockZoneChangeTest, ARoundTripKeepsTheDayAlreadySent) {
    // 2026-06-15 20:00 UTC.
    setNow(1781553600);
    TimeBlockAccumulator blocks;
    blocks.initDay();
    damageNow(blocks, 1.0);
    zone("Asia/Tokyo");
    clock.advanceSeconds(4);
    damageNow(blocks, 2.0);
    // An unknown zone falls back to UTC.
    double utcBlock = 1.0;
    double tokyoBlock = 2.0;
    for (const char* back : {"Etc/UTC", "Nowhere/Invalid"}) {
        SCOPED_TRACE(back);
        utcBlock += 4.0;
        tokyoBlock += 1.0;
        zone(back);
        clock.advanceSeconds(4);
        files.clear();
        damageNow(blocks, 4.0);
        std::vector<std::pair<std::string, std::string>> writes = files.allWrites();
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0], (std::pair<std::string, std::string>{kParam, "tn,1781481600000"}));
        // Block 479 was over when the UTC day was first set up, and its -1 mark survives the round
        // trip as well.
        EXPECT_EQ(payloadBlock(writes[1].second, 479), -1);
        EXPECT_EQ(payloadBlock(writes[1].second, 480), static_cast<int32_t>(utcBlock * 1000));
        zone("Asia/Tokyo");
        clock.advanceSeconds(4);
        damageNow(blocks, 1.0);
        EXPECT_EQ(blocks.getBlockValue(120), tokyoBlock);
    }
}

// At start-up the driver is told true local midnights, also for a previous day
// of 23 or 25 hours.
TEST(TimeBlockMidnightTest, StartUpNamesTrueMidnightsOnClockChangeDays) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    TempTree tree;
    tree.addLifespanDriver();
    FakeClock clock;
    LogCapture log;
    RecordingBackend files(tree.dir());
    const struct {
        int month, day;
        const char* yesterday;
        const char* today;
    } cases[] = {
        {3, 31, "tn,1711753200000", "tn,1711839600000"},   // 30 March CET, 31 March CET
        {4, 1, "tn,1711839600000", "tn,1711922400000"},    // 31 March (23 h), 1 April CEST
        {10, 27, "tn,1729893600000", "tn,1729980000000"},  // 26 October CEST, 27 October CEST
        {10, 28, "tn,1729980000000", "tn,1730070000000"},  // 27 October (25 h), 28 October CET
    };
    for (const auto& c : cases) {
        // Half past midnight, noon and late evening put the current time on both sides of the
        // clock change, which must not move either midnight.
        for (int hour : {0, 12, 23}) {
            SCOPED_TRACE(std::to_string(c.month) + "/" + std::to_string(c.day) + " " + std::to_string(hour));
            clock.setLocal(2024, c.month, c.day, hour, 30, 0);
            files.clear();
            TimeBlockAccumulator blocks;
            blocks.initPrevDay();
            blocks.initDay();
            EXPECT_EQ(files.writesTo("/proc/thermal_lifespan/param"), (std::vector<std::string>{c.yesterday, c.today}));
        }
    }
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST_F(TimeBlockWithoutDriverTest, WithoutTheNodeOnlyMemoryCounts) {
    TimeBlockAccumulator blocks;
    EXPECT_FALSE(blocks.isAvailable());
    EXPECT_TRUE(log.contains("path /proc/thermal_lifespan/time_spec_info not exist!"));
    blocks.initPrevDay();
    blocks.initDay();
    blocks.addDataPoint(get_local_time_s(), 0.5);
    setNow(at(11, 8, 0, 0));
    // The date still moves on to the 11th in memory; only the sending stops early.
    blocks.onDamageChanged();
    EXPECT_TRUE(files.allWrites().empty());
    // One line each from initPrevDay, initDay and onDamageChanged.
    EXPECT_EQ(log.count("path not exist, return"), 3);
    EXPECT_FALSE(log.contains("tn,"));
    EXPECT_EQ(blocks.getDay(), 11);
    blocks.addDataPoint(get_local_time_s(), 0.5);
    EXPECT_EQ(blocks.getBlockValue(192), 0.5);
}

TEST_F(TimeBlockTest, WriteFailuresAreReported) {
    TimeBlockAccumulator blocks;
    files.limitWrites(kTimeSpec, 100);
    blocks.syncToKernel();
    // Only 100 of the 2304 bytes get through. A short write counts as a failure and is reported
    // with the byte count.
    EXPECT_TRUE(log.contains("failed to sync, ret:100"));
    EXPECT_FALSE(log.contains("sync done!"));

    // The nodes vanish after the accumulator has found them, so it still tries to open and write
    // them, and reports the errors instead of returning early.
    tree.remove(kTimeSpec);
    tree.remove(kParam);
    blocks.syncToKernel();
    EXPECT_TRUE(log.contains("open /proc/thermal_lifespan/time_spec_info error, fd:-1"));
    EXPECT_TRUE(log.contains("syncToKernel() ")) << log.dump();
    blocks.initPrevDay();
    EXPECT_TRUE(log.contains("write tn,1709942400000 to param, rc:-1"));
}

TEST(LifespanDayTest, LifespanSendsTheDayAfterEachCountedSample) {
    // Starts at 2023-11-14 22:13:20 UTC, in block 533.
    LifespanHarness h(lifespanConfig(kDamagePerDegree), true);
    RecordingBackend files(h.tree.dir());
    h.samples({20000, 50000, 30000, 45000, 25000});
    // The first five samples count no damage, so nothing is sent; the sixth brings 15.0 and with
    // it a single payload.
    EXPECT_TRUE(files.allWrites().empty());
    h.sample(35000);
    std::vector<std::string> sent = files.writesTo(kTimeSpec);
    ASSERT_EQ(sent.size(), 1u);
    // Block 532 had passed before the start, 533 holds the damage in thousandths, and 534 is still
    // to come, hence 0 and not -1.
    EXPECT_EQ(payloadBlock(sent[0], 532), -1);
    EXPECT_EQ(payloadBlock(sent[0], 533), 15000);
    EXPECT_EQ(payloadBlock(sent[0], 534), 0);
}

}  // namespace
