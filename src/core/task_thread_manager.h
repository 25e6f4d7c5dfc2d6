// The heavy, light and polling threads and the table of polling periods.
// Periods are in milliseconds; the scheduler's time is the sum of the delays it
// has slept since polling started, not a clock reading.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <pthread.h>

#include "core/task_queue.h"

// Released once by QuonThermalManager::PreAction; the polling thread waits for it.
extern std::atomic<bool> startPollingFlag;

class TaskThreadManager {
  public:
    static constexpr uint64_t kMaxPollingDelayMs = 5000;

    static TaskThreadManager* getTaskThreadManagerInstance();

    // Starts the heavy, light and polling threads.
    void Init();
    void DeInit();
    // Periods below 1 ms are refused. The table is changed only before
    // startPollingFlag is set and read only by the polling thread after that.
    void addPollingRequest(int pollingDelay);
    void removePollingRequest(int pollingDelay);
    // kind 1 goes to the heavy queue, 0 to the light one, anything else is dropped.
    void executeTask(TaskData task);
    // Queues `task` once the wall clock reaches `wallMs` (milliseconds since the
    // epoch); replaces an alarm not yet due. The polling thread serves it once
    // polling is released, so a device asleep at that moment gets it at the
    // thread's first run after waking. Any thread may set it.
    void setWallClockAlarm(int64_t wallMs, TaskData task);
    bool hasWallClockAlarm();
    // Delay until the next multiple of any active period, at most kMaxPollingDelayMs.
    uint64_t getNextPollingDealy(unsigned long long totalMilliSeconds);
    // The active periods of which totalMilliSeconds is a multiple, in table order.
    std::vector<int> getPollingEvents(unsigned long long totalMilliSeconds);
    // One pass of the polling thread at scheduler time totalMilliSeconds: queues a
    // heavy task per due period and returns the delay to sleep before the next pass.
    uint64_t runPollingPass(uint64_t totalMilliSeconds);
    TaskQueue* getHeavyEventQueue();
    TaskQueue* getLightEventQueue();

    // Thread functions; the argument is the manager whose queues they serve
    // (null means the singleton). They run until stopThreads().
    static void* HeavyTaskProcess(void* arg);
    static void* LightTaskProcess(void* arg);
    static void* PollingProcess(void* arg);
    static void executePollingNotify(std::vector<int>& ints, std::vector<double>& doubles,
                                     std::vector<std::string>& strings, void* extra);

    // How long stopThreads waits for the threads to end.
    static constexpr uint32_t kStopTimeoutMs = 500;

    // Ends and joins the three threads: a running task is finished first, a
    // polling sleep ends once platform::interruptSleeps() was called. A thread
    // that has not ended within kStopTimeoutMs (a task blocked in a node write)
    // is detached and left behind with an error line, so that the process can
    // end. Called at process exit before the managers the tasks reach are
    // destroyed; the daemon never calls it while running. Returns false when a
    // thread was left behind.
    bool stopThreads();

    TaskThreadManager();
    ~TaskThreadManager();
    TaskThreadManager(const TaskThreadManager&) = delete;
    TaskThreadManager& operator=(const TaskThreadManager&) = delete;

  private:
    // Sleeps `ms` of the polling schedule, queuing the alarm when it falls due.
    void sleepServingAlarm(uint32_t ms);
    // Queues the alarm when due; otherwise the milliseconds until it, or -1 without one.
    int64_t serveAlarm();
    static void runTaskLoop(TaskQueue* queue, const char* threadName, const char* processName);
    // Called by each thread function as it returns.
    void markEnded(bool TaskThreadManager::*ended);
    bool allEnded() const;

    std::unordered_map<int, int> mPollingRequests;
    TaskQueue mLightQueue;
    TaskQueue mHeavyQueue;
    pthread_t mHeavyThread{};
    pthread_t mLightThread{};
    pthread_t mPollingThread{};
    bool mHeavyStarted = false;
    bool mLightStarted = false;
    bool mPollingStarted = false;
    std::atomic<bool> mStopping{false};
    // Guarded by mEndMutex.
    bool mHeavyEnded = false;
    bool mLightEnded = false;
    bool mPollingEnded = false;
    std::mutex mEndMutex;
    std::condition_variable mEndCond;
    std::mutex mAlarmMutex;
    bool mAlarmSet = false;
    int64_t mAlarmWallMs = 0;
    TaskData mAlarmTask;
};
