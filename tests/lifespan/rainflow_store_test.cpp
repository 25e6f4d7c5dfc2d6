/*
 * Works on the store of turning points directly, with boot times chosen by the tests instead of
 * sensor samples. The store begins with two sentinels, after which peaks and valleys alternate,
 * and each point holds the time and temperature distance to its neighbours. Adding a point either
 * replaces the open last one or appends a turn, and removing closed cycles leaves neighbours
 * joined by a residual path. One check looks at the links of three points and another scans the
 * order of the whole store; several tests damage a point on purpose to see which rule reports it.
 */
#include <gtest/gtest.h>

#include "lifespan_harness.h"
#include "platform/debug_level.h"

namespace {

class RainflowStoreTest : public ::testing::Test {
  protected:
    LifespanHarness h;
    Lifespan& store() { return *h.lifespan; }
    // Each call takes a fresh creation number. Keeping time 1000 s ahead of bootTime makes a
    // mix-up of the two visible.
    std::shared_ptr<Rainflow> point(int temperature, int64_t bootTime) {
        return std::make_shared<Rainflow>(temperature, store().nextGlobalId(), bootTime + 1000, bootTime);
    }
    // Feeds turning points straight into the store, one boot second apart.
    void put(const std::vector<int>& temperatures) {
        // Counting up first puts the first point at 101 and gives each later one a distance of 1
        // s.
        for (int t : temperatures) store().addRainflow(point(t, ++boot_));
    }
    int64_t boot_ = 100;
};

TEST_F(RainflowStoreTest, ResetLeavesExactlyTheTwoSentinels) {
    const auto& s = store().getStore();
    ASSERT_EQ(s.size(), 2u);
    // The pair is built as if the temperature had fallen from 160000 to -275000 within 1 s, hence
    // the -435000 and the interval of 1 on both facing sides. The lower one is the open end, so
    // its way out is 0.
    const RainflowPoint& upper = s[0];
    const RainflowPoint& lower = s[1];
    EXPECT_EQ(upper.temperature, 160000);
    EXPECT_EQ(upper.time, 1);
    EXPECT_EQ(upper.bootTime, -2);
    EXPECT_EQ(upper.type, Rainflow::kPeak);
    EXPECT_EQ(upper.prevInterval, 1);
    EXPECT_EQ(upper.prevResidualInterval, 1);
    EXPECT_EQ(upper.nextInterval, 1);
    EXPECT_EQ(upper.nextResidualInterval, 1);
    EXPECT_EQ(upper.prevTempDiff, 160000);
    EXPECT_EQ(upper.prevResidualTempDiff, 160000);
    EXPECT_EQ(upper.nextTempDiff, -435000);
    EXPECT_EQ(upper.nextResidualTempDiff, -435000);
    EXPECT_EQ(lower.temperature, -275000);
    EXPECT_EQ(lower.time, 2);
    EXPECT_EQ(lower.bootTime, -1);
    EXPECT_EQ(lower.type, Rainflow::kValley);
    EXPECT_EQ(lower.prevInterval, 1);
    EXPECT_EQ(lower.prevResidualInterval, 1);
    EXPECT_EQ(lower.nextInterval, 0);
    EXPECT_EQ(lower.nextResidualInterval, 0);
    EXPECT_EQ(lower.prevTempDiff, -435000);
    EXPECT_EQ(lower.prevResidualTempDiff, -435000);
    EXPECT_EQ(lower.nextTempDiff, 0);
    EXPECT_EQ(lower.nextResidualTempDiff, 0);
    // Consecutive queue numbers are what makes the two direct neighbours.
    EXPECT_EQ(upper.queueId + 1, lower.queueId);
    EXPECT_EQ(upper.globalId + 1, lower.globalId);
    EXPECT_EQ(store().checkRainflowStoreEffectiveness(), -1);
}

TEST_F(RainflowStoreTest, ResetsNeverReuseIdentifiers) {
    // The numbers are copied into locals because the reset replaces the points they come from.
    uint64_t lastGlobal = store().getStore()[1].globalId;
    uint64_t lastQueue = store().getStore()[1].queueId;
    store().initRainflowCalcu();
    EXPECT_EQ(store().getStore()[0].globalId, lastGlobal + 1);
    EXPECT_EQ(store().getStore()[0].queueId, lastQueue + 1);
}

TEST_F(RainflowStoreTest, SamplesExtendOrAddTurningPoints) {
    struct Step {
        int temperature;
        int result;
        std::vector<int> store;
    };
    // Result 1 means that a point was appended, 0 that the last one was replaced. The first step
    // rises from the lower sentinel, which is a valley, so it has to give a peak.
    const Step steps[] = {
        {30000, 1, {160000, -275000, 30000}},                // first real sample: a peak
        {35000, 0, {160000, -275000, 35000}},                // warmer after a peak: the peak moves up
        {35000, 0, {160000, -275000, 35000}},                // equal: replaced, newer times
        {20000, 1, {160000, -275000, 35000, 20000}},         // colder after a peak: a valley
        {15000, 0, {160000, -275000, 35000, 15000}},         // colder after a valley: moves down
        {25000, 1, {160000, -275000, 35000, 15000, 25000}},  // warmer after a valley: a peak
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.temperature);
        std::shared_ptr<Rainflow> node = point(step.temperature, ++boot_);
        size_t sizeBefore = store().getStore().size();
        // Noted before the call because a replacement must take over the queue number and type of
        // the point it replaces. A new number would leave a gap and make direct neighbours look
        // separated.
        uint64_t lastQueueId = store().getStore().back().queueId;
        uint8_t lastType = store().getStore().back().type;
        EXPECT_EQ(store().addRainflow(node), step.result);
        EXPECT_EQ(h.storeTemperatures(), step.store);
        // The store keeps a copy of the node, which shows what the store made of it.
        ASSERT_EQ(store().getStore().back().globalId, node->globalId);
        EXPECT_EQ(store().getStore().back().queueId, node->queueId);
        EXPECT_EQ(store().getStore().back().type, node->type);
        if (step.result == 0) {
            EXPECT_EQ(store().getStore().size(), sizeBefore);
            EXPECT_EQ(node->queueId, lastQueueId);
            EXPECT_EQ(node->type, lastType);
        }
        const RainflowPoint& prev = store().getStore()[store().getStore().size() - 2];
        // In the first step this is 101 - (-1) = 102, counted from the lower sentinel. The fourth
        // step, from 35000 to 20000, has a temperature difference of -15000. The residual values
        // must agree with those of the previous point, since both describe the same path from
        // opposite ends.
        EXPECT_EQ(node->prevInterval, node->bootTime - prev.bootTime);
        EXPECT_EQ(prev.nextResidualInterval, node->prevResidualInterval);
        EXPECT_EQ(node->prevTempDiff, node->temperature - prev.temperature);
        EXPECT_EQ(prev.nextResidualTempDiff, node->prevResidualTempDiff);
        EXPECT_EQ(store().checkRainflowStoreEffectiveness(), -1);
    }
}

