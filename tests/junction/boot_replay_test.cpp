// The boot record replay: one output line per row, recomputed every `interval`
// rows, and one damage sample per row.
#include <memory>

#include <gtest/gtest.h>

#include "core/internal_status_manager.h"
#include "junction/boot_temp_fast_approximation.h"
#include "junction/junction_temp_manager.h"
#include "junction_fixture.h"
#include "sensor/real_sensor_manager.h"
#include "support/scoped_status_listener.h"

namespace {

// The replay is driven by a CSV record and an XML configuration, both put together from strings.
// It runs in two passes: the first writes one output line per row to the out node, the second
// evaluates the lifespan formula per row and publishes the result as a status. The tests follow
// the first pass through the log and the node, and the second through a listener. The values of a
// record differ from row to row, so a written line shows which row it was computed from.
constexpr const char* kRecord = "/data/vendor/thermal/boot_temp.csv";
constexpr const char* kOut = "/proc/thermal_boot/out";

// Copies node 0, the first selected input, to the output, so an output built with it equals its
// input and expected values can be read straight from the record.
const char kCopy[] = R"(<operator100 cal="=" input_nodes="0" output="1"/>)";

std::string outputXml(int k, const std::string& positions, const std::string& steps = kCopy) {
    // The element name ends in the index of the output it computes. The positions in input_sensor
    // count the names in input_sensors, not the columns of the record.
    std::string tag = "boot_temp_fast_approximation_operators" + std::to_string(k);
    return "<" + tag + " input_sensor=\"" + positions + "\">" + steps + "</" + tag + ">";
}

std::string lifespanXml(const std::string& positions, const std::string& steps = kCopy) {
    return "<boot_lifespan_fast_iteration input_sensor=\"" + positions + "\">" + steps +
           "</boot_lifespan_fast_iteration>";
}

// gpu is input position 0 and cpu position 1; outputs tj0 (gpu) and tj1 (cpu).
std::string bootXml(const std::string& lifespan = lifespanXml("1"), const std::string& outputs = "",
                    const std::string& names = R"(<input_sensors name="gpu,cpu"/><output_sensors name="tj0,tj1"/>)") {
    // An empty `outputs` stands for the default pair of copies, while an empty `lifespan` leaves
    // that element out altogether.
    return std::string("<boot_temp_fast_approximation read_path=\"") + kRecord + "\" write_path=\"" + kOut + "\">" +
           names + (outputs.empty() ? outputXml(0, "0") + outputXml(1, "1") : outputs) + lifespan +
           "</boot_temp_fast_approximation>";
}

// time,cpu,gpu with cpu = 10 r and gpu = 100 r on row r.
std::string record(int rows) {
    // The columns stand in the opposite order to the input names, so a replay that took input
    // positions for columns would swap the two outputs.
    std::string text = "time,cpu,gpu\n";
    for (int r = 0; r < rows; ++r) {
        text += std::to_string(r) + "," + std::to_string(10 * r) + "," + std::to_string(100 * r) + "\n";
    }
    return text;
}

// line(11, 1000, 100) gives "line,11,tj0,1000,tj1,100"; the row index counts from 0 below the
// header.
std::string line(int row, int tj0, int tj1) {
    return "line," + std::to_string(row) + ",tj0," + std::to_string(tj0) + ",tj1," + std::to_string(tj1);
}

class BootReplayTest : public JunctionFixture {
  protected:
    void SetUp() override {
        JunctionFixture::SetUp();
        // The node has to exist before the replay runs, or its writes fail with rc -1.
        tree_.write(kOut, "");
        listener_.reset(new ScopedStatusListener("JunctionTempCalcuUpdate", [this](const std::string&, int v) {
            published_.push_back(v);
            // Reads the sensor at the moment of the notification, so a test can tell whether it
            // was set before the status went out.
            sampled_.push_back(sensor_ != nullptr ? sensor_->getValue() : 0);
        }));
    }
    std::unique_ptr<BootTempFastApproximation> build(const std::string& xml, const std::string& lifespanSensor = "") {
        // Each call parses into the fixture's one document, which drops the elements of the
        // configuration parsed before.
        return std::unique_ptr<BootTempFastApproximation>(new BootTempFastApproximation(parse(xml), lifespanSensor));
    }
    int written(const std::string& text) { return log_.count("write " + text + " to " + kOut + " success"); }

