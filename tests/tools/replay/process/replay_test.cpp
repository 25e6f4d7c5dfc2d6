// The replay tool against the daemon itself: the test plays the handset for
// the real daemon (example configuration), changing the zone temperatures
// between its passes, and records what each pass read from the daemon's own
// log. Replaying that recording pass by pass must give the junction values and
// the closed cycles the daemon computed live. Also the tool's command line:
// refused traces and configurations, and --check.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/paths.h"
#include "support/daemon_process.h"
#include "support/host_file.h"
#include "support/temp_tree.h"
#include "support/tool_run.h"

namespace {

ToolRun runReplay(const TempTree& tree, const std::string& args) { return runTool(tree, QUON_REPLAY_PATH, args); }

// The position in this list is the zone number on the handset, the order of the values from
// temperatures() and the column order in the recorded trace.
const char* const kZones[] = {"cpu-little", "cpu-mid", "cpu-big", "gpu", "ddr", "modem", "skin"};
constexpr int kZoneCount = 7;
constexpr int kUnreadableZone = 4;  // ddr
const char* const kJunctions[] = {"tj_cpu", "tj_gpu", "tj_modem", "tj_cpu_model"};
constexpr int kPasses = 24;

// A final newline adds no empty line at the end, so the size of the result can be compared with an
// expected row count.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// An empty field between commas is kept, but an empty one after the last comma is dropped: "1,,2"
// gives three fields and "1,2," gives two. Quotes have no special meaning.
std::vector<std::string> splitCsv(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) out.push_back(field);
    return out;
}

// The number right after `key` in `line`.
bool numberAfter(const std::string& line, const std::string& key, double& value) {
    size_t at = line.find(key);
    // value is left alone when the key is absent, so the caller must look at the result. A key
    // with no number after it gives 0, as strtod does.
    if (at == std::string::npos) return false;
    value = strtod(line.c_str() + at + key.size(), nullptr);
    return true;
}

// One pass of the daemon as its log shows it (debug level 1).
struct LivePass {
    // No entry means that the pass logged no reading for the zone, which is how the unreadable
    // zone shows up.
    std::map<std::string, double> read;      // zone -> reading the pass took
    std::map<std::string, double> used;      // zone -> value after substitution
    std::map<std::string, double> junction;  // name -> value
    // Stays -1 if the pass logged no damage sample; the test refuses such a pass before using the
    // value.
    long long bootS = -1;                    // the damage sample's boot second
};

// A closed temperature cycle as the daemon logged it: start and turn are temperatures, startBoot
// and turnBoot the boot seconds that go with them.
struct LiveCycle {
    int start, turn;
    long long startBoot, turnBoot;
    double interval, maxTemp, tempDiff, damage, total;
};

// Walks the log once. A "curTime:" line opens a new pass, and the readings, junction values and
// damage sample that follow belong to it until the next such line. Cycles go into one flat list in
// log order.
void parseLive(const std::string& log, std::vector<LivePass>& passes, std::vector<LiveCycle>& cycles) {
    for (const std::string& line : splitLines(log)) {
        if (line.find("curTime:") != std::string::npos) {
            passes.emplace_back();
            continue;
        }
        if (passes.empty()) continue;
        LivePass& p = passes.back();
        double v = 0;
        for (const char* zone : kZones) {
            // The two phrases keep the raw reading apart from the value used: an implausible
            // reading gives different numbers in read and used, and the test depends on this
            // difference.
            if (numberAfter(line, std::string("sensor:") + zone + " update to:", v)) p.read[zone] = v;
            if (numberAfter(line, std::string("update realSensor:") + zone + " to ", v)) p.used[zone] = v;
        }
        for (const char* name : kJunctions) {
            // Both phrases are required, so a line with the same start but without the node part
            // does not count as a result.
            if (line.find(std::string("update junctionTemp:") + name + " to ") != std::string::npos &&
                line.find(", write to node:") != std::string::npos) {
                numberAfter(line, std::string("update junctionTemp:") + name + " to ", v);
                p.junction[name] = v;
            }
        }
        if (numberAfter(line, " bootTime:", v) && line.find("new node temp:") != std::string::npos) {
            p.bootS = static_cast<long long>(v);
        }
        size_t at = line.find("calcu temp:");
        if (at != std::string::npos) {
            LiveCycle c{};
            int end = 0;
            long long endBoot = 0;
            // Eleven fields are stored: %*f skips the reduced damage and is not counted by sscanf.
            // The end temperature and time are read to get past them and then dropped. The
            // condition on the pass count leaves out cycles that closed after pass 24, because the
            // recording ends there.
            if (sscanf(line.c_str() + at,
                       "calcu temp:%d/%d/%d time:%lld/%lld/%lld interval:%lf maxTemp:%lf tempDiff:%lf "
                       "damage:%lf reduced:%*f total:%lf",
                       &c.start, &c.turn, &end, &c.startBoot, &c.turnBoot, &endBoot, &c.interval, &c.maxTemp,
                       &c.tempDiff, &c.damage, &c.total) == 11 &&
                passes.size() <= static_cast<size_t>(kPasses)) {
                cycles.push_back(c);
            }
        }
    }
}

