// The read-only dumps of -o and -r, run through the daemon executable against
// a fake device tree: what they print, their exit status, and that the tree is
// left exactly as it was.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/daemon_process.h"
#include "support/temp_tree.h"

namespace {

// Appends to `out` without clearing it, so callers pass an empty string. False means the file
// could not be opened; an empty file still returns true.
bool readText(const std::string& path, std::string& out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    fclose(f);
    return true;
}

// Emits the low byte first whatever the host's byte order: 12345678 is 0xBC614E and becomes 4E 61
// BC followed by five zero bytes.
std::string le64(uint64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

std::string le32(int32_t v) {
    std::string out;
    // The value goes through uint32_t so that the shifts work on plain bits; -1 becomes four FF
    // bytes.
    for (int i = 0; i < 4; ++i) out += static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
    return out;
}

// Every regular file under a directory with its content.
void snapshot(const std::string& dir, std::map<std::string, std::string>& files, const TempTree& tree,
              const std::string& devicePath = "") {
    // `dir` stays the host root through the whole recursion and only `devicePath` grows, so the
    // map's keys are device paths such as /proc/thermal_lifespan/reserved.
    DIR* d = opendir((dir + devicePath).c_str());
    if (d == nullptr) return;
    for (struct dirent* e; (e = readdir(d)) != nullptr;) {
        std::string name = e->d_name;
        // Without the two dot entries skipped the recursion would not end. Names starting with
        // "daemon." are left out at every depth, so such files may come and go during a run
        // without upsetting the comparison.
        if (name == "." || name == ".." || name.compare(0, 7, "daemon.") == 0) continue;
        std::string path = devicePath + "/" + name;
        struct stat st {};
        if (stat((dir + path).c_str(), &st) != 0) continue;
        // Directories leave no entry of their own; only the files below them count.
        if (S_ISDIR(st.st_mode)) {
            snapshot(dir, files, tree, path);
        } else {
            files[path] = tree.read(path);
        }
    }
    closedir(d);
}

class DebugDumpTest : public ::testing::Test {
  protected:
    TempTree tree_{false};

    std::map<std::string, std::string> files() {
        std::map<std::string, std::string> out;
        snapshot(tree_.dir(), out, tree_);
        return out;
    }

    // Runs the daemon with the arguments; returns its exit status.
    int run(const std::vector<std::string>& args, std::string& out) {
        DaemonProcess daemon(tree_.dir(), "");
        // Pins the zone in which the dump prints its "local" times, so the expected date strings
        // hold on any host.
        daemon.setEnv("TZ", "UTC");
        EXPECT_TRUE(daemon.start(args));
        int status = daemon.waitExit(20000);
        // Replaces the previous text, so one string can serve several runs in a test.
        out = daemon.stdoutText();
        return status;
    }
};

TEST_F(DebugDumpTest, ZonesAndConfigurationAsTheDaemonLoadsThem) {
    tree_.addThermalZone(0, "cpu", 41000);
    // Zones are added as 0, 10, 2 but expected as 0, 2, 10: the dump must order them by number,
    // where a sort by name would put thermal_zone10 before thermal_zone2.
    tree_.addThermalZone(10, "gpu", 52000);
    tree_.addThermalZone(2, "skin", 30500);
    tree_.write("/sys/devices/virtual/thermal/thermal_zone2/trip_point_0_temp", "43000\n");
    tree_.write("/sys/devices/virtual/thermal/thermal_zone2/trip_point_0_type", "passive\n");
    // This trip point gets no type file, so it is expected without the parentheses that trip point
    // 0 has.
    tree_.write("/sys/devices/virtual/thermal/thermal_zone2/trip_point_1_temp", "60000\n");
    // Sits beside the zones but is not one; the expected count stays 3.
    tree_.mkdirs("/sys/devices/virtual/thermal/cooling_device0");
    tree_.addLifespanDriver();
    std::string config;
    ASSERT_TRUE(readText(QUON_SOURCE_DIR "/examples/thermal_config.xml", config));
    tree_.writeConfig(config);
    // Taken after the last setup write, so any difference later comes from the run.
    auto before = files();

    std::string out;
    EXPECT_EQ(run({"-o"}, out), 0);
    // One search string for all four lines, which makes their order and adjacency part of the
    // check.
    EXPECT_NE(out.find("thermal zones in /sys/devices/virtual/thermal: 3\n"
                       "thermal_zone0 type:cpu temp:41000\n"
                       "thermal_zone2 type:skin temp:30500 trip_point_0:43000(passive) trip_point_1:60000\n"
                       "thermal_zone10 type:gpu temp:52000\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("configuration /vendor/etc/pem/thermal_config.xml: loaded\n"), std::string::npos) << out;
    // Each entry is searched for separately, so order is not checked. Those ending in a space fix
    // only the start of a line, those ending in a newline also its end. No zone of type cpu-big
    // was added, hence "no such zone".
    for (const char* line : {
             "junctions: interval:1 hisLength:10 ",
             "  real sensor 0: name:cpu-little type:cpu enabled:1 ",
             "  selector 1: name:cpu_model_vote updateFunc:decide_which_model ",
             "  junction temperature 0: name:tj_cpu path:/sys/kernel/quon_thermal/tj_cpu built:1 steps:12 ",
             "boot replay: enabled:1 read:/data/vendor/quon_thermal/boot_temperature.csv ",
             "lifespan: enabled:1 day data node:present\n",
             "data reports: 2\n",
             "  report 0: name:ReservedJunctionDamageUpdate path:/sys/kernel/quon_thermal/damage_report enabled:1 ",
             "boot thermal: enabled:1 entries:5\n",
             "  zone type skin: thermal_zone2 trips:size:1:0 targets:size:1:43000\n",
             "  zone type gpu: thermal_zone10 ",
             "  zone type cpu-big: no such zone ",
         }) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    // Comparing the whole maps catches added, removed and altered files alike.
    EXPECT_EQ(files(), before) << "the dump wrote to the tree";
}

TEST_F(DebugDumpTest, ReservedRecordAndDayDataDecoded) {
    tree_.addLifespanDriver();
    // Seven 64-bit fields, 56 bytes, in the order in which the dump prints them.
    tree_.write("/proc/thermal_lifespan/reserved", le64(12345678) + le64(1700000000) + le64(1000) + le64(20) + le64(7) +
                                                       le64(1700003600) + le64(1700003600));
    std::string day;
    // Blocks 0 to 239 hold -1 (no data), block 300 holds 12, block 575 the largest int32_t, the
    // rest 0. The total, 2147483659, no longer fits 32 bits, so the dump has to sum in a wider
    // type.
    for (int i = 0; i < 576; ++i) day += le32(i < 240 ? -1 : i == 300 ? 12 : i == 575 ? 2147483647 : 0);
    tree_.write("/proc/thermal_lifespan/time_spec_info", day);
    auto before = files();

    std::string out;
    EXPECT_EQ(run({"-r"}, out), 0);
    // Compares the entire output, so blocks holding 0 or -1 must not be listed. A block lasts 150
    // seconds: 300 * 150 = 45000 seconds, which is 12:30:00. The last block must end at 24:00:00,
    // not 00:00:00.
    EXPECT_EQ(out,
              "reserved record /proc/thermal_lifespan/reserved:\n"
              "checkTag: 12345678 (initialised)\n"
              "activationTime: 1700000000 (2023-11-14 22:13:20 local)\n"
              "totalDamageFromActivation: 1000\n"
              "totalDamageToday: 20\n"
              "totalDamageThisMonth: 7\n"
              "lastDailyUpdateTime: 1700003600 (2023-11-14 23:13:20 local)\n"
              "lastMonthlyUpdateTime: 1700003600 (2023-11-14 23:13:20 local)\n"
              "day data /proc/thermal_lifespan/time_spec_info: 576 blocks, 240 without data, 2 with damage, "
              "total 2147483659 thousandths of the damage unit\n"
              "  block 300 12:30:00 - 12:32:30: 12\n"
              "  block 575 23:57:30 - 24:00:00: 2147483647\n");
    EXPECT_EQ(files(), before) << "the dump wrote to the tree";
}

TEST_F(DebugDumpTest, BlankShortAndMissingNodes) {
    tree_.addLifespanDriver();
    // Full length but all zero, which separates a blank record from the short one tested below.
    tree_.write("/proc/thermal_lifespan/reserved", std::string(56, '\0'));
    std::string out;
    // A blank record is still a record; the empty day node holds no day.
    EXPECT_EQ(run({"-r"}, out), 0);
    EXPECT_NE(out.find("checkTag: 0 (blank: the daemon initialises it at its next start)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("activationTime: 0 (1970-01-01 00:00:00 local)\n"), std::string::npos) << out;
    // 2304 is 576 blocks of 4 bytes. The missing day data is reported in the text while the exit
    // status above stays 0.
    EXPECT_NE(out.find("day data /proc/thermal_lifespan/time_spec_info: 0 of 2304 bytes, no day data\n"),
              std::string::npos)
        << out;

    // Ten of 56 bytes cannot be decoded as a record, and this time the exit status turns to 1.
    tree_.write("/proc/thermal_lifespan/reserved", std::string(10, '\1'));
    EXPECT_EQ(run({"-r"}, out), 1);
    EXPECT_NE(out.find("reserved record /proc/thermal_lifespan/reserved: 10 of 56 bytes, no record\n"),
              std::string::npos)
        << out;

    tree_.remove("/proc/thermal_lifespan/reserved");
    tree_.remove("/proc/thermal_lifespan/time_spec_info");
    // Both dumps in one run: the unreadable nodes make the status 1, yet the zone listing must
    // still appear, with a count of 0 because this test adds no zones.
    EXPECT_EQ(run({"-r", "-o"}, out), 1);
    EXPECT_NE(out.find("cannot be read: No such file or directory"), std::string::npos) << out;
    EXPECT_NE(out.find("thermal zones in /sys/devices/virtual/thermal: 0\n"), std::string::npos) << out;
}

}  // namespace
