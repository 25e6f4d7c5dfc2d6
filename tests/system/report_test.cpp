// The daemon's data reports and boot thermal release, run as a process
// against a fake device tree.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/daemon_process.h"
#include "support/temp_tree.h"

namespace {

// Runs the daemon as a separate process on a fake device tree and checks, through its log and the
// files it writes, how boot trip points are released and how junction damage is reported. A test
// fills the tree, the configuration and the property file before the start, then waits for a log
// line that shows which step the daemon has reached, and looks at files or counts lines after
// that. Small helpers select log lines by tag or parse the damage figures out of them. A bare
// tree, with no drivers or configuration, must still bring the daemon to its died loop.
constexpr int kTimeoutMs = 30000;
const char* const kProps = "/data/props";
const char* const kStarted = "preaAction done! start died loop";

// Gives the path as the daemon names it, not the host path: trip(2, 1) ends in
// thermal_zone2/trip_point_1_temp.
std::string trip(int zone, int number) {
    return "/sys/devices/virtual/thermal/thermal_zone" + std::to_string(zone) + "/trip_point_" +
           std::to_string(number) + "_temp";
}

// Lines of the log written with the tag that contain the text.
int countTagged(const DaemonProcess& daemon, const std::string& tag, const std::string& text) {
    std::istringstream log(daemon.log());
    int n = 0;
    for (std::string line; std::getline(log, line);) {
        // The space before the tag and the colon after it keep a longer tag with the same
        // beginning from matching. A line counts once, however often it holds the text.
        if (line.find(" " + tag + ": ") != std::string::npos && line.find(text) != std::string::npos) ++n;
    }
    return n;
}

// The property file is changed under the running daemon, so the test sees the trip points both
// before and after the release.
TEST(ReportSystem, TripPointsReleasedAfterBootCompleted) {
    TempTree tree(false);
    tree.addLifespanDriver();
    tree.addThermalZone(0, "cpu-therm", 40000);
    tree.addThermalZone(2, "skin-therm", 35000);
    // Both trip points start at 0, a value no target uses, so a release is visible in the file.
    tree.write(trip(2, 0), "0");
    tree.write(trip(2, 1), "0");
    // Trips and targets pair up by position: trip 0 of skin-therm gets 95000 and trip 1 gets
    // 105000. The second node names a zone the tree lacks, to show that it costs one log line and
    // does not fail the release.
    tree.writeConfig(R"(<quon_thermal><boot_thermal><para>
        <node0 tz="skin-therm" trip="0,1" target="95000,105000"/>
        <node1 tz="no-such-zone" trip="0" target="90000"/>
      </para></boot_thermal></quon_thermal>)");
    tree.write(kProps, "sys.boot_completed=0\n");
    DaemonProcess daemon(tree.dir(), tree.hostPath(kProps));
    ASSERT_TRUE(daemon.start());

    // This line proves that the daemon has reached the boot wait. Without it the two checks below
    // could pass just because nothing had run yet.
    ASSERT_TRUE(daemon.waitForLog("get prop sys.boot_completed value:0", kTimeoutMs)) << daemon.log();
    EXPECT_EQ(tree.read(trip(2, 0)), "0");
    EXPECT_EQ(tree.read(trip(2, 1)), "0");

    // The daemon is still polling the property, so rewriting the file is what lets it go on.
    tree.write(kProps, "sys.boot_completed=1\n");
    ASSERT_TRUE(daemon.waitForLog("stop boot thermal success, retryCount:0!", kTimeoutMs)) << daemon.log();
    EXPECT_EQ(tree.read(trip(2, 0)), "95000");
    EXPECT_EQ(tree.read(trip(2, 1)), "105000");
    EXPECT_EQ(daemon.countInLog("can't find tz:no-such-zone"), 1);
    EXPECT_EQ(daemon.countInLog("execBootThermal failed"), 0);
    EXPECT_TRUE(daemon.waitForLog(kStarted, kTimeoutMs)) << daemon.log();
}

TEST(ReportSystem, DamageReportAnnouncesTitlesAtStartUp) {
    TempTree tree(false);
    tree.addLifespanDriver();
    tree.write("/sys/class/quon/damage_report", "");
    tree.writeConfig(R"(<quon_thermal><data_report>
        <report0 name="ReservedJunctionDamageUpdate"><para path="/sys/class/quon/damage_report"/>
          <data0 title="total" virtual_sensor="totalJunctionDamage" input_type="int" write_type="str"/>
          <data1 title="daily" virtual_sensor="dailyJunctionDamage" input_type="int" write_type="str"/>
          <data2 title="new" virtual_sensor="newJunctionDamage" input_type="int" write_type="str"/>
        </report0>
      </data_report></quon_thermal>)");
    tree.write(kProps, "sys.boot_completed=1\nsys.quon_thermal.debug.level=1\n");
    DaemonProcess daemon(tree.dir(), tree.hostPath(kProps));
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLog(kStarted, kTimeoutMs)) << daemon.log();

