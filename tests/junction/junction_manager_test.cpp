// The manager on a fake thermal tree: one update pass after another over the
// ring histories, with substitution, offsets, resets, node writes and statuses.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/internal_status_manager.h"
#include "core/task_thread_manager.h"
#include "junction/junction_temp_manager.h"
#include "junction_fixture.h"
#include "sensor/real_sensor_manager.h"
#include "support/scoped_status_listener.h"

namespace {

// Runs whole update passes of a JunctionTempManager built from an XML string and checks the
// current values, history slots, node files, statuses and log lines they leave. A pass reads the
// inputs, evaluates selectors and then junctions from slots of the history ring, writes the nodes
// and publishes a status. Source numbers tell the kinds of object apart: inputs count from 0,
// selectors from 100 and junctions from 1000, and the offset paired with a source says how many
// passes back to look. Several tests clear the log between phases so that a count covers one phase
// only.
class JunctionManagerTest : public JunctionFixture {
  protected:
    // The constructor reads the whole model, so log lines about a faulty document are already
    // there when this returns. Each call gives a manager with its own history, while the sensor
    // registry behind it is a shared singleton.
    std::unique_ptr<JunctionTempManager> build(const std::string& xml) {
        return std::unique_ptr<JunctionTempManager>(new JunctionTempManager(parse(xml)));
    }
    // Passes are a second apart unless told otherwise, so zones are re-read.
    void pass(JunctionTempManager& manager, int64_t afterMs = 1000) {
        // The clock has to move before the update: the manager takes the gap since its last pass
        // from it, and a zone reading still within its tolerance would come from the cache.
        clock_.advanceMs(afterMs);
        manager.updateAllJunctions(true, true, true, true);
    }
    // These three read an object's current value, which can differ from what the history holds for
    // the same pass. When the input refresh is switched off, for example, an input keeps 40 while
    // its new slot holds the initial 25.
    double real(JunctionTempManager& manager, size_t i) { return manager.getRealSensors()[i]->value; }
    double junction(JunctionTempManager& manager, size_t i) { return manager.getJunctionTemps()[i]->value; }
    double selector(JunctionTempManager& manager, size_t i) { return manager.getVirtualSensors()[i]->value; }
};

// Sources and offsets are comma lists of equal length, paired by position, and a step's input node
// i means pair i. An empty path selects the default node named after n, so this helper can't
// produce an empty write path.
std::string junctionXml(int n, const std::string& sources, const std::string& offsets, const std::string& steps,
                        const std::string& path = "") {
    std::string tag = "junction_temp" + std::to_string(n);
    return "<" + tag + " name=\"tj" + std::to_string(n) + "\" write_path=\"" +
           (path.empty() ? "/sys/class/quon/tj" + std::to_string(n) : path) +
           "\"><junction_temp_calculation_operators input_sensor=\"" + sources + "\" input_index=\"" + offsets + "\">" +
           steps + "</junction_temp_calculation_operators></" + tag + ">";
}

// Copies the first input pair to the result unchanged, so a junction built with it shows exactly
// which history slot was read.
const char kPickFirst[] = R"(<operator100 cal="=" input_nodes="0" output="1"/>)";

// The substitute is the mean over all inputs in the previous pass: a reading of 5 lies below the
// range of 10 to 100 and becomes (40 + 60) / 2 = 50. One pass later it becomes (50 + 60) / 2 = 55.
TEST_F(JunctionManagerTest, ImplausibleReadingsAreReplacedByThePreviousMean) {
    tree_.addThermalZone(0, "a", 40000);
    tree_.addThermalZone(1, "b", 60000);
    auto manager =
        build(junctionsDoc(realInputXml(0, "a", "/", 1000, 10, 100) + realInputXml(1, "b", "/", 1000, 10, 100)));
    pass(*manager);
    EXPECT_EQ(real(*manager, 0), 40.0);

    std::vector<JunctionSubstitution> seen;
    manager->setSubstitutionObserver([&seen](const JunctionSubstitution& s) { seen.push_back(s); });
    tree_.setZoneTemp(0, 5000);
    pass(*manager);
    EXPECT_EQ(real(*manager, 0), 50.0);
    EXPECT_EQ(manager->getRealSensorHistory(0, 0), 50.0);
    EXPECT_EQ(log_.countWithPriority(6, "sensor:a value:5.000000 overflow, change to:50.000000"), 1);
    // The observer hears of it as the log does.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].input, 0u);
    EXPECT_EQ(seen[0].value, 5.0);
    EXPECT_EQ(seen[0].replacement, 50.0);
    // The mean includes the previous pass's substitute.
    pass(*manager);
    EXPECT_EQ(real(*manager, 0), 55.0);

    // Both ends of the range are accepted, so 10 and 100 pass through. The row order matters:
    // 100.001 is replaced by a mean that includes the 100 accepted one pass earlier, which gives
    // 80.
    const std::pair<int, double> bounds[] = {{10000, 10.0}, {100000, 100.0}, {100001, (100.0 + 60.0) / 2}};
    for (const auto& b : bounds) {
        SCOPED_TRACE(b.first);
        tree_.setZoneTemp(0, b.first);
        pass(*manager);
        EXPECT_DOUBLE_EQ(real(*manager, 0), b.second);
    }
}

// A zone that can't be read gets the same treatment as an implausible reading. The first pass has
// only initial values of 25 to average; the second averages the 40 of the good input with the
// earlier substitute of 25, giving 32.5.
TEST_F(JunctionManagerTest, UnreadableZoneIsReplacedByTheMean) {
    tree_.addThermalZone(0, "a", 40000);
    auto manager =
        build(junctionsDoc(realInputXml(0, "a", "/", 1000, 10, 100) + realInputXml(1, "missing", "/", 1000, 10, 100)));
    pass(*manager);
    EXPECT_EQ(real(*manager, 1), 25.0);  // mean of the initial histories
    pass(*manager);
    EXPECT_EQ(real(*manager, 1), (40.0 + 25.0) / 2);
    EXPECT_EQ(log_.countWithPriority(6, "update realSensor:missing error:-1"), 2);
    EXPECT_EQ(log_.countWithPriority(6, "get temp:missing error!"), 2);
}

// With three slots the index goes 0, 1, 2 and wraps to 0. Wrapping is not a reset, which is why
// the reset line appears once in five passes.
TEST_F(JunctionManagerTest, PassesWalkTheRingAndResetOnTheFirstPass) {
    tree_.addThermalZone(0, "a", 40000);
    auto manager = build(junctionsDoc(realInputXml(0, "a"), paraXml(3)));
    EXPECT_EQ(manager->getHisLength(), 3);
    std::vector<int> slots;
    for (int i = 0; i < 5; ++i) {
        pass(*manager);
        slots.push_back(manager->getHisIndex());
    }
    // Boot time is already 100 s at the first pass: a new epoch starting at slot 0.
    EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 0, 1}));
    EXPECT_EQ(log_.count("reset hisvalue"), 1);
}