// The handset: the example configuration's zones, nodes and driver.
void buildHandset(const TempTree& tree) {
    tree.writeConfig(readHostFile(std::string(QUON_SOURCE_DIR) + "/examples/thermal_config.xml"));
    for (int i = 0; i < kZoneCount; ++i) {
        tree.addThermalZone(i, kZones[i], 40000);
        std::string zone = platform::kThermalZonePrefix + std::to_string(i);
        tree.write(zone + "/trip_point_0_temp", "65000\n");
        tree.write(zone + "/trip_point_1_temp", "95000\n");
    }
    tree.addLifespanDriver();
    tree.write(platform::kLifespanReservedNode, std::string(56, '\0'));
    for (const char* node :
         {"tj_cpu", "tj_gpu", "tj_modem", "tj_cpu_model", "damage_report", "junction_report", "boot_tj"}) {
        tree.write(std::string("/sys/kernel/quon_thermal/") + node, "");
    }
    // Debug level 1 is what makes the daemon log the lines that parseLive() reads. Boot already
    // counts as complete.
    tree.write("/properties", "sys.boot_completed=1\nsys.quon_thermal.debug.level=1\n");
}

// Zone temperatures for pass k: the big cluster swings with a growing range,
// the clusters spread apart now and then (the model vote moves), the little
// cluster once reads implausibly low, the skin stays put from the start (its
// tolerance equals the pass period, so whether a pass rereads it depends on the
// daemon's timing).
std::vector<int> temperatures(int k) {
    // One more entry than there are passes, because after pass k the test sets the temperatures
    // for k + 1, up to index 24.
    const int big[kPasses + 1] = {40000, 52000, 44000, 56000, 42000, 60000, 45000, 50000, 41000,
                                  58000, 47000, 62000, 43000, 55000, 46000, 61000, 44000, 53000,
                                  48000, 63000, 42000, 57000, 45000, 59000, 50000};
    // Passes 0 to 5 use 1000, 6 to 11 use 6000, and so on in blocks of six. At k = 6 the big
    // cluster is 45000, so the little one is 39000 and the middle one 42000.
    const int spread = (k / 6) % 2 == 0 ? 1000 : 6000;
    // At k = 9 the big cluster and the spread would give 52000. The 2000 put there instead must be
    // replaced by the daemon, which the test checks through substituted.
    int little = k == 9 ? 2000 : big[k] - spread;
    return {little, big[k] - spread / 2, big[k], 38000 + 300 * k, 36000, 35000 + (k % 3) * 1000, 33000};
}

