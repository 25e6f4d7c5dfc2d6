/*
 * Runs three threads: two loops that execute tasks from the heavy and the light queue, and a
 * polling thread that queues a heavy task whenever a requested period falls due. That task
 * publishes a status named after the period, so its listeners run on the heavy thread. The polling
 * thread also hands over the single wall-clock alarm once its time has come. Init creates the
 * threads, and polling then waits for startPollingFlag. stopThreads raises mStopping, closes the
 * queues and waits a limited time for the threads to report their end.
 */
#include "core/task_thread_manager.h"

#include <cstdio>
#include <utility>

#include "core/internal_status_manager.h"
#include "platform/clock.h"
#include "platform/debug_level.h"
#include "platform/log.h"
#include "utils/thermal_utils.h"

// Holds back polling and alarms. PollingProcess looks at it about once a second and then waits
// another five seconds before its first pass.
std::atomic<bool> startPollingFlag{false};

namespace {

constexpr const char* kTag = "QuonThermal:QuonThermal";
// Followed by the period in milliseconds: a listener for a period of 1000 registers for
// "polling_status_1000".
constexpr const char* kPollingStatusPrefix = "polling_status_";
constexpr size_t kMaxEventsText = 255;
// The pass and the task loop are helpers of these thread functions and write
// their lines under the thread function's name.
constexpr const char* kPollingProcessName = "PollingProcess";
constexpr const char* kHeavyTaskProcessName = "HeavyTaskProcess";
constexpr const char* kLightTaskProcessName = "LightTaskProcess";

TaskThreadManager* managerFrom(void* arg) {
    return arg != nullptr ? static_cast<TaskThreadManager*>(arg) : TaskThreadManager::getTaskThreadManagerInstance();
}

// Joins a thread that has ended; one still running is detached and left to the
// end of the process instead of being waited for without end. Returns whether
// it was left behind.
bool finishThread(pthread_t thread, bool& started, bool ended, const char* name) {
    if (!started) return false;
    // Cleared before anything else, so that a second stopThreads, such as the destructor's,
    // neither joins nor detaches the same handle again.
    started = false;
    // A thread ending the process from inside a task cannot wait for itself.
    if (pthread_equal(thread, pthread_self())) return false;
    if (ended) {
        // The flag is set just before the thread function returns, so this join is short.
        pthread_join(thread, nullptr);
        return false;
    }
    pthread_detach(thread);
    QLOGE_AS("stopThreads", kTag, "%s() %d: %s did not stop in time, left behind\n", name);
    return true;
}

}  // namespace

TaskThreadManager* TaskThreadManager::getTaskThreadManagerInstance() {
    static TaskThreadManager instance;
    return &instance;
}

TaskThreadManager::TaskThreadManager()
    : mLightQueue("light", TaskQueue::kDefaultCapacity), mHeavyQueue("heavy", TaskQueue::kDefaultCapacity) {
    QLOGI(kTag, "%s() %d: Construction\n");
}

TaskThreadManager::~TaskThreadManager() {
    QLOGI(kTag, "%s() %d: Destruction\n");
    // After an earlier stopThreads no thread counts as started any more, and the wait inside ends
    // at once.
    stopThreads();
}

void TaskThreadManager::Init() {
    QLOGI(kTag, "%s() %d: Init\n");
    // A second set of threads would overwrite the handles of the first, which could then no longer
    // be joined. The queues stay closed after stopThreads, so an Init after it yields task threads
    // that end immediately.
    if (mHeavyStarted || mLightStarted || mPollingStarted) {
        QLOGE(kTag, "%s() %d: threads already running\n");
        return;
    }
    int rc = pthread_create(&mHeavyThread, nullptr, HeavyTaskProcess, this);
    // Recorded per thread, so stopThreads touches only handles that pthread_create really filled.
    mHeavyStarted = rc == 0;
    QLOGI(kTag, "%s() %d: create HeavyTaskProcessThread rc:%d\n", rc);
    rc = pthread_create(&mLightThread, nullptr, LightTaskProcess, this);
    mLightStarted = rc == 0;
    QLOGI(kTag, "%s() %d: create LightTaskProcessThread rc:%d\n", rc);
    rc = pthread_create(&mPollingThread, nullptr, PollingProcess, this);
    mPollingStarted = rc == 0;
    QLOGI(kTag, "%s() %d: create PollingProcessThread rc:%d\n", rc);
    if (rc != 0) QLOGE(kTag, "%s() %d: create thread failed!");
}

