/*
 * Runs the manager with its real heavy, light and polling threads and checks where tasks run, in
 * what order, and how long the polling thread sleeps. The fixture's fake clock makes those sleeps
 * instant and records them, so a schedule of many seconds is checked in a moment. Callbacks and
 * status listeners run on the worker threads and leave their results in shared globals, which the
 * fixture resets before each test. A test sets up its periods and flags, calls Init, waits for a
 * result with waitUntil, and then stops the threads before it compares what was recorded.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "core/internal_status_manager.h"
#include "core/task_thread_manager.h"
#include "platform/debug_level.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace {

// Tests the condition again every millisecond of real time, not of the fake clock, and gives up
// with false after the timeout. The condition is checked before the deadline, so one that already
// holds succeeds even with a timeout of 0.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string currentThreadName() {
    // Linux thread names have at most 15 characters and a terminator, so this is ample. The zero
    // fill makes the result an empty string if the call fails to write a name.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Guards gRuns, which the heavy and light threads append to while the test thread reads its size.
std::mutex gMutex;
std::vector<std::string> gRuns;  // "<thread>:<value>" per task run

void recordRun(std::vector<int>& ints, std::vector<double>&, std::vector<std::string>&, void*) {
    std::lock_guard<std::mutex> lock(gMutex);
    gRuns.push_back(currentThreadName() + ":" + std::to_string(ints.at(0)));
}

size_t runCount() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gRuns.size();
}

// Publications of one polling status, with the thread each one ran on.
std::atomic<int> gPublished{0};
std::atomic<bool> gOnHeavyThread{true};

void countPublication(const std::string&, int value) {
    // The flag is cleared before the count goes up, so a test that has waited for the count also
    // sees a bad value or a wrong thread.
    if (value != 0 || currentThreadName() != "HeavyTask") gOnHeavyThread = false;
    ++gPublished;
}

// The process-wide store keeps its listeners for good: each status is listened
// to once per process, and the counts start from zero in every test.
void countPublicationsOf(const std::string& status) {
    static std::mutex mutex;
    static std::set<std::string> listened;
    std::lock_guard<std::mutex> lock(mutex);
    // The name polling_status_5000 is used by three tests, but only the first of them in the
    // process registers the listener. All listened statuses share one counter, so a test should
    // ask for a single listened period at a time.
    if (!listened.insert(status).second) return;
    InternalStatusManager::getInternalStatusManagerInstance()->registerStatusListener<int>(status, countPublication);
}

// The clock outlives the manager so the threads' last sleeps stay instant.
class TaskThreadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A flag left set by an earlier test would let polling start without its release wait.
        startPollingFlag = false;
        {
            std::lock_guard<std::mutex> lock(gMutex);
            gRuns.clear();
        }
        gPublished = 0;
        gOnHeavyThread = true;
    }
    void TearDown() override {
        startPollingFlag = false;
        setThermalDebugLogLevel(0);
    }

    LogCapture log_;
    FakeClock clock_;
};

TEST_F(TaskThreadsTest, HeavyAndLightThreadsRunTheirTasksInOrder) {
    TaskThreadManager manager;
    manager.Init();
    EXPECT_TRUE(log_.contains("create HeavyTaskProcessThread rc:0"));
    EXPECT_TRUE(log_.contains("create LightTaskProcessThread rc:0"));
    EXPECT_TRUE(log_.contains("create PollingProcessThread rc:0"));
    for (int i = 0; i < 5; ++i) {
        TaskData task;
        // Even numbers are light tasks and odd ones heavy, so each thread's own order can be
        // checked although the two run side by side.
        task.kind = i % 2;
        task.callback = recordRun;
        task.ints = {i};
        manager.executeTask(task);
    }
    ASSERT_TRUE(waitUntil([] { return runCount() == 5; }));
    manager.stopThreads();
    std::vector<std::string> heavy;
    std::vector<std::string> light;
    // Read without the lock, since the threads have been stopped. A run on an unexpected thread
    // ends up in the light list and fails the comparison there by its name.
    for (const std::string& run : gRuns) (run.rfind("HeavyTask:", 0) == 0 ? heavy : light).push_back(run);
    EXPECT_EQ(heavy, (std::vector<std::string>{"HeavyTask:1", "HeavyTask:3"}));
    EXPECT_EQ(light, (std::vector<std::string>{"LightTask:0", "LightTask:2", "LightTask:4"}));
    EXPECT_EQ(log_.count("running! debug:0"), 2);
    // Each loop's lines name its own thread function.
    EXPECT_EQ(log_.count("HeavyTaskProcess() "), 1) << log_.dump();
    EXPECT_EQ(log_.count("LightTaskProcess() "), 1) << log_.dump();
}

TEST_F(TaskThreadsTest, TaskTimingLinesAtLevelTwoNameTheThreadFunction) {
    // Set before Init, because the loops write their running line, with its debug value, when they
    // start.
    setThermalDebugLogLevel(2);
    TaskThreadManager manager;
    manager.Init();
    TaskData task;
    task.kind = 1;
    task.callback = recordRun;
    task.ints = {7};
    manager.executeTask(task);
    // Waits for the timing line and not for the callback's record, which appears earlier, before
    // the task's last line is in the log.
    ASSERT_TRUE(waitUntil([this] { return log_.contains(" ms"); }));
    manager.stopThreads();
    setThermalDebugLogLevel(0);
    EXPECT_EQ(log_.count("running! debug:1"), 2);
    // The running line and two more for the one task; at level 0 the same loop writes only the
    // first.
    EXPECT_EQ(log_.count("HeavyTaskProcess() "), 3) << log_.dump();
    EXPECT_TRUE(log_.contains("handle task"));
    EXPECT_FALSE(log_.contains("runTaskLoop()")) << log_.dump();
}

TEST_F(TaskThreadsTest, TaskWithoutCallbackIsSkipped) {
    TaskThreadManager manager;
    manager.Init();
    TaskData empty;
    empty.kind = 1;
    // Queued ahead of a normal task on the same thread, so the later run proves that the loop
    // passed over it and went on.
    manager.executeTask(empty);
    TaskData task;
    task.kind = 1;
    task.callback = recordRun;
    task.ints = {9};
    manager.executeTask(task);
    EXPECT_TRUE(waitUntil([] { return runCount() == 1; }));
}

// Skips the leading 1000 entries and returns up to n of the rest: {1000, 1000, 5000, 5000, 5000,
// 5000} with n = 3 gives {5000, 5000, 5000}. With fewer left, the result is shorter.
std::vector<uint32_t> sleepsAfterStart(const std::vector<uint32_t>& sleeps, size_t n) {
    // The release wait sleeps 1000 ms at a time; the first 5000 ends it.
    size_t i = 0;
    while (i < sleeps.size() && sleeps[i] == 1000) ++i;
    std::vector<uint32_t> out;
    for (; i < sleeps.size() && out.size() < n; ++i) out.push_back(sleeps[i]);
    return out;
}

TEST_F(TaskThreadsTest, NothingIsPublishedBeforeTheReleaseFlag) {
    countPublicationsOf("polling_status_5000");
    TaskThreadManager manager;
    manager.addPollingRequest(5000);
    manager.Init();
    // The sleeps are instant, so 200 of them stand for 200 seconds of waiting in which nothing may
    // be published.
    ASSERT_TRUE(waitUntil([this] { return clock_.sleeps().size() >= 200; }));
    EXPECT_EQ(gPublished.load(), 0);
    EXPECT_FALSE(log_.contains("start polling!"));
    for (uint32_t ms : clock_.sleeps()) ASSERT_EQ(ms, 1000u);

    startPollingFlag = true;
    ASSERT_TRUE(waitUntil([] { return gPublished.load() >= 3; }));
    manager.stopThreads();
    EXPECT_TRUE(gOnHeavyThread.load());
    EXPECT_TRUE(log_.contains("start polling!"));
    // How many more release waits happen before the thread sees the flag is not fixed, so they are
    // skipped.
    std::vector<uint32_t> sleeps = sleepsAfterStart(clock_.sleeps(), 3);
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{5000, 5000, 5000}));
}

TEST_F(TaskThreadsTest, SevenSecondPeriodSleepsFiveThenTwo) {
    countPublicationsOf("polling_status_7000");
    startPollingFlag = true;
    TaskThreadManager manager;
    manager.addPollingRequest(7000);
    manager.Init();
    ASSERT_TRUE(waitUntil([] { return gPublished.load() >= 3; }));
    manager.stopThreads();
    // Already released: no 1000 ms wait, then 5000 before the first pass.
    std::vector<uint32_t> sleeps = clock_.sleeps();
    sleeps.resize(5);
    // The pass after the first 5000 publishes. Then 5000 + 2000 lead to the second publication and
    // again to the third, with nothing due at the stops between. Later sleeps, made before the
    // threads stopped, were cut off by the resize.
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{5000, 5000, 2000, 5000, 2000}));
    EXPECT_TRUE(gOnHeavyThread.load());
}

// The alarm's task is queued when the wall clock reaches it: the polling sleep
// is cut there and the schedule goes on with the rest of it.
TEST_F(TaskThreadsTest, AWallClockAlarmIsServedAtItsMomentOnTheHeavyThread) {
    countPublicationsOf("polling_status_5000");
    startPollingFlag = true;
    TaskThreadManager manager;
    manager.addPollingRequest(5000);
    // Taken before Init, while no thread is moving the fake clock on. The wall time is in
    // nanoseconds and is divided down to the milliseconds the alarm expects.
    const int64_t due = clock_.wallNs() / 1000000 + 7300;  // 2300 ms into the first pass's 5000
    TaskData task;
    task.kind = TASK_HEAVY;
    task.callback = recordRun;
    task.ints = {42};
    manager.setWallClockAlarm(due, task);
    EXPECT_TRUE(manager.hasWallClockAlarm());
    manager.Init();
    ASSERT_TRUE(waitUntil([] { return gPublished.load() >= 2; }));
    ASSERT_TRUE(waitUntil([] { return runCount() >= 1; }));
    manager.stopThreads();
    // An alarm is used up when it fires; the single entry in gRuns below shows that it does not
    // repeat.
    EXPECT_FALSE(manager.hasWallClockAlarm());
    {
        std::lock_guard<std::mutex> lock(gMutex);
        EXPECT_EQ(gRuns, (std::vector<std::string>{"HeavyTask:42"}));
    }
    std::vector<uint32_t> sleeps = clock_.sleeps();
    sleeps.resize(4);
    // 5000 + 2300 reaches the alarm at 7300, and 2700 completes the interrupted 5000, so the alarm
    // does not shift the polling schedule.
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{5000, 2300, 2700, 5000}));
}

TEST_F(TaskThreadsTest, PollingNotifyWithEmptyListsPublishesNothing) {
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<std::string> strings{"polling_status_5000"};
    countPublicationsOf("polling_status_5000");
    // A name without a value here, then a value without a name: each one alone has to be refused
    // with its own log line.
    TaskThreadManager::executePollingNotify(ints, doubles, strings, nullptr);
    ints = {0};
    strings.clear();
    TaskThreadManager::executePollingNotify(ints, doubles, strings, nullptr);
    EXPECT_EQ(log_.count("input empty, return"), 2);
    EXPECT_EQ(gPublished.load(), 0);
}

TEST_F(TaskThreadsTest, StopThreadsEndsIdleThreadsPromptly) {
    TaskThreadManager manager;
    manager.Init();
    auto start = std::chrono::steady_clock::now();
    // The release flag is still false, so the polling thread is in its release wait, and both task
    // loops have nothing to take. All of them have to be woken to end within the limit.
    manager.stopThreads();
    manager.stopThreads();  // idempotent
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
