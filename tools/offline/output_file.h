// A file the replay writes on the host, through a large buffer: millions of
// short rows go out in few writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/offline/number_format.h"

namespace replay {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates or truncates the file; false with error() set.
    bool open(const std::string& path);
    bool isOpen() const { return fd >= 0; }

    void text(const char* data, size_t len) {
        if (used + len > buffer.size()) drain(len);
        for (size_t i = 0; i < len; ++i) buffer[used + i] = data[i];
        used += len;
    }
    void text(const std::string& s) { text(s.data(), s.size()); }
    void ch(char c) {
        if (used + 1 > buffer.size()) drain(1);
        buffer[used++] = c;
    }
    void integer(int64_t value) {
        if (used + kNumberTextMax > buffer.size()) drain(kNumberTextMax);
        used += formatInt(value, buffer.data() + used);
    }
    void milli(double value) {
        if (used + kNumberTextMax > buffer.size()) drain(kNumberTextMax);
        used += formatMilli(value, buffer.data() + used);
    }
    void exact(double value) {
        if (used + kNumberTextMax > buffer.size()) drain(kNumberTextMax);
        used += formatExact(value, buffer.data() + used);
    }
    // printf-style, for the rare long or exact figures.
    void format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // Writes what is buffered and closes; false when any write failed.
    bool close();
    const std::string& error() const { return errorText; }
    const std::string& path() const { return filePath; }

  private:
    // Empties the buffer, growing it when one piece needs more room.
    void drain(size_t needed);

    int fd = -1;
    std::vector<char> buffer;
    size_t used = 0;
    bool failed = false;
    std::string filePath;
    std::string errorText;
};

}  // namespace replay
