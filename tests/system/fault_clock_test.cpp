// The wall clock crosses midnight: forward while the daemon runs, and back
// again over a restart (the host offset of the wall clock is read once per
// process). Damage comes from the boot replay (one cycle worth 15) and from a
// zone swinging between 30 and 60 degrees on every pass (30 per cycle).
// Must hold: the daemon keeps running and keeps its schedule; every total the
// record takes in is the stored total plus this process's running total, so
// nothing is lost or counted twice; the lifetime total never decreases; the
// first increase of a new day starts the day's account; the day's time blocks
// move to the new date and the driver is told its midnight.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "damage_fixture.h"

namespace {

using fault::kParam;
using fault::kReserved;
using fault::kTimeSpec;

using fault::kBootOut;

using fault::kTj0;
const char* const kReport = "/sys/class/quon/damage";

using fault::kFollowZoneJunctionsXml;

class ClockFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_.addThermalZone(0, "cpu-a", 30000);
        tree_.write(kTj0, "");
        fault::writeDamageTree(
            tree_, fault::bootReplayConfig(kFollowZoneJunctionsXml, "tj0", fault::damageReportXml(0, kReport, true)),
            kReport);
        midnight_ = fault::utcSeconds(2026, 6, 16, 0, 0, 0);
        ResData stored;
        stored.checkTag = kResDataCheckTag;
        stored.activationTime = static_cast<uint64_t>(midnight_ - 86400 * 100);
        stored.totalDamageFromActivation = 1000;
        stored.totalDamageToday = 20;
        stored.lastDailyUpdateTime = stored.lastMonthlyUpdateTime = static_cast<uint64_t>(midnight_ - 7200);
        tree_.write(kReserved, fault::recordBytes(stored));
        before_ = fault::listTree(tree_);
    }

    std::unique_ptr<DaemonProcess> startAt(int64_t wallSeconds) { return fault::startDaemonAt(tree_, wallSeconds); }

    // Nothing but the driver's and the configured nodes was written.
    void expectOnlyNodesChanged() {
        fault::expectOnlyChanged(
            before_, fault::listTree(tree_),
            {kReserved, kParam, kTimeSpec, kTj0, kReport, kBootOut, "/sys/devices/virtual/thermal/thermal_zone0/temp"});
    }

    // Every total the record took in is `storedTotal` plus the running total of
    // the process; returns the steps for further checks.
    std::vector<fault::DamageStep> expectExactSteps(const DaemonProcess& daemon, unsigned long long storedTotal) {
        std::vector<fault::DamageStep> steps = fault::damageSteps(daemon.log());
        for (const fault::DamageStep& step : steps) { EXPECT_EQ(step.total, storedTotal + step.local) << daemon.log(); }
        return steps;
    }

    // Every polling event has become a pass (one may be on its way).
    void expectOnSchedule(const DaemonProcess& daemon) {
        int polls = daemon.countInLog("handle polling event:1000");
        EXPECT_GE(fault::passCount(daemon), polls - 1);
        EXPECT_EQ(daemon.countInLog("reset hisvalue"), 1) << "only the first pass starts a history";
    }

    // The first increase after midnight starts the day's account. The record is
    // written once in the new hour: by the first sample after midnight when
    // increases of the old day were still pending (the new day then has none
    // yet), else by that first increase.
    void expectNewDayStarted(const std::vector<fault::DamageStep>& steps, size_t from) {
        size_t day = from;
        while (day < steps.size() && !steps[day].newDay) ++day;
        ASSERT_LT(day, steps.size());
        ASSERT_GT(day, 0u);
        ResData got;
        ASSERT_TRUE(fault::waitFor([&] {
            return fault::readRecord(tree_, got) && got.lastDailyUpdateTime >= static_cast<uint64_t>(midnight_);
        }));
        if (got.totalDamageFromActivation == steps[day - 1].total) {
            EXPECT_EQ(got.totalDamageToday, 0u);
        } else {
            EXPECT_EQ(got.totalDamageFromActivation, steps[day].total);
            EXPECT_EQ(got.totalDamageToday, steps[day].total - steps[day - 1].total);
            EXPECT_GT(got.totalDamageToday, 0u);
        }
        EXPECT_EQ(steps[day].daily, steps[day].total - steps[day - 1].total);
    }

    // The time blocks moved to the new date and the driver was told its midnight.
    void expectBlocksOnNewDay(const DaemonProcess& daemon) {
        EXPECT_GE(daemon.countInLog("day changed 2026/6/15 -> 2026/6/16"), 1) << daemon.log();
        EXPECT_EQ(tree_.read(kParam), "tn," + std::to_string(midnight_ * 1000));
        EXPECT_EQ(tree_.read(kTimeSpec).size(), 2304u);
    }

    TempTree tree_{false};
    int64_t midnight_ = 0;
    fault::Listing before_;
};

