// The whole trigger path through the daemon's singletons: a publication on
// this thread queues a light task, and the light thread writes the node.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/internal_status_manager.h"
#include "core/task_thread_manager.h"
#include "node_write_recorder.h"
#include "report/data_report_manager.h"
#include "sensor/real_sensor_manager.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

namespace {

// An upper bound for a stuck queue; the waits return as soon as the write is seen.
constexpr int kTimeoutMs = 5000;

// Reports a and b hang on the same status with different data, which shows the order within one
// update. Report c has no data of its own and serves as the end marker.
const char* const kConfig = R"(<quon_thermal><data_report>
  <report0 name="DamageUpdate"><para path="/sys/report/a"/>
    <data0 title="tj" virtual_sensor="vs_tj" input_type="int" write_type="str"/>
    <data1 title="damage" virtual_sensor="vs_damage" input_type="int" write_type="str"/>
  </report0>
  <report1 name="DamageUpdate"><para path="/sys/report/b"/>
    <data0 title="damage" virtual_sensor="vs_damage" input_type="int" write_type="str"/>
  </report1>
  <report2 name="Sync"><para path="/sys/report/c"/></report2>
</data_report></quon_thermal>)";

TEST(ReportLightThread, PublicationWritesDataLineOnLightThread) {
    TempTree tree;
    tree.writeConfig(kConfig);
    for (const char* node : {"/sys/report/a", "/sys/report/b", "/sys/report/c"}) tree.write(node, "");
    tree.addLifespanDriver();
    // Installed before the singletons are first used here, so that their file calls go through it.
    NodeWriteRecorder recorder;
    LogCapture log;

    RealSensorManager* sensors = RealSensorManager::getRealSensorManagerInstance();
    sensors->addVirtualSensor("vs_tj")->setValue(45);
    sensors->addVirtualSensor("vs_damage")->setValue(7);
    TaskThreadManager::getTaskThreadManagerInstance()->Init();
    DataReportManager* manager = DataReportManager::getDataReportManagerInstance();
    ASSERT_EQ(manager->getReports().size(), 3u) << log.dump();
    manager->FirstStageInit();
    // Drops whatever the set-up wrote, so that the count below covers the publications alone.
    recorder.clear();

    InternalStatusManager* store = InternalStatusManager::getInternalStatusManagerInstance();
    store->updateValue<int>("DamageUpdate", 1);
    // Node b is the last one written for the first update. Changing the damage value before that
    // could let the first update pick up 9 instead of 7.
    ASSERT_TRUE(recorder.waitForWrites(tree.hostPath("/sys/report/b"), 1, kTimeoutMs)) << log.dump();
    sensors->addVirtualSensor("vs_damage")->setValue(9);
    // Publishes the same number again: an unchanged status value must still trigger the reports.
    store->updateValue<int>("DamageUpdate", 1);
    // The light queue runs in order: once Sync is written, both updates are done.
    store->updateValue<int>("Sync", 0);
    ASSERT_TRUE(recorder.waitForWrites(tree.hostPath("/sys/report/c"), 1, kTimeoutMs)) << log.dump();

    std::vector<RecordedWrite> writes = recorder.writes();
    // Two updates with two reports each, plus the one for Sync, make five.
    ASSERT_EQ(writes.size(), 5u) << log.dump();
    const std::string a = tree.hostPath("/sys/report/a");
    const std::string b = tree.hostPath("/sys/report/b");
    // Each update: both reports of the status once, in configuration order.
    EXPECT_EQ(writes[0].path, a);
    EXPECT_EQ(writes[1].path, b);
    EXPECT_EQ(writes[2].path, a);
    EXPECT_EQ(writes[3].path, b);
    EXPECT_EQ(writes[0].text, "data:45,7");
    EXPECT_EQ(writes[3].text, "data:9");
    // With no data elements the line is the bare prefix.
    EXPECT_EQ(writes[4].text, "data:");
    // The publications came from the test's thread, so this name shows that the writing was handed
    // over.
    for (const RecordedWrite& w : writes) EXPECT_EQ(w.thread, "LightTask");
}

}  // namespace