TEST_F(RainflowStoreTest, UnclassifiedLastPointIsRejectedUnchanged) {
    put({30000});
    // The type of the last point decides whether a warmer sample extends it or turns away from it.
    // Without a type neither can be decided, so the new point is refused and the store stays as it
    // was.
    store().getStore().back().type = Rainflow::kUnclassified;
    EXPECT_EQ(store().addRainflow(point(40000, ++boot_)), -1);
    EXPECT_TRUE(h.log.contains("lastNode uncheck, please fix it"));
    EXPECT_EQ(h.storeTemperatures(), (std::vector<int>{160000, -275000, 30000}));
    EXPECT_EQ(store().addRainflow(nullptr), -1);
}

TEST_F(RainflowStoreTest, StoreOperationsRefuseWrongRelations) {
    put({30000});
    // A new point must turn: a warmer one after a peak is no valley.
    EXPECT_FALSE(store().addNewNodeToStore(point(40000, ++boot_)));
    // An equal temperature is no turn either, so it cannot be appended.
    EXPECT_FALSE(store().addNewNodeToStore(point(30000, ++boot_)));
    // A replacement must not move a peak down.
    EXPECT_FALSE(store().replaceStoreLastNode(point(20000, ++boot_)));
    EXPECT_EQ(h.log.count("error relation"), 3);
    EXPECT_EQ(h.storeTemperatures(), (std::vector<int>{160000, -275000, 30000}));
    EXPECT_FALSE(store().addNewNodeToStore(nullptr));
    EXPECT_TRUE(h.log.contains("error!!!!!!"));
}

TEST_F(RainflowStoreTest, StoreOperationsNeedTwoPoints) {
    // Both indexes are inclusive, so this removes the two sentinels and leaves nothing to link a
    // new point to.
    store().deleteRainflow(0, 1);
    ASSERT_TRUE(store().getStore().empty());
    EXPECT_FALSE(store().addNewNodeToStore(point(1000, ++boot_)));
    EXPECT_FALSE(store().replaceStoreLastNode(point(1000, ++boot_)));
    EXPECT_EQ(h.log.count("error size!!!"), 2);
    EXPECT_EQ(store().addRainflow(point(1000, ++boot_)), -1);
    // The scan returns the index of the first broken point, and -1 when there is none, which holds
    // for an empty store too.
    EXPECT_EQ(store().checkRainflowStoreEffectiveness(), -1);
}