TEST_F(ClockFaultTest, ForwardAcrossMidnightWhileRunning) {
    fault::RecordWatcher watcher(tree_);
    std::unique_ptr<DaemonProcess> daemon = startAt(midnight_ - 13);
    fault::ZoneSwing swing(tree_, *daemon, 0, 30000, 60000);
    ASSERT_TRUE(daemon->waitForLog("preaAction done!", fault::kTimeoutMs)) << daemon->log();
    // The swing's cycles go on past midnight.
    ASSERT_TRUE(fault::waitFor([&] { return daemon->countInLog("day changed!") >= 1; }, 25000)) << daemon->log();
    EXPECT_TRUE(daemon->running());

    std::vector<fault::DamageStep> steps = expectExactSteps(*daemon, 1000);
    EXPECT_FALSE(steps.front().newDay) << "the replay's increase belongs to the old day";
    expectNewDayStarted(steps, 0);
    expectBlocksOnNewDay(*daemon);
    expectOnSchedule(*daemon);
    EXPECT_TRUE(watcher.problems().empty()) << watcher.problems().front();
    expectOnlyNodesChanged();
}

TEST_F(ClockFaultTest, BackAcrossMidnightOverARestart) {
    fault::RecordWatcher watcher(tree_);
    // The first process runs after midnight: its replay starts the new day.
    std::unique_ptr<DaemonProcess> first = startAt(midnight_ + 5);
    ResData got;
    ASSERT_TRUE(fault::waitForTotal(tree_, 1015, got)) << first->log();
    EXPECT_EQ(got.totalDamageToday, 15u);
    EXPECT_GE(got.lastDailyUpdateTime, static_cast<uint64_t>(midnight_));
    expectExactSteps(*first, 1000);
    first->kill();
    // Both processes would append to one log.
    ASSERT_EQ(rename(first->logPath().c_str(), (tree_.dir() + "/daemon.first.log").c_str()), 0);

    // After a reboot (the system properties start empty) the next one finds its
    // clock a quarter of a minute before that midnight.
    tree_.write(fault::kProps, fault::kDebugProps);
    std::unique_ptr<DaemonProcess> second = startAt(midnight_ - 11);
    fault::ZoneSwing swing(tree_, *second, 0, 30000, 60000);
    ASSERT_TRUE(fault::waitForTotal(tree_, 1030, got)) << second->log();
    // Its replay arrives on another date than the record's: the old day, again.
    EXPECT_EQ(got.totalDamageToday, 15u);
    EXPECT_LT(got.lastDailyUpdateTime, static_cast<uint64_t>(midnight_));
    ASSERT_TRUE(fault::waitFor([&] { return second->countInLog("day changed!") >= 2; }, 25000)) << second->log();
    EXPECT_TRUE(second->running());

    std::vector<fault::DamageStep> steps = expectExactSteps(*second, 1015);
    ASSERT_FALSE(steps.empty());
    EXPECT_TRUE(steps.front().newDay);
    expectNewDayStarted(steps, 1);
    expectBlocksOnNewDay(*second);
    expectOnSchedule(*second);
    EXPECT_TRUE(watcher.problems().empty()) << watcher.problems().front();
    expectOnlyNodesChanged();
}

}  // namespace