// Junction 0 looks one pass back, junction 1 adds 1 to its own slot, junction 2 follows a selector
// computed in the same pass, and junction 3 looks two passes back. The input rises by one degree
// per pass, so each value identifies the pass it came from.
TEST_F(JunctionManagerTest, OffsetsReadEarlierPasses) {
    tree_.addThermalZone(0, "a", 40000);
    const std::string model =
        realInputXml(0, "a") +
        R"(<virtual_sensor100 name="same" input_sensor="0" input_index="0"><operator100 cal="=" input_nodes="0" output="1"/></virtual_sensor100>)" +
        junctionXml(0, "0", "-1", kPickFirst) +
        junctionXml(1, "1001", "0", R"(<operator100 cal="+" input_nodes="0,-1" input_values="1" output="1"/>)") +
        junctionXml(2, "100", "0", kPickFirst) + junctionXml(3, "0", "-2", kPickFirst);
    auto manager = build(junctionsDoc(model, paraXml(3, 25)));
    struct Want {
        double previous, self, selectorNow, twoBack;
    };
    // Offset 0 on the junction itself reads the slot written hisLength passes ago.
    const Want wants[] = {{25, 26, 40, 25}, {40, 26, 41, 25}, {41, 26, 42, 40}, {42, 27, 43, 41}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        tree_.setZoneTemp(0, 40000 + 1000 * i);
        pass(*manager);
        EXPECT_EQ(junction(*manager, 0), wants[i].previous);
        EXPECT_EQ(junction(*manager, 1), wants[i].self);
        EXPECT_EQ(junction(*manager, 2), wants[i].selectorNow);
        EXPECT_EQ(junction(*manager, 3), wants[i].twoBack);
    }
    // Offsets count back from the slot of the latest pass. That was the fourth, so -1 gives the
    // third pass, where junction 0 was 41.
    EXPECT_EQ(manager->getJunctionTempHistory(0, -1), 41.0);
    // After a gap the previous pass is the initial value again.
    pass(*manager, 40000);
    EXPECT_EQ(junction(*manager, 0), 25.0);
    EXPECT_EQ(junction(*manager, 1), 26.0);
}

