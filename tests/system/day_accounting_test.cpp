// The day's blocks and the record on the real daemon, with the driver's nodes
// captured in order: zone switches that keep or change the date, a round trip
// back to a day already sent, a cycle closed at midnight, the end of an hour
// (also under a fractional offset), the boot record's mark and record nodes
// that are empty or hold impossible times. Damage comes from the boot replay
// (one cycle worth 15) and from a zone swinging between 30 and 60 degrees on
// every pass (a cycle worth 30 each).
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "damage_fixture.h"
#include "driver_capture.h"

namespace {

using fault::kReserved;
const char* const kReport = "/sys/class/quon/damage";

class DayAccountingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_.addThermalZone(0, "cpu-a", 30000);
        tree_.write(fault::kTj0, "");
        fault::writeDamageTree(
            tree_,
            fault::bootReplayConfig(fault::kFollowZoneJunctionsXml, "tj0", fault::damageReportXml(0, kReport, false)),
            kReport);
    }

    // The tree afresh for another case; the driver's FIFOs of the case before
    // would block a plain write.
    void freshTree() {
        unlink(tree_.hostPath(fault::kParam).c_str());
        unlink(tree_.hostPath(fault::kTimeSpec).c_str());
        SetUp();
    }

    // A record worth 1000 (20 today), last written at `lastWrite`.
    void storeRecord(int64_t lastWrite) {
        ResData stored;
        stored.checkTag = kResDataCheckTag;
        stored.activationTime = static_cast<uint64_t>(lastWrite - 86400 * 100);
        stored.totalDamageFromActivation = 1000;
        stored.totalDamageToday = 20;
        stored.lastDailyUpdateTime = stored.lastMonthlyUpdateTime = static_cast<uint64_t>(lastWrite);
        tree_.write(kReserved, fault::recordBytes(stored));
    }

    // A daemon whose wall clock reads `wallSeconds` now; the zone comes from
    // persist.sys.timezone, or from $TZ when `tz` is given.
    std::unique_ptr<DaemonProcess> start(int64_t wallSeconds, const char* tz = nullptr) {
        std::unique_ptr<DaemonProcess> daemon(new DaemonProcess(tree_.dir(), tree_.hostPath(fault::kProps)));
        if (tz != nullptr) {
            daemon->setEnv("TZ", tz);
        } else {
            daemon->unsetEnv("TZ");
        }
        offset_ = wallSeconds - platform::wallClockNs() / 1000000000;
        daemon->setEnv("QUON_THERMAL_TIME_OFFSET_S", std::to_string(offset_));
        EXPECT_TRUE(daemon->start());
        return daemon;
    }

    void setZone(const std::string& zone) {
        std::ofstream out(tree_.hostPath(fault::kProps), std::ios::app);
        out << "persist.sys.timezone=" << zone << "\n";
    }

    // The daemon's wall clock in nanoseconds.
    int64_t daemonNowNs() const { return platform::wallClockNs() + offset_ * 1000000000LL; }
    int64_t daemonNow() const { return daemonNowNs() / 1000000000; }
    bool waitUntil(int64_t wallSeconds, int64_t extraMs = 0) const {
        return fault::waitFor([&] { return daemonNowNs() >= wallSeconds * 1000000000LL + extraMs * 1000000; }, 60000);
    }
    // Swings the zone until the daemon's clock reaches `until`.
    void swingUntil(DaemonProcess& daemon, int64_t until) {
        fault::ZoneSwing swing(tree_, daemon, 0, 30000, 60000);
        ASSERT_TRUE(waitUntil(until));
    }

    TempTree tree_{false};
    int64_t offset_ = 0;
};