TEST(Replay, ReplayingARecordedRunGivesTheDaemonsJunctionValuesAndCycles) {
    TempTree tree(false);
    buildHandset(tree);
    std::vector<int> first = temperatures(0);
    for (int z = 0; z < kZoneCount; ++z) {
        // Set before the daemon starts, so that its first pass already reads the temperatures of
        // pass 0.
        if (z != kUnreadableZone) tree.setZoneTemp(z, first[static_cast<size_t>(z)]);
    }
    // A zone whose temp file is gone: every read of it fails, and the recording
    // holds an empty cell for it, as quon-thermal-record writes one.
    tree.remove(platform::kThermalZonePrefix + std::to_string(kUnreadableZone) + "/temp");
    DaemonProcess daemon(tree.dir(), tree.hostPath("/properties"));
    ASSERT_TRUE(daemon.start());

    // The log line for the last junction in kJunctions serves as the mark that a pass has read its
    // zones and computed its junctions.
    const std::string passDone = "update junctionTemp:tj_cpu_model to ";
    for (int k = 0; k < kPasses; ++k) {
        // Waits for the mark to appear k + 1 times. The first wait may take 60 s because it
        // includes the daemon's start, the later ones 10 s.
        ASSERT_TRUE(daemon.waitForLog(passDone, k == 0 ? 60000 : 10000, k + 1)) << "pass " << k << "\n" << daemon.log();
        // Between passes: the next one is a period away. Unchanged zones are left
        // alone, so no pass can catch them half rewritten.
        std::vector<int> now = temperatures(k);
        std::vector<int> next = temperatures(k + 1);
        for (int z = 0; z < kZoneCount; ++z) {
            if (z != kUnreadableZone && next[static_cast<size_t>(z)] != now[static_cast<size_t>(z)]) {
                tree.setZoneTemp(z, next[static_cast<size_t>(z)]);
            }
        }
    }
    // The damage sample follows the junction values, so the last pass is complete only when its
    // sample is logged too. Killing the daemon earlier could leave that pass without a boot
    // second.
    ASSERT_TRUE(daemon.waitForLog("new node temp:", 10000, kPasses)) << daemon.log();
    daemon.kill();

    std::vector<LivePass> live;
    std::vector<LiveCycle> liveCycles;
    parseLive(daemon.log(), live, liveCycles);
    // The daemon may have begun another pass before it was killed, so a longer log is accepted and
    // cut to the passes driven here.
    ASSERT_GE(live.size(), static_cast<size_t>(kPasses));
    live.resize(kPasses);
    ASSERT_GE(liveCycles.size(), 3u) << daemon.log();

    // The recording: one row per pass, at the middle of the second the damage
    // accounting sampled in, holding what the pass read.
    std::string trace = "time_ms";
    for (const char* zone : kZones) trace += std::string(",") + zone;
    trace += "\n";
    for (const LivePass& p : live) {
        ASSERT_GE(p.bootS, 0);
        // A sample at boot second 120 becomes 120500. Half a second of margin on both sides keeps
        // the row within the same whole second when the replay converts it back.
        trace += std::to_string(p.bootS * 1000 + 500);
        for (const char* zone : kZones) {
            const bool unreadable = zone == std::string(kZones[kUnreadableZone]);
            // Each readable zone must have been read in each pass, and the removed one in none.
            // After this the lookup with at() below cannot miss for a readable zone.
            ASSERT_EQ(p.read.count(zone), unreadable ? 0u : 1u) << zone;
            // The cast drops the fraction from the text, since the trace takes whole millidegrees.
            trace += "," + (unreadable ? std::string() : std::to_string(static_cast<long long>(p.read.at(zone))));
        }
        trace += "\n";
    }
    tree.write("/trace.csv", trace);

    // --every-row keeps one pass per recorded row, and --boot-start 0 makes the time column count
    // from boot, so the replay's boot seconds can be compared with the daemon's.
    ToolRun run =
        runReplay(tree, "--config '" + std::string(QUON_SOURCE_DIR) + "/examples/thermal_config.xml' --trace '" +
                            tree.hostPath("/trace.csv") + "' --out '" + tree.hostPath("/replay") +
                            "' --every-row --boot-start 0 --quiet --no-plot");
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::string> rows = splitLines(readHostFile(tree.hostPath("/replay/junctions.csv")));
    ASSERT_EQ(rows.size(), static_cast<size_t>(kPasses + 1));
    std::vector<std::string> header = splitCsv(rows[0]);
    std::map<std::string, size_t> column;
    // Columns are looked up by name, so their order may change; at() throws if one is missing.
    for (size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
    bool substituted = false;
    for (int k = 0; k < kPasses; ++k) {
        SCOPED_TRACE("pass " + std::to_string(k));
        std::vector<std::string> fields = splitCsv(rows[static_cast<size_t>(k + 1)]);
        ASSERT_EQ(fields.size(), header.size());
        for (const char* zone : kZones) {
            double replayed = atof(fields[column.at(zone)].c_str());
            const LivePass& p = live[static_cast<size_t>(k)];
            // Compared with the value after substitution, not with the raw reading. Both sides
            // come from printed text, hence the small tolerance.
            EXPECT_NEAR(replayed, p.used.at(zone), 0.0006) << zone;
            // Becomes true once a reading differs from the value used. The unreadable zone has no
            // reading and is left out, so only a replaced reading counts.
            if (p.read.count(zone) != 0) substituted = substituted || p.used.at(zone) != p.read.at(zone);
        }
        for (const char* name : kJunctions) {
            double replayed = atof(fields[column.at(name)].c_str());
            EXPECT_NEAR(replayed, live[static_cast<size_t>(k)].junction.at(name), 0.0006) << name;
        }
    }
    EXPECT_TRUE(substituted) << "the implausible reading should have been replaced";
    // Every pass substituted the unreadable zone, live and replayed alike.
    const std::string summary = readHostFile(tree.hostPath("/replay/summary.txt"));
    EXPECT_NE(summary.find(std::string("  ") + kZones[kUnreadableZone] + ": " + std::to_string(kPasses) + "\n"),
              std::string::npos)
        << summary;

    std::vector<std::string> cycles = splitLines(readHostFile(tree.hostPath("/replay/cycles.csv")));
    ASSERT_EQ(cycles.size(), liveCycles.size() + 1) << readHostFile(tree.hostPath("/replay/cycles.csv"));
    for (size_t i = 0; i < liveCycles.size(); ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        // counted_s,start_s,turn_s,end_s,start_temp,turn_temp,range,upper_temp,interval_s,damage,total_damage
        std::vector<std::string> f = splitCsv(cycles[i + 1]);
        ASSERT_EQ(f.size(), 11u);
        const LiveCycle& c = liveCycles[i];
        // Times, temperatures and the interval must match exactly, the two damage figures within
        // 1e-6. The columns counted_s (0) and end_s (3) are not compared.
        EXPECT_EQ(atoll(f[1].c_str()), c.startBoot);
        EXPECT_EQ(atoll(f[2].c_str()), c.turnBoot);
        EXPECT_EQ(atoi(f[4].c_str()), c.start);
        EXPECT_EQ(atoi(f[5].c_str()), c.turn);
        EXPECT_EQ(atof(f[6].c_str()), c.tempDiff);
        EXPECT_EQ(atof(f[7].c_str()), c.maxTemp);
        EXPECT_EQ(atof(f[8].c_str()), c.interval);
        EXPECT_NEAR(atof(f[9].c_str()), c.damage, 1e-6);
        EXPECT_NEAR(atof(f[10].c_str()), c.total, 1e-6);
    }
}

TEST(Replay, CommandLineRefusalsNameTheirReason) {
    TempTree tree(false);
    const std::string config = std::string(QUON_SOURCE_DIR) + "/examples/thermal_config.xml";
    tree.write("/short.csv", "time_ms,cpu-little,cpu-mid,cpu-big,gpu,ddr,modem\n0,1,2,3,4,5,6\n");
    tree.write("/bad.csv",
               "time_ms,cpu-little,cpu-mid,cpu-big,gpu,ddr,modem,skin\n0,1,2,3,4,5,6,7\n1000,1,2,3,4,5,six,7\n");
    tree.write("/bad.xml",
               "<quon_thermal>\n  <junctions>\n    <interval>1</interval>\n  </junctions>\n"
               "  <lifespan><config sensor=\"tj\"/></lifespan>\n</quon_thermal>\n");
    const std::string out = " --out '" + tree.hostPath("/out") + "' --no-plot";

    ToolRun missing = runReplay(tree, "--config '" + config + "' --trace '" + tree.hostPath("/short.csv") + "'" + out);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no column for zone \"skin\""), std::string::npos) << missing.err;

    ToolRun bad = runReplay(tree, "--config '" + config + "' --trace '" + tree.hostPath("/bad.csv") + "'" + out);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("line 3: modem \"six\" is not a whole number of millidegrees"), std::string::npos)
        << bad.err;

    // The trace is bad as well, and the configuration error is the one reported: status 2 and not
    // 1.
    ToolRun unusable = runReplay(
        tree, "--config '" + tree.hostPath("/bad.xml") + "' --trace '" + tree.hostPath("/bad.csv") + "'" + out);
    EXPECT_EQ(unusable.status, 2);
    EXPECT_NE(unusable.err.find("no para node"), std::string::npos) << unusable.err;
    tree.write("/open.xml", "<quon_thermal>\n  <junctions>\n    <para>\n  </junctions>\n</quon_thermal>\n");
    ToolRun open = runReplay(
        tree, "--config '" + tree.hostPath("/open.xml") + "' --trace '" + tree.hostPath("/bad.csv") + "'" + out);
    EXPECT_EQ(open.status, 2);
    EXPECT_EQ(open.err, "quon-thermal-replay: " + tree.hostPath("/open.xml") +
                            ":3: <para> is not closed; try --check " + tree.hostPath("/open.xml") + "\n");

    ToolRun usage = runReplay(tree, "--config '" + config + "'");
    EXPECT_EQ(usage.status, 4);
    EXPECT_NE(usage.err.find("--config, --trace and --out are all needed"), std::string::npos) << usage.err;
}

