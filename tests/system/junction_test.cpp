// The daemon estimating junction temperatures on a fake device: two zones, a
// formula selector, a model vote and two junction temperatures, one of which
// reads the selector's previous pass. The debug lines of every pass are checked
// against a hand calculation, and the nodes against the values of the passes.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/daemon_process.h"
#include "support/temp_tree.h"

namespace {

constexpr int kTimeoutMs = 20000;
constexpr double kInit = 25;
const char* const kProps = "/data/props";
const char* const kTj0 = "/sys/class/quon/tj0";
const char* const kTj1 = "/sys/class/quon/tj1";

// tj0 = (a + b) / 2 + model; tj1 = (a + b) of the previous pass - b.
const char kConfig[] = R"(<quon_thermal><junctions>
  <interval>1</interval>
  <para his_length="4" init_value="25" standard_deviation_threshold="0,30,60,90"/>
  <sensor0 name="cpu-a" type="cpu" prop_func="/" prop_value="1000" range_low="10" range_high="100" tolerance="0"/>
  <sensor1 name="cpu-b" type="cpu" prop_func="/" prop_value="1000" range_low="10" range_high="100" tolerance="0"/>
  <virtual_sensor100 name="sum_ab" input_sensor="0,1" input_index="0,0">
    <operator100 cal="+" input_nodes="0,1" output="1"/>
  </virtual_sensor100>
  <virtual_sensor101 name="model" update_func="decide_which_model" input_sensor="0" input_index="0"/>
  <junction_temp0 name="tj0" write_path="/sys/class/quon/tj0">
    <junction_temp_calculation_operators input_sensor="100,101" input_index="0,0">
      <operator100 cal="/" input_nodes="0,-1" input_values="2"/>
      <operator101 cal="+" input_nodes="100,1" output="1"/>
    </junction_temp_calculation_operators>
  </junction_temp0>
  <junction_temp1 name="tj1" write_path="/sys/class/quon/tj1">
    <junction_temp_calculation_operators input_sensor="100,1" input_index="-1,0">
      <operator100 cal="-" input_nodes="0,1" output="1"/>
    </junction_temp_calculation_operators>
  </junction_temp1>
</junctions></quon_thermal>)";

struct Pass {
    double a = NAN, b = NAN, sum = NAN, model = NAN, tj0 = NAN, tj1 = NAN;
    int rc0 = 0, rc1 = 0;
};

bool valueAfter(const std::string& line, const std::string& key, double& value) {
    size_t at = line.find(key);
    if (at == std::string::npos) return false;
    return sscanf(line.c_str() + at + key.size(), "%lf", &value) == 1;
}

// Complete passes in log order, from the debug lines of each pass.
std::vector<Pass> passes(const DaemonProcess& daemon) {
    std::vector<Pass> all;
    bool open = false;
    std::istringstream log(daemon.log());
    for (std::string line; std::getline(log, line);) {
        if (line.find("curTime:") != std::string::npos) {
            all.emplace_back();
            open = true;
            continue;
        }
        if (!open) continue;
        Pass& p = all.back();
        valueAfter(line, "update realSensor:cpu-a to ", p.a);
        valueAfter(line, "update realSensor:cpu-b to ", p.b);
        valueAfter(line, "update virtualSensor:sum_ab to ", p.sum);
        valueAfter(line, "update virtualSensor:model to ", p.model);
        size_t rc = line.find(" rc:");
        if (valueAfter(line, "update junctionTemp:tj0 to ", p.tj0) && rc != std::string::npos) {
            p.rc0 = atoi(line.c_str() + rc + 4);
        }
        if (valueAfter(line, "update junctionTemp:tj1 to ", p.tj1) && rc != std::string::npos) {
            p.rc1 = atoi(line.c_str() + rc + 4);
        }
    }
    if (!all.empty() && std::isnan(all.back().tj1)) all.pop_back();
    return all;
}

std::vector<Pass> waitForPasses(const DaemonProcess& daemon, size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    std::vector<Pass> got = passes(daemon);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        got = passes(daemon);
    }
    return got;
}

// Replays the model by hand over the logged passes. A zone reads `rawA` or
// `rawB` before the pass its readings turn bad (`badA`, `badB`; the size of
// `all` for never) and the mean of the previous pass from then on.
void expectHandCalculation(const std::vector<Pass>& all, double rawA, double rawB, size_t badA, size_t badB) {
    const double thresholds[] = {0, 30, 60, 90};
    int votes[4] = {0, 0, 0, 0};
    double prevA = kInit, prevB = kInit, prevSum = kInit;
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE("pass " + std::to_string(i));
        const Pass& p = all[i];
        const double mean = (prevA + prevB) / 2;
        EXPECT_NEAR(p.a, i >= badA ? mean : rawA, 1e-4);
        EXPECT_NEAR(p.b, i >= badB ? mean : rawB, 1e-4);
        EXPECT_NEAR(p.sum, p.a + p.b, 1e-4);
        int bin = 0;
        for (int t = 0; t + 1 < 4; ++t) {
            if (thresholds[t] <= p.a && p.a < thresholds[t + 1]) {
                bin = t;
                break;
            }
        }
        ++votes[bin];
        int chosen = bin;
        for (int m = 0; m < 4; ++m) {
            if (votes[m] > votes[chosen]) chosen = m;
        }
        EXPECT_EQ(p.model, chosen);
        EXPECT_NEAR(p.tj0, p.sum / 2 + p.model, 1e-4);
        EXPECT_NEAR(p.tj1, prevSum - p.b, 1e-4);
        EXPECT_GT(p.rc0, 0);
        EXPECT_GT(p.rc1, 0);
        prevA = p.a;
        prevB = p.b;
        prevSum = p.sum;
    }
}

