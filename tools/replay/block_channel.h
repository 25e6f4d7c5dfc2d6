// Hands blocks of work from one thread to another: a fixed set of blocks goes
// round between a producer, which fills empty ones, and a consumer, which
// empties full ones. Only whole blocks change hands, so the lock is taken once
// per block, not once per row.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace replay {

template <typename Block>
class BlockChannel {
  public:
    explicit BlockChannel(size_t count) : blocks(count) {
        for (Block& b : blocks) empty.push_back(&b);
    }
    BlockChannel(const BlockChannel&) = delete;
    BlockChannel& operator=(const BlockChannel&) = delete;

    // Producer: an empty block to fill; null once the consumer has stopped.
    Block* takeEmpty() {
        std::unique_lock<std::mutex> lock(mutex);
        emptied.wait(lock, [this] { return !empty.empty() || stopped; });
        if (stopped) return nullptr;
        Block* b = empty.front();
        empty.pop_front();
        return b;
    }
    void giveFull(Block* b) {
        std::lock_guard<std::mutex> lock(mutex);
        full.push_back(b);
        filled.notify_one();
    }
    // Producer: no more blocks will come.
    void finish() {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        filled.notify_one();
    }

    // Consumer: the next full block in order; null when the producer has
    // finished and every block was taken.
    Block* takeFull() {
        std::unique_lock<std::mutex> lock(mutex);
        filled.wait(lock, [this] { return !full.empty() || finished; });
        if (full.empty()) return nullptr;
        Block* b = full.front();
        full.pop_front();
        return b;
    }
    void giveEmpty(Block* b) {
        std::lock_guard<std::mutex> lock(mutex);
        empty.push_back(b);
        emptied.notify_one();
    }
    // Consumer: takes no more blocks; a waiting producer gives up.
    void stop() {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        emptied.notify_one();
    }

  private:
    std::vector<Block> blocks;
    std::mutex mutex;
    std::condition_variable filled;
    std::condition_variable emptied;
    std::deque<Block*> empty;
    std::deque<Block*> full;
    bool finished = false;
    bool stopped = false;
};

}  // namespace replay
