/*
 * Feeds temperature series through a harness and checks which cycles close, how long they lasted,
 * what damage they add and which total is published. A sample moves the fake clock, sets the
 * sensor and runs the update; closed cycles come back through an observer and totals through a
 * status listener, and the tests compare both with values worked out by hand. Temperatures are in
 * thousandths of a degree, and with the default step the first sample falls at boot second 101.
 * Other tests cover faulty configurations, formulas whose result cannot be counted, listener and
 * thread lifetimes, and the split of damage over time blocks.
 */
#include <climits>
#include <thread>

#include <gtest/gtest.h>

#include "lifespan_harness.h"
#include "platform/debug_level.h"
#include "utils/thermal_utils.h"

namespace {

struct ExpectedCycle {
    int start, turn, end;
    // maxTemp is the larger of start and turn and leaves the end out: 50000/10000/60000 has
    // maxTemp 50000 and tempDiff 40000.
    double interval, maxTemp, tempDiff, damage;
};

void expectCycles(const std::vector<LifespanCycle>& got, const std::vector<ExpectedCycle>& want) {
    // This check is fatal so that the loop cannot index past the end of got. It leaves only this
    // function; the calling test goes on with its other checks.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].startTemp, want[i].start);
        EXPECT_EQ(got[i].turnTemp, want[i].turn);
        EXPECT_EQ(got[i].endTemp, want[i].end);
        EXPECT_DOUBLE_EQ(got[i].interval, want[i].interval);
        EXPECT_DOUBLE_EQ(got[i].maxTemp, want[i].maxTemp);
        EXPECT_DOUBLE_EQ(got[i].tempDiff, want[i].tempDiff);
        EXPECT_DOUBLE_EQ(got[i].damage, want[i].damage);
    }
}

TEST(CycleDamageTest, WorkedSeriesClosesOneCycleAtTheSixthSample) {
    LifespanHarness h;
    // 50000 continues the rise from 20000 and replaces it, so 20000 is missing from the store
    // below. 25000 already reaches past 30000, but as the open last point it could still fall
    // further, so nothing closes until a sample turns away from it.
    h.samples({20000, 50000, 30000, 45000, 25000});
    EXPECT_TRUE(h.cycles.empty());
    EXPECT_TRUE(h.published.empty());
    EXPECT_EQ(h.storeTemperatures(), (std::vector<int>{160000, -275000, 50000, 30000, 45000, 25000}));

    // 35000 confirms 25000. The fall of 20000 from 45000 is at least as large as the rise of 15000
    // before it, so 30000-45000 closes, both points leave the store and 15000 / 1000 gives 15.
    h.sample(35000);
    // 45000 -> 25000 crosses 30000 three quarters into its second; whole seconds count.
    expectCycles(h.cycles, {{30000, 45000, 25000, 1.0, 45000, 15000, 15.0}});
    EXPECT_EQ(h.storeTemperatures(), (std::vector<int>{160000, -275000, 50000, 25000, 35000}));
    EXPECT_EQ(h.published, (std::vector<int>{15}));
    EXPECT_EQ(h.log.count("calcu temp:30000/45000/25000 time:103/104/105 interval:1.000000 maxTemp:45000.000000 "
                          "tempDiff:15000.000000 damage:15.000000 reduced:15.000000 total:15.000000"),
              1)
        << h.log.dump();
}

