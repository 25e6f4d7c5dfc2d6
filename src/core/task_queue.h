// Bounded FIFO between producers and one consuming thread. A full queue drops
// new work instead of blocking the producer.
#pragma once

#include <pthread.h>

#include <deque>
#include <string>

#include "core/task_data.h"

class TaskQueue {
  public:
    TaskQueue(std::string name, unsigned capacity);
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Appends the task and wakes the consumer, or drops it when full.
    void Wakeup(TaskData task);
    // Blocks until a task waits, then removes and returns the oldest.
    TaskData Wait();
    // Called by Wait with mMutex held.
    TaskData readTriggerUpdatesFromPriorityQ();

  private:
    std::string mName;
    std::deque<TaskData> mTasks;
    uint32_t mCapacity;
    bool mReady = false;
    pthread_cond_t mCond;
    pthread_mutex_t mMutex;
};
