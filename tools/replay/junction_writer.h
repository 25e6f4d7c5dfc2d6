// Writes junctions.csv on a thread of its own: each pass hands over its time
// and values, and the text is made and written behind the passes.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <vector>

#include "replay/block_channel.h"
#include "replay/output_file.h"

namespace replay {

struct PassBlock {
    std::vector<int64_t> times;
    std::vector<double> values;  // rows x columns
    size_t rows = 0;
};

class JunctionWriter {
  public:
    static constexpr size_t kPassesPerBlock = 4096;

    // Writes to `file` (open, header written), which it uses alone until finish().
    JunctionWriter(OutputFile& file, size_t columns);
    ~JunctionWriter();
    JunctionWriter(const JunctionWriter&) = delete;
    JunctionWriter& operator=(const JunctionWriter&) = delete;

    bool start();
    // Room for one pass's values (`columns` of them), in order.
    double* add(int64_t timeMs) {
        if (current == nullptr || current->rows == kPassesPerBlock) nextBlock();
        if (current == nullptr) return scratch.data();
        current->times[current->rows] = timeMs;
        return &current->values[current->rows++ * width];
    }
    // Hands over the last rows and waits until all are written.
    void finish();

  private:
    static void* run(void* self);
    void writeAll();
    void nextBlock();

    OutputFile& out;
    size_t width;
    BlockChannel<PassBlock> channel;
    PassBlock* current = nullptr;
    std::vector<double> scratch;
    pthread_t thread{};
    bool started = false;
};

}  // namespace replay