// The picture is drawn whatever the length of --out (gnuplot's lines once
// truncated at 512 bytes); one that cannot be drawn is an error with its own
// status, the other outputs written.
TEST(Replay, APictureIsDrawnUnderALongOutOrItsFailureIsTheStatus) {
    TempTree tree(false);
    const std::string config = std::string(QUON_SOURCE_DIR) + "/examples/thermal_config.xml";
    const std::string trace = tree.hostPath("/trace.csv");
    ASSERT_EQ(
        runTool(tree, QUON_SIM_PATH, "--scenario burst --duration 120 --fast --quiet --record-trace '" + trace + "'")
            .status,
        0);
    std::string out = tree.hostPath("/");
    // Each name is 180 characters, below the usual limit of 255 for one file name. Three of them
    // with their slashes add 543, enough to pass 540 whatever the length of the tree's own path.
    for (char c : {'a', 'b', 'c'}) out += "/" + std::string(180, c);
    const std::string args = "--config '" + config + "' --trace '" + trace + "' --out '" + out + "/'";
    ASSERT_GT(out.size(), 540u);

    ToolRun drawn = runReplay(tree, args);
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    // A PNG file starts with the byte 0x89 followed by "PNG", so the comparison begins at index 1.
    EXPECT_EQ(readHostFile(out + "/replay.png").compare(1, 3, "PNG"), 0);
    // --out DIR/ names DIR/summary.txt.
    EXPECT_NE(drawn.err.find("see " + out + "/summary.txt\n"), std::string::npos) << drawn.err;

    // No gnuplot on the PATH; the tool (and an emulator) are named by their paths.
    const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    // The tool inherits the environment of the test, so this hides gnuplot from it. PATH is put
    // back right after the run, before the checks, because later tests in this process may need
    // it. path holds a copy, since setenv may invalidate the pointer from getenv.
    setenv("PATH", "/nonexistent", 1);
    ToolRun failed = runReplay(tree, args);
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(failed.status, 6) << failed.err;
    EXPECT_NE(failed.err.find(out + "/replay.png: gnuplot is not installed"), std::string::npos) << failed.err;
    EXPECT_FALSE(readHostFile(out + "/summary.txt").empty());
}

