// A trace file's bytes, plain or gzip'd: zlib tells them apart by content, so
// the name does not matter. A build without zlib reads plain files and refuses
// a gzip'd one by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace replay {

class TraceInput {
  public:
    TraceInput() = default;
    ~TraceInput();
    TraceInput(const TraceInput&) = delete;
    TraceInput& operator=(const TraceInput&) = delete;

    // False with reason() set ("No such file or directory", "out of memory").
    bool open(const std::string& path, size_t bufferSize);
    // Up to `room` bytes of the file's text into `to`: how many, 0 at the end,
    // -1 with reason() set. What was read before a fault comes first; the
    // fault shows at the next read.
    long read(void* to, size_t room);
    // How far into the stored file a gzip'd trace has been read; -1 for a
    // plain file (its bytes are its text).
    int64_t compressedOffset() const;
    const std::string& reason() const { return why; }

  private:
    int fd = -1;
    void* gz = nullptr;  // a gzFile over fd
    bool started = false;
    std::string why;
};

}  // namespace replay
