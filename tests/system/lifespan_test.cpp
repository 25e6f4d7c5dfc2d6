// The daemon's lifetime damage account on a fake device. Damage comes from the
// boot temperature record replay, which feeds the junction sensor the damage
// accounting samples; the daemon's wall clock is pinned with the host offset so
// that clock hours are known.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "lifespan/res_data.h"
#include "platform/clock.h"
#include "support/daemon_process.h"
#include "support/temp_tree.h"

namespace {

constexpr int kTimeoutMs = 20000;
const char* const kProps = "/data/props";
const char* const kReserved = "/proc/thermal_lifespan/reserved";
const char* const kReport = "/sys/class/quon/damage";

// damage = range / 1000: the record's one cycle, 30000 -> 45000, is worth 15.
const char kConfig[] = R"(<quon_thermal>
  <junctions>
    <interval>1</interval>
    <boot_temp_fast_approximation read_path="/data/boot_temp" write_path="/sys/class/quon/boot_out">
      <input_sensors name="tj"/>
      <output_sensors name="tj0"/>
      <boot_temp_fast_approximation_operators0 input_sensor="0">
        <operator100 cal="=" input_nodes="0" output="1"/>
      </boot_temp_fast_approximation_operators0>
      <boot_lifespan_fast_iteration input_sensor="0">
        <operator100 cal="=" input_nodes="0" output="1"/>
      </boot_lifespan_fast_iteration>
    </boot_temp_fast_approximation>
  </junctions>
  <lifespan>
    <config sensor="tj_lifespan"/>
    <operators><operator100 cal="/" input_nodes="2,-1" input_values="1000" output="1"/></operators>
  </lifespan>
  <data_report>
    <report0 name="ReservedJunctionDamageUpdate">
      <para path="/sys/class/quon/damage"/>
      <data0 title="total" virtual_sensor="totalJunctionDamage" input_type="int" write_type="int"/>
      <data1 title="daily" virtual_sensor="dailyJunctionDamage" input_type="int" write_type="int"/>
      <data2 title="new" virtual_sensor="newJunctionDamage" input_type="int" write_type="int"/>
    </report0>
  </data_report>
</quon_thermal>)";

const char kBootRecord[] = "tj\n20000\n50000\n30000\n45000\n25000\n35000\n";

std::string bytesOf(const ResData& data) {
    ResDataBytes bytes;
    encodeResData(data, bytes);
    return std::string(bytes.begin(), bytes.end());
}

class LifespanSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        tree_.write("/proc/thermal_lifespan/param", "");
        tree_.write("/proc/thermal_lifespan/time_spec_info", "");
        tree_.write("/sys/class/quon/boot_out", "");
        tree_.write(kReport, "");
        tree_.write("/data/boot_temp", kBootRecord);
        tree_.writeConfig(kConfig);
        tree_.write(kProps, "sys.boot_completed=1\nsys.quon_thermal.debug.level=1\n");
        struct tm noon {};
        noon.tm_year = 2026 - 1900;
        noon.tm_mon = 5;
        noon.tm_mday = 15;
        noon.tm_hour = 12;
        noon.tm_isdst = -1;
        noon_ = platform::fromLocalTime(noon);
    }

    // A daemon whose wall clock starts `secondsAfterNoon` after noon.
    std::unique_ptr<DaemonProcess> startDaemon(int64_t secondsAfterNoon) {
        std::unique_ptr<DaemonProcess> daemon(new DaemonProcess(tree_.dir(), tree_.hostPath(kProps)));
        int64_t offset = noon_ + secondsAfterNoon - platform::wallClockNs() / 1000000000;
        daemon->setEnv("TZ", "UTC");
        daemon->setEnv("QUON_THERMAL_TIME_OFFSET_S", std::to_string(offset));
        EXPECT_TRUE(daemon->start());
        return daemon;
    }

    bool recordHolds(uint64_t total, ResData& got) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        for (;;) {
            std::string content = tree_.read(kReserved);
            if (content.size() == kResDataSize) {
                ResDataBytes raw;
                std::copy(content.begin(), content.end(), raw.begin());
                got = decodeResData(raw);
                if (got.totalDamageFromActivation == total) return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Reports are written from the light thread, after the damage update.
    bool reportShows(const std::string& line) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (tree_.read(kReport).compare(0, line.size(), line) != 0) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    TempTree tree_{false};
    int64_t noon_ = 0;
};

TEST_F(LifespanSystem, TotalsContinueFromTheStoredRecordAfterAKill) {
    ResData stored;
    stored.checkTag = kResDataCheckTag;
    stored.activationTime = 1600000000;
    stored.totalDamageFromActivation = 1000;
    stored.totalDamageToday = 20;
    stored.totalDamageThisMonth = 9;
    stored.lastDailyUpdateTime = stored.lastMonthlyUpdateTime = static_cast<uint64_t>(noon_ - 2 * 3600);
    tree_.write(kReserved, bytesOf(stored));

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

    // The next process counts from 0 again, on top of the stored totals.
    tree_.write(kReport, "");
    std::unique_ptr<DaemonProcess> second = startDaemon(3600);
    ASSERT_TRUE(recordHolds(1030, got)) << second->log();
    EXPECT_EQ(got.totalDamageToday, 50u);
    EXPECT_TRUE(reportShows("data:1030,50,15")) << tree_.read(kReport);
    EXPECT_TRUE(second->waitForLog("totalDamageFromActivation: 1015", kTimeoutMs)) << second->log();
    EXPECT_TRUE(second->running());
}

TEST_F(LifespanSystem, BlankNodeIsActivated) {
    tree_.write(kReserved, std::string(kResDataSize, '\0'));
    std::unique_ptr<DaemonProcess> daemon = startDaemon(0);
    ResData got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (!recordHolds(0, got) || got.checkTag != kResDataCheckTag) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << daemon->log();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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