TaskQueue* TaskThreadManager::getHeavyEventQueue() { return &mHeavyQueue; }
TaskQueue* TaskThreadManager::getLightEventQueue() { return &mLightQueue; }

void TaskThreadManager::DeInit() { QLOGI(kTag, "%s() %d: DeInit\n"); }

bool TaskThreadManager::stopThreads() {
    // Set before the sleepers are woken: one that woke first would find it false and go back to
    // sleep.
    mStopping = true;
    platform::wakeSleeps();
    // Closing makes Wait return a task without a callback, which ends the loops. Tasks still
    // queued are not run; one already running is finished first.
    mHeavyQueue.Close();
    mLightQueue.Close();
    bool heavyEnded = false;
    bool lightEnded = false;
    bool pollingEnded = false;
    {
        std::unique_lock<std::mutex> lock(mEndMutex);
        platform::waitRealTime(mEndCond, lock, kStopTimeoutMs, [this] { return allEnded(); });
        // Copied under mEndMutex, so the decisions below rest on one consistent state. A thread
        // that ends just after this is still detached, not joined.
        heavyEnded = mHeavyEnded;
        lightEnded = mLightEnded;
        pollingEnded = mPollingEnded;
    }
    bool leftBehind = finishThread(mHeavyThread, mHeavyStarted, heavyEnded, "HeavyTaskProcess");
    // finishThread stands left of the ||, so it is called even when an earlier thread was already
    // left behind.
    leftBehind = finishThread(mLightThread, mLightStarted, lightEnded, "LightTaskProcess") || leftBehind;
    leftBehind = finishThread(mPollingThread, mPollingStarted, pollingEnded, "PollingProcess") || leftBehind;
    return !leftBehind;
}

// Called with mEndMutex held, which guards the ended flags.
bool TaskThreadManager::allEnded() const {
    // The calling thread itself (a task ending the process) is not waited for.
    auto done = [](pthread_t thread, bool started, bool ended) {
        // The started test comes first because the handle of a thread that was never created must
        // not be compared.
        return !started || ended || pthread_equal(thread, pthread_self());
    };
    return done(mHeavyThread, mHeavyStarted, mHeavyEnded) && done(mLightThread, mLightStarted, mLightEnded) &&
           done(mPollingThread, mPollingStarted, mPollingEnded);
}

void TaskThreadManager::markEnded(bool TaskThreadManager::*ended) {
    {
        // Changing the flag under the mutex keeps the waiter from missing it between testing the
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(mEndMutex);
        this->*ended = true;
    }
    mEndCond.notify_all();
}

void TaskThreadManager::addPollingRequest(int pollingDelay) {
    // The period is used as a divisor in every pass, so 0 must not get into the table.
    if (pollingDelay < 1) {
        QLOGE(kTag, "%s() %d: error pollingDelay:%d\n", pollingDelay);
        return;
    }
    QLOGI(kTag, "%s() %d: add polling request:%d\n", pollingDelay);
    // Requests are counted per period: two for 1000 give one event each time it is due, and it
    // takes two removals to end them.
    mPollingRequests[pollingDelay] += 1;
}

void TaskThreadManager::removePollingRequest(int pollingDelay) {
    if (pollingDelay < 1) {
        QLOGE(kTag, "%s() %d: error pollingDelay:%d\n", pollingDelay);
        return;
    }
    int& count = mPollingRequests[pollingDelay];
    // The count stops at 0 and the entry stays in the table; the polling pass skips entries with a
    // count of 0.
    if (count >= 1) count -= 1;
}

// The kind alone picks the queue. A task of any other kind is dropped without a log line, and a
// full queue discards the task as well.
void TaskThreadManager::executeTask(TaskData task) {
    if (task.kind == TASK_HEAVY) {
        mHeavyQueue.Wakeup(std::move(task));
    } else if (task.kind == TASK_LIGHT) {
        mLightQueue.Wakeup(std::move(task));
    }
}

// There is one alarm: a new one replaces one still pending. The polling thread is not woken for it
// and sees it at its next serveAlarm, after the current piece of sleep.
void TaskThreadManager::setWallClockAlarm(int64_t wallMs, TaskData task) {
    std::lock_guard<std::mutex> lock(mAlarmMutex);
    mAlarmSet = true;
    mAlarmWallMs = wallMs;
    mAlarmTask = std::move(task);
}