// The limit is exclusive: a gap of exactly 30000 ms continues the ring at slot 2, and one of 30001
// ms starts again at slot 0.
TEST_F(JunctionManagerTest, GapsOfMoreThanThirtySecondsReset) {
    tree_.addThermalZone(0, "a", 40000);
    auto manager = build(junctionsDoc(realInputXml(0, "a")));
    pass(*manager);
    pass(*manager);
    log_.clear();
    pass(*manager, 30000);
    EXPECT_FALSE(log_.contains("reset hisvalue"));
    EXPECT_EQ(manager->getHisIndex(), 2);
    pass(*manager, 30001);
    EXPECT_EQ(log_.count("time pass 30001 ms, reset hisvalue"), 1);
    EXPECT_EQ(manager->getHisIndex(), 0);
    // A reset refills the other slots as well as moving the index, so looking one pass back finds
    // the initial value and not the reading of 40 from before the gap.
    EXPECT_EQ(manager->getRealSensorHistory(0, -1), 25.0);
    // A boot clock that went backwards wraps to a huge gap.
    log_.clear();
    pass(*manager);
    clock_.setBootMs(50000);
    manager->updateAllJunctions(true, true, true, true);
    EXPECT_EQ(log_.count("reset hisvalue"), 1);
    EXPECT_EQ(manager->getHisIndex(), 0);
}

// The factor of 10 turns a raw 150 into 15, which lets the tests hit thresholds and tenths
// exactly. The wide range of -1000 to 1000 keeps their readings from being replaced by a mean.
std::string voteModel(const std::string& thresholds) {
    return junctionsDoc(
        realInputXml(0, "a", "/", 10, -1000, 1000) +
            R"(<virtual_sensor100 name="model" update_func="decide_which_model" input_sensor="0" input_index="0"/>)",
        paraXml(4, 25, thresholds));
}

// Each pass adds one vote to the bin its reading falls in, and the counts carry over to later
// passes.
TEST_F(JunctionManagerTest, VoteFollowsTheMostFrequentBin) {
    tree_.addThermalZone(0, "a", 150);
    auto manager = build(voteModel("0,10,20,30"));
    struct Step {
        int raw;
        std::vector<int> counts;
        double model;
    };
    // The readings are 15, 25, 5 and 15. The second and third passes end in ties, and both times
    // the bin that has just received a vote wins: bin 2 at 1 to 1, then bin 0 at 1 to 1 to 1. The
    // last pass gives bin 1 a clear lead of 2.
    const Step steps[] = {
        {150, {0, 1, 0, 0}, 1}, {250, {0, 1, 1, 0}, 2}, {50, {1, 1, 1, 0}, 0}, {150, {1, 2, 1, 0}, 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.raw);
        tree_.setZoneTemp(0, s.raw);
        pass(*manager);
        EXPECT_EQ(manager->getModelCounts(), s.counts);
        EXPECT_EQ(selector(*manager, 0), s.model);
        EXPECT_EQ(manager->getVirtualSensorHistory(0, 0), s.model);
    }
    // The vote's result lives in the model only; the registry sensor is untouched.
    EXPECT_EQ(RealSensorManager::getRealSensorManagerInstance()->addVirtualSensor("model")->getValue(), 0);
}

// A threshold belongs to the bin it opens, so 10 goes to bin 1 and 29.9 still to bin 2. The last
// threshold only closes bin 2; a reading of 30 or more, like one below 0, counts for bin 0.
TEST_F(JunctionManagerTest, VoteBinsAreHalfOpenAndTheLastIsNeverChosen) {
    const std::pair<int, size_t> cases[] = {{-30, 0}, {300, 0}, {299, 2}, {0, 0}, {100, 1}, {200, 2}};
    tree_.addThermalZone(0, "a", 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        tree_.setZoneTemp(0, c.first);
        // A new manager for each reading starts the counts at zero, so the single vote is visible
        // without votes from earlier cases.
        auto manager = build(voteModel("0,10,20,30"));
        pass(*manager);
        std::vector<int> counts(4, 0);
        counts[c.second] = 1;
        EXPECT_EQ(manager->getModelCounts(), counts);
        EXPECT_EQ(selector(*manager, 0), static_cast<double>(c.second));
    }
}