TEST(CycleDamageTest, CyclesAcrossRemovedPointsUseTheResidualPath) {
    LifespanHarness h;
    h.samples({20000, 50000, 30000, 45000, 25000, 35000});
    // 10000 confirms 35000; 60000 confirms 10000, closing 25000-35000, whose start
    // lost its neighbour 30000 with the first cycle.
    h.samples({10000, 60000});
    // 20000 confirms 60000, which passes 50000: the outer cycle over the residue.
    h.sample(20000);
    // The interval runs from the start point to the moment the closing leg passes the start level
    // again. The last cycle starts at 102; the leg from 10000 at 107 to 60000 at 108 passes 50000
    // after 0.8 s, cut to 107, which gives 5.
    expectCycles(h.cycles, {{30000, 45000, 25000, 1.0, 45000, 15000, 15.0},
                            {25000, 35000, 10000, 1.0, 35000, 10000, 10.0},
                            {50000, 10000, 60000, 5.0, 50000, 40000, 40.0}});
    // These are running totals, not single damages: 15, then 15 + 10, then 25 + 40.
    EXPECT_EQ(h.published, (std::vector<int>{15, 25, 65}));
    EXPECT_EQ(h.storeTemperatures(), (std::vector<int>{160000, -275000, 60000, 20000}));
    EXPECT_EQ(h.lifespan->checkRainflowStoreEffectiveness(), -1);
    EXPECT_EQ(h.log.count("init!"), 1) << h.log.dump();
}

TEST(CycleDamageTest, SolveX) {
    struct Case {
        int64_t x1, x2;
        int y1, y2, y;
        int64_t want;
    };
    // solveX gives the x at which the line through (x1, y1) and (x2, y2) has height y, both ends
    // included, and 0 for a flat line or a level outside it. For 17 between 20 and 10 that is 100
    // + 100 * 3 / 10 = 130. The quotient is cut before x1 is added: -30 / 7 becomes -4 and gives
    // 96, where cutting the sum would give 95. The last case needs 64 bits, since 1000000000 *
    // 434999 does not fit in 32.
    const Case cases[] = {
        {100, 200, 10, 20, 15, 150},
        {100, 200, 10, 20, 25, 0},
        {100, 200, 20, 10, 15, 150},
        {100, 200, 10, 10, 10, 0},
        {100, 200, 10, 20, 5, 0},
        {100, 200, 10, 20, 10, 100},
        {100, 200, 10, 20, 20, 200},
        {100, 200, 20, 10, 17, 130},
        {100, 101, 45000, 25000, 30000, 100},
        {100, 90, 10, 17, 13, 96},  // a negative quotient truncates toward zero
        {0, 3, 0, 4, 1, 0},         // a crossing at time 0 reads as failure
        {0, 1000000000, -275000, 160000, 159999, 999997701},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.x2) + "," + std::to_string(c.y1) + "," +
                     std::to_string(c.y2) + "," + std::to_string(c.y));
        EXPECT_EQ(solveX(c.x1, c.x2, c.y1, c.y2, c.y), c.want);
    }
}

// 30000 -> 45000 is the cycle; `gap` separates its two points, so it is the interval.
TEST(CycleDamageTest, IntervalIsLimited) {
    struct Case {
        int64_t gapMs;
        double interval;
        bool capped;
    };
    // Exactly 300 s passes untouched, while 301 s is cut to 300 and logged. A measured interval of
    // 0 is replaced by 5.0 without that log line.
    const Case cases[] = {
        {400000, 300.0, true}, {300000, 300.0, false}, {301000, 300.0, true}, {299000, 299.0, false}, {0, 5.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gapMs);
        LifespanHarness h;
        h.samples({50000, 30000});
        h.sample(45000, c.gapMs);
        // The 1 s fall from 45000 to 25000 passes 30000 after 0.75 s and adds no whole second, so
        // the gap alone sets the interval.
        h.sample(25000, c.gapMs == 0 ? 0 : 1000);
        h.sample(35000);
        ASSERT_EQ(h.cycles.size(), 1u);
        EXPECT_DOUBLE_EQ(h.cycles[0].interval, c.interval);
        EXPECT_EQ(h.log.contains("exceed max interval, fix"), c.capped);
    }
}

