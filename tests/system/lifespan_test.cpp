// The daemon's lifetime damage account on a fake device. Damage comes from the
// boot temperature record replay, which feeds the junction sensor the damage
// accounting samples; the daemon's wall clock is pinned with the host offset so
// that clock hours are known.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "damage_fixture.h"

namespace {

using fault::kReserved;
using fault::kTimeoutMs;

const char* const kReport = "/sys/class/quon/damage";

class LifespanSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        fault::writeDamageTree(tree_, fault::replayDamageConfig(kReport, true), kReport);
        noon_ = fault::utcSeconds(2026, 6, 15, 12, 0, 0);
    }

    // A daemon whose wall clock starts `secondsAfterNoon` after noon.
    std::unique_ptr<DaemonProcess> startDaemon(int64_t secondsAfterNoon) {
        return fault::startDaemonAt(tree_, noon_ + secondsAfterNoon);
    }

    bool recordHolds(uint64_t total, ResData& got) { return fault::waitForTotal(tree_, total, got); }

    // Reports are written from the light thread, after the damage update.
    bool reportShows(const std::string& line) { return fault::waitForPrefix(tree_, kReport, line); }

    TempTree tree_{false};
    int64_t noon_ = 0;
};

TEST_F(LifespanSystem, BootRecordCountsOncePerBootOverRestarts) {
    ResData stored;
    stored.checkTag = kResDataCheckTag;
    stored.activationTime = 1600000000;
    stored.totalDamageFromActivation = 1000;
    stored.totalDamageToday = 20;
    stored.totalDamageThisMonth = 9;
    stored.lastDailyUpdateTime = stored.lastMonthlyUpdateTime = static_cast<uint64_t>(noon_ - 2 * 3600);
    tree_.write(kReserved, fault::recordBytes(stored));

    // The replay's cycle arrives two clock hours after the last write: written back.
    std::unique_ptr<DaemonProcess> first = startDaemon(0);
    ResData got;
    ASSERT_TRUE(recordHolds(1015, got)) << first->log();
    EXPECT_EQ(got.totalDamageToday, 35u);
    EXPECT_EQ(got.totalDamageThisMonth, 9u);
    EXPECT_EQ(got.activationTime, 1600000000u);
    EXPECT_GE(got.lastDailyUpdateTime, static_cast<uint64_t>(noon_));
    EXPECT_LT(got.lastDailyUpdateTime, static_cast<uint64_t>(noon_ + 60));
    EXPECT_EQ(got.lastMonthlyUpdateTime, got.lastDailyUpdateTime);
    EXPECT_TRUE(reportShows("data:1015,35,15")) << tree_.read(kReport);
    ASSERT_TRUE(first->waitForLog("preaAction done!", kTimeoutMs)) << first->log();
    EXPECT_TRUE(first->running());
    first->kill();
    ASSERT_EQ(rename(first->logPath().c_str(), (tree_.dir() + "/daemon.first.log").c_str()), 0);

    // init restarts it within the same boot: the record is replayed, not counted again.
    tree_.write(kReport, "");
    std::unique_ptr<DaemonProcess> restarted = startDaemon(3600);
    ASSERT_TRUE(restarted->waitForLog("preaAction done!", kTimeoutMs)) << restarted->log();
    EXPECT_EQ(restarted->countInLog("boot record already counted in this boot"), 1) << restarted->log();
    EXPECT_EQ(restarted->countInLog("update for lifespan value:"), 6) << "the outputs are replayed as before";
    EXPECT_EQ(restarted->countInLog("calcu temp:"), 0) << "no cycle counted";
    EXPECT_TRUE(reportShows("data:1015,35,")) << tree_.read(kReport);
    ASSERT_TRUE(recordHolds(1015, got));
    restarted->kill();

    // After a reboot the properties start empty: the next process counts its
    // record from 0 again, on top of the stored totals.
    ASSERT_EQ(rename(restarted->logPath().c_str(), (tree_.dir() + "/daemon.restarted.log").c_str()), 0);
    tree_.write(fault::kProps, fault::kDebugProps);
    tree_.write(kReport, "");
    std::unique_ptr<DaemonProcess> second = startDaemon(7200);
    ASSERT_TRUE(recordHolds(1030, got)) << second->log();
    EXPECT_EQ(got.totalDamageToday, 50u);
    EXPECT_TRUE(reportShows("data:1030,50,15")) << tree_.read(kReport);
    EXPECT_TRUE(second->waitForLog("totalDamageFromActivation: 1015", kTimeoutMs)) << second->log();
    EXPECT_EQ(second->countInLog("boot record already counted"), 0);
    EXPECT_TRUE(second->running());
}

TEST_F(LifespanSystem, BlankNodeIsActivated) {
    tree_.write(kReserved, std::string(kResDataSize, '\0'));
    std::unique_ptr<DaemonProcess> daemon = startDaemon(0);
    ResData got;
    ASSERT_TRUE(fault::waitFor([&] {
        return fault::readRecord(tree_, got) && got.totalDamageFromActivation == 0 && got.checkTag == kResDataCheckTag;
    })) << daemon->log();
    EXPECT_TRUE(daemon->waitForLog("not activate, initialized", kTimeoutMs)) << daemon->log();
    EXPECT_GE(got.activationTime, static_cast<uint64_t>(noon_));
    EXPECT_LT(got.activationTime, static_cast<uint64_t>(noon_ + 60));
    EXPECT_EQ(got.lastDailyUpdateTime, got.activationTime);
    EXPECT_EQ(got.lastMonthlyUpdateTime, got.activationTime);
    EXPECT_EQ(got.totalDamageToday, 0u);
    EXPECT_EQ(got.totalDamageThisMonth, 0u);
    // The replay's damage lands in the same clock hour: counted, not yet written.
    EXPECT_TRUE(reportShows("data:15,15,15")) << tree_.read(kReport) << daemon->log();
    EXPECT_TRUE(recordHolds(0, got));
}

TEST_F(LifespanSystem, MissingNodeKeepsTheAccountInMemory) {
    std::unique_ptr<DaemonProcess> daemon = startDaemon(0);
    ASSERT_TRUE(daemon->waitForLog("preaAction done!", kTimeoutMs)) << daemon->log();
    EXPECT_GE(daemon->countInLog("path:/proc/thermal_lifespan/reserved not exist"), 1);
    EXPECT_GE(daemon->countInLog("not enabled, return"), 1);
    EXPECT_TRUE(reportShows("data:15,15,15")) << tree_.read(kReport) << daemon->log();
    EXPECT_FALSE(tree_.exists(kReserved));
    EXPECT_TRUE(daemon->running());
}

}  // namespace
