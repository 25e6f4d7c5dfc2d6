// The daemon with examples/thermal_config.xml on the simulated handset: the
// configuration must fit the device (zone names, nodes, boot record) and drive
// every feature.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "support/daemon_process.h"
#include "tools/sim/sim_device.h"

namespace {

const std::string kNodes = "/sys/kernel/quon_thermal/";

sim::SimSettings exampleSettings() {
    sim::SimSettings s;
    s.configPath = std::string(QUON_SOURCE_DIR) + "/examples/thermal_config.xml";
    return s;
}

// Runs the device in real time until the condition holds or the time is up.
template <typename Condition>
bool runUntil(sim::SimDevice& dev, Condition done, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        if (done()) return true;
        platform::sleepMs(100);
        dev.step(100);
    }
    return done();
}

// Wall-clock offset that puts the daemon at today's local noon, far from a
// date change that would move damage to another day.
std::string noonOffset() {
    time_t now = time(nullptr);
    struct tm noon {};
    localtime_r(&now, &noon);
    noon.tm_hour = 12;
    noon.tm_min = 0;
    noon.tm_sec = 0;
    return std::to_string(static_cast<long long>(mktime(&noon) - now));
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<long long> csvNumbers(const std::string& text) {
    std::vector<long long> out;
    std::istringstream in(text);
    for (std::string field; std::getline(in, field, ',');) out.push_back(atoll(field.c_str()));
    return out;
}

// Block of the day (2.5 minutes each) that a local time falls into.
int blockNow() {
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    return std::min(575, static_cast<int>((t.tm_hour * 60 + t.tm_min + t.tm_sec / 60.0) / 2.5));
}

TEST(ExampleConfig, StartsEveryFeatureOnTheSimulatedHandset) {
    const int startBlock = blockNow();
    sim::SimDevice dev("demo", 1, exampleSettings());
    ASSERT_TRUE(dev.build(""));
    DaemonProcess daemon(dev.dir(), dev.propertiesPath());
    ASSERT_TRUE(daemon.start());

    ASSERT_TRUE(runUntil(
        dev, [&]() { return !dev.readNode(kNodes + "tj_cpu").empty(); }, 40000))
        << daemon.log();
    ASSERT_TRUE(runUntil(
        dev, [&]() { return dev.tripPoint("skin", 0) == 43000; }, 10000))
        << daemon.log();

    // Driver commands: "4" at construction, "2" in the first stage, the two
    // days of Lifespan::Init, then "3".
    std::vector<std::string> param = dev.readParamLog();
    ASSERT_EQ(param.size(), 5u) << daemon.log();
    EXPECT_EQ(param[0], "4");
    EXPECT_EQ(param[1], "2");
    ASSERT_EQ(param[2].substr(0, 3), "tn,");
    ASSERT_EQ(param[3].substr(0, 3), "tn,");
    EXPECT_EQ(atoll(param[3].c_str() + 3) - atoll(param[2].c_str() + 3), 86400000LL);
    EXPECT_EQ(param[4], "3");

    // Boot replay: one line per record row; row 0 recomputed from the record.
    std::vector<sim::NodeWrite> replay = dev.nodeWrites(kNodes + "boot_tj");
    ASSERT_EQ(replay.size(), 30u);
    for (size_t i = 0; i < replay.size(); ++i) {
        EXPECT_EQ(replay[i].text.rfind("line," + std::to_string(i) + ",tj_cpu_boot,", 0), 0u) << replay[i].text;
        EXPECT_NE(replay[i].text.find(",tj_gpu_boot,"), std::string::npos);
    }
    std::string record;
    {
        std::vector<std::string> rows = lines(dev.readNode("/data/vendor/quon_thermal/boot_temperature.csv"));
        ASSERT_GE(rows.size(), 2u);
        record = rows[1];
    }
    std::vector<long long> row0 = csvNumbers(record);  // time_ms, cpu-little, cpu-mid, cpu-big, gpu, ...
    long long cpuBoot = std::max({row0[1], row0[2], row0[3]}) + 1500;
    long long gpuBoot = row0[4] + 2000;
    EXPECT_EQ(replay[0].text,
              "line,0,tj_cpu_boot," + std::to_string(cpuBoot) + ",tj_gpu_boot," + std::to_string(gpuBoot));

    // Boot trip points released.
    EXPECT_EQ(dev.tripPoint("cpu-big", 0), 85000);
    EXPECT_EQ(dev.tripPoint("cpu-big", 1), 100000);
    EXPECT_EQ(dev.tripPoint("gpu", 0), 88000);

    // Junction estimates: the quiet start is a shared load, model 0: the
    // hottest cluster plus 1.5 °C.
    int tjCpu = atoi(dev.readNode(kNodes + "tj_cpu").c_str());
    int hottest = std::max({dev.zoneTemp("cpu-little"), dev.zoneTemp("cpu-mid"), dev.zoneTemp("cpu-big")});
    EXPECT_NEAR(tjCpu, hottest + 1500, 3000);
    EXPECT_EQ(dev.readNode(kNodes + "tj_cpu_model"), "0");
    EXPECT_FALSE(dev.readNode(kNodes + "tj_gpu").empty());
    EXPECT_FALSE(dev.readNode(kNodes + "tj_modem").empty());

    // Reports: titles at start-up, then data lines.
    std::vector<sim::NodeWrite> junctionReport = dev.nodeWrites(kNodes + "junction_report");
    ASSERT_GE(junctionReport.size(), 5u);
    EXPECT_EQ(junctionReport[0].text, "param:tj_cpu");
    EXPECT_EQ(junctionReport[3].text, "param:cpu_model");
    EXPECT_EQ(std::count(junctionReport.back().text.begin(), junctionReport.back().text.end(), ','), 3);
    std::vector<sim::NodeWrite> damageReport = dev.nodeWrites(kNodes + "damage_report");
    ASSERT_GE(damageReport.size(), 4u);
    EXPECT_EQ(damageReport[0].text, "param:total_damage");
    EXPECT_EQ(damageReport[3].text, "data:0,0,0");

    // The driver's record and day.
    sim::ReservedRecord reserved;
    ASSERT_TRUE(dev.decodeReserved(reserved));
    EXPECT_EQ(reserved.checkTag, sim::kReservedCheckTag);
    EXPECT_EQ(reserved.totalDamageFromActivation, 0u);
    std::vector<int32_t> blocks;
    ASSERT_TRUE(dev.decodeTimeSpec(blocks));
    for (int i = 0; i < startBlock; ++i) ASSERT_EQ(blocks[static_cast<size_t>(i)], -1) << "block " << i;
    EXPECT_GE(blocks.back(), 0);

    // The only error lines are optional attributes left out of the formulas.
    for (const std::string& line : lines(daemon.log())) {
        if (line.find(" E ") == std::string::npos) continue;
        bool optional = line.find("Attribute output not found") != std::string::npos ||
                        line.find("Attribute input_values not found") != std::string::npos ||
                        line.find("Attribute update_func not found") != std::string::npos;
        EXPECT_TRUE(optional) << line;
    }
}

TEST(ExampleConfig, DamageOfClosedCyclesReachesTheDayBlocks) {
    sim::SimDevice dev("burst", 4, exampleSettings());
    ASSERT_TRUE(dev.build(""));
    DaemonProcess daemon(dev.dir(), dev.propertiesPath());
    daemon.setEnv("QUON_THERMAL_TIME_OFFSET_S", noonOffset());
    ASSERT_TRUE(daemon.start());

    // The blocks sent to the driver add up to the running total in the log
    // (each block is truncated to thousandths).
    double logged = -1;
    double sent = 0;
    bool agreed = runUntil(
        dev,
        [&]() {
            std::string log = daemon.log();
            size_t at = log.rfind(" total:");
            if (at == std::string::npos) return false;
            logged = atof(log.c_str() + at + 7);
            std::vector<int32_t> blocks;
            if (!dev.decodeTimeSpec(blocks)) return false;
            sent = 0;
            for (int32_t b : blocks) sent += b > 0 ? b / 1000.0 : 0.0;
            return logged > 0 && std::fabs(sent - logged) < 0.01;
        },
        60000);
    EXPECT_TRUE(agreed) << "logged " << logged << " sent " << sent << "\n" << daemon.log();
    EXPECT_GE(daemon.countInLog("calcu temp:"), 1);
    EXPECT_EQ(daemon.countInLog("calcu result"), 0);  // the formula never goes negative
}

}  // namespace