bool TaskThreadManager::hasWallClockAlarm() {
    std::lock_guard<std::mutex> lock(mAlarmMutex);
    return mAlarmSet;
}

// Returns the milliseconds left until the alarm, or -1 when none is set or it has just been
// queued.
int64_t TaskThreadManager::serveAlarm() {
    TaskData due;
    {
        std::lock_guard<std::mutex> lock(mAlarmMutex);
        if (!mAlarmSet) return -1;
        // The wall clock is read afresh on each call, so a changed clock shifts the remaining
        // time. With the alarm at 10000 and the clock at 9400 this is 600; a time already past is
        // due at once.
        int64_t untilDue = mAlarmWallMs - platform::wallClockNs() / 1000000;
        if (untilDue > 0) return untilDue;
        // Cleared together with taking the task, so an alarm is handed over once. Queuing follows
        // after the unlock, so the queue's mutex is never taken while mAlarmMutex is held.
        mAlarmSet = false;
        due = std::move(mAlarmTask);
        mAlarmTask = TaskData();
    }
    executeTask(std::move(due));
    return -1;
}

// Sleeps in pieces that end when the alarm is due. With 5000 ms to sleep and an alarm in 1200 ms
// it sleeps 1200, queues the task and sleeps the remaining 3800, so the polling rhythm is kept.
void TaskThreadManager::sleepServingAlarm(uint32_t ms) {
    uint32_t left = ms;
    for (;;) {
        // Comes before the test for the end, so an alarm falling due with the last piece is still
        // served.
        int64_t untilAlarm = serveAlarm();
        if (left == 0 || mStopping.load()) return;
        uint32_t piece = left;
        if (untilAlarm > 0 && untilAlarm < static_cast<int64_t>(piece)) piece = static_cast<uint32_t>(untilAlarm);
        platform::sleepMs(piece, mStopping);
        left -= piece;
    }
}

uint64_t TaskThreadManager::getNextPollingDealy(unsigned long long totalMilliSeconds) {
    uint64_t result = kMaxPollingDelayMs;
    for (const auto& entry : mPollingRequests) {
        if (entry.second < 1 || entry.first < 1) continue;
        uint64_t period = static_cast<uint64_t>(entry.first);
        // At 3000, periods of 2000 and 5000 have 1000 and 2000 left, so 1000 wins. On an exact
        // multiple the whole period is left, never 0. As no delay passes the nearest due time, the
        // running total lands exactly on it, which the remainder test in getPollingEvents needs.
        uint64_t untilDue = period - (static_cast<uint64_t>(totalMilliSeconds) % period);
        if (untilDue < result) result = untilDue;
    }
    return result;
}

std::vector<int> TaskThreadManager::getPollingEvents(unsigned long long totalMilliSeconds) {
    std::vector<int> events;
    for (const auto& entry : mPollingRequests) {
        if (entry.second < 1 || entry.first < 1) continue;
        // Due times are multiples counted from the start of polling, not from the request. The
        // first pass has a total of 0, so every requested period is due in it.
        if (static_cast<uint64_t>(totalMilliSeconds) % static_cast<uint64_t>(entry.first) == 0) {
            events.push_back(entry.first);
        }
    }
    if (getThermalDebugLogLevel() >= 2) {
        std::string text = dumpVector<int>(events);
        // Shortens only the logged text; the returned list stays complete.
        if (text.size() > kMaxEventsText) text.resize(kMaxEventsText);
        QLOGI(kTag, "%s() %d: totalMilliSeconds:%llu, pollingEvents:%s", totalMilliSeconds, text.c_str());
    }
    return events;
}

uint64_t TaskThreadManager::runPollingPass(uint64_t totalMilliSeconds) {
    // The delay is planned before this pass queues anything.
    uint64_t delay = getNextPollingDealy(totalMilliSeconds);
    std::vector<int> events = getPollingEvents(totalMilliSeconds);
    if (getThermalDebugLogLevel() >= 1) {
        for (int period : events) QLOGI_AS(kPollingProcessName, kTag, "%s() %d: handle polling event:%d\n", period);
    }
    for (int period : events) {
        char name[64];
        // The prefix has 15 characters and an int period at most 10 digits, so the name fits with
        // room to spare.
        snprintf(name, sizeof name, "%s%d", kPollingStatusPrefix, period);
        TaskData task;
        // The listeners thus run on the heavy thread, and a slow one does not hold up the polling
        // thread.
        task.kind = TASK_HEAVY;
        task.reserved = 0;
        task.callback = executePollingNotify;
        // executePollingNotify expects the value first in ints and the status name first in
        // strings. The value is always 0; the notification itself is the message.
        task.ints = {0};
        task.strings = {name};
        task.extra = nullptr;
        executeTask(std::move(task));
    }
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI_AS(kPollingProcessName, kTag, "%s() %d: polling %llu, next window:%llu\n",
                 static_cast<unsigned long long>(totalMilliSeconds), static_cast<unsigned long long>(delay));
    }
    return delay;
}

