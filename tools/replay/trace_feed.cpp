/*
 * Runs the trace reader on a second thread and passes its rows on in blocks through a channel
 * holding four of them. The reader thread takes an empty block, fills it and hands it over; the
 * caller gets it from next() and returns it with done(), so the same blocks circulate. The block
 * marked last ends both sides and carries the error text, if there is one.
 */
#include "tools/replay/trace_feed.h"

namespace replay {

TraceFeed::TraceFeed(TraceReader& reader, int64_t earliestMs, const std::string& earliestReason)
    : trace(reader), earliest(earliestMs), earliestText(earliestReason), channel(4) {}

TraceFeed::~TraceFeed() { join(); }

bool TraceFeed::start() {
    started = pthread_create(&thread, nullptr, &TraceFeed::run, this) == 0;
    return started;
}

void* TraceFeed::run(void* self) {
    static_cast<TraceFeed*>(self)->readAll();
    return nullptr;
}

void TraceFeed::readAll() {
    const size_t width = trace.zoneColumns().size();
    for (;;) {
        TraceBlock* block = channel.takeEmpty();
        if (block == nullptr) break;
        block->times.resize(kRowsPerBlock);
        block->values.resize(kRowsPerBlock * width);
        block->rows = 0;
        block->last = false;
        block->error.clear();
        while (block->rows < kRowsPerBlock) {
            int64_t t = 0;
            if (!trace.next(t, &block->values[block->rows * width])) {
                block->last = true;
                block->error = trace.error();
                break;
            }
            if (t < earliest) {
                block->last = true;
                block->error =
                    "line " + std::to_string(trace.line()) + ": time " + std::to_string(t) + " ms " + earliestText;
                break;
            }
            block->times[block->rows++] = t;
        }
        block->bytesAfter = trace.bytesConsumed();
        // Copied before the handover, because the caller may already be reusing the block
        // afterwards.
        bool last = block->last;
        channel.giveFull(block);
        if (last) break;
    }
    channel.finish();
}

TraceBlock* TraceFeed::next() {
    if (ended) return nullptr;
    TraceBlock* block = channel.takeFull();
    if (block == nullptr || block->last) ended = true;
    return block;
}

void TraceFeed::join() {
    if (!started) return;
    // Stopping the channel first lets a null takeEmpty() end the loop; otherwise the join could
    // wait forever.
    channel.stop();
    pthread_join(thread, nullptr);
    started = false;
}

}  // namespace replay
