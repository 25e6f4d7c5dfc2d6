/*
 * Drives DataReportManager against a temporary file tree and checks what it writes to the nodes,
 * in which order, and what it logs. The fixture prepares nodes and two virtual sensors; build()
 * turns report elements into a manager, on which a test typically calls FirstStageInit() to
 * announce the titles and then notityStatusChange() to send data lines. Recorded writes and log
 * lines accumulate during a test, so a test clears them or looks at the last entry where only
 * later activity matters.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "node_write_recorder.h"
#include "platform/debug_level.h"
#include "report/data_report_manager.h"
#include "sensor/real_sensor_manager.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

namespace {

const char* const kParam = "/proc/thermal_lifespan/param";

std::string value(int m, const std::string& title, const std::string& sensor) {
    return "<data" + std::to_string(m) + " title=\"" + title + "\" virtual_sensor=\"" + sensor +
           R"(" input_type="int" write_type="str"/>)";
}

// Name and path go into the XML unescaped, so they must not contain quotes, ampersands or angle
// brackets.
std::string report(int n, const std::string& name, const std::string& path, const std::string& values) {
    std::string tag = "report" + std::to_string(n);
    return "<" + tag + " name=\"" + name + "\"><para path=\"" + path + "\"/>" + values + "</" + tag + ">";
}

class ReportWritesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_.addLifespanDriver();
        // Only these three report nodes exist. Tests use /sys/report/missing, which is
        // deliberately not created, to make a write fail.
        for (const char* node : {"/sys/report/a", "/sys/report/b", "/sys/report/c"}) tree_.write(node, "");
        sensors_ = RealSensorManager::getRealSensorManagerInstance();
        // The sensor manager is one shared instance, so values survive from test to test;
        // DataLines, for example, leaves vs_damage at -3. Setting both here gives each test the
        // same start of 45 and 7.
        sensors_->addVirtualSensor("vs_tj")->setValue(45);
        sensors_->addVirtualSensor("vs_damage")->setValue(7);
    }
    void TearDown() override { setThermalDebugLogLevel(0); }

    // The returned reference is valid until the next build() or the end of the test, as manager_
    // owns the object. The parse check is a non-fatal EXPECT because gtest's fatal assertions can
    // only be used in functions returning void.
    DataReportManager& build(const std::string& reports) {
        std::string xml = "<quon_thermal><data_report>" + reports + "</data_report></quon_thermal>";
        EXPECT_EQ(doc_.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
        manager_ = std::make_unique<DataReportManager>(doc_.FirstChildElement("quon_thermal"));
        return *manager_;
    }
    std::vector<std::string> texts(const char* node) { return recorder_.textsTo(tree_.hostPath(node)); }

    TempTree tree_;
    NodeWriteRecorder recorder_;
    LogCapture log_;
    RealSensorManager* sensors_ = nullptr;
    // Declared before manager_ so that the manager is destroyed first and does not outlive the
    // document it was built from.
    tinyxml2::XMLDocument doc_;
    std::unique_ptr<DataReportManager> manager_;
};

using Texts = std::vector<std::string>;

TEST_F(ReportWritesTest, StartUpAnnouncesTitlesAfterBootRecordStart) {
    // The success lines for titles are logged only from a raised level, so this has to come before
    // FirstStageInit().
    setThermalDebugLogLevel(1);
    DataReportManager& manager =
        build(report(0, "S", "/sys/report/a", value(0, "tj", "vs_tj") + value(1, "damage", "vs_damage")));
    manager.FirstStageInit();

    std::vector<RecordedWrite> writes = recorder_.writes();
    // One write of "2" to the driver plus one write per title. The rc:8 expected below is the
    // length of "param:tj".
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].path, tree_.hostPath(kParam));
    EXPECT_EQ(writes[0].text, "2");
    EXPECT_EQ(texts("/sys/report/a"), (Texts{"param:tj", "param:damage"}));
    EXPECT_TRUE(log_.contains("write param:tj to /sys/report/a success, rc:8"));
    EXPECT_TRUE(log_.contains("register listener for:S done!"));

    manager.notityStatusChange("S", 1);
    EXPECT_EQ(texts("/sys/report/a").back(), "data:45,7");
}

TEST_F(ReportWritesTest, UnwritableNodeDisablesReportAndItGetsNoListener) {
    DataReportManager& manager = build(report(0, "T", "/sys/report/missing", value(0, "tj", "vs_tj")) +
                                       report(1, "S", "/sys/report/a", value(0, "tj", "vs_tj")));
    manager.FirstStageInit();

    // The failed title write itself switches the report off. The second report is unaffected: it
    // gets its listener and later its data line.
    EXPECT_FALSE(manager.getReports()[0]->isEnabled());
    EXPECT_EQ(log_.countWithPriority(6, "write param:tj to /sys/report/missing failed, rc:-1, set mEnabled false"), 1);
    EXPECT_FALSE(log_.contains("register listener for:T"));
    EXPECT_TRUE(log_.contains("register listener for:S done!"));
    // Level 0: the success lines are not even formatted.
    EXPECT_FALSE(log_.contains("write param:tj to /sys/report/a success"));

    manager.notityStatusChange("S", 1);
    EXPECT_EQ(log_.countWithPriority(6, "reportData0 null or disabled! continue!"), 1);
    EXPECT_EQ(texts("/sys/report/a"), (Texts{"param:tj", "data:45"}));
}

TEST_F(ReportWritesTest, WalkEndsWithTheLastReportOfTheStatus) {
    // The disabled reports at positions 1 and 3 act as markers of how far the walk gets. For S,
    // the matches are at 0 and 2, so position 1 is passed and logged while 3 is not reached. For V
    // nothing matches, and both markers are logged.
    DataReportManager& manager = build(report(0, "S", "/sys/report/a", value(0, "tj", "vs_tj")) +
                                       report(1, "T", "/sys/report/missing", value(0, "tj", "vs_tj")) +
                                       report(2, "S", "/sys/report/b", value(0, "tj", "vs_tj")) +
                                       report(3, "U", "/sys/report/missing", value(0, "tj", "vs_tj")));
    manager.FirstStageInit();
    log_.clear();
    manager.notityStatusChange("S", 1);
    EXPECT_EQ(log_.countWithPriority(6, "null or disabled"), 1) << log_.dump();
    EXPECT_EQ(log_.count("reportData1 null or disabled! continue!"), 1);
    // No report of that name: the whole list is walked.
    log_.clear();
    manager.notityStatusChange("V", 1);
    EXPECT_EQ(log_.countWithPriority(6, "null or disabled"), 2) << log_.dump();
    EXPECT_EQ(log_.count("reportData3 null or disabled! continue!"), 1);
}

TEST_F(ReportWritesTest, BootRecordCommandsWithAndWithoutDriver) {
    DataReportManager& manager = build(report(0, "S", "/sys/report/a", value(0, "tj", "vs_tj")));
    manager.FirstStageInit();
    manager.SecondStageInit();
    EXPECT_EQ(texts(kParam), (Texts{"2", "3"}));
    EXPECT_TRUE(log_.contains("write to stop boot temperature record, rc:1"));

    // With the driver node gone the command returns rc:-1, yet start-up continues. The recorder is
    // not cleared, so the second FirstStageInit() adds a second "param:tj" to the list checked
    // below.
    tree_.remove(kParam);
    log_.clear();
    manager.FirstStageInit();
    manager.SecondStageInit();
    EXPECT_TRUE(log_.contains("write to stop boot temperature record, rc:-1"));
    // The missing driver does not stop the titles.
    EXPECT_EQ(texts("/sys/report/a"), (Texts{"param:tj", "param:tj"}));
    // An empty search text matches any message, so this demands that no line of that priority was
    // logged at all: a missing driver is not treated as an error.
    EXPECT_EQ(log_.countWithPriority(6, ""), 0) << log_.dump();
}

TEST_F(ReportWritesTest, WithoutConfigurationStillSendsBootRecordCommands) {
    DataReportManager manager(nullptr);
    manager.FirstStageInit();
    manager.SecondStageInit();
    EXPECT_EQ(texts(kParam), (Texts{"2", "3"}));
}

TEST_F(ReportWritesTest, EveryReportOfTheStatusIsWrittenOncePerNotification) {
    DataReportManager& manager = build(report(0, "S", "/sys/report/a", value(0, "tj", "vs_tj")) +
                                       report(1, "T", "/sys/report/c", value(0, "tj", "vs_tj")) +
                                       report(2, "S", "/sys/report/b", value(0, "damage", "vs_damage")));
    manager.FirstStageInit();
    // Two reports share the name S and each registers a listener. One notification must still
    // write each of them once, in list order, and leave T's node alone.
    EXPECT_EQ(log_.count("register listener for:S done!"), 2);
    recorder_.clear();

    manager.notityStatusChange("S", 1);
    std::vector<RecordedWrite> writes = recorder_.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].path, tree_.hostPath("/sys/report/a"));
    EXPECT_EQ(writes[0].text, "data:45");
    EXPECT_EQ(writes[1].path, tree_.hostPath("/sys/report/b"));
    EXPECT_EQ(writes[1].text, "data:7");
}

TEST_F(ReportWritesTest, DataLines) {
    DataReportManager& manager =
        build(report(0, "S", "/sys/report/a", value(0, "tj", "vs_tj") + value(1, "damage", "vs_damage")) +
              report(1, "Empty", "/sys/report/b", ""));
    manager.FirstStageInit();

    manager.notityStatusChange("S", 1);
    // The second argument does not reach the line: 1 and 2 both give "data:45,7". Only the sensor
    // change to -3 alters the text.
    manager.notityStatusChange("S", 2);  // another value, same sensors: same line again
    sensors_->addVirtualSensor("vs_damage")->setValue(-3);
    manager.notityStatusChange("S", 2);
    manager.notityStatusChange("Empty", 0);
    manager.notityStatusChange("s", 0);  // names are case-sensitive
    manager.notityStatusChange("Unknown", 0);

    EXPECT_EQ(texts("/sys/report/a"), (Texts{"param:tj", "param:damage", "data:45,7", "data:45,7", "data:45,-3"}));
    // A report without values announces no title but still answers its status with the bare prefix
    // "data:".
    EXPECT_EQ(texts("/sys/report/b"), (Texts{"data:"}));
}

TEST_F(ReportWritesTest, FailedDataWriteIsRetriedOnTheNextTrigger) {
    DataReportManager& manager = build(report(0, "S", "/sys/report/a", value(0, "tj", "vs_tj")));
    manager.FirstStageInit();
    // Removed only after the title was written, since a failure at that earlier point would have
    // disabled the report. A failed data write leaves it enabled, so the next trigger succeeds as
    // soon as the node is back; rc:7 is the length of "data:45".
    tree_.remove("/sys/report/a");
    manager.notityStatusChange("S", 1);
    EXPECT_EQ(log_.countWithPriority(6, "write content data:45 to /sys/report/a failed, rc:-1"), 1);
    EXPECT_TRUE(manager.getReports()[0]->isEnabled());

    tree_.write("/sys/report/a", "");
    manager.notityStatusChange("S", 1);
    EXPECT_TRUE(log_.contains("write content data:45 to /sys/report/a success, rc:7"));
}

TEST_F(ReportWritesTest, TaskWithEmptyListsIsIgnored) {
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<std::string> strings{"S"};
    // First the integer list is empty, then the string list; either alone is enough to return
    // early. The last argument is null in both calls, so the check on the lists has to come before
    // any use of it.
    notifyDataReportManager(ints, doubles, strings, nullptr);
    ints.push_back(1);
    strings.clear();
    notifyDataReportManager(ints, doubles, strings, nullptr);
    EXPECT_EQ(log_.countWithPriority(6, "empty input, return"), 2);
    EXPECT_TRUE(recorder_.writes().empty());
}

}  // namespace
