#include "lifespan/reserved_data.h"

#include <gtest/gtest.h>

#include "lifespan/res_data.h"
#include "lifespan_harness.h"
#include "platform/debug_level.h"
#include "utils/thermal_utils.h"

namespace {

constexpr const char* kReserved = "/proc/thermal_lifespan/reserved";
constexpr const char* kParam = "/proc/thermal_lifespan/param";
// 2024-03-10 10:15:00 UTC
constexpr int64_t kNow = 1710065700;

std::string bytesOf(const ResData& data) {
    ResDataBytes bytes;
    encodeResData(data, bytes);
    return std::string(bytes.begin(), bytes.end());
}

ResData record(uint64_t total, uint64_t today, uint64_t lastWrite, uint64_t month = 0) {
    ResData data;
    data.checkTag = kResDataCheckTag;
    data.activationTime = 1600000000;
    data.totalDamageFromActivation = total;
    data.totalDamageToday = today;
    data.totalDamageThisMonth = month;
    data.lastDailyUpdateTime = lastWrite;
    data.lastMonthlyUpdateTime = lastWrite;
    return data;
}

TEST(ResDataTest, GoldenBytes) {
    ResData data;
    data.checkTag = kResDataCheckTag;
    data.activationTime = 1700000000;       // 0x6553F100
    data.totalDamageFromActivation = 1000;  // 0x03E8
    data.totalDamageToday = 20;             // 0x14
    data.totalDamageThisMonth = 0x0102030405060708ULL;
    data.lastDailyUpdateTime = 1700003600;  // 0x6553FF10
    data.lastMonthlyUpdateTime = 0xFFFFFFFFFFFFFFFFULL;
    const std::string want(
        "\x4E\x61\xBC\x00\x00\x00\x00\x00"
        "\x00\xF1\x53\x65\x00\x00\x00\x00"
        "\xE8\x03\x00\x00\x00\x00\x00\x00"
        "\x14\x00\x00\x00\x00\x00\x00\x00"
        "\x08\x07\x06\x05\x04\x03\x02\x01"
        "\x10\xFF\x53\x65\x00\x00\x00\x00"
        "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
        56);
    EXPECT_EQ(bytesOf(data), want);
    ResDataBytes raw;
    std::copy(want.begin(), want.end(), raw.begin());
    EXPECT_EQ(bytesOf(decodeResData(raw)), want);
    EXPECT_EQ(decodeResData(raw).totalDamageThisMonth, 0x0102030405060708ULL);
}

class ReservedDataTest : public ::testing::Test {
  protected:
    ReservedDataTest() {
        status.registerStatusListener<int>("ReservedJunctionDamageUpdate",
                                           [this](const std::string&, int value) { announced.push_back(value); });
    }
    void withNode(const std::string& content) {
        tree.addLifespanDriver();
        tree.write(kReserved, content);
    }
    ReservedData& start() {
        data.reset(new ReservedData(&status, &sensors));
        data->FirstStageInit();
        return *data;
    }
    ResData stored() {
        std::string content = tree.read(kReserved);
        ResDataBytes raw{};
        EXPECT_EQ(content.size(), raw.size());
        std::copy(content.begin(), content.begin() + std::min(content.size(), raw.size()), raw.begin());
        return decodeResData(raw);
    }
    int sensor(const char* name) { return sensors.addVirtualSensor(name)->getValue(); }
    void expectSensors(int total, int daily, int added) {
        EXPECT_EQ(sensor("totalJunctionDamage"), total);
        EXPECT_EQ(sensor("dailyJunctionDamage"), daily);
        EXPECT_EQ(sensor("newJunctionDamage"), added);
    }
    void publish(int total) { status.updateValue<int>("LifespanJunctionDamageUpdate", total); }
    void sample() { status.updateValue<int>("JunctionTempCalcuUpdate", 1); }

