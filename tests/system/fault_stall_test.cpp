// Task threads stalled by a node that is a FIFO without a reader: opening it
// for writing blocks until someone reads. Must hold: a stalled heavy thread
// holds up only the passes, which all run once the node opens, without a
// history reset and in step with the polling events again; a stalled light
// thread holds up only the reports, whose queue overflows with "Queue full,
// discarding task" while start-up and the passes go on; in both cases the
// daemon keeps running and writes nothing else.
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "damage_fixture.h"

namespace {

const char* const kFifo = "/sys/class/quon/fifo";
const char* const kTj1 = "/sys/class/quon/tj1";
using fault::kBootOut;

const char kHeavyConfig[] = R"(<quon_thermal><junctions>
  <interval>1</interval>
  <para his_length="2" init_value="25" standard_deviation_threshold="0,100"/>
  <sensor0 name="cpu-a" type="cpu" prop_func="/" prop_value="1000" range_low="10" range_high="100" tolerance="0"/>
  <junction_temp0 name="tj0" write_path="/sys/class/quon/fifo">
    <junction_temp_calculation_operators input_sensor="0" input_index="0">
      <operator100 cal="=" input_nodes="0" output="1"/>
    </junction_temp_calculation_operators>
  </junction_temp0>
  <junction_temp1 name="tj1" write_path="/sys/class/quon/tj1">
    <junction_temp_calculation_operators input_sensor="0" input_index="0">
      <operator100 cal="+" input_nodes="0,-1" input_values="1" output="1"/>
    </junction_temp_calculation_operators>
  </junction_temp1>
</junctions></quon_thermal>)";

const char kLightJunctionsXml[] = R"(
    <para his_length="2" init_value="25" standard_deviation_threshold="0,100"/>
    <sensor0 name="cpu-a" type="cpu" prop_func="/" prop_value="1000" range_low="10" range_high="100" tolerance="0"/>
    <junction_temp0 name="tj1" write_path="/sys/class/quon/tj1">
      <junction_temp_calculation_operators input_sensor="0" input_index="0">
        <operator100 cal="+" input_nodes="0,-1" input_values="1" output="1"/>
      </junction_temp_calculation_operators>
    </junction_temp0>)";

// A report without values on every "JunctionTempCalcuUpdate": the boot replay
// publishes that once per row, far faster than a stalled thread drains.
std::string lightConfig() {
    return fault::bootReplayConfig(
        kLightJunctionsXml, "",
        "\n    <report0 name=\"JunctionTempCalcuUpdate\"><para path=\"/sys/class/quon/fifo\"/></report0>");
}

constexpr int kReplayRows = 250;
constexpr int kQueueCapacity = 100;

class StallFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_.addLifespanDriver();
        tree_.addThermalZone(0, "cpu-a", 40000);
        tree_.write(kTj1, "");
        tree_.write(kBootOut, "");
        tree_.mkdirs("/sys/class/quon");
        ASSERT_EQ(mkfifo(tree_.hostPath(kFifo).c_str(), 0644), 0);
        tree_.write(fault::kProps, fault::kDebugProps);
    }
    void TearDown() override {
        daemon_.kill();
        if (reader_ >= 0) close(reader_);
    }

    // Gives the FIFO a reader, which lets the blocked open return.
    void openFifo() {
        reader_ = open(tree_.hostPath(kFifo).c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader_, 0);
    }
    std::string drainFifo() {
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = read(reader_, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        return got;
    }
    int polls() { return daemon_.countInLog("handle polling event:1000"); }

    TempTree tree_{false};
    DaemonProcess daemon_{tree_.dir(), tree_.hostPath(fault::kProps)};
    int reader_ = -1;
};

