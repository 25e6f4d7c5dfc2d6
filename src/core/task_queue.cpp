#include "core/task_queue.h"

#include <utility>

#include "platform/log.h"

namespace {
constexpr const char* kTag = "QuonThermal:EventQueue";
}

TaskQueue::TaskQueue(std::string name, unsigned capacity)
    : mName(std::move(name)), mCapacity(capacity == 0 ? kDefaultCapacity : capacity) {
    pthread_mutex_init(&mMutex, nullptr);
    pthread_cond_init(&mCond, nullptr);
}

TaskQueue::~TaskQueue() {
    QLOGI(kTag, "%s() %d: end!");
    pthread_cond_destroy(&mCond);
    pthread_mutex_destroy(&mMutex);
}

void TaskQueue::Wakeup(TaskData task) {
    bool queued = false;
    pthread_mutex_lock(&mMutex);
    if (mClosed) {
        // Nobody consumes any more; the process is going down.
    } else if (mTasks.size() < mCapacity) {
        mTasks.push_back(std::move(task));
        mReady = true;
        queued = true;
    } else {
        QLOGE(kTag, "%s() %d: Queue full, discarding task");
    }
    pthread_mutex_unlock(&mMutex);
    // Signalled after the unlock: a consumer woken while the mutex is still
    // held would only block again on it, a second wake-up for one task.
    if (queued) pthread_cond_signal(&mCond);
}

TaskData TaskQueue::Wait() {
    pthread_mutex_lock(&mMutex);
    while (!mReady && !mClosed) pthread_cond_wait(&mCond, &mMutex);
    // A closed queue hands out nothing more: what still waits is dropped with it.
    TaskData task = mClosed ? TaskData() : readTriggerUpdatesFromPriorityQ();
    pthread_mutex_unlock(&mMutex);
    return task;
}

TaskData TaskQueue::readTriggerUpdatesFromPriorityQ() {
    if (mTasks.empty()) return TaskData();
    TaskData task = std::move(mTasks.front());
    mTasks.pop_front();
    mReady = !mTasks.empty();
    return task;
}

void TaskQueue::Close() {
    pthread_mutex_lock(&mMutex);
    mClosed = true;
    pthread_cond_broadcast(&mCond);
    pthread_mutex_unlock(&mMutex);
}

bool TaskQueue::isClosed() {
    pthread_mutex_lock(&mMutex);
    bool closed = mClosed;
    pthread_mutex_unlock(&mMutex);
    return closed;
}
