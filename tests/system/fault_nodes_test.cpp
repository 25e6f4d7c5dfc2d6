// Output nodes that cannot be written: a junction or report node under a
// missing directory or with a directory in its place (the tests run as root,
// for whom permissions stop nothing), and the lifespan driver's nodes missing
// or replaced by directories. Must hold: the daemon keeps running and keeps
// its schedule, every failure is logged where its subsystem logs it, the
// writable nodes go on being written, and nothing else in the tree is
// created or written.
#include <string>

#include <gtest/gtest.h>

#include "damage_fixture.h"

namespace {

using fault::kParam;
using fault::kReserved;
using fault::kTimeSpec;

const char* const kMissingDirNode = "/sys/class/quon/missing/tj0";
const char* const kDirNode = "/sys/class/quon/tj1";
const char* const kTj2 = "/sys/class/quon/tj2";
const char* const kReportDir = "/sys/class/quon/report1";
const char* const kReportOk = "/sys/class/quon/report2";
using fault::kBootOut;

// Three junction temperatures on one zone; the boot replay closes one cycle
// worth 15 damage units, which three reports announce.
const char kJunctionsXml[] = R"(
    <para his_length="2" init_value="25" standard_deviation_threshold="0,100"/>
    <sensor0 name="cpu-a" type="cpu" prop_func="/" prop_value="1000" range_low="10" range_high="100" tolerance="0"/>
    <junction_temp0 name="tj0" write_path="/sys/class/quon/missing/tj0">
      <junction_temp_calculation_operators input_sensor="0" input_index="0">
        <operator100 cal="=" input_nodes="0" output="1"/>
      </junction_temp_calculation_operators>
    </junction_temp0>
    <junction_temp1 name="tj1" write_path="/sys/class/quon/tj1">
      <junction_temp_calculation_operators input_sensor="0" input_index="0">
        <operator100 cal="+" input_nodes="0,-1" input_values="1" output="1"/>
      </junction_temp_calculation_operators>
    </junction_temp1>
    <junction_temp2 name="tj2" write_path="/sys/class/quon/tj2">
      <junction_temp_calculation_operators input_sensor="0" input_index="0">
        <operator100 cal="+" input_nodes="0,-1" input_values="2" output="1"/>
      </junction_temp_calculation_operators>
    </junction_temp2>)";

std::string nodeFaultConfig() {
    return fault::bootReplayConfig(kJunctionsXml, "tj_lifespan",
                                   fault::damageReportXml(0, "/sys/class/quon/missing/report0", false) +
                                       fault::damageReportXml(1, kReportDir, false) +
                                       fault::damageReportXml(2, kReportOk, true));
}

class NodeFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_.addThermalZone(0, "cpu-a", 40000);
        tree_.mkdirs(kDirNode);
        tree_.mkdirs(kReportDir);
        tree_.write(kTj2, "");
        // The driver's nodes are each test's.
        fault::writeDamageTree(tree_, nodeFaultConfig(), kReportOk, false);
    }

    // Runs the daemon through start-up and `passes` junction passes.
    void runPasses(int passes) {
        before_ = fault::listTree(tree_);
        ASSERT_TRUE(daemon_.start());
        ASSERT_TRUE(fault::waitFor([&] { return fault::passCount(daemon_) >= passes; })) << daemon_.log();
        ASSERT_TRUE(daemon_.running()) << daemon_.log();
        int polls = daemon_.countInLog("handle polling event:1000");
        EXPECT_GE(fault::passCount(daemon_), polls - 1);
        EXPECT_EQ(daemon_.countInLog("Queue full"), 0);
    }

    // Junction writes of a node as logged at debug level 1, and how many failed.
    void junctionWrites(const std::string& node, int& total, int& failed) {
        total = daemon_.countInLog("write to node:" + node + " rc:");
        failed = daemon_.countInLog("write to node:" + node + " rc:-1");
    }

    TempTree tree_{false};
    DaemonProcess daemon_{tree_.dir(), tree_.hostPath(fault::kProps)};
    fault::Listing before_;
};

TEST_F(NodeFaultTest, UnwritableJunctionAndReportNodesAreSkipped) {
    tree_.addLifespanDriver();
    ResData stored;
    stored.checkTag = kResDataCheckTag;
    stored.totalDamageFromActivation = 1000;
    tree_.write(kReserved, fault::recordBytes(stored));
    runPasses(4);

    int total = 0, failed = 0;
    junctionWrites(kMissingDirNode, total, failed);
    EXPECT_GE(total, 4);
    EXPECT_EQ(failed, total) << daemon_.log();
    junctionWrites(kDirNode, total, failed);
    EXPECT_GE(total, 4);
    EXPECT_EQ(failed, total);
    junctionWrites(kTj2, total, failed);
    EXPECT_GE(total, 4);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(tree_.read(kTj2), "42");

    // The two reports that cannot write their titles are disabled at start-up;
    // the third announces the damage of the replay.
    EXPECT_EQ(daemon_.countInLog("to /sys/class/quon/missing/report0 failed, rc:-1, set mEnabled false"), 1);
    EXPECT_EQ(daemon_.countInLog("to /sys/class/quon/report1 failed, rc:-1, set mEnabled false"), 1);
    ASSERT_TRUE(fault::waitFor([&] { return tree_.read(kReportOk) == "data:1015,15,15"; })) << daemon_.log();
    EXPECT_EQ(daemon_.countInLog("write content data:1015 to"), 0);

    fault::expectOnlyChanged(before_, fault::listTree(tree_),
                             {kTj2, kReportOk, kBootOut, kParam, kTimeSpec, kReserved});
}

TEST_F(NodeFaultTest, MissingLifespanDriverKeepsTheAccountInMemory) {
    runPasses(3);
    EXPECT_EQ(daemon_.countInLog("path:/proc/thermal_lifespan/reserved not exist"), 1) << daemon_.log();
    EXPECT_EQ(daemon_.countInLog("write to init path, rc:-1"), 1);
    EXPECT_GE(daemon_.countInLog("path /proc/thermal_lifespan/time_spec_info not exist!"), 1);
    ASSERT_TRUE(fault::waitFor([&] { return tree_.read(kReportOk) == "data:15,15,15"; })) << daemon_.log();
    EXPECT_FALSE(tree_.exists("/proc"));
    fault::expectOnlyChanged(before_, fault::listTree(tree_), {kTj2, kReportOk, kBootOut});
}

TEST_F(NodeFaultTest, LifespanDriverNodesReplacedByDirectories) {
    tree_.mkdirs(kParam);
    tree_.mkdirs(kTimeSpec);
    tree_.mkdirs(kReserved);
    runPasses(3);
    EXPECT_EQ(daemon_.countInLog("path:/proc/thermal_lifespan/reserved not exist"), 1) << daemon_.log();
    EXPECT_EQ(daemon_.countInLog("write to init path, rc:-1"), 1);
    // time_spec_info exists, so the day is sent, and every send fails.
    EXPECT_GE(daemon_.countInLog("open /proc/thermal_lifespan/time_spec_info error"), 2);
    ASSERT_TRUE(fault::waitFor([&] { return tree_.read(kReportOk) == "data:15,15,15"; })) << daemon_.log();
    fault::expectOnlyChanged(before_, fault::listTree(tree_), {kTj2, kReportOk, kBootOut});
}

}  // namespace