TEST(CycleDamageTest, UncountableResultsResetTheStoreAndCountNothing) {
    // The results are -1, infinity (exp(1000) overflows a double) and NaN (infinity minus
    // infinity). NaN makes every ordered comparison false, so a check for negative values alone
    // would let it through.
    const char* formulas[] = {
        R"(<operator100 cal="=" input_nodes="-1" input_values="-1" output="1"/>)",
        R"(<operator100 cal="exp" input_nodes="-1" input_values="1000" output="1"/>)",
        R"(<operator100 cal="exp" input_nodes="-1" input_values="1000"/>
           <operator101 cal="-" input_nodes="100,100" output="1"/>)",
    };
    for (const char* formula : formulas) {
        SCOPED_TRACE(formula);
        LifespanHarness h(lifespanConfig(formula));
        // This is a copy taken before the samples, so damage added to the blocks later would show
        // as a difference.
        std::vector<double> blocksBefore = h.lifespan->getTimeBlocks().getAllBlocks();
        h.samples({20000, 50000, 30000, 45000, 25000, 35000});
        EXPECT_TRUE(h.log.contains("error!")) << h.log.dump();
        EXPECT_TRUE(h.log.contains("calcu error, reset"));
        // A refused result drops the whole residue, not just the cycle it came from, and leaves
        // the total, the blocks, the listener and the observer untouched.
        EXPECT_EQ(h.storeTemperatures(), (std::vector<int>{160000, -275000}));
        EXPECT_EQ(h.lifespan->getTotalDamage(), 0.0);
        EXPECT_EQ(h.lifespan->getTimeBlocks().getAllBlocks(), blocksBefore);
        EXPECT_TRUE(h.published.empty());
        EXPECT_TRUE(h.cycles.empty());
    }
}

