// The simulated handset on its own: its tree, its model, its driver nodes.
#include "tools/sim/sim_device.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "tools/sim/lifespan_payloads.h"

namespace {

// Built from the source directory given at compile time, so the tests do not depend on the
// directory they are started from.
const std::string kExampleConfig = std::string(QUON_SOURCE_DIR) + "/examples/thermal_config.xml";
const std::string kZoneDir = platform::kThermalZonePrefix;

// A file that cannot be opened gives an empty string, just as an empty file does. The stream is
// binary because the reserved node holds zero bytes. Use this on plain files: reading a FIFO this
// way can block, which is why the FIFO nodes are looked at with isFifo.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Uses stat and never opens the node, so it cannot block waiting for a writer at the other end.
bool isFifo(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Writes the way the daemon does: plain write-only open, one write, close.
bool daemonWrite(const std::string& path, const std::string& text) {
    // There is no O_CREAT, so a missing node is a failure rather than a new file. There is no
    // O_TRUNC either: on a plain file, old bytes beyond the new text would stay. On a FIFO the
    // open waits until a reader has the other end.
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    // A short write counts as a failure, so a true result means the whole text was handed over in
    // one call.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

sim::SimSettings withConfig() {
    sim::SimSettings s;
    s.configPath = kExampleConfig;
    return s;
}

// Model readings of one zone, one per step of stepMs, over durationMs.
std::vector<int> run(sim::SimDevice& dev, const std::string& zone, int durationMs, int stepMs = 250) {
    // Steps first and reads afterwards, so the first reading belongs to time stepMs, not 0. A call
    // with 30000 ms and the default step returns 120 readings. The device keeps its state, so a
    // second call goes on where the first one ended.
    std::vector<int> out;
    for (int t = 0; t < durationMs; t += stepMs) {
        dev.step(stepMs);
        out.push_back(dev.zoneTemp(zone));
    }
    return out;
}

TEST(SimDeviceTree, HoldsZonesDriverConfigurationAndItsNodes) {
    sim::SimDevice dev("demo", 1, withConfig());
    ASSERT_TRUE(dev.build(""));

    // The position in this list is the zone number. Other tests rely on it when they write to zone
    // 1, 2 or 3 for cpu-mid, cpu-big and gpu.
    const char* types[] = {"cpu-little", "cpu-mid", "cpu-big", "gpu", "ddr", "modem", "battery", "skin"};
    for (int z = 0; z < 8; ++z) {
        std::string zone = dev.hostPath(kZoneDir + std::to_string(z));
        EXPECT_EQ(slurp(zone + "/type"), std::string(types[z]) + "\n");
        int temp = atoi(slurp(zone + "/temp").c_str());
        EXPECT_EQ(temp, dev.zoneTemp(types[z]));
        EXPECT_GT(temp, 20000);
        EXPECT_EQ(slurp(zone + "/trip_point_0_type"), "passive\n");
    }
    // Trip points the configuration sets start empty; the others hold their value.
    EXPECT_EQ(slurp(dev.hostPath(kZoneDir + "2/trip_point_0_temp")), "");
    // The model has a limit of 65 °C in force although the node is still empty, so throttling does
    // not wait for the daemon's first write.
    EXPECT_EQ(dev.tripPoint("cpu-big", 0), 65000);
    EXPECT_EQ(slurp(dev.hostPath(kZoneDir + "2/trip_point_2_temp")), "115000\n");
    EXPECT_EQ(slurp(dev.hostPath(std::string(platform::kThermalDir) + "/cooling_device2/type")), "thermal-cpufreq-2\n");

    EXPECT_TRUE(isFifo(dev.hostPath(platform::kLifespanParamNode)));
    EXPECT_EQ(slurp(dev.hostPath(platform::kLifespanTimeSpecNode)), "");
    // The length is given explicitly because a literal of zero bytes would end at the first one.
    // The record is 56 bytes long even before anything is stored in it.
    EXPECT_EQ(slurp(dev.hostPath(platform::kLifespanReservedNode)), std::string(56, '\0'));
    // The configuration is placed in the tree byte for byte, at the path where the daemon looks
    // for it.
    EXPECT_EQ(slurp(dev.hostPath(platform::kConfigPath)), slurp(kExampleConfig));
    for (const char* node :
         {"tj_cpu", "tj_gpu", "tj_modem", "tj_cpu_model", "boot_tj", "damage_report", "junction_report"}) {
        EXPECT_TRUE(isFifo(dev.hostPath(std::string("/sys/kernel/quon_thermal/") + node))) << node;
    }

    // The boot record: a header of zone types and 30 rows of the same width.
    std::istringstream record(slurp(dev.hostPath("/data/vendor/quon_thermal/boot_temperature.csv")));
    std::string line;
    ASSERT_TRUE(std::getline(record, line));
    EXPECT_EQ(line, "time_ms,cpu-little,cpu-mid,cpu-big,gpu,ddr,modem,battery,skin");
    int rows = 0;
    while (std::getline(record, line)) {
        // Eight commas make nine fields: the time and one temperature for each of the eight zones.
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 8) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 30);
}

TEST(SimDeviceTree, BootCompletesAfterTheConfiguredDelay) {
    sim::SimSettings s;
    s.bootCompleteMs = 1000;
    s.debugLevel = 2;
    sim::SimDevice dev("idle", 1, s);
    ASSERT_TRUE(dev.build(""));
    // The newline belongs to the searched text, so the value must be exactly 0 and not merely
    // start with it.
    EXPECT_NE(slurp(dev.propertiesPath()).find("sys.boot_completed=0\n"), std::string::npos);
    EXPECT_NE(slurp(dev.propertiesPath()).find("sys.quon_thermal.debug.level=2\n"), std::string::npos);
    dev.step(750);
    EXPECT_FALSE(dev.bootCompleted());
    // 750 + 250 reaches the delay of 1000 ms exactly, and that is enough: the boot completes at
    // the limit, not one step after it.
    dev.step(250);
    EXPECT_TRUE(dev.bootCompleted());
    EXPECT_NE(slurp(dev.propertiesPath()).find("sys.boot_completed=1\n"), std::string::npos);
}

TEST(SimDeviceTree, RejectsUnknownScenarioAndUnreadableConfiguration) {
    // The constructor accepts any scenario name. The failure appears in build, so its result has
    // to be checked before the device is used.
    sim::SimDevice unknown("tornado", 1);
    EXPECT_FALSE(unknown.build(""));
    sim::SimSettings s;
    s.configPath = "/nonexistent/thermal_config.xml";
    sim::SimDevice noConfig("demo", 1, s);
    EXPECT_FALSE(noConfig.build(""));
}

TEST(SimDeviceModel, TempFilesAreRewrittenInPlace) {
    // The daemon keeps each temp file open and reads it again from offset 0.
    sim::SimDevice dev("burst", 3);
    ASSERT_TRUE(dev.build(""));
    std::string path = dev.hostPath(kZoneDir + "2/temp");
    // Opened once, before any step, and kept for the whole loop. The reads below therefore see new
    // values only if the device writes into this same file.
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat before {};
    ASSERT_EQ(fstat(fd, &before), 0);
    for (int i = 0; i < 40; ++i) {
        dev.step(250);
        char buf[64] = {};
        // pread takes the offset with the call, so no seek is needed between rounds. The zeroed
        // buffer and the byte held back keep the text terminated for atoi.
        ASSERT_GT(pread(fd, buf, sizeof buf - 1, 0), 0);
        EXPECT_EQ(atoi(buf), dev.zoneTemp("cpu-big"));
    }
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // An equal inode number proves the file was not replaced. After a rename over it, the open
    // descriptor would go on showing the last value of the old file.
    EXPECT_EQ(before.st_ino, after.st_ino);
    close(fd);
}

TEST(SimDeviceModel, StaysWithinHandsetBoundsInEveryScenario) {
    for (const std::string& scenario : sim::LoadProfile::scenarioNames()) {
        SCOPED_TRACE(scenario);
        sim::SimDevice dev(scenario, 11);
        ASSERT_TRUE(dev.build(""));
        // Five simulated minutes in steps of one second, four times the step that the other tests
        // use by default.
        for (int t = 0; t < 300000; t += 1000) {
            dev.step(1000);
            for (const sim::ZoneReading& z : dev.zones()) {
                // The bounds are 23 °C and 100 °C in thousandths of a degree. ASSERT stops at the
                // first reading outside them, and the message names the zone and the time.
                ASSERT_GE(z.tempMilli, 23000) << z.type << " at " << t;
                ASSERT_LE(z.tempMilli, 100000) << z.type << " at " << t;
            }
            // Heat flows outwards: the skin never gets hotter than the die.
            ASSERT_LT(dev.zoneTemp("skin"), dev.zoneTemp("cpu-big") + 1000);
        }
    }
}

TEST(SimDeviceModel, ScenariosDifferInHeatAndSwing) {
    // Returns the mean and the span between the highest and lowest of 240 readings through its
    // reference parameters. Each call builds its own device with the same seed, so the scenario is
    // the only thing that differs.
    auto summary = [](const std::string& scenario, double& mean, int& swing) {
        sim::SimDevice dev(scenario, 5);
        EXPECT_TRUE(dev.build(""));
        run(dev, "cpu-big", 30000);  // past the boot's heat
        std::vector<int> v = run(dev, "cpu-big", 60000);
        double sum = 0;
        for (int x : v) sum += x;
        mean = sum / static_cast<double>(v.size());
        swing = *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
    };
    double idleMean, burstMean, steadyMean;
    int idleSwing, burstSwing, steadySwing;
    summary("idle", idleMean, idleSwing);
    summary("burst", burstMean, burstSwing);
    summary("steady", steadyMean, steadySwing);
    EXPECT_LT(idleMean, burstMean);
    EXPECT_LT(burstMean, steadyMean);
    // The idle swing stays below 3 °C while a burst has to exceed 6 °C, so the two ranges cannot
    // overlap.
    EXPECT_LT(idleSwing, 3000);
    // App launches make cycles of several degrees: what the damage accounting counts.
    EXPECT_GT(burstSwing, 6000);
}

TEST(SimDeviceModel, SameSeedRepeatsTheRunAnotherSeedDoesNot) {
    auto trace = [](uint64_t seed) {
        sim::SimDevice dev("demo", seed);
        // EXPECT is needed here because the ASSERT macros return without a value, which does not
        // compile in a lambda that returns a string.
        EXPECT_TRUE(dev.build(""));
        std::string path = dev.dir() + "/sim/trace.csv";
        // The path lies inside the device's own directory, so build must have run first.
        EXPECT_TRUE(dev.startTrace(path));
        for (int i = 0; i < 240; ++i) dev.step(250);
        return slurp(path);
    };
    std::string a = trace(42);
    // Each call starts from a newly built device, so equal text means that the seed alone fixes
    // the whole run.
    EXPECT_EQ(a, trace(42));
    EXPECT_NE(a, trace(43));
    std::istringstream lines(a);
    std::string header;
    std::getline(lines, header);
    EXPECT_EQ(header, sim::SimDevice::traceHeader());
    EXPECT_EQ(header,
              "time_ms,cpu-little,cpu-mid,cpu-big,gpu,ddr,modem,battery,skin,die-cpu-little,die-cpu-mid,die-cpu-big,"
              "die-gpu,die-cpu");
    std::string first;
    std::getline(lines, first);
    // A row is written after a step, so the trace starts at 250 ms and has no row for time 0.
    EXPECT_EQ(first.substr(0, 4), "250,");
    // One header and 240 steps give 241 lines. Counting newline characters also proves that the
    // last row is finished.
    EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 241);
}

TEST(SimDeviceModel, ThrottlesAtThePassiveTripUntilTheDaemonRaisesIt) {
    sim::SimDevice dev("steady", 2, withConfig());
    ASSERT_TRUE(dev.build(""));
    // 120 readings, one per second. Only the last 30 are compared with the limit below, when the
    // first heating up has been dealt with.
    std::vector<int> held = run(dev, "cpu-big", 120000, 1000);
    EXPECT_GT(dev.coolingState("cpu-big"), 0);
    // Held near the boot limit of 65 °C.
    EXPECT_LT(*std::max_element(held.end() - 30, held.end()), 69000);

    // The limits of cpu-big, cpu-mid and gpu are raised, while cpu-little keeps its own.
    ASSERT_TRUE(daemonWrite(dev.hostPath(kZoneDir + "2/trip_point_0_temp"), "85000"));
    ASSERT_TRUE(daemonWrite(dev.hostPath(kZoneDir + "1/trip_point_0_temp"), "85000"));
    ASSERT_TRUE(daemonWrite(dev.hostPath(kZoneDir + "3/trip_point_0_temp"), "88000"));
    // The model has the new limit as soon as the write is over; no step is needed in between.
    EXPECT_EQ(dev.tripPoint("cpu-big", 0), 85000);
    std::vector<int> released = run(dev, "cpu-big", 60000, 1000);
    // 70 °C lies above the 69 °C ceiling of the throttled phase, so this run cannot pass if the
    // old limit still holds.
    EXPECT_GT(*std::max_element(released.begin(), released.end()), 70000);
}

TEST(SimDeviceDriver, ParamKeepsEveryCommandInOrder) {
    sim::SimDevice dev("idle", 1);
    ASSERT_TRUE(dev.build(""));
    std::string param = dev.hostPath(platform::kLifespanParamNode);
    const std::vector<std::string> sent = {"4", "2", "tn,1699913600000", "tn,1700000000000", "3"};
    // Back to back, so most arrive in the FIFO before the watcher reads them.
    for (const std::string& cmd : sent) ASSERT_TRUE(daemonWrite(param, cmd));
    // A FIFO keeps no boundaries between writes. Read in one go, these five arrive as
    // "42tn,1699913600000tn,17000000000003" and have to be cut apart again into the commands that
    // were sent.
    EXPECT_EQ(dev.readParamLog(), sent);
}

TEST(SimDeviceDriver, ConfiguredNodesKeepEachWrite) {
    sim::SimDevice dev("idle", 1, withConfig());
    ASSERT_TRUE(dev.build(""));
    // This is the path as the device knows it. Writing goes through hostPath, while nodeWrites and
    // readNode take the device path itself.
    const std::string report = "/sys/kernel/quon_thermal/damage_report";
    for (const char* text : {"param:total_damage", "param:daily_damage", "data:12,3,1", "data:15,6,3"}) {
        ASSERT_TRUE(daemonWrite(dev.hostPath(report), text));
    }
    std::vector<sim::NodeWrite> writes = dev.nodeWrites(report);
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].text, "param:total_damage");
    EXPECT_EQ(writes[3].text, "data:15,6,3");
    // nodeWrites returns the full history, readNode just the latest write.
    EXPECT_EQ(dev.readNode(report), "data:15,6,3");

    const std::string tj = "/sys/kernel/quon_thermal/tj_cpu";
    ASSERT_TRUE(daemonWrite(dev.hostPath(tj), "45123"));
    EXPECT_EQ(dev.readNode(tj), "45123");
    dev.step(250);
    ASSERT_TRUE(daemonWrite(dev.hostPath(tj), "9876"));
    // A shorter value replaces a longer one, as on sysfs.
    EXPECT_EQ(dev.readNode(tj), "9876");
    std::vector<sim::NodeWrite> tjWrites = dev.nodeWrites(tj);
    ASSERT_EQ(tjWrites.size(), 2u);
    EXPECT_EQ(tjWrites[0].timeMs, 0);
    // Writes are stamped with simulated time, which moves only through step: the first came before
    // any step, the second after one of 250 ms.
    EXPECT_EQ(tjWrites[1].timeMs, 250);
}

