// Reads a trace's rows on a thread of its own, ahead of the passes, and hands
// them over in blocks; the passes themselves stay on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pthread.h>

#include "tools/replay/block_channel.h"
#include "tools/replay/trace_reader.h"

namespace replay {

struct TraceBlock {
    std::vector<int64_t> times;
    std::vector<int> values;  // rows x zone columns
    size_t rows = 0;
    uint64_t bytesAfter = 0;  // of the file, read once this block's rows are
    // Set on the block after the last good row: the reader's error, or empty at the end.
    bool last = false;
    std::string error;
};

class TraceFeed {
  public:
    static constexpr size_t kRowsPerBlock = 4096;

    // Reads from `reader` (opened, header read), which the feed then owns until
    // joined. Rows before `earliestMs` are an error.
    TraceFeed(TraceReader& reader, int64_t earliestMs, const std::string& earliestReason);
    ~TraceFeed();
    TraceFeed(const TraceFeed&) = delete;
    TraceFeed& operator=(const TraceFeed&) = delete;

    // False when the thread could not be started.
    bool start();
    // The next block in file order, null after the last one was returned.
    TraceBlock* next();
    void done(TraceBlock* block) { channel.giveEmpty(block); }
    // Stops the reader (also in the middle) and waits for it.
    void join();

  private:
    static void* run(void* self);
    void readAll();

    TraceReader& trace;
    int64_t earliest;
    std::string earliestText;
    BlockChannel<TraceBlock> channel;
    pthread_t thread{};
    bool started = false;
    bool ended = false;
};

}  // namespace replay