// Another offset on the same date starts that zone's day under its own
// midnight: every block holds damage of its own clock, eastward and westward.
TEST_F(DayAccountingTest, ASameDateOffsetChangeStartsTheNewZonesDay) {
    const int64_t utc10 = fault::utcSeconds(2026, 6, 15, 10, 0, 0);
    const struct {
        const char* from;
        const char* to;
        int64_t fromMidnight, toMidnight;
    } cases[] = {
        {"UTC", "Asia/Tokyo", fault::utcSeconds(2026, 6, 15, 0, 0, 0), fault::utcSeconds(2026, 6, 14, 15, 0, 0)},
        {"Asia/Tokyo", "UTC", fault::utcSeconds(2026, 6, 14, 15, 0, 0), fault::utcSeconds(2026, 6, 15, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        freshTree();
        fault::DriverCapture driver(tree_);
        ASSERT_TRUE(driver.ok());
        storeRecord(utc10 - 600);
        setZone(c.from);
        std::unique_ptr<DaemonProcess> daemon = start(utc10);
        ASSERT_TRUE(daemon->waitForLog("preaAction done!", fault::kTimeoutMs)) << daemon->log();
        swingUntil(*daemon, daemonNow() + 8);
        setZone(c.to);
        {
            fault::ZoneSwing swing(tree_, *daemon, 0, 30000, 60000);
            ASSERT_TRUE(daemon->waitForLog("day changed 2026/6/15 -> 2026/6/15", fault::kTimeoutMs)) << daemon->log();
            ASSERT_TRUE(waitUntil(daemonNow() + 3));
        }
        daemon->kill();
        const std::string log = daemon->log();
        std::vector<fault::DriverDay> days = driver.days(log);
        const fault::DriverDay* before = fault::findDay(days, c.fromMidnight);
        const fault::DriverDay* after = fault::findDay(days, c.toMidnight);
        ASSERT_NE(before, nullptr) << log;
        ASSERT_NE(after, nullptr) << log;
        EXPECT_GT(fault::payloadDamage(before->payloads.back()), 0.0);
        EXPECT_GT(fault::payloadDamage(after->payloads.back()), 0.0);
        fault::expectBlocksWithin(days, utc10 - 5, daemonNow());
        fault::expectNoBlockLost(days);
        EXPECT_NEAR(fault::sentDamage(days), fault::countedDamage(log), 0.01) << log;
        remove(daemon->logPath().c_str());
    }
}

// Tokyo and back 8 s later, to UTC or to a zone that does not exist (the C
// library's UTC): the day of 15 June keeps every block the driver holds.
TEST_F(DayAccountingTest, ARoundTripReturnsToTheDayAlreadySent) {
    const int64_t evening = fault::utcSeconds(2026, 6, 15, 20, 0, 0);
    for (const char* back : {"UTC", "Nowhere/Invalid"}) {
        SCOPED_TRACE(back);
        freshTree();
        fault::DriverCapture driver(tree_);
        ASSERT_TRUE(driver.ok());
        storeRecord(evening - 600);
        setZone("UTC");
        std::unique_ptr<DaemonProcess> daemon = start(evening);
        ASSERT_TRUE(daemon->waitForLog("preaAction done!", fault::kTimeoutMs)) << daemon->log();
        {
            fault::ZoneSwing swing(tree_, *daemon, 0, 30000, 60000);
            ASSERT_TRUE(waitUntil(daemonNow() + 8));
            setZone("Asia/Tokyo");
            ASSERT_TRUE(daemon->waitForLog("day changed 2026/6/15 -> 2026/6/16", fault::kTimeoutMs)) << daemon->log();
            ASSERT_TRUE(waitUntil(daemonNow() + 8));
            setZone(back);
            ASSERT_TRUE(daemon->waitForLog("day changed 2026/6/16 -> 2026/6/15", fault::kTimeoutMs)) << daemon->log();
            ASSERT_TRUE(waitUntil(daemonNow() + 4));
        }
        daemon->kill();
        const std::string log = daemon->log();
        std::vector<fault::DriverDay> days = driver.days(log);
        const fault::DriverDay* june15 = fault::findDay(days, fault::utcSeconds(2026, 6, 15, 0, 0, 0));
        ASSERT_NE(june15, nullptr) << log;
        fault::expectNoBlockLost(days);
        fault::expectBlocksWithin(days, evening - 5, daemonNow());
        // The days' last payloads hold all the damage counted.
        EXPECT_NEAR(fault::sentDamage(days), fault::countedDamage(log), 0.01) << log;
        remove(daemon->logPath().c_str());
    }
}

// A switch to Tokyo that changes the date starts the record's today too: the
// record written at 06:00 JST holds only the damage counted since.
TEST_F(DayAccountingTest, TheRecordsDailyTotalFollowsADateChangingSwitch) {
    const int64_t hour = fault::utcSeconds(2026, 6, 15, 21, 0, 0);  // 06:00 JST of the 16th
    storeRecord(hour - 600);
    setZone("UTC");
    std::unique_ptr<DaemonProcess> daemon = start(hour - 14);
    ASSERT_TRUE(daemon->waitForLog("preaAction done!", fault::kTimeoutMs)) << daemon->log();
    setZone("Asia/Tokyo");
    // Cycles until two seconds before the hour; none after it.
    swingUntil(*daemon, hour - 2);
    ASSERT_TRUE(waitUntil(hour + 1));
    daemon->kill();
    const std::string log = daemon->log();
    std::vector<fault::DamageStep> steps = fault::damageSteps(log);
    size_t newDay = 0;
    while (newDay < steps.size() && !steps[newDay].newDay) ++newDay;
    ASSERT_LT(newDay, steps.size()) << log;
    ASSERT_GT(newDay, 0u) << log;
    ResData got;
    ASSERT_TRUE(fault::readRecord(tree_, got));
    EXPECT_GE(got.lastDailyUpdateTime, static_cast<uint64_t>(hour));
    EXPECT_EQ(got.totalDamageFromActivation, steps.back().total) << log;
    EXPECT_EQ(got.totalDamageToday, steps.back().total - steps[newDay - 1].total) << log;
}

// The hour's increases are written when it ends, not at the next sample: a
// kill 50 ms after the hour loses nothing of it.
TEST_F(DayAccountingTest, AKillRightAfterTheHourKeepsTheHourBefore) {
    const int64_t hour = fault::utcSeconds(2026, 6, 15, 3, 0, 0);
    storeRecord(hour - 3600);
    std::unique_ptr<DaemonProcess> daemon = start(hour - 14, "UTC");
    ASSERT_TRUE(daemon->waitForLog("preaAction done!", fault::kTimeoutMs)) << daemon->log();
    swingUntil(*daemon, hour - 2);
    ASSERT_TRUE(waitUntil(hour, 50));
    daemon->kill();
    const std::string log = daemon->log();
    std::vector<fault::DamageStep> steps = fault::damageSteps(log);
    ASSERT_GE(steps.size(), 2u) << log;
    ResData got;
    ASSERT_TRUE(fault::readRecord(tree_, got));
    EXPECT_EQ(got.totalDamageFromActivation, steps.back().total) << log;
    EXPECT_GE(got.lastDailyUpdateTime, static_cast<uint64_t>(hour));
}

// Under Kathmandu's +5:45 the hour of a write at 10:30 UTC (16:15 there) ends
// at 11:15 UTC: nothing is written at 11:00 UTC, and the next hour's write
// comes at 17:00 local.
TEST_F(DayAccountingTest, TheHourFollowsAFractionalOffset) {
    const int64_t written = fault::utcSeconds(2026, 6, 15, 10, 30, 0);
    const int64_t utcHour = fault::utcSeconds(2026, 6, 15, 11, 0, 0);
    const int64_t localHour = fault::utcSeconds(2026, 6, 15, 11, 15, 0);
    storeRecord(written);
    setZone("UTC");
    {
        std::unique_ptr<DaemonProcess> daemon = start(utcHour - 12);
        ASSERT_TRUE(daemon->waitForLog("preaAction done!", fault::kTimeoutMs)) << daemon->log();
        setZone("Asia/Kathmandu");
        swingUntil(*daemon, utcHour - 2);
        ASSERT_TRUE(waitUntil(utcHour + 3));
        daemon->kill();
        ResData got;
        ASSERT_TRUE(fault::readRecord(tree_, got));
        EXPECT_EQ(got.lastDailyUpdateTime, static_cast<uint64_t>(written)) << daemon->log();
        remove(daemon->logPath().c_str());
    }
    std::unique_ptr<DaemonProcess> daemon = start(localHour - 14);
    ASSERT_TRUE(daemon->waitForLog("preaAction done!", fault::kTimeoutMs)) << daemon->log();
    swingUntil(*daemon, localHour - 2);
    ResData got;
    ASSERT_TRUE(fault::readRecord(tree_, got));
    EXPECT_EQ(got.lastDailyUpdateTime, static_cast<uint64_t>(written)) << daemon->log();
    ASSERT_TRUE(waitUntil(localHour + 1));
    daemon->kill();
    std::vector<fault::DamageStep> steps = fault::damageSteps(daemon->log());
    ASSERT_FALSE(steps.empty()) << daemon->log();
    ASSERT_TRUE(fault::readRecord(tree_, got));
    EXPECT_GE(got.lastDailyUpdateTime, static_cast<uint64_t>(localHour)) << daemon->log();
    EXPECT_LE(got.lastDailyUpdateTime, static_cast<uint64_t>(localHour + 1));
    EXPECT_EQ(got.totalDamageFromActivation, steps.back().total) << daemon->log();
}

// The boot record is marked counted before its damage reaches the record: a
// kill the moment the record holds it does not let a restart count it again.
TEST_F(DayAccountingTest, TheBootMarkPrecedesTheReplaysDamage) {
    // The record's one cycle, then rows that close none: a replay long enough
    // to be killed in.
    std::string record = fault::kBootRecord;
    for (int row = 0; row < 20000; ++row) record += "35000\n";
    tree_.write(fault::kBootRecordPath, record);
    const int64_t noon = fault::utcSeconds(2026, 6, 15, 12, 0, 0);
    storeRecord(noon - 7200);
    std::unique_ptr<DaemonProcess> daemon = start(noon, "UTC");
    // Watched closely: the replay goes on for a while after its damage.
    ResData got;
    std::string props;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault::kTimeoutMs);
    while (!(fault::readRecord(tree_, got) && got.totalDamageFromActivation == 1015)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << daemon->log();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    props = tree_.read(fault::kProps);
    daemon->kill();
    EXPECT_NE(props.find(fault::kBootRecordCountedLine), std::string::npos) << props;
    remove(daemon->logPath().c_str());

    daemon = start(noon + 60, "UTC");
    ASSERT_TRUE(daemon->waitForLog("preaAction done!", fault::kTimeoutMs)) << daemon->log();
    EXPECT_EQ(daemon->countInLog("boot record already counted"), 1) << daemon->log();
    ASSERT_TRUE(fault::readRecord(tree_, got));
    EXPECT_EQ(got.totalDamageFromActivation, 1015u);
}

// A cycle closed by the first sample after midnight: the part before midnight
// reaches the old day's final payload, and both days together hold all the
// damage counted, in UTC and in Kathmandu.
TEST_F(DayAccountingTest, ACycleClosedAtMidnightReachesADay) {
    const struct {
        const char* zone;
        int64_t midnight;
    } cases[] = {
        {"UTC", fault::utcSeconds(2026, 6, 16, 0, 0, 0)},
        {"Asia/Kathmandu", fault::utcSeconds(2026, 6, 15, 18, 15, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        freshTree();
        fault::DriverCapture driver(tree_);
        ASSERT_TRUE(driver.ok());
        storeRecord(c.midnight - 7200);
        std::unique_ptr<DaemonProcess> daemon = start(c.midnight - 12, c.zone);
        ASSERT_TRUE(daemon->waitForLog("preaAction done!", fault::kTimeoutMs)) << daemon->log();
        swingUntil(*daemon, c.midnight + 5);
        daemon->kill();
        const std::string log = daemon->log();
        std::vector<fault::DriverDay> days = driver.days(log);
        const fault::DriverDay* before = fault::findDay(days, c.midnight - 86400);
        const fault::DriverDay* after = fault::findDay(days, c.midnight);
        ASSERT_NE(before, nullptr) << log;
        ASSERT_NE(after, nullptr) << log;
        EXPECT_GT(fault::payloadDamage(after->payloads.back()), 0.0);
        EXPECT_NEAR(fault::sentDamage(days), fault::countedDamage(log), 0.01) << log;
        fault::expectNoBlockLost(days);
        remove(daemon->logPath().c_str());
    }
}

// An empty record node is a blank record, activated now like a zeroed one.
TEST_F(DayAccountingTest, AnEmptyRecordNodeIsActivatedNow) {
    tree_.write(kReserved, "");
    const int64_t noon = fault::utcSeconds(2026, 6, 15, 12, 0, 0);
    std::unique_ptr<DaemonProcess> daemon = start(noon, "UTC");
    ResData got;
    ASSERT_TRUE(fault::waitFor([&] { return fault::readRecord(tree_, got); })) << daemon->log();
    ASSERT_TRUE(daemon->waitForLog("preaAction done!", fault::kTimeoutMs)) << daemon->log();
    EXPECT_EQ(daemon->countInLog("not activate, initialized"), 1) << daemon->log();
    EXPECT_EQ(got.checkTag, kResDataCheckTag);
    EXPECT_GE(got.activationTime, static_cast<uint64_t>(noon));
    EXPECT_LE(got.activationTime, static_cast<uint64_t>(noon + 5));
    EXPECT_EQ(got.lastDailyUpdateTime, got.activationTime);
    EXPECT_EQ(got.totalDamageFromActivation, 0u);
    // The replay's damage reached the account kept in it.
    EXPECT_NE(daemon->log().find("totalDamage:15"), std::string::npos) << daemon->log();
}

// Update times of erased flash in a zone with daylight saving: taken as never
// written, with one error line; the totals are kept.
TEST_F(DayAccountingTest, ImpossibleRecordTimesAreNeverWritten) {
    ResData stored;
    stored.checkTag = kResDataCheckTag;
    stored.activationTime = UINT64_MAX;
    stored.totalDamageFromActivation = 1000;
    stored.totalDamageToday = 20;
    stored.lastDailyUpdateTime = stored.lastMonthlyUpdateTime = UINT64_MAX;
    tree_.write(kReserved, fault::recordBytes(stored));
    const int64_t noon = fault::utcSeconds(2026, 6, 15, 12, 0, 0);
    std::unique_ptr<DaemonProcess> daemon = start(noon, "Europe/Berlin");
    ResData got;
    ASSERT_TRUE(fault::waitForTotal(tree_, 1015, got)) << daemon->log();
    EXPECT_EQ(daemon->countInLog("impossible update times in the record"), 1) << daemon->log();
    EXPECT_EQ(got.totalDamageToday, 15u);
    EXPECT_GE(got.lastDailyUpdateTime, static_cast<uint64_t>(noon));
    EXPECT_TRUE(daemon->running());
}

}  // namespace