TEST(SimDeviceDriver, ReservedRecordRoundTripsThroughTheNode) {
    sim::SimDevice dev("idle", 1);
    ASSERT_TRUE(dev.build(""));
    sim::ReservedRecord blank;
    ASSERT_TRUE(dev.decodeReserved(blank));
    // A new node decodes without error, so success says nothing about whether a record was ever
    // stored. The zero tag is what tells a blank record from a filled one.
    EXPECT_EQ(blank.checkTag, 0u);

    sim::ReservedRecord r;
    r.checkTag = sim::kReservedCheckTag;
    r.activationTime = 1690000000;
    r.totalDamageFromActivation = 48213;
    r.totalDamageToday = 97;
    r.totalDamageThisMonth = 5;
    r.lastDailyUpdateTime = r.lastMonthlyUpdateTime = 1700000000;
    ASSERT_TRUE(dev.presetReserved(r));
    sim::ReservedRecord back;
    ASSERT_TRUE(dev.decodeReserved(back));
    // Comparing the encoded forms covers every field that the encoding carries, without naming
    // each one here.
    EXPECT_EQ(sim::encodeReserved(back), sim::encodeReserved(r));
    EXPECT_EQ(back.totalDamageFromActivation, 48213u);
}

// The byte positions are written out by hand, so a change of field order, width or byte order
// fails here even if encoder and decoder change together. A round trip alone would not notice
// that.
TEST(LifespanPayloads, ReservedRecordGoldenBytes) {
    std::string bytes(56, '\0');
    // Lowest byte first: 4E 61 BC 00 reads as 0x00BC614E.
    const unsigned char tag[] = {0x4E, 0x61, 0xBC, 0x00};  // 12345678
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(tag[i]);
    bytes[16] = 0x01;
    bytes[17] = 0x02;                         // total 0x0201 = 513
    // Byte 31 is the highest byte of the field that starts at 24, so 0x80 there means 2 to the
    // power 63. A decoder that used 32 bits would lose it.
    bytes[24 + 7] = static_cast<char>(0x80);  // today: top bit of a 64-bit field
    bytes[40] = static_cast<char>(0xFF);

    sim::ReservedRecord r;
    ASSERT_TRUE(sim::decodeReserved(bytes, r));
    EXPECT_EQ(r.checkTag, 12345678u);
    EXPECT_EQ(r.totalDamageFromActivation, 513u);
    EXPECT_EQ(r.totalDamageToday, 0x8000000000000000ULL);
    EXPECT_EQ(r.lastDailyUpdateTime, 255u);
    EXPECT_EQ(sim::encodeReserved(r), bytes);

    sim::ReservedRecord untouched;
    // The 7 is a marker. With one byte missing, decoding has to fail and leave the caller's record
    // as it was.
    untouched.activationTime = 7;
    EXPECT_FALSE(sim::decodeReserved(bytes.substr(0, 55), untouched));
    EXPECT_EQ(untouched.activationTime, 7u);
}