// One threshold opens no bin with an upper end, so 5, 15 and 99 all fall back to bin 0, and its
// count reaches 3 after three passes.
TEST_F(JunctionManagerTest, SingleThresholdAlwaysVotesForModelZero) {
    tree_.addThermalZone(0, "a", 150);
    auto manager = build(voteModel("10"));
    for (int raw : {50, 150, 990}) {
        tree_.setZoneTemp(0, raw);
        pass(*manager);
        EXPECT_EQ(selector(*manager, 0), 0.0);
    }
    EXPECT_EQ(manager->getModelCounts(), std::vector<int>{3});
}

TEST_F(JunctionManagerTest, NodesGetTheTruncatedValue) {
    tree_.write("/sys/class/quon/tj0", "");
    tree_.write("/sys/class/quon/tj1", "");
    // Input node -1 stands for a constant taken from input_values. The formula never uses its
    // input pair, so the document needs no thermal input.
    auto constant = [](const char* v) {
        return std::string(R"(<operator100 cal="=" input_nodes="-1" input_values=")") + v + R"(" output="1"/>)";
    };
    auto manager =
        build(junctionsDoc(junctionXml(0, "0", "0", constant("36.9")) + junctionXml(1, "0", "0", constant("-2.5")) +
                           junctionXml(2, "0", "0", constant("7"), "/sys/class/quon/absent")));
    setThermalDebugLogLevel(1);
    pass(*manager);
    EXPECT_EQ(tree_.read("/sys/class/quon/tj0"), "36");
    EXPECT_EQ(tree_.read("/sys/class/quon/tj1"), "-2");
    EXPECT_FALSE(tree_.exists("/sys/class/quon/absent"));
    // A successful write reports the number of bytes, two for "36". A missing node gives -1 and is
    // not created, so a mistyped path leaves nothing behind in the tree.
    EXPECT_EQ(log_.count("write to node:/sys/class/quon/tj0 rc:2"), 1);
    EXPECT_EQ(log_.count("write to node:/sys/class/quon/absent rc:-1"), 1);
    EXPECT_EQ(writerOf("write to node:"), "updateAllJunctions");
    EXPECT_EQ(RealSensorManager::getRealSensorManagerInstance()->addVirtualSensor("tj0")->getValue(), 36);
}

TEST_F(JunctionManagerTest, EveryPassPublishesOneUpdate) {
    std::vector<int> values;
    ScopedStatusListener listener("JunctionTempCalcuUpdate",
                                  [&values](const std::string&, int v) { values.push_back(v); });
    tree_.addThermalZone(0, "a", 40000);
    auto manager = build(junctionsDoc(realInputXml(0, "a") + junctionXml(0, "0", "0", kPickFirst)));
    for (int i = 0; i < 3; ++i) pass(*manager);
    EXPECT_EQ(values, (std::vector<int>{1, 1, 1}));
}

// The switches stand, in order, for reading the inputs, updating the selectors, writing the nodes
// and publishing the status. Junctions have no switch and are calculated in every case.
TEST_F(JunctionManagerTest, SwitchesSkipTheirSteps) {
    int published = 0;
    ScopedStatusListener listener("JunctionTempCalcuUpdate", [&published](const std::string&, int) { ++published; });
    tree_.addThermalZone(0, "a", 40000);
    tree_.write("/sys/class/quon/tj0", "");
    auto manager = build(junctionsDoc(
        realInputXml(0, "a") +
        R"(<virtual_sensor100 name="double" input_sensor="0" input_index="0"><operator100 cal="*" input_nodes="0,-1" input_values="2" output="1"/></virtual_sensor100>)" +
        junctionXml(0, "100", "0", kPickFirst)));
    pass(*manager);
    ASSERT_EQ(junction(*manager, 0), 80.0);

    tree_.setZoneTemp(0, 45000);
    clock_.advanceMs(1000);
    // The ring still advances with everything switched off, because moving to a new slot is not
    // tied to a switch.
    manager->updateAllJunctions(false, false, false, false);
    EXPECT_EQ(real(*manager, 0), 40.0);
    // The selector keeps its value but is recorded in the new slot.
    EXPECT_EQ(manager->getVirtualSensorHistory(0, 0), 80.0);
    // A skipped input is not carried forward into the new slot, unlike a skipped selector. The
    // slot therefore still holds the initial 25.
    EXPECT_EQ(manager->getRealSensorHistory(0, 0), 25.0);
    EXPECT_EQ(tree_.read("/sys/class/quon/tj0"), "80");
    EXPECT_EQ(published, 1);

    // Without the refresh nothing is recorded for the input: the selector sees the
    // slot's initial value, not the input's current value.
    manager->getRealSensors()[0]->value = 30.0;
    clock_.advanceMs(1000);
    manager->updateAllJunctions(false, true, false, false);
    EXPECT_EQ(selector(*manager, 0), 50.0);
}

// A broken element still takes its place in its list, so the numbers of the elements after it
// don't shift. Its value stays at the 0 it was constructed with, and a pass goes on to the
// remaining objects.
TEST_F(JunctionManagerTest, BrokenModelObjectsKeepTheirValues) {
    tree_.addThermalZone(0, "a", 40000);
    const std::string model =
        realInputXml(0, "a", "x") + realInputXml(1, "a") +
        R"(<virtual_sensor100 name="nolists"><operator100 cal="=" input_nodes="0" output="1"/></virtual_sensor100>)" +
        R"(<virtual_sensor101 name="novote" update_func="decide_which_model"/>)" +
        R"(<virtual_sensor102 name="odd" update_func="average_it" input_sensor="1" input_index="0"/>)" +
        R"(<junction_temp0 write_path="/sys/class/quon/x"/>)" +
        junctionXml(1, "100,101,102,0", "0,0,0,0", R"(<operator100 cal="sum" input_nodes="0,1,2,3" output="1"/>)");
    auto manager = build(junctionsDoc(model));
    ASSERT_EQ(manager->getRealSensors().size(), 2u);
    ASSERT_EQ(manager->getVirtualSensors().size(), 3u);
    ASSERT_EQ(manager->getJunctionTemps().size(), 2u);
    for (int i = 0; i < 2; ++i) pass(*manager);
    EXPECT_EQ(real(*manager, 0), 0.0);
    EXPECT_EQ(real(*manager, 1), 40.0);
    // The disabled input's 0 is recorded in the slot. It isn't replaced by the mean, which would
    // have been 25 on the first pass.
    EXPECT_EQ(manager->getRealSensorHistory(0, 0), 0.0);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(manager->getVirtualSensorHistory(i, 0), 0.0) << i;
    EXPECT_EQ(manager->getJunctionTempHistory(0, 0), 0.0);
    EXPECT_EQ(junction(*manager, 1), 0.0);  // three unchanged selectors and the disabled input
    EXPECT_EQ(log_.countWithPriority(6, "virtualSensor:odd unknown function:average_it"), 2);
    EXPECT_EQ(log_.countWithPriority(6, "a not enabled or sensor null, error!"), 2);
    EXPECT_FALSE(tree_.exists("/sys/class/quon/x"));
}

// Four slots allow offsets from -3 to 0. Sources 1, 150 and 1005 name no object, and offsets -4
// and 1 lie outside the history, which makes five reports, written while the manager is built.
TEST_F(JunctionManagerTest, PairsNamingNothingGiveZeroAndAreReportedOnce) {
    tree_.addThermalZone(0, "a", 40000);
    auto manager = build(junctionsDoc(
        realInputXml(0, "a") + junctionXml(0, "1,150,1005,0,0,0", "0,0,0,-4,1,-3",
                                           R"(<operator100 cal="sum" input_nodes="0,1,2,3,4,5" output="1"/>)"),
        paraXml(4, 25)));
    EXPECT_EQ(log_.countWithPriority(6, "names no object or lies outside the history"), 5) << log_.dump();
    EXPECT_EQ(log_.count("tj0 input sensor:0 index:-4"), 1);
    EXPECT_TRUE(manager->isInputPairValid(0, -3));
    EXPECT_FALSE(manager->isInputPairValid(0, -4));
    log_.clear();
    // Three passes use slots 0 to 2, so an offset of -3 reads slots 1, 2 and 3 before they are
    // written. A fourth pass would read slot 0 and find 40.
    for (int i = 0; i < 3; ++i) {
        pass(*manager);
        EXPECT_EQ(junction(*manager, 0), 25.0);  // only (0,-3) names something: still the initial value
    }
    EXPECT_FALSE(log_.contains("names no object"));
    EXPECT_FALSE(log_.contains("error input index"));
}

// A negative source adds 0 to the sum, so the result is 0 + 40. Unlike a pair that names no
// object, it is reported in the pass itself, hence two lines for two passes.
TEST_F(JunctionManagerTest, NegativeSourcesAreReportedEveryPass) {
    tree_.addThermalZone(0, "a", 40000);
    auto manager =
        build(junctionsDoc(realInputXml(0, "a") +
                           junctionXml(0, "-1,0", "0,0", R"(<operator100 cal="+" input_nodes="0,1" output="1"/>)")));
    pass(*manager);
    pass(*manager);
    EXPECT_EQ(junction(*manager, 0), 40.0);
    EXPECT_EQ(log_.countWithPriority(6, "error input index:-1"), 2);
}

// The input reads 40 in all three cases, so a 0 can only come from the formula. The faults are an
// unknown operation, a formula without steps, and node numbers that match neither an input nor a
// step.
TEST_F(JunctionManagerTest, FormulaFaultsYieldZero) {
    tree_.addThermalZone(0, "a", 40000);
    auto manager = build(junctionsDoc(
        realInputXml(0, "a") + junctionXml(0, "0", "0", R"(<operator100 cal="avg3" input_nodes="0" output="1"/>)") +
        junctionXml(1, "0", "0", "") +
        junctionXml(
            2, "0", "0",
            R"(<operator100 cal="+" input_nodes="0,5" output="1"/><operator101 cal="=" input_nodes="107" output="1"/>)")));
    pass(*manager);
    EXPECT_EQ(junction(*manager, 0), 0.0);
    EXPECT_EQ(junction(*manager, 1), 0.0);
    EXPECT_EQ(junction(*manager, 2), 0.0);
    EXPECT_TRUE(log_.contains("cal_raw error:avg3"));
}

// The elements themselves are valid in each case, so the empty lists follow from the parameters
// alone. Without a history length no ring can be set up, and a pass then returns early and leaves
// the index at 0.
TEST_F(JunctionManagerTest, BadParametersBuildNoModelAndRequestNoPolling) {
    struct Case {
        std::string para;
        const char* line;
    };
    const Case cases[] = {
        {"", "no para node"},
        {paraXml(0), "parse para error!"},
        {R"(<para his_length="x" init_value="1" standard_deviation_threshold="1"/>)", "parse para error!"},
        {R"(<para his_length="4" standard_deviation_threshold="1"/>)", "parse para error!"},
        {R"(<para his_length="4" init_value="1"/>)", "parse para error!"},
    };
    tree_.addThermalZone(0, "a", 40000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.para);
        log_.clear();
        auto manager = build(junctionsDoc(realInputXml(0, "a") + junctionXml(0, "0", "0", kPickFirst), c.para));
        EXPECT_EQ(log_.countWithPriority(6, c.line), 1) << log_.dump();
        EXPECT_EQ(manager->getHisLength(), 0);
        EXPECT_TRUE(manager->getRealSensors().empty());
        EXPECT_TRUE(manager->getJunctionTemps().empty());
        manager->Init();
        EXPECT_TRUE(log_.contains("no junction model configured, no polling requested"));
        pass(*manager);
        EXPECT_TRUE(log_.contains("no history configured, skip pass"));
        EXPECT_EQ(manager->getHisIndex(), 0);
    }
    // Checked once after the loop, this covers all five Init calls: none of them left a polling
    // request with the scheduler.
    EXPECT_TRUE(TaskThreadManager::getTaskThreadManagerInstance()->getPollingEvents(0).empty());
}

