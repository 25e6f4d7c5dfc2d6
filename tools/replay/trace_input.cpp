/*
 * Opens a trace and delivers its bytes, either through zlib, which passes plain content through
 * unchanged, or straight from the descriptor when zlib is not built in. Once gzdopen() succeeds
 * the gzFile owns the descriptor, so the destructor closes one or the other, not both.
 */
#include "tools/replay/trace_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>

#include "platform/file_io.h"

#ifdef QUON_HAVE_ZLIB
#include <zlib.h>
#endif

namespace replay {

TraceInput::~TraceInput() {
#ifdef QUON_HAVE_ZLIB
    if (gz != nullptr) {
        gzclose_r(static_cast<gzFile>(gz));  // closes fd too
        return;
    }
#endif
    if (fd >= 0) platform::closeHostFd(fd);
}

bool TraceInput::open(const std::string& path, size_t bufferSize) {
    fd = platform::openHostFile(path, O_RDONLY);
    if (fd < 0) {
        why = strerror(errno);
        return false;
    }
#ifdef QUON_HAVE_ZLIB
    gz = gzdopen(fd, "rb");
    // The descriptor still belongs to this object here, and the destructor closes it.
    if (gz == nullptr) {
        why = "out of memory";
        return false;
    }
    gzbuffer(static_cast<gzFile>(gz), static_cast<unsigned>(bufferSize));
#else
    (void)bufferSize;
#endif
    return true;
}

int64_t TraceInput::compressedOffset() const {
#ifdef QUON_HAVE_ZLIB
    if (gz != nullptr && !gzdirect(static_cast<gzFile>(gz))) {
        const z_off_t offset = gzoffset(static_cast<gzFile>(gz));
        return offset > 0 ? static_cast<int64_t>(offset) : 0;
    }
#endif
    return -1;
}

long TraceInput::read(void* to, size_t room) {
    const bool first = !started;
    started = true;
#ifdef QUON_HAVE_ZLIB
    (void)first;
    gzFile file = static_cast<gzFile>(gz);
    // gzread() returns its count as an int, so one request is held to 1 GiB.
    const int n = gzread(file, to, static_cast<unsigned>(std::min<size_t>(room, 1u << 30)));
    if (n > 0) return n;
    // A zero count alone does not prove a proper end: a truncated stream also gives 0, and only
    // gzerror() tells them apart.
    int code = Z_OK;
    const char* message = gzerror(file, &code);
    if (n < 0 || (code != Z_OK && code != Z_STREAM_END)) {
        why = code == Z_ERRNO       ? strerror(errno)
              : code == Z_BUF_ERROR ? "the gzip stream ends early (a truncated file)"
                                    : std::string("gzip: ") + message;
        return -1;
    }
    return n;
#else
    const ssize_t n = platform::readHostFd(fd, to, room);
    if (n < 0) {
        why = strerror(errno);
        return -1;
    }
    const unsigned char* head = static_cast<const unsigned char*>(to);
    // The two gzip magic bytes count only at the file's start.
    if (first && n >= 2 && head[0] == 0x1f && head[1] == 0x8b) {
        why = "a gzip'd trace, and this build reads none (built without zlib)";
        return -1;
    }
    return static_cast<long>(n);
#endif
}

}  // namespace replay
