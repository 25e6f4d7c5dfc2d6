// The three model objects on their own: how each is built from its element and
// what its update computes.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "junction/junction_real_sensor.h"
#include "junction/junction_temp.h"
#include "junction/junction_virtual_sensor.h"
#include "junction_fixture.h"
#include "sensor/real_sensor_manager.h"

namespace {

// Builds single inputs, selectors and junctions from small XML elements and calls their updates
// directly, without a manager or history. An input reads its zone through a shared sensor and
// scales the result; selectors and junctions evaluate a formula over a vector of values that the
// test supplies in place of history slots. Both keep the full double in value and put a truncated
// integer into the shared registry sensor. A failed build leaves an object that can still be
// updated, and the tests fix which value it then holds.
class JunctionModelTest : public JunctionFixture {};

// The sign survives scaling: 1500 times -2 gives -3000, and -2500 divided by 1000 gives -2.5. The
// range is wide enough to contain every result.
TEST_F(JunctionModelTest, RealInputScalesTheZoneReading) {
    struct Case {
        const char* func;
        int factor;
        int raw;
        double want;
    };
    const Case cases[] = {
        {"/", 1000, 45600, 45.6},
        {"*", 1, 45600, 45600.0},
        {"*", -2, 1500, -3000.0},
        {"/", 1000, -2500, -2.5},
    };
    int zone = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.func) + " " + std::to_string(c.factor));
        // Each case has its own zone and type, so no case can pick up a reading made for an
        // earlier one.
        std::string type = "zone" + std::to_string(zone);
        tree_.addThermalZone(zone++, type, c.raw);
        JunctionRealSensor input(parse(realInputXml(0, type, c.func, c.factor, -100000, 100000)));
        ASSERT_TRUE(input.enabled);
        EXPECT_EQ(input.updateValue(), 0);
        EXPECT_DOUBLE_EQ(input.value, c.want);
    }
    EXPECT_EQ(log_.count("build zone0 success! type:cpu func:4 propValue:1000 high:100000 low:-100000 tolerance:0"), 1);
}

// A divisor of 0 skips the division and leaves the value alone, yet the update returns 0 because
// the zone itself was read. The 12.5 shows that the old value is kept and not set to 0.
TEST_F(JunctionModelTest, DivisorZeroKeepsThePreviousValue) {
    tree_.addThermalZone(0, "cpu", 45600);
    JunctionRealSensor input(parse(realInputXml(0, "cpu", "/", 0)));
    EXPECT_EQ(input.updateValue(), 0);
    EXPECT_EQ(input.value, 0.0);
    input.value = 12.5;
    clock_.advanceMs(10);
    EXPECT_EQ(input.updateValue(), 0);
    EXPECT_EQ(input.value, 12.5);
}

// The sensor is looked up before the scaling is checked, so it exists although the input is
// disabled. The enabled flag, not the pointer, tells whether the input can be used.
TEST_F(JunctionModelTest, UnknownScalingDisablesTheInput) {
    tree_.addThermalZone(0, "cpu", 45600);
    JunctionRealSensor input(parse(realInputXml(0, "cpu", "x")));
    EXPECT_FALSE(input.enabled);
    EXPECT_NE(input.sensor, nullptr);
    EXPECT_EQ(log_.countWithPriority(6, "get prop_func error:x"), 1);
    EXPECT_FALSE(log_.contains("success!"));
    input.value = 3.0;
    EXPECT_EQ(input.updateValue(), -1);
    EXPECT_EQ(input.value, 3.0);
    EXPECT_EQ(log_.countWithPriority(6, "cpu not enabled or sensor null, error!"), 1);
}

