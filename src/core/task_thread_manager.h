// The heavy, light and polling threads and the table of polling periods.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/task_queue.h"

// Released once by QuonThermalManager::PreAction; the polling thread waits for it.
extern std::atomic<bool> startPollingFlag;

class TaskThreadManager {
  public:
    static TaskThreadManager* getTaskThreadManagerInstance();

    void Init();
    void DeInit();
    void addPollingRequest(int pollingDelay);
    void removePollingRequest(int pollingDelay);
    void executeTask(TaskData task);
    uint64_t getNextPollingDealy(unsigned long long totalMilliSeconds);
    std::vector<int> getPollingEvents(unsigned long long totalMilliSeconds);
    TaskQueue* getHeavyEventQueue() { return &mHeavyQueue; }
    TaskQueue* getLightEventQueue() { return &mLightQueue; }

    static void* HeavyTaskProcess(void* arg);
    static void* LightTaskProcess(void* arg);
    static void* PollingProcess(void* arg);
    static void executePollingNotify(std::vector<int>& ints, std::vector<double>& doubles,
                                     std::vector<std::string>& strings, void* extra);

    TaskThreadManager();
    ~TaskThreadManager();

  private:
    std::unordered_map<int, int> mPollingRequests;
    TaskQueue mLightQueue;
    TaskQueue mHeavyQueue;
    pthread_t mHeavyThread{};
    pthread_t mLightThread{};
    pthread_t mPollingThread{};
};
