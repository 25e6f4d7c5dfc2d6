// A pass runs on the heavy thread once per period and must not allocate.
#include <memory>

#include <gtest/gtest.h>

#include "core/internal_status_manager.h"
#include "junction/junction_temp_manager.h"
#include "junction_fixture.h"
#include "support/allocation_count.h"
#include "support/scoped_status_listener.h"

namespace {

// Counts heap allocations during single update passes and expects none, once with node writes
// switched off and once with them on. Both tests build a model, run one uncounted pass to get past
// the start of the history, and then measure four more. The clock moves one second before each
// pass, so the zones are read again and not served from the cache.
class JunctionPassAllocationTest : public JunctionFixture {};

TEST_F(JunctionPassAllocationTest, PassesAllocateNothing) {
    tree_.addThermalZone(0, "a", 40000);
    tree_.addThermalZone(1, "b", 60000);
    int published = 0;
    ScopedStatusListener listener("JunctionTempCalcuUpdate", [&published](const std::string&, int) { ++published; });
    std::unique_ptr<JunctionTempManager> manager(new JunctionTempManager(parse(junctionsDoc(
        realInputXml(0, "a", "/", 1000, 10, 100) + realInputXml(1, "b", "/", 1000, 10, 100) +
        R"(<virtual_sensor100 name="s" input_sensor="0,1,0,1" input_index="0,0,-1,-1"><operator100 cal="avg" input_nodes="0,1,2,3" output="1"/></virtual_sensor100>)"
        R"(<virtual_sensor101 name="m" update_func="decide_which_model" input_sensor="100" input_index="0"/>)"
        R"(<junction_temp0 name="tj0" write_path="/sys/class/quon/tj0"><junction_temp_calculation_operators input_sensor="100,101,1000" input_index="0,0,-1"><operator100 cal="sum" input_nodes="0,1,2" output="1"/></junction_temp_calculation_operators></junction_temp0>)"))));
    // The first pass starts a history epoch and logs it; the captured line allocates.
    clock_.advanceMs(1000);
    manager->updateAllJunctions(true, true, false, true);
    for (int i = 1; i < 5; ++i) {
        clock_.advanceMs(1000);
        // Counting covers the update call alone. The failure text is put together after the count
        // has stopped, so it can't add to it.
        testalloc::startCounting();
        manager->updateAllJunctions(true, true, false, true);
        EXPECT_EQ(testalloc::stopCounting(), 0) << "pass " << i;
    }
    // The uncounted first pass publishes as well, which makes five.
    EXPECT_EQ(published, 5);
    EXPECT_GT(manager->getJunctionTemps()[0]->value, 0.0);
}

// The node writes resolve their paths in a buffer of their own.
TEST_F(JunctionPassAllocationTest, PassesWithNodeWritesAllocateNothing) {
    tree_.addThermalZone(0, "a", 40000);
    // The node must exist beforehand, because a write to a missing node fails and creates nothing.
    tree_.write("/sys/class/quon/tj0", "");
    std::unique_ptr<JunctionTempManager> manager(new JunctionTempManager(parse(junctionsDoc(
        realInputXml(0, "a", "/", 1000, 10, 100) +
        R"(<junction_temp0 name="tj0" write_path="/sys/class/quon/tj0"><junction_temp_calculation_operators input_sensor="0" input_index="0"><operator100 cal="=" input_nodes="0" output="1"/></junction_temp_calculation_operators></junction_temp0>)"))));
    clock_.advanceMs(1000);
    manager->updateAllJunctions(true, true, true, true);
    for (int i = 1; i < 5; ++i) {
        clock_.advanceMs(1000);
        testalloc::startCounting();
        manager->updateAllJunctions(true, true, true, true);
        EXPECT_EQ(testalloc::stopCounting(), 0) << "pass " << i;
    }
    // Reading the node back shows that values were really written, so a count of zero can't come
    // from skipped writes.
    EXPECT_EQ(tree_.read("/sys/class/quon/tj0"), "40");
}

}  // namespace