TEST(CycleDamageTest, FailedCycleKeepsTheDamageCountedBeforeItInTheSameSample) {
    // damage = -1 from a range of 20 degrees up, else range / 1000.
    LifespanHarness h(lifespanConfig(
        R"(<operator100 cal="/" input_nodes="2,-1" input_values="1000"/>
           <operator101 cal=">=" input_nodes="2,-1,-1,100" input_values="20000,-1" output="1"/>)"));
    // 5000 closes 40000-30000 and then 50000-10000 around it.
    h.samples({50000, 10000, 40000, 30000, 55000, 5000});
    // The inner range of 10000 is below 20000 and counts 10. The outer range of 40000 gives -1 and
    // resets the store, but the 10 is already in the total and is still published.
    expectCycles(h.cycles, {{40000, 30000, 55000, 1.0, 40000, 10000, 10.0}});
    EXPECT_TRUE(h.log.contains("calcu result -1.000000 error!"));
    EXPECT_EQ(h.storeTemperatures(), (std::vector<int>{160000, -275000}));
    EXPECT_EQ(h.published, (std::vector<int>{10}));
    EXPECT_DOUBLE_EQ(h.lifespan->getTotalDamage(), 10.0);
}

TEST(CycleDamageTest, PublishedTotalIsTruncatedAndSaturated) {
    struct Case {
        const char* formula;
        int published;
    };
    // The series closes one cycle with a range of 15000, so 15000 / 1600 = 9.375 is published as
    // 9. A total below 1 is still published, as 0. 3e9 lies above INT_MAX, where a plain cast from
    // double to int would be undefined.
    const Case cases[] = {
        {R"(<operator100 cal="/" input_nodes="2,-1" input_values="100000" output="1"/>)", 0},  // 0.15
        {R"(<operator100 cal="/" input_nodes="2,-1" input_values="1600" output="1"/>)", 9},    // 9.375
        {R"(<operator100 cal="=" input_nodes="-1" input_values="3e9" output="1"/>)", INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        LifespanHarness h(lifespanConfig(c.formula));
        h.samples({20000, 50000, 30000, 45000, 25000, 35000});
        EXPECT_EQ(h.published, (std::vector<int>{c.published}));
    }
}

TEST(CycleDamageTest, EqualSamplesOnlyRenewTheLastPoint) {
    LifespanHarness h;
    h.samples({30000, 30000, 30000});
    EXPECT_EQ(h.storeTemperatures(), (std::vector<int>{160000, -275000, 30000}));
    // The samples at 101, 102 and 103 leave one point, which carries the time of the last.
    EXPECT_EQ(h.lifespan->getStore().back().bootTime, 103);
    EXPECT_TRUE(h.published.empty());
}

TEST(CycleDamageTest, SamplesBeyondTheSentinelsAreDropped) {
    LifespanHarness h;
    h.sample(30000);
    // The bounds are exclusive, so the sentinel values themselves are refused. INT_MAX and INT_MIN
    // would also overflow an int difference with the opposite sentinel.
    for (int t : {160000, -275000, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(t);
        h.sample(t);
        EXPECT_TRUE(h.log.contains("sample " + std::to_string(t) + " outside the counting range, dropped"));
    }
    EXPECT_EQ(h.storeTemperatures(), (std::vector<int>{160000, -275000, 30000}));
    // One step below the upper sentinel still counts; it is warmer than the open peak 30000 and so
    // replaces it.
    h.sample(159999);
    EXPECT_EQ(h.storeTemperatures(), (std::vector<int>{160000, -275000, 159999}));
}

// Whether every line holding the text names the constructor as its writer.
bool writtenByConstructor(LogCapture& log, const std::string& text) {
    // Without this flag a text that appears in no line at all would pass, because the loop would
    // meet no mismatch.
    bool found = false;
    for (const LogLine& line : log.lines()) {
        if (line.msg.find(text) == std::string::npos) continue;
        // With start position 0, rfind can match only at the beginning, which makes this a prefix
        // test.
        if (line.msg.rfind("Lifespan() ", 0) != 0) return false;
        found = true;
    }
    return found;
}

TEST(CycleDamageTest, ConfigurationFaultsDisable) {
    struct Case {
        const char* xml;
        const char* message;
    };
    // The documents go deeper step by step, so the message names the first piece that could not be
    // used.
    const Case cases[] = {
        {"<quon_thermal/>", "no lifespan node"},
        {"<quon_thermal><lifespan/></quon_thermal>", "no config node"},
        {"<quon_thermal><lifespan><config/></lifespan></quon_thermal>", "get sensor failed"},
        {"<quon_thermal><lifespan><config sensor=\"\"/></lifespan></quon_thermal>", "get sensor failed"},
        {"<quon_thermal><lifespan><config sensor=\"junction0\"/></lifespan></quon_thermal>", "no operators node"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        LifespanHarness h(c.xml);
        EXPECT_FALSE(h.lifespan->isEnabled());
        // The count is exact because the harness has called Init() as well by now, and the fault
        // must not be reported a second time.
        EXPECT_EQ(h.log.countWithPriority(6, c.message), 1) << h.log.dump();
        EXPECT_TRUE(writtenByConstructor(h.log, c.message)) << h.log.dump();
        // A disabled instance still resets its store and sets up the day.
        EXPECT_EQ(h.lifespan->getStore().size(), 2u);
        EXPECT_NE(h.lifespan->getTimeBlocks().getDay(), 0);
        // Lines from construction and Init() are dropped, so the count below belongs to the six
        // samples alone.
        h.log.clear();
        h.samples({20000, 50000, 30000, 45000, 25000, 35000});
        EXPECT_EQ(h.log.count("not enabled, return"), 6);
        EXPECT_TRUE(h.published.empty());
    }
    // The harnesses of the loop are gone, so this instance needs a capture of its own.
    LogCapture log;
    Lifespan noRoot(nullptr);
    EXPECT_FALSE(noRoot.isEnabled());
    EXPECT_TRUE(log.contains("no root node"));
    EXPECT_TRUE(writtenByConstructor(log, "no root node")) << log.dump();
}

TEST(CycleDamageTest, OperatorsMissingStillRegistersTheSensor) {
    LifespanHarness h("<quon_thermal><lifespan><config sensor=\"junctionX\"/></lifespan></quon_thermal>");
    EXPECT_TRUE(h.log.contains("find sensor:junctionX"));
    EXPECT_TRUE(writtenByConstructor(h.log, "find sensor:junctionX")) << h.log.dump();
}

TEST(CycleDamageTest, EachPublicationTakesOneSampleEvenAfterASecondInit) {
    LifespanHarness h;
    // The harness has called Init() once already. If this call registered the listener again, the
    // single update below would take two samples and both counts would be 2.
    h.lifespan->Init();
    setThermalDebugLogLevel(1);
    h.junction->setValue(30000);
    // The value 7 is no temperature: the sample is read from the sensor, which is why the log
    // shows 30000.
    h.status.updateValue<int>("JunctionTempCalcuUpdate", 7);
    EXPECT_EQ(h.log.count("new node temp:30000"), 1);
    EXPECT_EQ(h.log.count("receive"), 1);
}

TEST(CycleDamageTest, ListenerOutlivingItsInstanceDoesNothing) {
    LifespanHarness h;
    // The status store outlives the instance, so a listener left in it by Init() is still called
    // by the update below and must not reach the destroyed object.
    h.lifespan.reset();
    h.status.updateValue<int>("JunctionTempCalcuUpdate", 1);
    EXPECT_FALSE(h.log.contains("not enabled"));
}

// Points made on a thread that has ended (the boot replay's init thread) are
// released on another one.
TEST(CycleDamageTest, PointsOutliveTheThreadThatMadeThem) {
    LifespanHarness h;
    std::thread replay([&h] { h.samples({20000, 50000, 30000, 45000, 25000, 35000, 10000}); });
    // The join orders the replay before the samples below, which carry on with the same store: the
    // thread leaves 10000 open and 60000 confirms it from here.
    replay.join();
    h.samples({60000, 20000, 40000, 30000});
    EXPECT_EQ(h.published, (std::vector<int>{15, 25, 65}));
    EXPECT_EQ(h.lifespan->checkRainflowStoreEffectiveness(), -1);
    h.lifespan->initRainflowCalcu();
    EXPECT_EQ(h.storeTemperatures(), (std::vector<int>{160000, -275000}));
}

// Times of S, M and E fall in blocks 0, 1 and 2 of the day.
TEST(CycleDamageTest, DamageIsSplitOverTheBlocksWhereHalfCyclesStarted) {
    struct Case {
        const char* name;
        bool separatedSM, separatedME;
        int firstSegment;  // |nextTempDiff| of S (SM separated) or M (ME separated)
        double tempDiff;
        std::vector<double> blocks;
    };
    // Each half cycle carries half of the 8.0. Linked neighbours put 4 in the block of S and 4 in
    // that of M. With SM separated, S keeps 4 * 20000 / 40000 = 2 and the other 2 go to the block
    // of M, making 6. With ME separated, M keeps 4 * 10000 / 40000 = 1 and 3 go to E. A segment
    // equal to the range leaves nothing over; one beyond it is refused, and that half is not
    // counted.
    const Case cases[] = {
        {"nearby", false, false, 0, 40000, {4, 4, 0}},
        {"SM separated", true, false, 20000, 40000, {2, 6, 0}},
        {"SM segment beyond the range", true, false, 50000, 40000, {0, 4, 0}},
        {"ME separated", false, true, 10000, 40000, {4, 1, 3}},
        {"ME segment as large as the range", false, true, 40000, 40000, {4, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LifespanHarness h;
        h.clock.setLocal(2024, 3, 10, 0, 0, 0);
        h.lifespan->getTimeBlocks().resetBlocksForToday(get_local_time_s());
        int64_t midnight = get_local_time_s();
        auto s = std::make_shared<Rainflow>(50000, 1, midnight, 0);
        auto m = std::make_shared<Rainflow>(10000, 2, midnight + 150, 1);
        auto e = std::make_shared<Rainflow>(60000, 3, midnight + 300, 2);
        // Queue numbers one apart mark neighbours, and a gap marks points removed in between: 10,
        // 15, 16 separates only SM and 10, 11, 15 only ME.
        s->queueId = 10;
        m->queueId = c.separatedSM ? 15 : 11;
        e->queueId = m->queueId + (c.separatedME ? 4 : 1);
        s->nextTempDiff = -c.firstSegment;
        m->nextTempDiff = c.firstSegment;
        h.lifespan->allocDamageTimePart(s, m, e, 8.0, c.tempDiff);
        const auto& blocks = h.lifespan->getTimeBlocks().getAllBlocks();
        EXPECT_EQ(std::vector<double>(blocks.begin(), blocks.begin() + 3), c.blocks);
        EXPECT_EQ(h.log.contains("start node alloc error!!"), std::string(c.name) == "SM segment beyond the range");
    }
    LifespanHarness h;
    auto p = std::make_shared<Rainflow>(1, 1, 1, 1);
    // The range is the divisor of the split, so a range of 0 is refused with the same line as a
    // null point.
    h.lifespan->allocDamageTimePart(p, p, p, 1.0, 0.0);
    h.lifespan->allocDamageTimePart(p, nullptr, p, 1.0, 10.0);
    EXPECT_EQ(h.log.count("null input error"), 2);
}

}  // namespace

// Three nested cycles with samples 10 s and more apart, so that a second more
// or less on any path shows. The first (60000-40000) takes 70000's neighbours;
// the second (70000-30000) starts at 70000, now separated from 20000, so 90000,
// which closes it, takes over 70000's residual path in (temperature and
// duration); the third (80000-20000) is closed by 90000 and timed on that path.
TEST(CycleDamageTest, NestedClosureWithLongGapsKeepsEveryResidualDuration) {
    LifespanHarness h;
    setThermalDebugLogLevel(1);
    const int temperatures[] = {10000, 80000, 20000, 60000, 40000, 70000, 30000, 90000, 15000};
    const int64_t gapsMs[] = {10000, 11000, 13000, 17000, 10000, 19000, 23000, 12000, 29000};
    for (size_t i = 0; i < sizeof temperatures / sizeof temperatures[0]; ++i) h.sample(temperatures[i], gapsMs[i]);
    // The level is set back before the first fatal check, which could leave the test early and
    // carry level 1 into the next one.
    setThermalDebugLogLevel(0);
    struct Want {
        int start, turn, end;
        int64_t startBoot, turnBoot, endBoot;
        double interval;
        int64_t close;
    };
    // Boot times from 100 s: 110, 121, 134, 151, 161, 180, 203, 215, 244; each
    // crossing truncates to whole seconds.
    // 1: 40000@161 -> 70000@180 passes 60000 at 173.7; 70000 keeps 10000 over 7 s.
    // 2: 30000@203 -> 90000@215 passes 70000 at 211; 90000 keeps 20000 over 4 s,
    //    plus 70000's 10000 over 7 s: its path in starts at 60000 at 204.
    // 3: 60000@204 -> 90000@215 passes 80000 at 211.3 (213 without the 7 s).
    const Want wants[] = {{60000, 40000, 70000, 151, 161, 180, 22.0, 173},
                          {70000, 30000, 90000, 180, 203, 215, 31.0, 211},
                          {80000, 20000, 90000, 121, 134, 215, 90.0, 211}};
    ASSERT_EQ(h.cycles.size(), 3u) << h.log.dump();
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const LifespanCycle& c = h.cycles[i];
        const Want& w = wants[i];
        EXPECT_EQ(c.startTemp, w.start);
        EXPECT_EQ(c.turnTemp, w.turn);
        EXPECT_EQ(c.endTemp, w.end);
        EXPECT_EQ(c.startBootTime, w.startBoot);
        EXPECT_EQ(c.turnBootTime, w.turnBoot);
        EXPECT_EQ(c.endBootTime, w.endBoot);
        // In each row the interval is close minus startBoot: 173 - 151 = 22, 211 - 180 = 31 and
        // 211 - 121 = 90.
        EXPECT_DOUBLE_EQ(c.interval, w.interval);
        EXPECT_EQ(c.closeBootTime, w.close);
    }
    EXPECT_EQ(h.log.count("nodeS separated, fill prev residual"), 1) << h.log.dump();
    // The second and the third close on the same sample: one publication.
    EXPECT_EQ(h.published, (std::vector<int>{20, 120}));
    EXPECT_EQ(h.storeTemperatures(), (std::vector<int>{160000, -275000, 90000, 15000}));
}