TEST_F(RainflowStoreTest, DeleteRejectsBadRangesAndKeepsOrder) {
    put({50000, 10000, 40000, 20000});
    ASSERT_EQ(store().getStore().size(), 6u);
    // With six points the valid indexes are 0 to 5: one range is reversed, one starts below 0 and
    // two run past the end.
    const int bad[][2] = {{3, 2}, {-1, 0}, {0, 6}, {6, 6}};
    for (const auto& range : bad) {
        SCOPED_TRACE(range[0]);
        h.log.clear();
        store().deleteRainflow(range[0], range[1]);
        EXPECT_TRUE(h.log.contains("error index " + std::to_string(range[0]) + " " + std::to_string(range[1]) +
                                   ", total size:6"));
        EXPECT_EQ(store().getStore().size(), 6u);
    }
    store().deleteRainflow(2, 3);
    EXPECT_EQ(h.storeTemperatures(), (std::vector<int>{160000, -275000, 40000, 20000}));
}

TEST_F(RainflowStoreTest, ThreePointRule) {
    struct Case {
        int s, m, e;
        bool closed;
    };
    // A cycle closes when the leg M-E is at least as long as S-M and S-M is not 0. From 50000 down
    // to 30000 the leg is 20000: a return to 50000 closes it, while 49999 reaches only 19999.
    // Three equal points would satisfy 0 >= 0 and are refused because they have no range.
    const Case cases[] = {
        {50000, 30000, 50000, true},   // reaching the level is enough
        {50000, 30000, 49999, false},  //
        {50000, 30000, 60000, true},   //
        {30000, 50000, 30000, true},   // from a valley up
        {30000, 50000, 30001, false},  //
        {30000, 50000, 10000, true},   //
        {40000, 40000, 40000, false},  // no range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.s) + "/" + std::to_string(c.m) + "/" + std::to_string(c.e));
        EXPECT_EQ(store().judgeRainflow(point(c.s, 1), point(c.m, 2), point(c.e, 3)), c.closed);
    }
    EXPECT_FALSE(store().judgeRainflow(nullptr, point(1, 1), point(2, 2)));
    EXPECT_TRUE(h.log.contains("null input"));
}

// Makes a linked pair look like one with closed cycles removed between them,
// consistently: a's residual path out ends where b's begins.
void separate(Rainflow& a, Rainflow& b) {
    // The queue numbers stay as they are; the caller has to open a gap between them, or the pair
    // is still checked as direct neighbours.
    a.nextResidualInterval = 0;
    b.prevResidualInterval = 0;
    // Takes the middle of the leg: between 20000 and 40000 the level is 30000 and each side keeps
    // 10000. For a falling leg the differences simply become negative.
    int level = a.temperature + (b.temperature - a.temperature) / 2;
    a.nextResidualTempDiff = level - a.temperature;
    b.prevResidualTempDiff = b.temperature - level;
}

// Three consecutive points of a store (50000, 20000, 40000), damaged one way per case.
TEST_F(RainflowStoreTest, ConsistencyCheckNamesTheFirstFault) {
    struct Case {
        const char* name;
        void (*damage)(Rainflow& s, Rainflow& m, Rainflow& e);
        const char* message;
    };
    // Direct neighbours must agree on their residual values exactly. Separated ones must meet at
    // one level, and the residual time may not exceed the time between the points. The separating
    // cases raise the number of E or lower that of S, which opens the gap and keeps the order S,
    // M, E.
    const Case cases[] = {
        {"intact", [](Rainflow&, Rainflow&, Rainflow&) {}, "check pass"},
        {"separated intact",
         [](Rainflow&, Rainflow& m, Rainflow& e) {
             e.queueId += 5;
             separate(m, e);
         },
         "check pass"},
        {"flat M-E", [](Rainflow&, Rainflow& m, Rainflow& e) { m.temperature = e.temperature; },
         "temperature error:50000 40000 40000"},
        {"order", [](Rainflow& s, Rainflow& m, Rainflow&) { std::swap(s.queueId, m.queueId); }, "error order"},
        {"SM nearby", [](Rainflow&, Rainflow& m, Rainflow&) { m.prevResidualTempDiff += 1; }, "nodeSM nearby error"},
        {"ME nearby", [](Rainflow&, Rainflow&, Rainflow& e) { e.prevResidualInterval += 1; }, "nodeME nearby error"},
        {"ME separate time",
         [](Rainflow&, Rainflow& m, Rainflow& e) {
             e.queueId += 5;
             separate(m, e);
             m.nextResidualInterval = e.bootTime - m.bootTime + 1;
         },
         "nodeME separate time error"},
        {"ME separate level",
         [](Rainflow&, Rainflow& m, Rainflow& e) {
             e.queueId += 5;
             separate(m, e);
             e.prevResidualTempDiff -= 1;
         },
         "nodeME separate increase temp error"},
        {"SM separate level",
         [](Rainflow& s, Rainflow& m, Rainflow&) {
             s.queueId -= 1;
             separate(s, m);
             s.nextResidualTempDiff += 1;
         },
         "nodeSM separate decrease temp error"},
    };
    setThermalDebugLogLevel(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().initRainflowCalcu();
        put({50000, 20000, 40000, 30000});
        const auto& s = store().getStore();
        // The three are copies, so the damage touches only what is passed to the check and not the
        // store.
        std::shared_ptr<Rainflow> nodeS = h.copyOf(s[2]), nodeM = h.copyOf(s[3]), nodeE = h.copyOf(s[4]);
        c.damage(*nodeS, *nodeM, *nodeE);
        h.log.clear();
        EXPECT_EQ(store().checkNodesEffectiveness(nodeS, nodeM, nodeE), std::string(c.message) == "check pass");
        // There is one line even for a damaged point, because the check stops at the first fault
        // it finds.
        EXPECT_EQ(h.log.lines().size(), 1u) << h.log.dump();
        EXPECT_TRUE(h.log.contains(c.message)) << h.log.dump();
        // Every line of the check names the check itself.
        EXPECT_EQ(h.log.count("checkNodesEffectiveness() "), 1) << h.log.dump();
    }
}