// The levels add up: junctions are listed at level 0, selectors from level 1 and inputs from level
// 2. The level is set before building because the lines come from the constructor.
TEST_F(JunctionManagerTest, ConstructorListsTheElementsItFindsByLevel) {
    tree_.addThermalZone(0, "a", 40000);
    struct Case {
        int level;
        int real, selectors, junctions;
    };
    const Case cases[] = {{0, 0, 0, 1}, {1, 0, 1, 1}, {2, 1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        setThermalDebugLogLevel(static_cast<uint8_t>(c.level));
        log_.clear();
        build(junctionsDoc(
            realInputXml(0, "a") +
            R"(<virtual_sensor100 name="m" update_func="decide_which_model" input_sensor="0" input_index="0"/>)" +
            junctionXml(0, "0", "0", kPickFirst)));
        EXPECT_EQ(log_.count("find sensor:sensor0"), c.real);
        EXPECT_EQ(log_.count("find virtualSensor:virtual_sensor100"), c.selectors);
        EXPECT_EQ(log_.count("find junctionSensor:junction_temp0"), c.junctions);
        EXPECT_EQ(writerOf("find junctionSensor:"), "JunctionTempManager");
    }
}

// Missing, empty or partly numeric text such as "7s" falls back to 5 seconds. A number that parses
// is kept, except that a negative one becomes 0.
TEST_F(JunctionManagerTest, IntervalText) {
    const std::pair<std::string, int> cases[] = {
        {"", 5},
        {"<interval>7</interval>", 7},
        {"<interval>abc</interval>", 5},
        {"<interval></interval>", 5},
        {"<interval>0</interval>", 0},
        {"<interval>-3</interval>", 0},
        {"<interval>7s</interval>", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        auto manager = build(junctionsDoc("", paraXml(), c.first));
        EXPECT_EQ(manager->getInterval(), c.second);
    }
    // The log shows the interval as it was parsed, -3, although getInterval returns 0 for it.
    EXPECT_EQ(log_.count("params: interval:-3 hisLength:4 initValue:25 standDeviationThreshold:size:4:0,10,20,30"), 1);
}

// Without a junctions node the constructor stops before the interval default is applied, so the
// interval is 0 and not 5. The boot calculation can still be called with no approximation object
// present.
TEST_F(JunctionManagerTest, MissingJunctionsBuildsNothing) {
    auto manager = build("<quon_thermal><lifespan/></quon_thermal>");
    EXPECT_EQ(log_.countWithPriority(6, "no junctions node"), 1);
    EXPECT_EQ(manager->getInterval(), 0);
    EXPECT_EQ(manager->getBootTempFastApproximation(), nullptr);
    manager->bootTemperatureCalcu();
    // Period 0 goes to the scheduler, which refuses it.
    manager->Init();
    EXPECT_EQ(log_.countWithPriority(6, "error pollingDelay:0"), 1) << log_.dump();
    EXPECT_FALSE(log_.contains("no junction model configured"));
    EXPECT_TRUE(TaskThreadManager::getTaskThreadManagerInstance()->getPollingEvents(0).empty());
    JunctionTempManager orphan(nullptr);
    EXPECT_EQ(log_.countWithPriority(6, "no junctions node"), 2);
}

// The production path: the singleton reads the document at the handset path and
// the polling status drives a pass.
TEST_F(JunctionManagerTest, InitSubscribesThePollingPeriod) {
    tree_.addThermalZone(0, "a", 40000);
    tree_.write("/sys/class/quon/tj0", "");
    tree_.writeConfig(
        junctionsDoc(realInputXml(0, "a") + junctionXml(0, "0", "0", kPickFirst), paraXml(), "<interval>2</interval>"));
    int published = 0;
    InternalStatusManager* statuses = InternalStatusManager::getInternalStatusManagerInstance();
    ScopedStatusListener listener("JunctionTempCalcuUpdate", [&published](const std::string&, int) { ++published; });
    JunctionTempManager* manager = JunctionTempManager::getJunctionTempManagerInstance();
    manager->Init();
    EXPECT_EQ(TaskThreadManager::getTaskThreadManagerInstance()->getPollingEvents(0), std::vector<int>{2000});
    statuses->updateValue<int>("polling_status_2000", 0);
    EXPECT_EQ(tree_.read("/sys/class/quon/tj0"), "40");
    EXPECT_EQ(published, 1);
    // A status for another period must not start a pass, so the publish count stays at 1.
    statuses->updateValue<int>("polling_status_5000", 0);
    EXPECT_EQ(published, 1);
    // The scheduler is a singleton too, so the request has to be withdrawn or it would outlast
    // this test.
    manager->DeInit();
    EXPECT_TRUE(TaskThreadManager::getTaskThreadManagerInstance()->getPollingEvents(0).empty());
}

}  // namespace