// --check as editors and CI run it: compiler-style lines sorted by line, or
// JSON; 0 clean, 1 anything flagged (a warning too), 2 unreadable or unparsable.
TEST(Replay, CheckPrintsFindingsAsCompilersDoAndExitsByWhatItFound) {
    TempTree tree(false);
    const std::string config = std::string(QUON_SOURCE_DIR) + "/examples/thermal_config.xml";
    const std::string example = readHostFile(config);
    tree.write("/bad.xml",
               "<quon_thermal>\n  <junctions>\n    <interval>1</interval>\n  </junctions>\n"
               "  <lifespan><config sensor=\"tj\"/></lifespan>\n</quon_thermal>\n");
    const std::string bad = tree.hostPath("/bad.xml");

    ToolRun check = runReplay(tree, "--check '" + bad + "'");
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find(bad + ":2: error: <junctions> has no <para>"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(bad + ":5: error: <lifespan> has no <operators>"), std::string::npos) << check.out;
    int previous = 0;
    for (const std::string& line : splitLines(check.out)) {
        // ASSERT, because the number is cut out right after this prefix and would be meaningless
        // without it.
        ASSERT_EQ(line.compare(0, bad.size() + 1, bad + ":"), 0) << line;
        const int number = atoi(line.c_str() + bad.size() + 1);
        const std::string rest = line.substr(line.find(": ") + 2);
        EXPECT_TRUE(rest.compare(0, 7, "error: ") == 0 || rest.compare(0, 9, "warning: ") == 0) << line;
        // Equal numbers are allowed, since several findings can fall on one line.
        EXPECT_GE(number, previous) << check.out;
        previous = number;
    }

    ToolRun json = runReplay(tree, "--check '" + bad + "' --format json");
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out.compare(0, 10, "{\"file\": \""), 0) << json.out;
    EXPECT_NE(json.out.find("\"errors\": 3, \"warnings\": 2"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("{\"line\": 2, \"severity\": \"error\", \"category\": \"elements\", \"message\": "
                            "\"<junctions> has no <para>"),
              std::string::npos)
        << json.out;

    // A warning alone is flagged too.
    std::string typo = example;
    // The 20 characters replaced are the search text itself, so only gpu changes, to gpu0. If the
    // example no longer holds the text, find() gives npos and replace() throws, which fails the
    // test.
    typo.replace(typo.find("cpu-mid,cpu-big,gpu\""), 20, "cpu-mid,cpu-big,gpu0\"");
    tree.write("/typo.xml", typo);
    ToolRun warned = runReplay(tree, "--check '" + tree.hostPath("/typo.xml") + "'");
    EXPECT_EQ(warned.status, 1);
    EXPECT_NE(warned.out.find(": warning: <input_sensors> boot record column \"gpu0\" is read by no real input"),
              std::string::npos)
        << warned.out;

    // With the zones of a device tree, an unknown zone is an error.
    const char* const zones[] = {"cpu-little", "cpu-mid", "cpu-big", "gpu", "ddr", "modem", "skin"};
    for (int i = 0; i < 7; ++i) {
        tree.write(std::string(platform::kThermalZonePrefix) + std::to_string(i) + "/type",
                   std::string(zones[i]) + "\n");
    }
    // The same file as before: knowing the device's zones turns the warning into an error, but the
    // status stays 1.
    ToolRun device =
        runReplay(tree, "--check '" + tree.hostPath("/typo.xml") + "' --zones '" + tree.hostPath("/") + "'");
    EXPECT_EQ(device.status, 1);
    EXPECT_NE(device.out.find(
                  ": error: <input_sensors> boot record column \"gpu0\" is not a thermal zone type of the device"),
              std::string::npos)
        << device.out;
    ToolRun onDevice = runReplay(tree, "--check '" + config + "' --zones '" + tree.hostPath("/") + "'");
    EXPECT_EQ(onDevice.status, 0) << onDevice.out;

    ToolRun clean = runReplay(tree, "--check '" + config + "'");
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_EQ(clean.out, "");
    ToolRun cleanJson = runReplay(tree, "--check '" + config + "' --format json");
    EXPECT_EQ(cleanJson.status, 0);
    EXPECT_NE(cleanJson.out.find("\"errors\": 0, \"warnings\": 0, \"findings\": []"), std::string::npos)
        << cleanJson.out;

    std::string twice = example;
    twice.replace(twice.find("tolerance=\"1000\""), 16, "tolerance=\"1000\" tolerance=\"500\"");
    tree.write("/twice.xml", twice);
    ToolRun duplicated = runReplay(tree, "--check '" + tree.hostPath("/twice.xml") + "'");
    EXPECT_EQ(duplicated.status, 2);
    EXPECT_NE(duplicated.out.find(":48: error: <sensor6> has the attribute tolerance twice"), std::string::npos)
        << duplicated.out;
    // Half of the text leaves the root element open, so it cannot be parsed.
    tree.write("/cut.xml", example.substr(0, example.size() / 2));
    EXPECT_EQ(runReplay(tree, "--check '" + tree.hostPath("/cut.xml") + "'").status, 2);
    EXPECT_EQ(runReplay(tree, "--check '" + tree.hostPath("/missing.xml") + "'").status, 2);
}

}  // namespace
