// A thermal zone's temp file goes bad while the daemon runs: garbage, an
// out-of-range number, emptied, or removed. Must hold: the daemon keeps
// running and keeps its one-second schedule (every polling event becomes a
// pass), a bad reading is replaced by the previous pass's mean with its log
// line, the junction node keeps being written, and nothing but the configured
// nodes is written.
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fault_support.h"

namespace {

const char* const kZoneTemp = "/sys/devices/virtual/thermal/thermal_zone0/temp";
const char* const kTj0 = "/sys/class/quon/tj0";

const char kConfig[] = R"(<quon_thermal><junctions>
  <interval>1</interval>
  <para his_length="4" init_value="25" standard_deviation_threshold="0,100"/>
  <sensor0 name="cpu-a" type="cpu" prop_func="/" prop_value="1000" range_low="10" range_high="100" tolerance="0"/>
  <sensor1 name="cpu-b" type="cpu" prop_func="/" prop_value="1000" range_low="10" range_high="100" tolerance="0"/>
  <junction_temp0 name="tj0" write_path="/sys/class/quon/tj0">
    <junction_temp_calculation_operators input_sensor="0,1" input_index="0,0">
      <operator100 cal="avg" input_nodes="0,1" output="1"/>
    </junction_temp_calculation_operators>
  </junction_temp0>
</junctions></quon_thermal>)";

struct ZoneFault {
    const char* name;
    // What the zone's file becomes; null removes it.
    const char* content;
    // Whether the daemon sees a bad reading (a removed file stays open in the
    // daemon, which keeps reading its last content).
    bool substituted;
};

void PrintTo(const ZoneFault& fault, std::ostream* out) { *out << fault.name; }

const ZoneFault kFaults[] = {
    {"Garbage", "zz\x01!garbage", true},
    {"OutOfRange", "99999999999999999999\n", true},
    {"Emptied", "", true},
    {"Removed", nullptr, false},
};

class ZoneFaultTest : public ::testing::TestWithParam<ZoneFault> {
  protected:
    void SetUp() override {
        tree_.addLifespanDriver();
        tree_.addThermalZone(0, "cpu-a", 40000);
        tree_.addThermalZone(1, "cpu-b", 60000);
        tree_.write(kTj0, "");
        tree_.writeConfig(kConfig);
        tree_.write(fault::kProps, "sys.boot_completed=1\nsys.quon_thermal.debug.level=1\n");
    }

    // Every polling event has become a pass (one may be on its way).
    void expectOnSchedule() {
        int polls = daemon_.countInLog("handle polling event:1000");
        int passes = fault::passCount(daemon_);
        EXPECT_LE(passes, polls);
        EXPECT_GE(passes, polls - 1) << daemon_.log();
    }

    TempTree tree_{false};
    DaemonProcess daemon_{tree_.dir(), tree_.hostPath(fault::kProps)};
};

TEST_P(ZoneFaultTest, DaemonKeepsItsScheduleAndReplacesTheReading) {
    const ZoneFault& fault = GetParam();
    ASSERT_TRUE(daemon_.start());
    ASSERT_TRUE(fault::waitFor([&] { return fault::passCount(daemon_) >= 2; })) << daemon_.log();
    EXPECT_EQ(daemon_.countInLog("sensor:cpu-a value:"), 0);
    fault::Listing before = fault::listTree(tree_);

    if (fault.content != nullptr) {
        tree_.write(kZoneTemp, fault.content);
    } else {
        tree_.remove(kZoneTemp);
    }
    int atFault = fault::passCount(daemon_);
    ASSERT_TRUE(fault::waitFor([&] { return fault::passCount(daemon_) >= atFault + 4; }, 8000)) << daemon_.log();
    EXPECT_TRUE(daemon_.running());
    expectOnSchedule();
    if (fault.substituted) {
        // cpu-b reads 60; cpu-a follows the mean of the previous pass.
        EXPECT_GE(daemon_.countInLog("sensor:cpu-a value:"), 3) << daemon_.log();
    } else {
        EXPECT_EQ(daemon_.countInLog("sensor:cpu-a value:"), 0) << daemon_.log();
    }
    EXPECT_EQ(daemon_.countInLog("sensor:cpu-b value:"), 0);

    // The node is still written every pass. tj0 is the mean of cpu-a and cpu-b
    // (60): 50 while cpu-a reads 40; once cpu-a follows the previous pass's
    // mean (50, 55, 57.5, ...) it climbs towards 60, and at least three passes
    // have done so.
    tree_.write(kTj0, "");
    ASSERT_TRUE(fault::waitFor([&] { return !tree_.read(kTj0).empty(); }, 5000)) << daemon_.log();
    int written = atoi(tree_.read(kTj0).c_str());
    if (fault.substituted) {
        EXPECT_GE(written, 58) << daemon_.log();
        EXPECT_LE(written, 59);
    } else {
        EXPECT_EQ(written, 50) << daemon_.log();
    }

    fault::Listing after = fault::listTree(tree_);
    fault::expectOnlyChanged(before, after, {kZoneTemp, kTj0, fault::kParam, fault::kTimeSpec});
    EXPECT_EQ(daemon_.countInLog("Queue full"), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, ZoneFaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<ZoneFault>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
