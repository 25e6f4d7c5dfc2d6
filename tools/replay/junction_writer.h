// Writes junctions.csv and cycles.csv on a thread of its own: each pass hands
// over its time and values, each closed cycle its figures, and the text is
// made and written behind the passes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <pthread.h>

#include "lifespan/lifespan.h"
#include "tools/offline/output_file.h"
#include "tools/replay/block_channel.h"

namespace replay {

// A closed cycle as the pass thread saw it.
struct CycleRow {
    int64_t passMs;  // trace time of the pass that counted it
    int64_t wallS;   // local wall-clock second then
    LifespanCycle cycle;
};

struct PassBlock {
    std::vector<int64_t> times;
    std::vector<double> values;  // rows x columns
    size_t rows = 0;
    // The cycles counted by this block's passes, in order.
    std::vector<CycleRow> cycles;
};

class JunctionWriter {
  public:
    static constexpr size_t kPassesPerBlock = 4096;

    // Writes to `junctions` and `cycles` (open, headers written), which it uses
    // alone until finish(). `bootAtZeroMs` puts cycle times on trace time.
    JunctionWriter(OutputFile& junctions, size_t columns, OutputFile& cycles, int64_t bootAtZeroMs);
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
    void addCycle(const CycleRow& row) {
        if (current == nullptr) nextBlock();
        if (current != nullptr) current->cycles.push_back(row);
    }
    // Hands over the last rows and waits until all are written.
    void finish();
    // Damage of the cycles written, by the local date ("YYYY-MM-DD") they were
    // counted on; complete once finish() returned.
    const std::map<std::string, double>& damageByDay() const { return byDay; }

  private:
    static void* run(void* self);
    void writeAll();
    void writeCycle(const CycleRow& row);
    void nextBlock();

    OutputFile& out;
    size_t width;
    OutputFile& cyclesOut;
    double zeroS;
    BlockChannel<PassBlock> channel;
    PassBlock* current = nullptr;
    std::vector<double> scratch;
    pthread_t thread{};
    bool started = false;
    std::map<std::string, double> byDay;
};

}  // namespace replay