void TaskThreadManager::runTaskLoop(TaskQueue* queue, const char* threadName, const char* processName) {
    // Linux accepts thread names of up to 15 characters and refuses longer ones.
    pthread_setname_np(pthread_self(), threadName);
    QLOGI_AS(processName, kTag, "%s() %d: running! debug:%d\n", getThermalDebugLogLevel() >= 2 ? 1 : 0);
    for (;;) {
        TaskData task = queue->Wait();
        if (task.callback == nullptr) {
            // A missing callback can mean a closed queue or just an empty task, and only the first
            // may end the thread.
            if (queue->isClosed()) return;
            continue;  // a task without work: nothing to call
        }
        // Read again for each task, so a changed level takes effect with the next one.
        if (getThermalDebugLogLevel() >= 2) {
            QLOGI_AS(processName, kTag, "%s() %d: handle task\n");
            uint64_t start = get_boot_time_ms();
            task.callback(task.ints, task.doubles, task.strings, task.extra);
            uint64_t end = get_boot_time_ms();
            QLOGI_AS(processName, kTag, "%s() %d: using %lld ms\n", static_cast<long long>(end - start));
        } else {
            task.callback(task.ints, task.doubles, task.strings, task.extra);
        }
    }
}

void* TaskThreadManager::HeavyTaskProcess(void* arg) {
    TaskThreadManager* self = managerFrom(arg);
    runTaskLoop(self->getHeavyEventQueue(), "HeavyTask", kHeavyTaskProcessName);
    // Reported only after the loop is over, as stopThreads takes the flag to mean that joining
    // will not block for long.
    self->markEnded(&TaskThreadManager::mHeavyEnded);
    return nullptr;
}

void* TaskThreadManager::LightTaskProcess(void* arg) {
    TaskThreadManager* self = managerFrom(arg);
    runTaskLoop(self->getLightEventQueue(), "LightTask", kLightTaskProcessName);
    self->markEnded(&TaskThreadManager::mLightEnded);
    return nullptr;
}

void* TaskThreadManager::PollingProcess(void* arg) {
    TaskThreadManager* self = managerFrom(arg);
    pthread_setname_np(pthread_self(), "PollingProcess");
    bool stopping = false;
    while (!startPollingFlag.load() && !(stopping = self->mStopping.load())) platform::sleepMs(1000, self->mStopping);
    // The start-up stages are over once polling is released: alarms are served from then on.
    if (!stopping) self->sleepServingAlarm(5000);
    // Tested again because sleepServingAlarm returns early when stopping begins during the five
    // seconds.
    if (!stopping && !self->mStopping.load()) {
        QLOGI(kTag, "%s() %d: start polling!\n");
        // Adds up planned delays and does not read a clock, which keeps the total on exact
        // multiples of the periods. Time spent in the passes themselves is not counted.
        uint64_t totalMilliSeconds = 0;
        while (!self->mStopping.load()) {
            uint64_t delay = self->runPollingPass(totalMilliSeconds);
            self->sleepServingAlarm(static_cast<uint32_t>(delay));
            totalMilliSeconds += delay;
        }
    }
    // Reached on every way out, also when polling was never released; otherwise stopThreads would
    // wait for its full timeout.
    self->markEnded(&TaskThreadManager::mPollingEnded);
    return nullptr;
}

void TaskThreadManager::executePollingNotify(std::vector<int>& ints, std::vector<double>& /*doubles*/,
                                             std::vector<std::string>& strings, void* /*extra*/) {
    // Both lists are indexed at 0 below, so a task queued without them is ignored.
    if (strings.empty() || ints.empty()) {
        QLOGI(kTag, "%s() %d: input empty, return");
        return;
    }
    InternalStatusManager::getInternalStatusManagerInstance()->updateValue<int>(strings[0], ints[0]);
}