// The store keeps values: a point is known by its creation number.
TEST_F(RainflowStoreTest, FindNodeIndexGoesByCreationNumber) {
    put({50000, 20000});
    const auto& s = store().getStore();
    EXPECT_EQ(store().findNodeIndex(h.copyOf(s[3])), 3);
    auto stranger = h.copyOf(s[3]);
    // All other values stay equal, which shows that temperature and time do not identify a point.
    stranger->globalId = store().nextGlobalId();
    EXPECT_EQ(store().findNodeIndex(stranger), -1);
    EXPECT_TRUE(h.log.contains("not found"));
    EXPECT_EQ(store().findNodeIndex(nullptr), -1);
    EXPECT_TRUE(h.log.contains("findNodeIndex: input node is nullptr"));
}

TEST_F(RainflowStoreTest, ScanExemptsTheOpenLastPoint) {
    put({50000, 20000, 40000});
    EXPECT_EQ(store().checkRainflowStoreEffectiveness(), -1);
    // The open end may pass the previous peak until the next point confirms it.
    store().addRainflow(point(60000, ++boot_));
    // 60000 is warmer than the open peak 40000 and replaces it, so the last point now lies above
    // the earlier peak 50000.
    EXPECT_EQ(h.storeTemperatures().back(), 60000);
    EXPECT_EQ(store().checkRainflowStoreEffectiveness(), -1);
}

TEST_F(RainflowStoreTest, ScanFindsTheFirstBrokenPoint) {
    struct Case {
        const char* name;
        void (*damage)(std::vector<RainflowPoint>& s);
        int index;
        const char* message;
    };
    // Index 2 is 50000, 3 is 20000, 4 is 40000, 5 is 30000 and 6 is 35000. Behind the sentinels
    // each peak must lie below the previous peak and each valley above the previous valley, so an
    // equal value is already a fault. Index 6 is the open end, which the scan exempts, so the
    // damage goes to points before it.
    const Case cases[] = {
        {"type", [](std::vector<RainflowPoint>& s) { s[3].type = Rainflow::kPeak; }, 3, "index 3 type error 1"},
        {"time", [](std::vector<RainflowPoint>& s) { s[4].bootTime = s[3].bootTime - 1; }, 4, "index 4 time error"},
        {"peak above", [](std::vector<RainflowPoint>& s) { s[4].temperature = 50000; }, 4,
         "index 4 temperature 50000 higher than 50000"},
        {"valley below", [](std::vector<RainflowPoint>& s) { s[5].temperature = 20000; }, 5,
         "index 5 temperature 20000 lower than 20000"},
        {"peak under valley", [](std::vector<RainflowPoint>& s) { s[4].temperature = 19000; }, 4,
         "upper and lower bound coincide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh store, so the damage of the case before cannot be the
        // first fault found.
        store().initRainflowCalcu();
        put({50000, 20000, 40000, 30000, 35000});
        auto& s = store().getStore();
        c.damage(s);
        h.log.clear();
        EXPECT_EQ(store().checkRainflowStoreEffectiveness(), c.index);
        EXPECT_TRUE(h.log.contains(c.message)) << h.log.dump();
    }
}

}  // namespace
