// The daemon's data reports and boot thermal release, run as a process
// against a fake device tree.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "support/daemon_process.h"
#include "support/temp_tree.h"

namespace {

constexpr int kTimeoutMs = 30000;
const char* const kProps = "/data/props";
const char* const kStarted = "preaAction done! start died loop";

std::string trip(int zone, int number) {
    return "/sys/devices/virtual/thermal/thermal_zone" + std::to_string(zone) + "/trip_point_" +
           std::to_string(number) + "_temp";
}

// Lines of the log written with the tag that contain the text.
int countTagged(const DaemonProcess& daemon, const std::string& tag, const std::string& text) {
    std::istringstream log(daemon.log());
    int n = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find(" " + tag + ": ") != std::string::npos && line.find(text) != std::string::npos) ++n;
    }
    return n;
}

TEST(ReportSystem, TripPointsReleasedAfterBootCompleted) {
    TempTree tree(false);
    tree.addLifespanDriver();
    tree.addThermalZone(0, "cpu-therm", 40000);
    tree.addThermalZone(2, "skin-therm", 35000);
    tree.write(trip(2, 0), "0");
    tree.write(trip(2, 1), "0");
    tree.writeConfig(R"(<quon_thermal><boot_thermal><para>
        <node0 tz="skin-therm" trip="0,1" target="95000,105000"/>
        <node1 tz="no-such-zone" trip="0" target="90000"/>
      </para></boot_thermal></quon_thermal>)");
    tree.write(kProps, "sys.boot_completed=0\n");
    DaemonProcess daemon(tree.dir(), tree.hostPath(kProps));
    ASSERT_TRUE(daemon.start());

    ASSERT_TRUE(daemon.waitForLog("get prop sys.boot_completed value:0", kTimeoutMs)) << daemon.log();
    EXPECT_EQ(tree.read(trip(2, 0)), "0");
    EXPECT_EQ(tree.read(trip(2, 1)), "0");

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
        std::string line = std::string("write param:") + title + " to /sys/class/quon/damage_report success, rc:" +
                           std::to_string(6 + strlen(title));
        EXPECT_EQ(daemon.countInLog(line), 1) << line << "\n" << daemon.log();
    }
    EXPECT_EQ(daemon.countInLog("register listener for:ReservedJunctionDamageUpdate done!"), 1);
    EXPECT_EQ(daemon.countInLog("write to stop boot temperature record, rc:1"), 1);
}

TEST(ReportSystem, StartsWithEverySubtreeMissing) {
    struct Case {
        const char* label;
        const char* config;  // null: no configuration file at all
    };
    const Case cases[] = {{"empty root", "<quon_thermal/>"}, {"no document", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempTree tree(false);
        if (c.config != nullptr) tree.writeConfig(c.config);
        tree.write(kProps, "sys.boot_completed=1\n");
        DaemonProcess daemon(tree.dir(), tree.hostPath(kProps));
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(daemon.waitForLog(kStarted, kTimeoutMs)) << daemon.log();
        const char* report = "QuonThermal:DataReport";
        const char* boot = "QuonThermal:BootThermal";
        EXPECT_EQ(countTagged(daemon, report, c.config != nullptr ? "no data_report node" : "no root node"), 1);
        EXPECT_EQ(countTagged(daemon, boot, c.config != nullptr ? "no bootThermalNode!" : "no root node!"), 1);
        EXPECT_EQ(countTagged(daemon, boot, "not enabled, return"), 1);
        EXPECT_EQ(daemon.countInLog("write to stop boot temperature record, rc:-1"), 1);
    }
}

}  // namespace