// Empties the node and waits for the daemon's next write of it.
std::string nextWrite(const TempTree& tree, const char* node) {
    tree.write(node, "");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    std::string text;
    while (text.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = tree.read(node);
    }
    return text;
}

// The node holds the truncated value of one of the last passes.
void expectNodeFromRecentPass(const TempTree& tree, const DaemonProcess& daemon, const char* node,
                              double Pass::*field) {
    std::string text = nextWrite(tree, node);
    ASSERT_FALSE(text.empty()) << node;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pass logs after its write
    std::vector<Pass> all = passes(daemon);
    ASSERT_GE(all.size(), 2u);
    std::vector<std::string> recent;
    for (size_t i = all.size() - 2; i < all.size(); ++i) {
        recent.push_back(std::to_string(static_cast<int>(all[i].*field)));
    }
    EXPECT_TRUE(text == recent[0] || text == recent[1])
        << node << ": " << text << " vs " << recent[0] << "," << recent[1];
}

class JunctionSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_.addLifespanDriver();
        tree_.write(kTj0, "");
        tree_.write(kTj1, "");
        tree_.writeConfig(kConfig);
        tree_.write(kProps, "sys.boot_completed=1\nsys.quon_thermal.debug.level=1\n");
    }
    TempTree tree_{false};
    DaemonProcess daemon_{tree_.dir(), tree_.hostPath(kProps)};
};

TEST_F(JunctionSystem, WritesTheHandCalculationPassAfterPass) {
    tree_.addThermalZone(0, "cpu-a", 40000);
    tree_.addThermalZone(1, "cpu-b", 60000);
    ASSERT_TRUE(daemon_.start());
    std::vector<Pass> first = waitForPasses(daemon_, 3);
    ASSERT_GE(first.size(), 3u) << daemon_.log();
    // First pass: a fresh history, so the previous sum is the initial value.
    EXPECT_NEAR(first[0].tj0, 51, 1e-4);
    EXPECT_NEAR(first[0].tj1, 25 - 60, 1e-4);
    EXPECT_NEAR(first[2].tj1, 40, 1e-4);
    EXPECT_EQ(nextWrite(tree_, kTj0), "51");
    EXPECT_EQ(nextWrite(tree_, kTj1), "40");

    // cpu-a leaves its range: it follows the mean of the previous pass from now on.
    tree_.setZoneTemp(0, 150000);
    size_t before = passes(daemon_).size();
    std::vector<Pass> all = waitForPasses(daemon_, before + 4);
    ASSERT_GE(all.size(), before + 4) << daemon_.log();
    // The pass that first read 150 is the first that no longer reads 40 (the
    // mean is above 40 while cpu-b reads 60); it came after the change.
    size_t badA = 0;
    while (badA < all.size() && std::fabs(all[badA].a - 40) < 1e-4) ++badA;
    EXPECT_GE(badA, before);
    EXPECT_LT(badA, all.size());
    expectHandCalculation(all, 40, 60, badA, all.size());
    expectNodeFromRecentPass(tree_, daemon_, kTj0, &Pass::tj0);
    expectNodeFromRecentPass(tree_, daemon_, kTj1, &Pass::tj1);
    EXPECT_EQ(daemon_.countInLog("reset hisvalue"), 1);
}

TEST_F(JunctionSystem, UnreadableZoneFollowsTheMean) {
    tree_.addThermalZone(0, "cpu-a", 40000);
    // A zone whose temp file is missing: every read fails.
    tree_.write("/sys/devices/virtual/thermal/thermal_zone1/type", "cpu-b\n");
    ASSERT_TRUE(daemon_.start());
    std::vector<Pass> all = waitForPasses(daemon_, 4);
    ASSERT_GE(all.size(), 4u) << daemon_.log();
    expectHandCalculation(all, 40, 0, all.size(), 0);
    // b: 25, 32.5, 36.25; tj0 = (40 + b) / 2 + 1; tj1 = previous (40 + b) - b.
    EXPECT_NEAR(all[1].b, 32.5, 1e-4);
    EXPECT_NEAR(all[2].tj0, (40 + 36.25) / 2 + 1, 1e-4);
    EXPECT_NEAR(all[2].tj1, (40 + 32.5) - 36.25, 1e-4);
    EXPECT_GE(daemon_.countInLog("update realSensor:cpu-b error:-1"), 4);
    expectNodeFromRecentPass(tree_, daemon_, kTj0, &Pass::tj0);
    expectNodeFromRecentPass(tree_, daemon_, kTj1, &Pass::tj1);
}

}  // namespace