TEST_F(StallFaultTest, StalledHeavyThreadCatchesUpWhenTheNodeOpens) {
    tree_.writeConfig(kHeavyConfig);
    fault::Listing before = fault::listTree(tree_);
    ASSERT_TRUE(daemon_.start());
    ASSERT_TRUE(fault::waitFor([&] { return fault::passCount(daemon_) >= 1; })) << daemon_.log();
    // The polling thread goes on queuing while the first pass waits in open().
    int atStall = polls();
    ASSERT_TRUE(fault::waitFor([&] { return polls() >= atStall + 8; }, 12000)) << daemon_.log();
    EXPECT_TRUE(daemon_.running());
    EXPECT_EQ(fault::passCount(daemon_), 1) << daemon_.log();
    EXPECT_EQ(daemon_.countInLog("update junctionTemp:tj1 to"), 0);

    openFifo();
    ASSERT_TRUE(fault::waitFor([&] { return fault::passCount(daemon_) >= polls() - 1; }, 5000)) << daemon_.log();
    int caughtUp = polls();
    ASSERT_TRUE(fault::waitFor([&] { return polls() >= caughtUp + 3; }, 6000));
    ASSERT_TRUE(fault::waitFor([&] { return fault::passCount(daemon_) >= polls() - 1; }, 3000)) << daemon_.log();
    EXPECT_LE(fault::passCount(daemon_), polls());
    EXPECT_TRUE(daemon_.running());
    // No pass was lost and none of the catch-up passes started a new history.
    EXPECT_EQ(daemon_.countInLog("Queue full"), 0);
    EXPECT_EQ(daemon_.countInLog("reset hisvalue"), 1);
    std::string written = drainFifo();
    EXPECT_EQ(written.compare(0, 4, "4040"), 0) << written;
    EXPECT_EQ(tree_.read(kTj1), "41");
    // The empty record node is a blank record: activated.
    fault::expectOnlyChanged(before, fault::listTree(tree_), {kTj1, fault::kParam, fault::kTimeSpec, fault::kReserved});
}

TEST_F(StallFaultTest, StalledLightThreadOverflowsItsQueueAndTheDaemonGoesOn) {
    tree_.writeConfig(lightConfig());
    std::string record = "tj\n";
    for (int row = 0; row < kReplayRows; ++row) record += std::to_string(30000 + row) + "\n";
    tree_.write(fault::kBootRecordPath, record);
    fault::Listing before = fault::listTree(tree_);
    ASSERT_TRUE(daemon_.start());
    ASSERT_TRUE(daemon_.waitForLog("preaAction done!", fault::kTimeoutMs)) << daemon_.log();
    // One report waits in open(), a full queue behind it; the rest is dropped.
    EXPECT_GE(daemon_.countInLog("Queue full, discarding task"), kReplayRows - kQueueCapacity - 1);
    ASSERT_TRUE(fault::waitFor([&] { return fault::passCount(daemon_) >= 3; })) << daemon_.log();
    EXPECT_EQ(tree_.read(kTj1), "41");
    EXPECT_TRUE(daemon_.running());

    openFifo();
    const std::string success = "write content data: to /sys/class/quon/fifo success";
    ASSERT_TRUE(daemon_.waitForLog(success, 5000, kQueueCapacity + 1)) << daemon_.log();
    // Drained: from now on every pass's report gets through.
    int dropped = daemon_.countInLog("Queue full");
    int reports = daemon_.countInLog(success);
    int passes = fault::passCount(daemon_);
    ASSERT_TRUE(fault::waitFor([&] { return fault::passCount(daemon_) >= passes + 2; }, 5000));
    EXPECT_TRUE(fault::waitFor([&] { return daemon_.countInLog(success) >= reports + 2; }, 3000));
    EXPECT_EQ(daemon_.countInLog("Queue full"), dropped);
    EXPECT_EQ(drainFifo().compare(0, 10, "data:data:"), 0);
    EXPECT_TRUE(daemon_.running());
    fault::expectOnlyChanged(before, fault::listTree(tree_),
                             {kTj1, kBootOut, fault::kParam, fault::kTimeSpec, fault::kReserved});
}

}  // namespace
