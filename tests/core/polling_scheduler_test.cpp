/*
 * Checks how requested polling periods become a schedule, what a polling pass queues, and which
 * queue a task goes to. Init is not called here: the tests hand chosen scheduler times straight to
 * the manager, so the results do not hang on real time. Each test builds its own manager, adds
 * periods in milliseconds, and then reads back delays, due periods or queued tasks. Queues are
 * emptied with the call that does not block, so an empty queue shows as a task with a null
 * callback. The debug level lives outside the manager and has to be put back after use.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/task_thread_manager.h"
#include "platform/debug_level.h"
#include "support/log_capture.h"

namespace {

struct Pass {
    unsigned long long at;
    std::vector<int> events;  // sorted: the table order is not fixed
};

// Runs the scheduler's arithmetic without a thread: each pass at the scheduler
// time, then the time advances by the planned delay.
std::vector<Pass> simulate(TaskThreadManager& manager, unsigned long long until) {
    std::vector<Pass> passes;
    // The planned delay must be above zero, or this loop would not end. The bound is inclusive, so
    // a pass that falls exactly on it is recorded too.
    for (unsigned long long t = 0; t <= until; t += manager.getNextPollingDealy(t)) {
        std::vector<int> events = manager.getPollingEvents(t);
        std::sort(events.begin(), events.end());
        passes.push_back({t, events});
    }
    return passes;
}

std::vector<unsigned long long> timesOf(const std::vector<Pass>& passes) {
    std::vector<unsigned long long> out;
    for (const Pass& p : passes) out.push_back(p.at);
    return out;
}

// With no active period the delay is a flat 5000, not aligned to a multiple: at time 1 it is still
// 5000, where an active 5000 period would give 4999.
TEST(PollingSchedulerTest, NoRequestPassesEveryFiveSecondsWithNothingDue) {
    TaskThreadManager manager;
    for (unsigned long long t : {0ull, 1ull, 4999ull, 5000ull, 123456789ull}) {
        EXPECT_EQ(manager.getNextPollingDealy(t), 5000u);
        EXPECT_TRUE(manager.getPollingEvents(t).empty());
    }
}

// The nearest next multiple decides the delay. At 9000 the 3000 period is 3000 away and the 5000
// period 1000 away, so the next pass is at 10000. At 0 and 15000 both periods fall due in one
// pass.
TEST(PollingSchedulerTest, ThreeAndFiveSecondsShareTheirCommonPasses) {
    TaskThreadManager manager;
    manager.addPollingRequest(3000);
    manager.addPollingRequest(5000);
    std::vector<Pass> passes = simulate(manager, 15000);
    EXPECT_EQ(timesOf(passes), (std::vector<unsigned long long>{0, 3000, 5000, 6000, 9000, 10000, 12000, 15000}));
    const std::vector<std::pair<unsigned long long, std::vector<int>>> expected = {
        {0, {3000, 5000}}, {3000, {3000}},  {5000, {5000}},  {6000, {3000}},
        {9000, {3000}},    {10000, {5000}}, {12000, {3000}}, {15000, {3000, 5000}}};
    // Ends the test on a length mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(passes.size(), expected.size());
    for (size_t i = 0; i < passes.size(); ++i) {
        SCOPED_TRACE(passes[i].at);
        EXPECT_EQ(passes[i].events, expected[i].second);
    }
}

// A single sleep is capped at 5000, so the 7000 period is reached as 5000 + 2000. The pass at 5000
// is only a stop on the way and must report nothing due.
TEST(PollingSchedulerTest, LongPeriodIsReachedInCappedSleeps) {
    TaskThreadManager manager;
    manager.addPollingRequest(7000);
    std::vector<Pass> passes = simulate(manager, 21000);
    EXPECT_EQ(timesOf(passes), (std::vector<unsigned long long>{0, 5000, 7000, 12000, 14000, 19000, 21000}));
    for (const Pass& p : passes) { EXPECT_EQ(p.events.empty(), p.at % 7000 != 0) << p.at; }
}

TEST(PollingSchedulerTest, DelayTable) {
    struct Case {
        std::vector<int> periods;
        unsigned long long at;
        unsigned long long delay;
    };
    // For one period the distance is period - at % period, and the smallest one wins, capped at
    // 5000. For {3000, 5000} at 5000 that is 3000 - 2000 = 1000 against 5000. In the last row
    // 4294967296 % 3000 is 2296, so the delay is 704; a time cut to 32 bits would be 0 and give
    // 3000.
    const Case cases[] = {
        {{5000}, 0, 5000},
        {{5000}, 1, 4999},
        {{1000}, 2500, 500},
        {{3000, 5000}, 5000, 1000},
        {{1}, 77, 1},
        {{10000}, 9999, 1},
        // 64-bit scheduler times beyond 32 bits keep their exact remainder.
        {{3000}, 4294967296ull, 3000 - (4294967296ull % 3000)},
    };
    for (const Case& c : cases) {
        // A new manager for each row keeps the periods of earlier rows out of the minimum.
        TaskThreadManager manager;
        for (int p : c.periods) manager.addPollingRequest(p);
        SCOPED_TRACE(c.at);
        EXPECT_EQ(manager.getNextPollingDealy(c.at), c.delay);
    }
}

// Adds and removes of the same period are counted, and the period is due while its count is above
// zero: two adds and one remove leave 1, the next remove leaves 0.
TEST(PollingSchedulerTest, RequestCountsDecideWhetherAPeriodIsActive) {
    LogCapture log;
    TaskThreadManager manager;
    manager.addPollingRequest(5000);
    manager.addPollingRequest(5000);
    manager.removePollingRequest(5000);
    EXPECT_EQ(manager.getPollingEvents(0), std::vector<int>{5000});
    manager.removePollingRequest(5000);
    EXPECT_TRUE(manager.getPollingEvents(0).empty());
    // Time 1000 tells the two cases apart: an active 5000 period would give 4000 here.
    EXPECT_EQ(manager.getNextPollingDealy(1000), 5000u);
    // Below zero the count stays at zero: one add makes it active again.
    manager.removePollingRequest(5000);
    manager.addPollingRequest(5000);
    EXPECT_EQ(manager.getPollingEvents(0), std::vector<int>{5000});
    // Removing a period never asked for enters it inactive.
    manager.removePollingRequest(2000);
    EXPECT_EQ(manager.getPollingEvents(0), std::vector<int>{5000});
    // If the 2000 entry were active, the delay would be 2000.
    EXPECT_EQ(manager.getNextPollingDealy(0), 5000u);
    // Two adds at the start and one after the surplus remove.
    EXPECT_EQ(log.count("add polling request:5000"), 3);
    EXPECT_FALSE(log.contains("error pollingDelay"));
}

TEST(PollingSchedulerTest, PeriodsBelowOneAreRefused) {
    LogCapture log;
    TaskThreadManager manager;
    for (int bad : {0, -1, -5000}) {
        manager.addPollingRequest(bad);
        manager.removePollingRequest(bad);
        // The log keeps growing through the loop, but each value has its own text, so the 2 stands
        // for one refused add and one refused remove of this value.
        EXPECT_EQ(log.countWithPriority(6, "error pollingDelay:" + std::to_string(bad)), 2) << log.dump();
    }
    EXPECT_TRUE(manager.getPollingEvents(0).empty());
    EXPECT_EQ(manager.getNextPollingDealy(0), 5000u);
}

TEST(PollingSchedulerTest, PassQueuesOneHeavyTaskPerDuePeriod) {
    TaskThreadManager manager;
    manager.addPollingRequest(3000);
    manager.addPollingRequest(5000);
    // A pass queues its tasks and returns the delay to the next pass, here the shorter period.
    EXPECT_EQ(manager.runPollingPass(0), 3000u);
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        TaskData task = manager.getHeavyEventQueue()->readTriggerUpdatesFromPriorityQ();
        EXPECT_EQ(task.kind, 1);
        EXPECT_EQ(task.reserved, 0);
        EXPECT_EQ(task.callback, &TaskThreadManager::executePollingNotify);
        EXPECT_EQ(task.ints, std::vector<int>{0});
        EXPECT_TRUE(task.doubles.empty());
        EXPECT_EQ(task.extra, nullptr);
        // Ends the test before strings[0] could be read from an empty list.
        ASSERT_EQ(task.strings.size(), 1u);
        names.push_back(task.strings[0]);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"polling_status_3000", "polling_status_5000"}));
    // Both due tasks have been taken, so a null callback here proves that there was no third one,
    // and on the next line that nothing went to the light queue.
    EXPECT_EQ(manager.getHeavyEventQueue()->readTriggerUpdatesFromPriorityQ().callback, nullptr);
    EXPECT_EQ(manager.getLightEventQueue()->readTriggerUpdatesFromPriorityQ().callback, nullptr);
    // A pass where nothing is due queues nothing.
    EXPECT_EQ(manager.runPollingPass(1000), 2000u);
    EXPECT_EQ(manager.getHeavyEventQueue()->readTriggerUpdatesFromPriorityQ().callback, nullptr);
}

// The levels are tried in rising order because the log keeps earlier lines: once the level 2 pass
// has written its line, the checks that it is absent could no longer hold.
TEST(PollingSchedulerTest, DebugLinesFollowTheLevel) {
    LogCapture log;
    TaskThreadManager manager;
    manager.addPollingRequest(5000);
    setThermalDebugLogLevel(0);
    manager.runPollingPass(0);
    EXPECT_FALSE(log.contains("handle polling event"));
    EXPECT_FALSE(log.contains("pollingEvents"));
    setThermalDebugLogLevel(1);
    manager.runPollingPass(5000);
    // The pass writes its lines as the polling thread's own.
    EXPECT_TRUE(log.contains("PollingProcess() ")) << log.dump();
    EXPECT_TRUE(log.contains("handle polling event:5000"));
    EXPECT_TRUE(log.contains("polling 5000, next window:5000"));
    EXPECT_FALSE(log.contains("runPollingPass()")) << log.dump();
    EXPECT_FALSE(log.contains("pollingEvents"));
    setThermalDebugLogLevel(2);
    manager.runPollingPass(10000);
    EXPECT_TRUE(log.contains("totalMilliSeconds:10000, pollingEvents:")) << log.dump();
    // The level is not part of the manager, so it would otherwise stay at 2 for the tests that
    // follow.
    setThermalDebugLogLevel(0);
}

// Does nothing, but is not null, so a queued task can be told from the default task that an empty
// queue returns.
void noop(std::vector<int>&, std::vector<double>&, std::vector<std::string>&, void*) {}

TEST(TaskRoutingTest, KindChoosesTheQueueAndOtherKindsAreDropped) {
    LogCapture log;
    TaskThreadManager manager;
    const int kinds[] = {0, 1, 2, -1};
    for (int kind : kinds) {
        TaskData task;
        task.kind = kind;
        task.callback = noop;
        // The kind is stored as the payload too, so the queue a task comes out of shows which one
        // it was.
        task.ints = {kind};
        manager.executeTask(task);
    }
    // Kind 0 lands in the light queue and kind 1 in the heavy one. Kinds 2 and -1 reach neither,
    // and they are dropped without the line a full queue writes.
    EXPECT_EQ(manager.getLightEventQueue()->readTriggerUpdatesFromPriorityQ().ints, std::vector<int>{0});
    EXPECT_EQ(manager.getHeavyEventQueue()->readTriggerUpdatesFromPriorityQ().ints, std::vector<int>{1});
    EXPECT_EQ(manager.getLightEventQueue()->readTriggerUpdatesFromPriorityQ().callback, nullptr);
    EXPECT_EQ(manager.getHeavyEventQueue()->readTriggerUpdatesFromPriorityQ().callback, nullptr);
    EXPECT_FALSE(log.contains("Queue full"));
}

}  // namespace
