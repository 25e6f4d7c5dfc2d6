#include "replay/junction_writer.h"

namespace replay {

JunctionWriter::JunctionWriter(OutputFile& file, size_t columns)
    : out(file), width(columns), channel(4), scratch(columns, 0.0) {}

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
        channel.giveEmpty(block);
    }
}

void JunctionWriter::finish() {
    if (!started) return;
    if (current != nullptr && current->rows > 0) channel.giveFull(current);
    current = nullptr;
    channel.finish();
    pthread_join(thread, nullptr);
    started = false;
}

}  // namespace replay
