/*
 * Formats pass rows and closed cycles on a second thread while the pass thread fills blocks. Rows
 * and cycles gather in the current block, which goes through the channel when it is full; the
 * writer thread empties it into the two files and gives it back. start() must succeed before rows
 * are added, since nothing else empties the blocks, and finish() hands over the rest and joins.
 */
#include "tools/replay/junction_writer.h"

#include "tools/replay/replay_report.h"

namespace replay {

JunctionWriter::JunctionWriter(OutputFile& junctions, size_t columns, OutputFile& cycles, int64_t bootAtZeroMs)
    : out(junctions),
      width(columns),
      cyclesOut(cycles),
      zeroS(static_cast<double>(bootAtZeroMs) / 1000.0),
      channel(4),
      scratch(columns, 0.0) {}

JunctionWriter::~JunctionWriter() { finish(); }

bool JunctionWriter::start() {
    started = pthread_create(&thread, nullptr, &JunctionWriter::run, this) == 0;
    return started;
}

void* JunctionWriter::run(void* self) {
    static_cast<JunctionWriter*>(self)->writeAll();
    return nullptr;
}

void JunctionWriter::nextBlock() {
    if (current != nullptr) channel.giveFull(current);
    current = channel.takeEmpty();
    if (current == nullptr) return;
    current->times.resize(kPassesPerBlock);
    current->values.resize(kPassesPerBlock * width);
    current->rows = 0;
    current->cycles.clear();
}

void JunctionWriter::writeCycle(const CycleRow& row) {
    const LifespanCycle& c = row.cycle;
    cyclesOut.milli(static_cast<double>(row.passMs) / 1000.0);
    // Cycle times count from boot: with bootAtZeroMs 120000, zeroS is 120 and a start at 150
    // becomes 30.
    const double times[] = {static_cast<double>(c.startBootTime) - zeroS, static_cast<double>(c.turnBootTime) - zeroS,
                            static_cast<double>(c.closeBootTime) - zeroS};
    for (double t : times) {
        cyclesOut.ch(',');
        cyclesOut.milli(t);
    }
    const double figures[] = {static_cast<double>(c.startTemp), static_cast<double>(c.turnTemp), c.tempDiff, c.maxTemp,
                              c.interval};
    for (double f : figures) {
        cyclesOut.ch(',');
        cyclesOut.milli(f);
    }
    cyclesOut.ch(',');
    cyclesOut.exact(c.damage);
    cyclesOut.ch(',');
    cyclesOut.exact(c.totalDamage);
    cyclesOut.ch('\n');
    // Damage goes to the day the cycle was counted, not the day it began.
    byDay[localDate(row.wallS)] += c.damage;
}

void JunctionWriter::writeAll() {
    for (PassBlock* block = channel.takeFull(); block != nullptr; block = channel.takeFull()) {
        const double* v = block->values.data();
        for (size_t r = 0; r < block->rows; ++r) {
            out.integer(block->times[r]);
            for (size_t c = 0; c < width; ++c) {
                out.ch(',');
                out.milli(*v++);
            }
            out.ch('\n');
        }
        for (const CycleRow& row : block->cycles) writeCycle(row);
        channel.giveEmpty(block);
    }
}

void JunctionWriter::finish() {
    if (!started) return;
    // A block can hold cycles without rows and must still be handed over.
    if (current != nullptr && (current->rows > 0 || !current->cycles.empty())) channel.giveFull(current);
    current = nullptr;
    // Comes before the join, as the writer would otherwise wait for more blocks forever.
    channel.finish();
    pthread_join(thread, nullptr);
    started = false;
}

}  // namespace replay