// The name is needed first to find the sensor, so only a missing name leaves the pointer null. The
// other attributes are stored together or not at all: rangeHigh stays 0 although each element has
// a range_high of 1.
TEST_F(JunctionModelTest, MissingAttributesEndTheBuild) {
    struct Case {
        const char* xml;
        const char* line;
        bool hasSensor;
    };
    const Case cases[] = {
        {R"(<sensor0 type="t" prop_func="/" prop_value="1" range_low="0" range_high="1" tolerance="0"/>)",
         "get node prop:name error!", false},
        {R"(<sensor0 name="cpu" type="t" prop_value="1" range_low="0" range_high="1" tolerance="0"/>)",
         "get node prop error!", true},
        {R"(<sensor0 name="cpu" type="t" prop_func="/" prop_value="1" range_low="0" range_high="1"/>)",
         "get node prop error!", true},
        {R"(<sensor0 name="cpu" type="t" prop_func="/" prop_value="1k" range_low="0" range_high="1" tolerance="0"/>)",
         "get node prop error!", true},
    };
    tree_.addThermalZone(0, "cpu", 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        log_.clear();
        JunctionRealSensor input(parse(std::string("<r>") + c.xml + "</r>")->FirstChildElement());
        EXPECT_FALSE(input.enabled);
        EXPECT_EQ(input.sensor != nullptr, c.hasSensor);
        EXPECT_EQ(log_.countWithPriority(6, c.line), 1) << log_.dump();
        EXPECT_EQ(input.rangeHigh, 0);
    }
    JunctionRealSensor none(nullptr);
    EXPECT_FALSE(none.enabled);
    EXPECT_TRUE(log_.contains("node null, error!"));
}

// A missing zone doesn't fail the build and shows only when it is read. The update then returns -1
// and overwrites the old 7 with 0, whereas a disabled input returns -1 and keeps its value.
TEST_F(JunctionModelTest, FailedZoneReadGivesExactlyZero) {
    JunctionRealSensor input(parse(realInputXml(0, "no-such-zone")));
    ASSERT_TRUE(input.enabled);
    input.value = 7.0;
    EXPECT_EQ(input.updateValue(), -1);
    EXPECT_EQ(input.value, 0.0);
    EXPECT_EQ(log_.countWithPriority(6, "get temp:no-such-zone error!, ret:-1"), 1);
}

// The tolerance is the greatest age in milliseconds at which a cached reading is reused. At
// exactly 500 ms the old 40 is still returned; one millisecond later the zone is read again and
// gives 50.
TEST_F(JunctionModelTest, ReadingsWithinToleranceComeFromTheCache) {
    tree_.addThermalZone(0, "cpu", 40000);
    JunctionRealSensor input(parse(realInputXml(0, "cpu", "/", 1000, 0, 100, 500)));
    ASSERT_EQ(input.updateValue(), 0);
    tree_.setZoneTemp(0, 50000);
    clock_.advanceMs(500);
    ASSERT_EQ(input.updateValue(), 0);
    EXPECT_DOUBLE_EQ(input.value, 40.0);
    clock_.advanceMs(1);
    ASSERT_EQ(input.updateValue(), 0);
    EXPECT_DOUBLE_EQ(input.value, 50.0);
}

