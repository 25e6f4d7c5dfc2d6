// The local day as a handset lives it. The driver is told true local midnights
// on the days the clocks change; a change of persist.sys.timezone while the
// daemon runs makes the next counted cycle start the new zone's day; and a
// daemon killed a few seconds into a new hour keeps every increase of the hour
// before. Damage comes from the boot replay (one cycle worth 15) and from a
// zone swinging between 30 and 60 degrees on every pass.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "damage_fixture.h"

namespace {

using fault::kParam;
using fault::kReserved;

using fault::kTj0;
const char* const kReport = "/sys/class/quon/damage";

using fault::kFollowZoneJunctionsXml;

class LocalDayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_.addThermalZone(0, "cpu-a", 30000);
        tree_.write(kTj0, "");
        fault::writeDamageTree(
            tree_, fault::bootReplayConfig(kFollowZoneJunctionsXml, "tj0", fault::damageReportXml(0, kReport, false)),
            kReport);
    }

    // A record written `age` seconds before `wallSeconds`, worth 1000.
    void storeRecord(int64_t wallSeconds, int64_t age) {
        ResData stored;
        stored.checkTag = kResDataCheckTag;
        stored.activationTime = static_cast<uint64_t>(wallSeconds - 86400 * 100);
        stored.totalDamageFromActivation = 1000;
        stored.totalDamageToday = 20;
        stored.lastDailyUpdateTime = stored.lastMonthlyUpdateTime = static_cast<uint64_t>(wallSeconds - age);
        tree_.write(kReserved, fault::recordBytes(stored));
    }

    // A daemon whose wall clock reads `wallSeconds` now, in the zone `tz`
    // (none: $TZ unset, the zone comes from the properties).
    std::unique_ptr<DaemonProcess> start(int64_t wallSeconds, const char* tz) {
        std::unique_ptr<DaemonProcess> daemon(new DaemonProcess(tree_.dir(), tree_.hostPath(fault::kProps)));
        if (tz != nullptr) {
            daemon->setEnv("TZ", tz);
        } else {
            daemon->unsetEnv("TZ");
        }
        daemon->setEnv("QUON_THERMAL_TIME_OFFSET_S", std::to_string(offsetTo(wallSeconds)));
        EXPECT_TRUE(daemon->start());
        return daemon;
    }

    static int64_t offsetTo(int64_t wallSeconds) { return wallSeconds - platform::wallClockNs() / 1000000000; }

    void addProperty(const std::string& line) {
        std::ofstream out(tree_.hostPath(fault::kProps), std::ios::app);
        out << line << "\n";
    }

    TempTree tree_{false};
};