TEST(LifespanPayloads, TimeSpecGoldenBytes) {
    // 576 blocks of four bytes each.
    std::string bytes(2304, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(0xFF);  // block 0: -1
    bytes[4] = 12;                                                                        // block 1: 12
    const unsigned char maxInt[] = {0xFF, 0xFF, 0xFF, 0x7F};
    // The last block begins at byte 2300. Filling it shows that decoding reaches the end of the
    // payload.
    for (int i = 0; i < 4; ++i) bytes[575 * 4 + static_cast<size_t>(i)] = static_cast<char>(maxInt[i]);

    std::vector<int32_t> blocks;
    ASSERT_TRUE(sim::decodeTimeSpec(bytes, blocks));
    ASSERT_EQ(blocks.size(), 576u);
    EXPECT_EQ(blocks[0], -1);
    EXPECT_EQ(blocks[1], 12);
    EXPECT_EQ(blocks[2], 0);
    EXPECT_EQ(blocks[575], 2147483647);
    EXPECT_EQ(sim::encodeTimeSpec(blocks), bytes);

    std::vector<int32_t> kept = {5};
    // One byte short is refused as a whole; the 575 complete blocks are not handed back.
    EXPECT_FALSE(sim::decodeTimeSpec(bytes.substr(0, 2303), kept));
    EXPECT_EQ(kept, std::vector<int32_t>{5});
}

TEST(LifespanPayloads, ParamStreamSplitsIntoCommands) {
    struct Case {
        std::string stream;
        std::vector<std::string> want;
    };
    // Digits on their own are one-byte commands, while a "tn," command runs on to the last "000"
    // after it. In "tn,1700000000000432" that ends the day at 1700000000000 and leaves 4, 3 and 2
    // as three commands.
    const Case cases[] = {
        {"4", {"4"}},
        {"42", {"4", "2"}},
        {"tn,1700000000000", {"tn,1700000000000"}},
        // A one-byte command right after a day: the day ends at its last "000".
        {"tn,17000000000003", {"tn,1700000000000", "3"}},
        {"42tn,1699913600000tn,17000000000003", {"4", "2", "tn,1699913600000", "tn,1700000000000", "3"}},
        {"tn,1700000000000432", {"tn,1700000000000", "4", "3", "2"}},
        {"tn,-86400000", {"tn,-86400000"}},
        // Not a whole second: kept whole rather than guessed apart.
        {"tn,1234", {"tn,1234"}},
        {"x9", {"x9"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        EXPECT_EQ(sim::splitParamCommands(c.stream), c.want);
    }
}

TEST(LifespanPayloads, PrefixedStreamSplitsAtEachWrite) {
    // The cut comes before each prefix and no byte is dropped, so joining the parts gives the
    // stream again.
    EXPECT_EQ(sim::splitAtPrefixes("param:aparam:bdata:1,2", {"param:", "data:"}),
              (std::vector<std::string>{"param:a", "param:b", "data:1,2"}));
    // "tj," is not in the list of prefixes, so it stays inside its line.
    EXPECT_EQ(sim::splitAtPrefixes("line,0,tj,45line,1,tj,46", {"line,"}),
              (std::vector<std::string>{"line,0,tj,45", "line,1,tj,46"}));
    // Text ahead of the first prefix is kept as a part of its own.
    EXPECT_EQ(sim::splitAtPrefixes("junkdata:1", {"data:"}), (std::vector<std::string>{"junk", "data:1"}));
}

}  // namespace