    for (const char* title : {"total", "daily", "new"}) {
        // The expected rc equals the length of "param:" plus the title: 6 + 5 = 11 for total and
        // daily, 6 + 3 = 9 for new.
        std::string line = std::string("write param:") + title +
                           " to /sys/class/quon/damage_report success, rc:" + std::to_string(6 + strlen(title));
        EXPECT_EQ(daemon.countInLog(line), 1) << line << "\n" << daemon.log();
    }
    EXPECT_EQ(daemon.countInLog("register listener for:ReservedJunctionDamageUpdate done!"), 1);
    // The lifespan driver is in the tree here, so this write gives 1; the test with no driver
    // expects -1 for the same line.
    EXPECT_EQ(daemon.countInLog("write to stop boot temperature record, rc:1"), 1);
}

// The reserved record as the driver keeps it: seven little-endian u64 fields.
std::string reservedRecord(uint64_t total, uint64_t today, uint64_t now) {
    // The third and fourth fields are the stored total and the day's share, the figures a test
    // later looks for in the report. The second lies one day (86400 s) before now.
    const uint64_t fields[7] = {12345678, now - 86400, total, today, 0, now, now};
    std::string bytes;
    for (uint64_t field : fields) {
        // Lowest byte first, whatever the host's byte order: 1000 is 0x3e8, so it becomes e8 03
        // and six zero bytes. Seven fields make 56 bytes.
        for (int i = 0; i < 8; ++i) bytes += static_cast<char>((field >> (8 * i)) & 0xff);
    }
    return bytes;
}

struct DataLine {
    // The three numbers in the order they stand on the line; fresh is the one the configuration
    // titles "new".
    long long total = 0, daily = 0, fresh = 0;
};

// Every "data:" line written to the damage report, oldest first.
std::vector<DataLine> damageLines(const DaemonProcess& daemon) {
    std::istringstream log(daemon.log());
    std::vector<DataLine> lines;
    for (std::string line; std::getline(log, line);) {
        size_t at = line.find("write content data:");
        // Only successful writes to the damage report count, so a failed write or a data line for
        // another path is passed over.
        if (at == std::string::npos || line.find(" to /sys/class/quon/damage_report success") == std::string::npos) {
            continue;
        }
        DataLine d;
        // Parsing starts at the match, past the log prefix. A line that does not yield three
        // numbers is dropped, not stored half filled.
        if (sscanf(line.c_str() + at, "write content data:%lld,%lld,%lld", &d.total, &d.daily, &d.fresh) == 3) {
            lines.push_back(d);
        }
    }
    return lines;
}

