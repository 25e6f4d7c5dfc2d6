// Pieces of the damage-accounting tests: the boot replay whose record closes
// one cycle worth 15 damage units, the lifespan block that turns a range into
// damage, the damage report, and the tree those configurations run on.
#pragma once

#include <memory>
#include <string>

#include "fault_support.h"

namespace fault {

const char* const kBootRecordPath = "/data/boot_temp";
const char* const kBootOut = "/sys/class/quon/boot_out";

// One cycle, 30000 -> 45000: worth 15 at range / 1000.
const char kBootRecord[] = "tj\n20000\n50000\n30000\n45000\n25000\n35000\n";
const char kDebugProps[] = "sys.boot_completed=1\nsys.quon_thermal.debug.level=1\n";

const char* const kTj0 = "/sys/class/quon/tj0";
// Junction tj0 follows zone 0 ("cpu-a", millidegrees) and is the sensor whose
// cycles count as damage.
const char kFollowZoneJunctionsXml[] = R"(
    <para his_length="2" init_value="25000" standard_deviation_threshold="0,200000"/>
    <sensor0 name="cpu-a" type="cpu" prop_func="*" prop_value="1" range_low="1000" range_high="150000" tolerance="0"/>
    <junction_temp0 name="tj0" write_path="/sys/class/quon/tj0">
      <junction_temp_calculation_operators input_sensor="0" input_index="0">
        <operator100 cal="=" input_nodes="0" output="1"/>
      </junction_temp_calculation_operators>
    </junction_temp0>)";

// Replays the boot record into junction sensor tj0.
const char kBootReplayXml[] = R"(
    <boot_temp_fast_approximation read_path="/data/boot_temp" write_path="/sys/class/quon/boot_out">
      <input_sensors name="tj"/>
      <output_sensors name="tj0"/>
      <boot_temp_fast_approximation_operators0 input_sensor="0">
        <operator100 cal="=" input_nodes="0" output="1"/>
      </boot_temp_fast_approximation_operators0>
      <boot_lifespan_fast_iteration input_sensor="0">
        <operator100 cal="=" input_nodes="0" output="1"/>
      </boot_lifespan_fast_iteration>
    </boot_temp_fast_approximation>
)";

// damage = range / 1000 of the cycles `sensor` closes.
inline std::string lifespanXml(const std::string& sensor) {
    return R"(
  <lifespan>
    <config sensor=")" +
           sensor + R"("/>
    <operators><operator100 cal="/" input_nodes="2,-1" input_values="1000" output="1"/></operators>
  </lifespan>
)";
}

// A "ReservedJunctionDamageUpdate" report writing the total to `path`, and with
// `withDailyAndNew` the day's total and the last increase after it.
inline std::string damageReportXml(int index, const std::string& path, bool withDailyAndNew) {
    const std::string tag = "report" + std::to_string(index);
    std::string xml = "\n    <" + tag + R"( name="ReservedJunctionDamageUpdate">
      <para path=")" + path +
                      R"("/>
      <data0 title="total" virtual_sensor="totalJunctionDamage" input_type="int" write_type="int"/>
)";
    if (withDailyAndNew) {
        xml += R"(      <data1 title="daily" virtual_sensor="dailyJunctionDamage" input_type="int" write_type="int"/>
      <data2 title="new" virtual_sensor="newJunctionDamage" input_type="int" write_type="int"/>
)";
    }
    return xml + "    </" + tag + ">";
}

// Junctions passing once a second through `junctionsXml` and then the boot
// replay, lifespan on `lifespanSensor` (none when empty), and `reportsXml`
// inside the data report.
inline std::string bootReplayConfig(const std::string& junctionsXml, const std::string& lifespanSensor,
                                    const std::string& reportsXml) {
    return "<quon_thermal>\n  <junctions>\n    <interval>1</interval>" + junctionsXml + kBootReplayXml +
           "  </junctions>" + (lifespanSensor.empty() ? std::string() : lifespanXml(lifespanSensor)) +
           "  <data_report>" + reportsXml + "\n  </data_report>\n</quon_thermal>";
}

// The boot replay alone on sensor "tj_lifespan", reported to `reportPath`.
inline std::string replayDamageConfig(const std::string& reportPath, bool withDailyAndNew) {
    return bootReplayConfig("", "tj_lifespan", damageReportXml(0, reportPath, withDailyAndNew));
}

// The boot record, `config`, debug-level properties and empty output nodes
// (`reportPath` and the boot replay's; the driver's with `withDriverNodes`).
inline void writeDamageTree(const TempTree& tree, const std::string& config, const std::string& reportPath,
                            bool withDriverNodes = true) {
    if (withDriverNodes) {
        tree.write(kParam, "");
        tree.write(kTimeSpec, "");
    }
    if (!reportPath.empty()) tree.write(reportPath, "");
    tree.write(kBootOut, "");
    tree.write(kBootRecordPath, kBootRecord);
    tree.writeConfig(config);
    tree.write(kProps, kDebugProps);
}

// Waits until the node at `path` begins with `prefix`.
inline bool waitForPrefix(const TempTree& tree, const std::string& path, const std::string& prefix,
                          int timeoutMs = kTimeoutMs) {
    return waitFor([&] { return tree.read(path).compare(0, prefix.size(), prefix) == 0; }, timeoutMs);
}

// Waits until the reserved node holds one record whose lifetime total is `total`.
inline bool waitForTotal(const TempTree& tree, uint64_t total, ResData& got, int timeoutMs = kTimeoutMs) {
    return waitFor([&] { return readRecord(tree, got) && got.totalDamageFromActivation == total; }, timeoutMs);
}

// A daemon on `tree` whose wall clock (in UTC) reads `wallSeconds` now.
inline std::unique_ptr<DaemonProcess> startDaemonAt(const TempTree& tree, int64_t wallSeconds) {
    std::unique_ptr<DaemonProcess> daemon(new DaemonProcess(tree.dir(), tree.hostPath(kProps)));
    startAt(*daemon, wallSeconds);
    return daemon;
}

}  // namespace fault
