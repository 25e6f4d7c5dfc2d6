/*
 * Collects output in memory and writes it to a host file in large pieces. The writers append to
 * the buffer and call drain when a piece does not fit; close drains the rest. The first failure is
 * remembered, so callers can write on without checks and ask once at close.
 */
#include "tools/offline/output_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

#include "platform/file_io.h"

namespace replay {
namespace {
constexpr size_t kBufferSize = 1 << 18;
}

// The result is lost here, so a caller that needs to know whether the data was written calls
// close() itself.
OutputFile::~OutputFile() { close(); }

bool OutputFile::open(const std::string& path) {
    filePath = path;
    fd = platform::openHostFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
        errorText = path + ": " + strerror(errno);
        return false;
    }
    buffer.resize(kBufferSize);
    used = 0;
    failed = false;
    return true;
}

// After a failed write later data is dropped, but `used` still returns to 0 so that the writers
// keep finding room. Growing comes after emptying, when no buffered data is left to preserve.
void OutputFile::drain(size_t needed) {
    if (fd >= 0 && used > 0 && !failed) {
        if (platform::writeHostFd(fd, buffer.data(), used) < 0) {
            failed = true;
            errorText = filePath + ": " + strerror(errno);
        }
    }
    used = 0;
    if (needed > buffer.size()) buffer.resize(needed);
}

void OutputFile::format(const char* fmt, ...) {
    char small[512];
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int len = vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (len >= 0 && static_cast<size_t>(len) < sizeof small) {
        text(small, static_cast<size_t>(len));
    } else if (len >= 0) {
        // Text of 512 characters or more is formatted again from the copied arguments, since the
        // first pass used up `args`. The extra byte is for the terminator, which does not reach
        // the file.
        std::vector<char> big(static_cast<size_t>(len) + 1);
        vsnprintf(big.data(), big.size(), fmt, copy);
        text(big.data(), static_cast<size_t>(len));
    }
    va_end(copy);
}

bool OutputFile::close() {
    if (fd < 0) return !failed;
    // Must come before the descriptor is closed, or the last rows would be lost. An error already
    // recorded is kept over one from closing, and a second close() returns the same result without
    // touching the file.
    drain(0);
    if (platform::closeHostFd(fd) != 0 && !failed) {
        failed = true;
        errorText = filePath + ": " + strerror(errno);
    }
    fd = -1;
    return !failed;
}

}  // namespace replay