// Checks the path from a stored record and a moving zone temperature to the report, in two steps:
// first the stored figures unchanged, then the same figures raised by new damage.
TEST(ReportSystem, DamageReportFollowsTheReservedRecord) {
    TempTree tree(false);
    tree.addLifespanDriver();
    // The record must be in place before the start, and it is stamped with the current time so
    // that its daily 20 belongs to today.
    tree.write("/proc/thermal_lifespan/reserved", reservedRecord(1000, 20, static_cast<uint64_t>(std::time(nullptr))));
    tree.addThermalZone(0, "soc-therm", 40000);
    tree.write("/sys/class/quon/damage_report", "");
    tree.write("/sys/class/quon/tj0", "");
    // The junction follows the zone in millidegrees; one damage unit per degree of a cycle's range.
    tree.writeConfig(R"(<quon_thermal>
      <junctions><interval>1</interval>
        <para his_length="4" init_value="40000" standard_deviation_threshold="0,10,20,30"/>
        <sensor0 name="soc-therm" type="cpu" prop_func="*" prop_value="1" range_low="0" range_high="200000"
                 tolerance="0"/>
        <junction_temp0 name="tj0" write_path="/sys/class/quon/tj0">
          <junction_temp_calculation_operators input_sensor="0" input_index="0">
            <operator100 cal="=" input_nodes="0" output="1"/>
          </junction_temp_calculation_operators>
        </junction_temp0>
      </junctions>
      <lifespan><config sensor="tj0"/><operators>
        <operator100 cal="/" input_nodes="2,-1" input_values="1000" output="1"/>
      </operators></lifespan>
      <data_report>
        <report0 name="ReservedJunctionDamageUpdate"><para path="/sys/class/quon/damage_report"/>
          <data0 title="total" virtual_sensor="totalJunctionDamage" input_type="int" write_type="str"/>
          <data1 title="daily" virtual_sensor="dailyJunctionDamage" input_type="int" write_type="str"/>
          <data2 title="new" virtual_sensor="newJunctionDamage" input_type="int" write_type="str"/>
        </report0>
      </data_report></quon_thermal>)");
    tree.write(kProps, "sys.boot_completed=1\n");
    DaemonProcess daemon(tree.dir(), tree.hostPath(kProps));
    ASSERT_TRUE(daemon.start());

    // The second stage announces the stored totals once.
    ASSERT_TRUE(daemon.waitForLog("write content data:1000,20,0 to /sys/class/quon/damage_report success", kTimeoutMs))
        << daemon.log();

    // Swing the zone until a cycle closes and its damage reaches the report.
    ASSERT_TRUE(daemon.waitForLog("start polling!", kTimeoutMs)) << daemon.log();
    // Bounds the loop below, which at 1.3 s a swing allows about 23 swings before the test gives
    // up.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    bool hot = false;
    while (damageLines(daemon).size() < 2 && std::chrono::steady_clock::now() < deadline) {
        // The zone starts at 40000, so the first write has to be the hot one to change anything.
        hot = !hot;
        tree.setZoneTemp(0, hot ? 80000 : 40000);
        // Longer than the configured interval of 1, so a polling pass can see a level before it
        // flips.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    }
    std::vector<DataLine> lines = damageLines(daemon);
    // Must be an assertion that ends the test, because the checks below index the first two lines.
    ASSERT_GE(lines.size(), 2u) << daemon.log();
    EXPECT_EQ(lines[0].total, 1000);
    EXPECT_GT(lines[1].fresh, 0);
    // The size of a cycle depends on which samples the daemon caught, so the sums are checked and
    // not the figures. With 40 fresh units the total would be 1040 and the daily figure 60, or 40
    // after a change of day.
    EXPECT_EQ(lines[1].total, 1000 + lines[1].fresh);
    // Another day since the record was written would restart the daily account.
    EXPECT_TRUE(lines[1].daily == 20 + lines[1].fresh || lines[1].daily == lines[1].fresh);
}

TEST(ReportSystem, StartsWithEverySubtreeMissing) {
    struct Case {
        const char* label;
        const char* config;  // null: no configuration file at all
    };
    // The two cases fail at different depths: a root element without the wanted nodes, and no root
    // element at all. The expected messages below differ accordingly.
    const Case cases[] = {{"empty root", "<quon_thermal/>"}, {"no document", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempTree tree(false);
        if (c.config != nullptr) tree.writeConfig(c.config);
        tree.write(kProps, "sys.boot_completed=1\n");
        DaemonProcess daemon(tree.dir(), tree.hostPath(kProps));
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(daemon.waitForLog(kStarted, kTimeoutMs)) << daemon.log();
        // The tag matters here: "no root node" is also part of the boot component's "no root
        // node!", so an untagged count would mix the two.
        const char* report = "QuonThermal:DataReport";
        const char* boot = "QuonThermal:BootThermal";
        EXPECT_EQ(countTagged(daemon, report, c.config != nullptr ? "no data_report node" : "no root node"), 1);
        EXPECT_EQ(countTagged(daemon, boot, c.config != nullptr ? "no bootThermalNode!" : "no root node!"), 1);
        EXPECT_EQ(countTagged(daemon, boot, "not enabled, return"), 1);
        EXPECT_EQ(daemon.countInLog("write to stop boot temperature record, rc:-1"), 1);
    }
}

}  // namespace