    UtcZone zone;
    TempTree tree;
    FakeClock clock{kNow};
    LogCapture log;
    InternalStatusManager status;
    RealSensorManager sensors;
    RecordingBackend files{tree.dir()};
    std::vector<int> announced;
    std::unique_ptr<ReservedData> data;
};

TEST_F(ReservedDataTest, ConstructionTellsTheDriverAndWaitsASecond) {
    for (bool present : {true, false}) {
        SCOPED_TRACE(present);
        if (present) {
            withNode(std::string(56, '\0'));
        } else {
            tree.remove(kReserved);
        }
        files.clear();
        log.clear();
        std::vector<uint32_t> sleepsBefore = clock.sleeps();
        ReservedData fresh(&status, &sensors);
        EXPECT_EQ(fresh.isEnabled(), present);
        EXPECT_EQ(files.writesTo(kParam), (std::vector<std::string>{"4"}));
        EXPECT_TRUE(log.contains("write to init path, rc:1"));
        EXPECT_EQ(clock.sleeps().size(), sleepsBefore.size() + 1);
        EXPECT_EQ(clock.sleeps().back(), 1000u);
        if (present) {
            EXPECT_TRUE(log.contains("path:/proc/thermal_lifespan/reserved exist"));
        } else {
            EXPECT_EQ(log.countWithPriority(
                          6, "path:/proc/thermal_lifespan/reserved not exist No such file or directory  (errno=2)"),
                      1)
                << log.dump();
        }
        EXPECT_TRUE(files.writesTo(kReserved).empty());
    }
}

TEST_F(ReservedDataTest, StoredRecords) {
    std::string garbage(56, '\xA5');
    ResData wrongTag = record(1000, 20, kNow - 60);
    wrongTag.checkTag = kResDataCheckTag + 1;
    const struct {
        const char* name;
        std::string content;
        bool activated;
        bool preadError;
        bool unreadable;  // the node's bytes are kept, never overwritten
        int total, daily;
    } cases[] = {
        {"blank", std::string(56, '\0'), true, false, false, 0, 0},
        {"garbage", garbage, true, false, false, 0, 0},
        {"wrong tag", bytesOf(wrongTag), true, false, false, 0, 0},
        // An empty node is a blank record.
        {"empty", "", true, true, false, 0, 0},
        {"short", bytesOf(record(1000, 20, kNow - 60)).substr(0, 55), false, true, true, 0, 0},
        {"initialised", bytesOf(record(1000, 20, kNow - 60, 77)), false, false, false, 1000, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withNode(c.content);
        log.clear();
        files.clear();
        start();
        uint64_t startedAt = static_cast<uint64_t>(get_local_time_s());  // after the driver's pause
        EXPECT_EQ(log.contains("not activate, initialized"), c.activated);
        EXPECT_EQ(log.countWithPriority(6, "pread /proc/thermal_lifespan/reserved offset 0 error"),
                  c.preadError ? 1 : 0);
        EXPECT_EQ(sensor("totalJunctionDamage"), c.total);
        EXPECT_EQ(sensor("dailyJunctionDamage"), c.daily);
        EXPECT_TRUE(data->checkInitialized());
        if (c.activated) {
            ResData want;
            want.checkTag = kResDataCheckTag;
            want.activationTime = want.lastDailyUpdateTime = want.lastMonthlyUpdateTime = startedAt;
            EXPECT_EQ(files.writesTo(kReserved), (std::vector<std::string>{bytesOf(want)}));
        } else {
            EXPECT_TRUE(files.writesTo(kReserved).empty());
        }
        // An increase in a later hour writes the record back, unless it could not
        // be read: the node keeps what it holds rather than the account in memory.
        clock.advanceSeconds(3600);
        publish(5);
        EXPECT_EQ(sensor("totalJunctionDamage"), c.total + 5);
        EXPECT_EQ(files.writesTo(kReserved).size(), c.activated ? 2u : (c.unreadable ? 0u : 1u));
        if (c.unreadable) {
            EXPECT_EQ(tree.read(kReserved), c.content);
        } else {
            EXPECT_EQ(stored().totalDamageFromActivation, static_cast<uint64_t>(c.total + 5));
            EXPECT_EQ(stored().totalDamageThisMonth, std::string(c.name) == "initialised" ? 77u : 0u);
            if (c.activated) { EXPECT_EQ(stored().activationTime, startedAt); }
        }
        clock.advanceSeconds(-3600);
    }
}

TEST_F(ReservedDataTest, RestartWithinTheHourOfTheLastWrite) {
    withNode(bytesOf(record(1000, 20, kNow - 60)));
    start();
    expectSensors(1000, 20, 0);
    struct Step {
        int published;
        int total, daily, added;
        size_t announcements;
    };
    const Step steps[] = {
        {3, 1003, 23, 3, 1},  // the first total of this process
        {3, 1003, 23, 3, 1},  // repeated: ignored
        {2, 1003, 23, 3, 1},  // smaller: ignored
        {7, 1007, 27, 4, 2},  // only the increase counts
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.published);
        clock.advanceSeconds(60);
        publish(step.published);
        expectSensors(step.total, step.daily, step.added);
        EXPECT_EQ(announced.size(), step.announcements);
    }
    EXPECT_TRUE(files.writesTo(kReserved).empty());
    EXPECT_EQ(data->getLocalDamage(), 7);

    // 11:00 is another clock hour than the increase at 10:19.
    clock.advanceSeconds(41 * 60);
    publish(8);
    EXPECT_TRUE(log.contains("hour changed!"));
    ResData want = record(1008, 28, static_cast<uint64_t>(get_local_time_s()));
    EXPECT_EQ(files.writesTo(kReserved), (std::vector<std::string>{bytesOf(want)}));
    EXPECT_EQ(bytesOf(stored()), bytesOf(want));
    EXPECT_EQ(announced, (std::vector<int>{1, 1, 1}));
}

// A restart loses at most the damage of the current clock hour: what came in
// during an hour is written by the first damage sample of the next one, and
// the record is written at most once per clock hour.
TEST_F(ReservedDataTest, IncreasesAreWrittenOnceTheirHourIsOver) {
    withNode(bytesOf(record(1000, 20, kNow - 60)));  // written at 10:14
    start();
    clock.advanceSeconds(60);
    publish(3);
    EXPECT_TRUE(data->hasPendingIncreases());
    for (int i = 0; i < 43; ++i) {  // a sample a minute until 10:59:01
        clock.advanceSeconds(60);
        sample();
    }
    EXPECT_TRUE(files.writesTo(kReserved).empty());
    clock.setLocal(2024, 3, 10, 11, 0, 0);
    sample();
    ResData want = record(1003, 23, static_cast<uint64_t>(get_local_time_s()));
    EXPECT_EQ(files.writesTo(kReserved), (std::vector<std::string>{bytesOf(want)}));
    EXPECT_FALSE(data->hasPendingIncreases());
    clock.advanceSeconds(5);
    sample();
    // An increase in the hour of that write waits for the next hour.
    clock.advanceSeconds(600);
    publish(7);
    sample();
    EXPECT_EQ(files.writesTo(kReserved).size(), 1u);
    clock.setLocal(2024, 3, 10, 12, 0, 1);
    sample();
    EXPECT_EQ(bytesOf(stored()), bytesOf(record(1007, 27, static_cast<uint64_t>(get_local_time_s()))));
    // Nothing pending, nothing written.
    clock.setLocal(2024, 3, 10, 14, 0, 0);
    sample();
    EXPECT_EQ(files.writesTo(kReserved).size(), 2u);
    // The status is sent for increases only.
    EXPECT_EQ(announced, (std::vector<int>{1, 1}));
}

TEST_F(ReservedDataTest, IncreasesOfADayThatIsOverAreWrittenOnTheNewDay) {
    clock.setLocal(2024, 3, 10, 23, 30, 0);
    withNode(bytesOf(record(1000, 20, static_cast<uint64_t>(get_local_time_s()))));
    start();
    clock.setLocal(2024, 3, 10, 23, 40, 0);
    publish(5);
    clock.setLocal(2024, 3, 11, 0, 0, 5);
    sample();
    // Every increase is kept; the new day has had none yet.
    EXPECT_EQ(bytesOf(stored()), bytesOf(record(1005, 0, static_cast<uint64_t>(get_local_time_s()))));
    clock.setLocal(2024, 3, 11, 0, 10, 0);
    publish(8);
    EXPECT_TRUE(log.contains("day changed!"));
    expectSensors(1008, 3, 3);
    EXPECT_EQ(files.writesTo(kReserved).size(), 1u);
    clock.setLocal(2024, 3, 11, 1, 0, 0);
    sample();
    EXPECT_EQ(bytesOf(stored()), bytesOf(record(1008, 3, static_cast<uint64_t>(get_local_time_s()))));
}

TEST_F(ReservedDataTest, FirstIncreaseOfANewDayStartsTheDailyTotal) {
    clock.setLocal(2024, 3, 10, 0, 10, 0);
    withNode(bytesOf(record(1000, 20, static_cast<uint64_t>(get_local_time_s() - 40 * 60))));
    start();
    int64_t now = get_local_time_s();
    publish(5);
    EXPECT_TRUE(log.contains("day changed!"));
    EXPECT_TRUE(log.contains("hour changed!"));
    expectSensors(1005, 5, 5);
    EXPECT_EQ(bytesOf(stored()), bytesOf(record(1005, 5, static_cast<uint64_t>(now))));
}

TEST_F(ReservedDataTest, WithoutTheNodeTheAccountLivesInMemory) {
    start();
    EXPECT_FALSE(data->isEnabled());
    EXPECT_TRUE(log.contains("not enabled, return"));
    data->SecondStageInit();
    EXPECT_EQ(announced, (std::vector<int>{1}));
    publish(4);
    // The update time starts at 0, so the first increase is on another day.
    EXPECT_TRUE(log.contains("day changed!"));
    expectSensors(4, 4, 4);
    publish(6);
    expectSensors(6, 6, 2);
    EXPECT_EQ(announced, (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(files.writesTo(kReserved).empty());
    EXPECT_FALSE(tree.exists(kReserved));
}

TEST_F(ReservedDataTest, ShortWriteIsAFailure) {
    withNode(std::string(56, '\0'));
    files.limitWrites(kReserved, 20);
    start();
    EXPECT_EQ(log.countWithPriority(6, "pwrite /proc/thermal_lifespan/reserved offset 4988928 error, ret:20"), 1)
        << log.dump();
    EXPECT_EQ(log.count("sync done"), 1);  // the read only
}

TEST_F(ReservedDataTest, DumpsTheRecordAtDebugLevel) {
    setThermalDebugLogLevel(1);
    withNode(bytesOf(record(1000, 20, kNow - 60, 77)));
    start();
    EXPECT_TRUE(log.contains("checkTag: 12345678"));
    EXPECT_TRUE(log.contains("activationTime: 1600000000"));
    EXPECT_TRUE(log.contains("totalDamageFromActivation: 1000"));
    EXPECT_TRUE(log.contains("totalDamageToday: 20"));
    EXPECT_TRUE(log.contains("totalDamageThisMonth: 77"));
    EXPECT_TRUE(log.contains("lastDailyUpdateTime: 1710065640"));
    EXPECT_TRUE(log.contains("lastMonthlyUpdateTime: 1710065640"));
    publish(0);
    EXPECT_TRUE(log.contains("damage same or less, cur:0 new:0, return"));
}

TEST_F(ReservedDataTest, ListenerOutlivingItsInstanceDoesNothing) {
    withNode(bytesOf(record(1000, 20, kNow - 60)));
    start();
    data.reset();
    publish(9);
    EXPECT_TRUE(announced.empty());
}

TEST_F(ReservedDataTest, LifespanTotalsReachTheRecord) {
    withNode(bytesOf(record(1000, 20, kNow - 60)));
    start();
    tinyxml2::XMLDocument doc;
    doc.Parse(lifespanConfig(kDamagePerDegree).c_str());
    Lifespan lifespan(doc.RootElement(), &status, &sensors);
    lifespan.Init();
    VirtualSensor* junction = sensors.addVirtualSensor("junction0");
    for (int t : {20000, 50000, 30000, 45000, 25000, 35000}) {
        clock.advanceSeconds(1);
        junction->setValue(t);
        status.updateValue<int>("JunctionTempCalcuUpdate", 1);
    }
    expectSensors(1015, 35, 15);
    EXPECT_EQ(announced, (std::vector<int>{1}));
}

}  // namespace

namespace {

// The zone in force changes while the record runs ($TZ, which every backend follows).
class ReservedDataZoneTest : public ReservedDataTest {
  protected:
    ~ReservedDataZoneTest() override { zone("UTC"); }
    static void zone(const char* name) {
        setenv("TZ", name, 1);
        tzset();
    }
};

// The record's today is the day the blocks count in: a switch that moves the
// local date starts it anew, whatever the two times read in the new zone.
TEST_F(ReservedDataZoneTest, ADateChangingSwitchStartsTheRecordsDay) {
    zone("Etc/UTC");
    // 2026-06-15 20:00 UTC, written ten minutes before.
    clock.jumpWallSeconds(1781553600 - get_local_time_s());
    withNode(bytesOf(record(1000, 20, static_cast<uint64_t>(get_local_time_s() - 600))));
    start();
    publish(5);          // the same hour: pending
    zone("Asia/Tokyo");  // 05:00 of the 16th
    clock.advanceSeconds(60);
    publish(9);
    EXPECT_TRUE(log.contains("day changed!"));
    expectSensors(1009, 4, 4);
    // 06:00 JST: the record carries the new day's total only.
    clock.advanceSeconds(3600);
    sample();
    EXPECT_EQ(stored().totalDamageToday, 4u);
    EXPECT_EQ(stored().totalDamageFromActivation, 1009u);
}

// Under a zone of a fractional offset the hour of the last write is its clock
// hour there: one write per local clock hour.
TEST_F(ReservedDataZoneTest, TheHourFollowsAFractionalOffset) {
    zone("Etc/UTC");
    // Written at 10:30 UTC, which is 16:15 in Kathmandu (+5:45): its hour there ends at 11:15 UTC.
    const int64_t written = 1781519400;
    clock.jumpWallSeconds(written + 60 - get_local_time_s());
    withNode(bytesOf(record(1000, 20, static_cast<uint64_t>(written))));
    start();
    std::vector<int64_t> alarms;
    data->setHourEndAlarm([&](int64_t at) { alarms.push_back(at); });
    publish(5);
    EXPECT_EQ(alarms, (std::vector<int64_t>{written + 1800}));
    zone("Asia/Kathmandu");
    clock.jumpWallSeconds(written + 1800 - get_local_time_s());  // 11:00 UTC, 16:45 local
    data->onHourEnd();
    EXPECT_TRUE(files.writesTo(kReserved).empty());
    // Not over in Kathmandu: the alarm is set for the end of its hour.
    EXPECT_EQ(alarms, (std::vector<int64_t>{written + 1800, written + 2700}));
    sample();
    EXPECT_TRUE(files.writesTo(kReserved).empty());
    clock.jumpWallSeconds(written + 2700 - get_local_time_s());  // 17:00 local
    data->onHourEnd();
    EXPECT_EQ(files.writesTo(kReserved).size(), 1u);
    EXPECT_EQ(stored().totalDamageFromActivation, 1005u);
}

// Erased flash reads as all ones: times no device can have written are taken
// as never written, in a zone with daylight saving and a positive offset.
TEST_F(ReservedDataZoneTest, ImpossibleTimesAreNeverWritten) {
    zone("Europe/Berlin");
    for (uint64_t impossible : {0xFFFFFFFFFFFFFFFFULL, 0x7FFFFFFFFFFFFFFFULL, 1000ULL}) {
        SCOPED_TRACE(impossible);
        ResData stored0 = record(1000, 20, impossible);
        stored0.activationTime = impossible;
        withNode(bytesOf(stored0));
        log.clear();
        files.clear();
        start();
        EXPECT_EQ(log.countWithPriority(6, "impossible update times in the record"), 1);
        EXPECT_EQ(sensor("totalJunctionDamage"), 1000);
        EXPECT_EQ(sensor("dailyJunctionDamage"), 20);
        // The next increase is of a new day and a new hour.
        clock.advanceSeconds(1);
        publish(5);
        EXPECT_TRUE(log.contains("day changed!"));
        expectSensors(1005, 5, 5);
        ResData got = stored();
        EXPECT_EQ(got.totalDamageFromActivation, 1005u);
        EXPECT_EQ(got.activationTime, impossible);
        EXPECT_EQ(got.lastDailyUpdateTime, static_cast<uint64_t>(get_local_time_s()));
    }
}

TEST(ResDataTest, PlausibleTimes) {
    EXPECT_FALSE(isPlausibleRecordTime(0));
    EXPECT_FALSE(isPlausibleRecordTime(946684799));
    EXPECT_TRUE(isPlausibleRecordTime(946684800));
    EXPECT_TRUE(isPlausibleRecordTime(1781553600));
    EXPECT_FALSE(isPlausibleRecordTime(0xFFFFFFFFFFFFFFFFULL));
    EXPECT_EQ(isPlausibleRecordTime(0x80000000ULL), sizeof(time_t) >= 8);
}

}  // namespace