    // Stays null unless a test registers a damage sensor; the listener then records 0 for each
    // sample.
    VirtualSensor* sensor_ = nullptr;
    std::vector<int> published_;
    std::vector<int> sampled_;
    std::unique_ptr<ScopedStatusListener> listener_;
};

TEST_F(BootReplayTest, OutputsAreRecomputedEveryIntervalRows) {
    tree_.write(kRecord, record(12));
    auto replay = build(bootXml());
    ASSERT_TRUE(replay->isEnabled());
    replay->execBootTempFastApproximation(5);
    for (int r = 0; r < 12; ++r) {
        SCOPED_TRACE(r);
        // With interval 5, rows 0 to 4 show the values of row 0, rows 5 to 9 those of row 5, and
        // rows 10 and 11 those of row 10.
        int computed = r - r % 5;
        EXPECT_EQ(written(line(r, 100 * computed, 10 * computed)), 1);
    }
    EXPECT_EQ(log_.count("success, rc:"), 12);
    // Each write replaces the content of the node, so only the last line is left; its values 1000
    // and 100 come from row 10.
    EXPECT_EQ(tree_.read(kOut), line(11, 1000, 100));
    // These are columns of the record, where time is 0, cpu 1 and gpu 2.
    EXPECT_EQ(log_.count("find input sensor:gpu index:2"), 1);
    EXPECT_EQ(log_.count("find input sensor:cpu index:1"), 1);
}

TEST_F(BootReplayTest, IntervalOneComputesEveryRowAndTruncates) {
    tree_.write(kRecord, "time,cpu,gpu\n0,-37,459\n1,10,-20\n");
    // Multiplies the input by 0.1. Results are cut toward zero: 459 gives 45.9 and is written as
    // 45, and -37 gives -3.7 and is written as -3, where rounding would give 46 and -4.
    const std::string scaled = R"(<operator100 cal="*" input_nodes="0,-1" input_values="0.1" output="1"/>)";
    auto replay = build(bootXml(lifespanXml("1"), outputXml(0, "0", scaled) + outputXml(1, "1", scaled)));
    replay->execBootTempFastApproximation(1);
    EXPECT_EQ(written("line,0,tj0,45,tj1,-3"), 1);
    EXPECT_EQ(written("line,1,tj0,-2,tj1,1"), 1);
}

TEST_F(BootReplayTest, LifespanReplaySamplesEveryRowThroughTheDamageSensor) {
    tree_.write(kRecord, record(4));
    sensor_ = RealSensorManager::getRealSensorManagerInstance()->addVirtualSensor("tj_damage");
    auto replay = build(bootXml(), "tj_damage");
    replay->execBootTempFastApproximation(2);
    // The interval of 2 holds for the outputs only. The lifespan formula runs on each row, so row
    // 1 publishes its own 10 and not the 0 of row 0.
    EXPECT_EQ(published_, (std::vector<int>{0, 10, 20, 30}));
    EXPECT_EQ(sampled_, published_);
    EXPECT_EQ(log_.count("update for lifespan value:30"), 1);
}

TEST_F(BootReplayTest, WithoutADamageSensorRowsArePublishedOnly) {
    tree_.write(kRecord, record(3));
    sensor_ = RealSensorManager::getRealSensorManagerInstance()->addVirtualSensor("tj_damage");
    // The sensor exists, but the replay is not given its name, so it keeps its 0 while the
    // statuses still go out.
    auto replay = build(bootXml());
    replay->execBootTempFastApproximation(1);
    EXPECT_EQ(published_, (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(sampled_, (std::vector<int>{0, 0, 0}));
}

TEST_F(BootReplayTest, ManagerRunsTheReplayWithItsIntervalAndTheLifespanSensor) {
    tree_.write(kRecord, record(3));
    // The sensor named in the lifespan configuration, here tj0, is the one that takes the damage
    // samples.
    const std::string lifespan = R"(<lifespan><config sensor="tj0"/><operators/></lifespan>)";
    JunctionTempManager manager(parse(junctionsDoc(bootXml(), paraXml(), "<interval>2</interval>", lifespan)));
    sensor_ = RealSensorManager::getRealSensorManagerInstance()->addVirtualSensor("tj0");
    manager.bootTemperatureCalcu();
    EXPECT_EQ(log_.count("start BootTempFastApproximation"), 1);
    // With the configured interval of 2, row 1 repeats the values of row 0, and row 2 is computed
    // afresh as 200 and 20.
    EXPECT_EQ(written(line(1, 0, 0)), 1);
    EXPECT_EQ(written(line(2, 200, 20)), 1);
    EXPECT_EQ(sampled_, (std::vector<int>{0, 10, 20}));
}

TEST_F(BootReplayTest, MissingLifespanFormulaEndsAfterTheOutputs) {
    tree_.write(kRecord, record(3));
    auto replay = build(bootXml(""));
    EXPECT_TRUE(replay->isEnabled());
    EXPECT_FALSE(replay->hasLifespanFormula());
    EXPECT_EQ(log_.countWithPriority(6, "no sub node:boot_lifespan_fast_iteration"), 1);
    // Drops the lines logged during construction, so the counts below belong to the run alone.
    log_.clear();
    replay->execBootTempFastApproximation(1);
    EXPECT_EQ(log_.count("success, rc:"), 3);
    EXPECT_EQ(log_.countWithPriority(6, "null boot lifespan operators"), 1);
    EXPECT_EQ(writerOf("null boot lifespan operators"), "execBootTempFastApproximation");
    EXPECT_TRUE(published_.empty());
    std::vector<LogLine> lines = log_.lines();
    ASSERT_FALSE(lines.empty());
    // The missing formula is logged as an error, yet the run still reaches its closing message.
    EXPECT_NE(lines.back().msg.find("done!"), std::string::npos);
}

TEST_F(BootReplayTest, PositionsOutsideTheInputNames) {
    tree_.write(kRecord, record(3));
    auto replay = build(bootXml(lifespanXml("2"), outputXml(0, "0,5") + outputXml(1, "1")));
    replay->execBootTempFastApproximation(2);
    // Three rows at interval 2 are computed at rows 0 and 2, so the bad position is reported
    // twice, not once per row.
    EXPECT_EQ(log_.countWithPriority(6, "error input index:5"), 2);
    EXPECT_EQ(log_.countWithPriority(6, "index dismatch!!! use defaule value 0"), 2);
    // The output with the bad position falls back to 0; the other output of the same line keeps
    // its value.
    EXPECT_EQ(written(line(2, 0, 20)), 1);
    // The lifespan replay stops at its first row.
    EXPECT_EQ(log_.countWithPriority(6, "error input index:2"), 1);
    // The two output messages contain this shorter text as well, and the lifespan pass adds the
    // third.
    EXPECT_EQ(log_.countWithPriority(6, "index dismatch!!!"), 3);
    EXPECT_TRUE(published_.empty());
    for (const char* text : {"error input index:5", "error input index:2", "index dismatch!!!", "success, rc:"}) {
        EXPECT_EQ(writerOf(text), "execBootTempFastApproximation") << text;
    }
}

TEST_F(BootReplayTest, ColumnsAreMatchedExactly) {
    // The first record differs in case. In the second, the last name keeps its carriage return and
    // reads "cpu\r". One missing input is enough to stop the replay, although gpu is found in
    // both.
    const char* records[] = {"time,CPU,gpu\n1,2,3\n", "time,gpu,cpu\r\n1,2,3\r\n"};
    for (const char* text : records) {
        SCOPED_TRACE(text);
        log_.clear();
        tree_.write(kRecord, text);
        build(bootXml())->execBootTempFastApproximation(1);
        EXPECT_EQ(log_.countWithPriority(6, "can't find input sensor:cpu"), 1);
        EXPECT_FALSE(log_.contains("success, rc:"));
    }
    EXPECT_TRUE(published_.empty());
}

TEST_F(BootReplayTest, UnusableRecordsReplayNothing) {
    struct Case {
        const char* content;
        const char* line;
    };
    // A header without rows passes the parser, so the replay itself has to turn it away, with a
    // message of its own. A single row of the wrong width spoils the whole record, including the
    // good row before it.
    const Case cases[] = {
        {"time,cpu,gpu\n1,2,3\n4,5\n", "parse node:/data/vendor/thermal/boot_temp.csv failed"},
        {"time,cpu,gpu\n", "invalid headers or dataRows size"},
        {"", "parse node:/data/vendor/thermal/boot_temp.csv failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        log_.clear();
        tree_.write(kRecord, c.content);
        build(bootXml())->execBootTempFastApproximation(1);
        EXPECT_EQ(log_.countWithPriority(6, c.line), 1) << log_.dump();
        EXPECT_FALSE(log_.contains("write line"));
    }
    EXPECT_TRUE(published_.empty());
}

TEST_F(BootReplayTest, UnwritableNodeDoesNotStopTheReplay) {
    tree_.write(kRecord, record(2));
    tree_.remove(kOut);
    build(bootXml())->execBootTempFastApproximation(1);
    EXPECT_EQ(log_.countWithPriority(6, "write line,1,tj0,100,tj1,10 to /proc/thermal_boot/out failed, rc:-1"), 1);
    // Both rows are tried although the first write fails, and the lifespan pass still publishes
    // its two samples.
    EXPECT_EQ(log_.countWithPriority(6, "failed, rc:-1"), 2);
    EXPECT_EQ(published_.size(), 2u);
}

TEST_F(BootReplayTest, IncompleteConfigurationDisablesTheReplay) {
    struct Case {
        std::string xml;
        const char* line;
    };
    const std::string names = R"(<input_sensors name="gpu,cpu"/><output_sensors name="tj0,tj1"/>)";
    // The cases fail at successive steps of reading the configuration. The output names decide
    // which operator elements must exist: two names need the elements 0 and 1, so leaving out the
    // second disables the whole replay.
    const Case cases[] = {
        {R"(<boot_temp_fast_approximation write_path="/o"/>)", "failed to parse read or write path"},
        {R"(<boot_temp_fast_approximation read_path="/i"/>)", "failed to parse read or write path"},
        {R"(<boot_temp_fast_approximation read_path="/i" write_path="/o"><input_sensors name="a"/></boot_temp_fast_approximation>)",
         "no sub node:input_sensors or output_sensors"},
        {bootXml(lifespanXml("0"), "", R"(<input_sensors/><output_sensors name="tj0"/>)"), "get prop name failed!"},
        {bootXml(lifespanXml("0"), outputXml(0, "0")), "can't find node:boot_temp_fast_approximation_operators1"},
        {bootXml(lifespanXml("0"), outputXml(0, "0") + outputXml(1, "")),
         "parse input sensor for:boot_temp_fast_approximation_operators1 error"},
    };
    tree_.write(kRecord, record(2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        log_.clear();
        auto replay = build(c.xml);
        EXPECT_FALSE(replay->isEnabled());
        EXPECT_EQ(log_.countWithPriority(6, c.line), 1) << log_.dump();
        // Running a disabled replay is allowed: it logs one line and returns.
        replay->execBootTempFastApproximation(1);
        EXPECT_EQ(log_.count("not enabled, return!"), 1);
    }
    auto replay = build(bootXml());
    log_.clear();
    // The configuration is good here; an interval of 0 alone makes the run return with the same
    // message.
    replay->execBootTempFastApproximation(0);
    EXPECT_EQ(log_.count("not enabled, return!"), 1);
    EXPECT_TRUE(published_.empty());
}

TEST_F(BootReplayTest, BadLifespanListKeepsTheOutputs) {
    // "x" is not a position. A bad list costs only the lifespan formula here, whereas a bad list
    // on an output disables the whole replay.
    auto replay = build(bootXml(lifespanXml("x")));
    EXPECT_TRUE(replay->isEnabled());
    EXPECT_FALSE(replay->hasLifespanFormula());
    EXPECT_EQ(log_.countWithPriority(6, "parse input sensor for:boot_lifespan_fast_iteration error"), 1);
}

}  // namespace
