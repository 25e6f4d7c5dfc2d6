// Bounded FIFO between producers and one consuming thread. A full queue drops
// new work instead of blocking the producer.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include <pthread.h>

#include "core/task_data.h"

class TaskQueue {
  public:
    static constexpr uint32_t kDefaultCapacity = 100;

    // A capacity of 0 stands for kDefaultCapacity.
    TaskQueue(std::string name, unsigned capacity);
    // Tasks still waiting are freed without being run. No thread may be blocked
    // in Wait any more (TaskThreadManager closes and joins its consumers first).
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Appends the task and wakes the consumer, or drops it when full or closed.
    void Wakeup(TaskData task);
    // Blocks until a task waits, then removes and returns the oldest. Once the
    // queue is closed it returns a default task (null callback) at once.
    TaskData Wait();
    // Called by Wait with mMutex held.
    TaskData readTriggerUpdatesFromPriorityQ();

    // Releases the consumer for good, so its thread can end before the queue dies.
    void Close();
    bool isClosed();

  private:
    std::string mName;
    std::deque<TaskData> mTasks;
    uint32_t mCapacity;
    bool mReady = false;
    bool mClosed = false;
    pthread_cond_t mCond;
    pthread_mutex_t mMutex;
};