// Both commands of start-up name the local midnight of their day, whether the
// day or the one before it had 23 or 25 hours.
TEST_F(LocalDayTest, StartUpNamesTrueMidnightsOnBerlinChangeDays) {
    const struct {
        int month, day;
        const char* yesterday;
        const char* today;
    } cases[] = {
        {3, 31, "tn,1711753200000", "tn,1711839600000"},
        {4, 1, "tn,1711839600000", "tn,1711922400000"},
        {10, 27, "tn,1729893600000", "tn,1729980000000"},
        {10, 28, "tn,1729980000000", "tn,1730070000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.month) + "/" + std::to_string(c.day));
        storeRecord(fault::utcSeconds(2024, c.month, c.day, 12, 0, 0), 600);
        std::unique_ptr<DaemonProcess> daemon =
            start(fault::utcSeconds(2024, c.month, c.day, 12, 0, 0), "Europe/Berlin");
        ASSERT_TRUE(daemon->waitForLog(std::string("write ") + c.today + " to param", fault::kTimeoutMs))
            << daemon->log();
        std::vector<std::string> named = fault::linesWith(daemon->log(), "to param, rc:");
        ASSERT_EQ(named.size(), 2u) << daemon->log();
        EXPECT_NE(named[0].find(std::string("initPrevDay() ")), std::string::npos) << named[0];
        EXPECT_NE(named[0].find(std::string("write ") + c.yesterday + " to param, rc:16"), std::string::npos)
            << named[0];
        EXPECT_NE(named[1].find(std::string("write ") + c.today + " to param, rc:16"), std::string::npos) << named[1];
        daemon->kill();
        remove(daemon->logPath().c_str());
    }
}

TEST_F(LocalDayTest, ASwitchToTokyoStartsTokyosDayAtTheNextCycle) {
    addProperty("persist.sys.timezone=UTC");
    const int64_t evening = fault::utcSeconds(2026, 6, 15, 20, 0, 0);
    storeRecord(evening, 600);
    std::unique_ptr<DaemonProcess> daemon = start(evening, nullptr);
    // The boot replay's cycle is counted on 15 June.
    ASSERT_TRUE(daemon->waitForLog("preaAction done!", fault::kTimeoutMs)) << daemon->log();
    const std::string utcMidnight = "tn," + std::to_string(fault::utcSeconds(2026, 6, 15, 0, 0, 0) * 1000);
    EXPECT_EQ(daemon->countInLog("write " + utcMidnight + " to param, rc:16"), 1) << daemon->log();
    EXPECT_EQ(daemon->countInLog("day changed"), 0) << daemon->log();

    addProperty("persist.sys.timezone=Asia/Tokyo");
    int cyclesBefore = daemon->countInLog("notity lifespan damage change");
    fault::ZoneSwing swing(tree_, *daemon, 0, 30000, 60000);
    ASSERT_TRUE(daemon->waitForLog("day changed 2026/6/15 -> 2026/6/16", fault::kTimeoutMs)) << daemon->log();
    // Tokyo's midnight is 15:00 UTC of the 15th.
    const std::string tokyoMidnight = "tn," + std::to_string(fault::utcSeconds(2026, 6, 15, 15, 0, 0) * 1000);
    EXPECT_EQ(tree_.read(kParam), tokyoMidnight);
    EXPECT_EQ(daemon->countInLog("write new day " + tokyoMidnight + " to param, rc:16"), 1) << daemon->log();
    // Found by the first cycle counted after the switch, before its damage was placed.
    std::string log = daemon->log();
    size_t dayChange = log.find("day changed 2026/6/15");
    size_t cycles = 0;
    for (size_t at = log.find("notity lifespan damage change"); at != std::string::npos && at < dayChange;
         at = log.find("notity lifespan damage change", at + 1)) {
        ++cycles;
    }
    EXPECT_EQ(static_cast<int>(cycles), cyclesBefore) << log;
    EXPECT_TRUE(daemon->running());
}

// Seconds of the daemon's wall clock, from this process's clock and the offset.
int64_t daemonNow(int64_t offset) { return platform::wallClockNs() / 1000000000 + offset; }

TEST_F(LocalDayTest, AKillEightSecondsIntoANewHourKeepsTheHourBefore) {
    const int64_t hour = fault::utcSeconds(2026, 6, 15, 2, 0, 0);
    const int64_t startAt = hour - 16;
    storeRecord(startAt, 3600);
    const int64_t offset = offsetTo(startAt);
    std::unique_ptr<DaemonProcess> daemon = start(startAt, "UTC");
    {
        // Cycles until two seconds before the hour; none after it.
        fault::ZoneSwing swing(tree_, *daemon, 0, 30000, 60000);
        ASSERT_TRUE(fault::waitFor([&] { return daemonNow(offset) >= hour - 2; }, 30000));
    }
    ASSERT_TRUE(fault::waitFor([&] { return daemonNow(offset) >= hour + 8; }, 30000));
    daemon->kill();
    std::string log = daemon->log();
    std::vector<fault::DamageStep> steps = fault::damageSteps(log);
    // The replay's increase, written at once, and swing increases after it.
    ASSERT_GE(steps.size(), 2u) << log;
    ResData got;
    ASSERT_TRUE(fault::readRecord(tree_, got));
    EXPECT_EQ(got.totalDamageFromActivation, steps.back().total) << log;
    EXPECT_EQ(got.totalDamageToday, steps.back().daily) << log;
    EXPECT_GE(got.lastDailyUpdateTime, static_cast<uint64_t>(hour));
    EXPECT_LT(got.lastDailyUpdateTime, static_cast<uint64_t>(hour + 8));
    // Written once in the hour of the replay and once in the new hour.
    EXPECT_EQ(fault::linesWith(log, "hour changed!").size(), 2u) << log;
}

}  // namespace
