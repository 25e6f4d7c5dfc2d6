/*
 * Checks the bounded first-in, first-out queue that hands tasks from producers to a consumer
 * thread. Wakeup adds a task or drops it when the queue is full or closed, Wait blocks until there
 * is a task or the queue is closed, and a second way of taking returns at once with a default task
 * when nothing is there. Tasks carry a number in ints, so that order and loss can be read from
 * what comes out.
 */
#include "core/task_queue.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

void noop(std::vector<int>&, std::vector<double>&, std::vector<std::string>&, void*) {}

TaskData taskNumbered(int n) {
    TaskData task;
    task.callback = noop;
    task.ints = {n};
    return task;
}

constexpr const char* kFull = "Queue full, discarding task";

TEST(TaskQueueTest, HundredAcceptedThenDroppedInFifoOrder) {
    LogCapture log;
    TaskQueue queue("heavy", 100);
    // Tasks 0 to 99 fill the queue. Number 100 finds no room and is dropped with a single log
    // line.
    for (int i = 0; i < 101; ++i) queue.Wakeup(taskNumbered(i));
    EXPECT_EQ(log.countWithPriority(6, kFull), 1) << log.dump();
    // Takes exactly as many tasks as were accepted; one more Wait would block for good, so the
    // emptiness check afterwards uses the call that returns at once.
    for (int i = 0; i < 100; ++i) {
        TaskData task = queue.Wait();
        ASSERT_EQ(task.ints, std::vector<int>{i});
    }
    // The dropped 101st task is gone: the queue is empty again.
    EXPECT_EQ(queue.readTriggerUpdatesFromPriorityQ().callback, nullptr);
}

TEST(TaskQueueTest, CapacityZeroMeansHundred) {
    LogCapture log;
    TaskQueue queue("light", 0);
    for (int i = 0; i < 100; ++i) queue.Wakeup(taskNumbered(i));
    EXPECT_FALSE(log.contains(kFull));
    queue.Wakeup(taskNumbered(100));
    EXPECT_EQ(log.count(kFull), 1);
}

TEST(TaskQueueTest, SmallCapacityFreesRoomWhenTaken) {
    LogCapture log;
    TaskQueue queue("q", 2);
    queue.Wakeup(taskNumbered(1));
    queue.Wakeup(taskNumbered(2));
    // Dropped, since 1 and 2 fill both places. Taking 1 frees a place for 4, so the order out is
    // 1, 2, 4.
    queue.Wakeup(taskNumbered(3));
    EXPECT_EQ(queue.Wait().ints, std::vector<int>{1});
    queue.Wakeup(taskNumbered(4));
    EXPECT_EQ(queue.Wait().ints, std::vector<int>{2});
    EXPECT_EQ(queue.Wait().ints, std::vector<int>{4});
    EXPECT_EQ(log.count(kFull), 1);
}

TEST(TaskQueueTest, TakingFromEmptyQueueGivesDefaultTask) {
    TaskQueue queue("q", 1);
    TaskData task = queue.readTriggerUpdatesFromPriorityQ();
    EXPECT_EQ(task.kind, 0);
    EXPECT_EQ(task.callback, nullptr);
    EXPECT_TRUE(task.ints.empty() && task.doubles.empty() && task.strings.empty());
    EXPECT_EQ(task.extra, nullptr);
}

TEST(TaskQueueTest, WaitBlocksUntilWakeupAndAgainAfterLastTask) {
    TaskQueue queue("q", 0);
    std::atomic<int> taken{0};
    std::atomic<int> lastValue{-1};
    std::thread consumer([&] {
        for (int i = 0; i < 2; ++i) {
            TaskData task = queue.Wait();
            // Stored before the counter goes up, so a reader that sees the new count also sees
            // this value. The -2 marks a task that came without a number.
            lastValue = task.ints.empty() ? -2 : task.ints[0];
            ++taken;
        }
    });
    // No task yet: the consumer must still be waiting after a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(taken.load(), 0);
    queue.Wakeup(taskNumbered(7));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (taken.load() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // An expectation rather than an assertion: returning here with the consumer not yet joined
    // would end the whole process.
    EXPECT_EQ(taken.load(), 1);
    EXPECT_EQ(lastValue.load(), 7);
    // The queue is empty again, so the second Wait blocks until the next task.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(taken.load(), 1);
    // The consumer's loop needs this second task to finish; without it the join would hang.
    queue.Wakeup(taskNumbered(8));
    consumer.join();
    EXPECT_EQ(lastValue.load(), 8);
}

// The 80 tasks fit into the default capacity of 100, so nothing may be lost. The two producers may
// interleave freely, but each one's own numbers have to come out rising.
TEST(TaskQueueTest, TwoProducersKeepEachOwnOrder) {
    TaskQueue queue("q", 0);
    auto produce = [&queue](int base) {
        for (int i = 0; i < 40; ++i) queue.Wakeup(taskNumbered(base + i));
    };
    std::thread a(produce, 0);
    std::thread b(produce, 1000);
    a.join();
    b.join();
    int nextA = 0;
    int nextB = 1000;
    for (int i = 0; i < 80; ++i) {
        int v = queue.Wait().ints.at(0);
        if (v < 1000) {
            EXPECT_EQ(v, nextA++);
        } else {
            EXPECT_EQ(v, nextB++);
        }
    }
    EXPECT_EQ(nextA, 40);
    EXPECT_EQ(nextB, 1040);
}

TEST(TaskQueueTest, CloseReleasesWaitingConsumerAndDropsLaterWork) {
    TaskQueue queue("q", 0);
    // Close may come before or after this Wait begins. In both cases it has to return the default
    // task.
    std::thread consumer([&] { EXPECT_EQ(queue.Wait().callback, nullptr); });
    queue.Close();
    consumer.join();
    queue.Wakeup(taskNumbered(1));
    EXPECT_EQ(queue.Wait().callback, nullptr);
    EXPECT_TRUE(queue.isClosed());
}

TEST(TaskQueueTest, DestructionLogsEnd) {
    LogCapture log;
    {
        TaskQueue queue("q", 0);
        // Left in the queue on purpose, so destruction is checked with work still waiting.
        queue.Wakeup(taskNumbered(1));
    }
    EXPECT_TRUE(log.contains("end!"));
}

}  // namespace