TEST_F(JunctionModelTest, SelectorEvaluatesItsFormulaAndTruncatesIntoTheRegistry) {
    JunctionVirtualSensor selector(parse(R"(<virtual_sensor100 name="sel" input_sensor="0,1" input_index="0,-1">
        <operator100 cal="+" input_nodes="0,1" output="1"/></virtual_sensor100>)"));
    ASSERT_TRUE(selector.built());
    ASSERT_EQ(selector.inputs.size(), 2u);
    EXPECT_EQ(selector.inputs[1], std::make_pair(1, -1));
    // Asking the registry for a name it already has returns the existing sensor, which gives the
    // test the same object that the selector writes to.
    VirtualSensor* shared = RealSensorManager::getRealSensorManagerInstance()->addVirtualSensor("sel");
    EXPECT_EQ(selector.sensor, shared);

    // The integer is cut toward zero on both sides: 36.9 gives 36, -0.5 gives 0 and -36.9 gives
    // -36.
    const std::pair<std::vector<double>, int> cases[] = {{{30.0, 6.9}, 36}, {{0.5, -1.0}, 0}, {{-30.0, -6.9}, -36}};
    for (const auto& c : cases) {
        std::vector<double> in = c.first;
        EXPECT_EQ(selector.updateValue(in), 0);
        EXPECT_DOUBLE_EQ(selector.value, c.first[0] + c.first[1]);
        EXPECT_EQ(shared->getValue(), c.second);
    }
}

// A named function ends the build before any formula is read, but the inputs and the sensor are
// already in place, so it counts as built. The vote is the manager's work; updating the object
// directly evaluates an empty formula.
TEST_F(JunctionModelTest, SelectorWithBuiltInFunctionIsStillBuilt) {
    JunctionVirtualSensor selector(parse(
        R"(<virtual_sensor101 name="model" update_func="decide_which_model" input_sensor="0" input_index="0"/>)"));
    EXPECT_EQ(selector.updateFunc, "decide_which_model");
    EXPECT_TRUE(selector.built());
    EXPECT_NE(selector.sensor, nullptr);
    EXPECT_EQ(selector.inputs.size(), 1u);
    EXPECT_EQ(log_.count("sensor:model use updateFunc:decide_which_model, return"), 1);
    std::vector<double> in{5.0};
    selector.updateValue(in);
    EXPECT_EQ(selector.value, 0.0);  // an empty formula yields 0
}

// The two lists must both be present, numeric and of the same length, because they are read as
// pairs. One bad list rejects the whole element, so no partial inputs remain.
TEST_F(JunctionModelTest, MismatchedOrMissingInputListsFailTheBuilds) {
    const char* lists[] = {
        R"(input_sensor="0,1" input_index="0")",
        R"(input_index="0")",
        R"(input_sensor="0" input_index="")",
        R"(input_sensor="a" input_index="0")",
    };
    for (const char* attrs : lists) {
        SCOPED_TRACE(attrs);
        log_.clear();
        JunctionVirtualSensor selector(parse(std::string("<virtual_sensor100 name=\"sel\" ") + attrs +
                                             "><operator100 cal=\"=\"/></virtual_sensor100>"));
        EXPECT_FALSE(selector.built());
        EXPECT_EQ(selector.sensor, nullptr);
        EXPECT_TRUE(selector.inputs.empty());
        EXPECT_EQ(log_.countWithPriority(6, "build sensor:sel error"), 1);
        std::vector<double> none;
        selector.value = 4.0;
        // Updating a selector that failed to build reports success and changes nothing, which is
        // why the 4 set by hand survives.
        EXPECT_EQ(selector.updateValue(none), 0);
        EXPECT_EQ(selector.value, 4.0);

        log_.clear();
        JunctionTemp junction(parse(std::string("<junction_temp0 name=\"tj\" write_path=\"/n\">") +
                                    "<junction_temp_calculation_operators " + attrs + "/></junction_temp0>"));
        EXPECT_FALSE(junction.built());
        EXPECT_EQ(junction.sensor, nullptr);
        EXPECT_EQ(log_.countWithPriority(6, "build sensor error"), 1);
    }
}

// The name and path come from the outer element, the input lists and steps from its child. The
// formula uses only the first value: 18.45 times 2 is 36.9, stored in full in the junction and as
// 36 in the registry.
TEST_F(JunctionModelTest, JunctionBuildsFromItsOperatorsChild) {
    JunctionTemp junction(parse(R"(<junction_temp0 name="tj0" write_path="/sys/class/tj0">
        <junction_temp_calculation_operators input_sensor="100,1000" input_index="0,-1">
          <operator100 cal="*" input_nodes="0,-1" input_values="2" output="1"/>
        </junction_temp_calculation_operators></junction_temp0>)"));
    ASSERT_TRUE(junction.built());
    EXPECT_EQ(junction.writePath, "/sys/class/tj0");
    EXPECT_EQ(log_.count("build sensor:tj0 done! path:/sys/class/tj0"), 1);
    std::vector<double> in{18.45, 0.0};
    junction.updateValue(in);
    EXPECT_DOUBLE_EQ(junction.value, 36.9);
    EXPECT_EQ(junction.sensor->getValue(), 36);
}

// A missing operators child is logged at priority 4, a missing name or path at priority 6. In each
// case the junction stays unbuilt, and its update returns 0 without evaluating anything.
TEST_F(JunctionModelTest, JunctionConfigurationErrors) {
    struct Case {
        const char* xml;
        int prio;
        const char* line;
    };
    const Case cases[] = {
        {R"(<junction_temp0 name="tj" write_path="/n"/>)", 4, "can't find operators node"},
        {R"(<junction_temp0 write_path="/n"><junction_temp_calculation_operators input_sensor="0" input_index="0"/></junction_temp0>)",
         6, "build sensor error"},
        {R"(<junction_temp0 name="tj"><junction_temp_calculation_operators input_sensor="0" input_index="0"/></junction_temp0>)",
         6, "build sensor error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        log_.clear();
        JunctionTemp junction(parse(c.xml));
        EXPECT_FALSE(junction.built());
        EXPECT_EQ(log_.countWithPriority(c.prio, c.line), 1) << log_.dump();
        std::vector<double> in{1.0};
        EXPECT_EQ(junction.updateValue(in), 0);
        EXPECT_EQ(junction.value, 0.0);
    }
}

}  // namespace
