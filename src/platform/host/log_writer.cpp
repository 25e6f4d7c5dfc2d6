// Host log output: logcat's threadtime layout on stderr, or appended to
// $QUON_THERMAL_LOG_FILE.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/backend.h"

namespace platform {
namespace backend {
namespace {

char priorityLetter(int prio) {
    switch (prio) {
        case 2: return 'V';
        case 3: return 'D';
        case 4: return 'I';
        case 5: return 'W';
        case 6: return 'E';
        case 7: return 'F';
        default: return '?';
    }
}

FILE* logFile() {
    // Opened once; lines are appended so several runs can share a file.
    static FILE* file = [] {
        const char* path = getenv("QUON_THERMAL_LOG_FILE");
        FILE* f = nullptr;
        if (path != nullptr && path[0] != '\0') f = fopen(path, "ae");
        if (f != nullptr) setvbuf(f, nullptr, _IOLBF, 0);
        return f != nullptr ? f : stderr;
    }();
    return file;
}

}  // namespace

void writeLogLine(int prio, const char* tag, const char* msg) {
    int64_t nowMs = wallClockNs() / 1000000;
    struct tm tmv {};
    time_t secs = toTimeT(nowMs / 1000);
    localtime_r(&secs, &tmv);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02d-%02d %02d:%02d:%02d.%03d", tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min,
             tmv.tm_sec, static_cast<int>(nowMs % 1000));
    FILE* out = logFile();
    // One fprintf per line under the stream lock: lines of different threads never interleave.
    flockfile(out);
    fprintf(out, "%s %d %ld %c %s: %s\n", stamp, static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)),
            priorityLetter(prio), tag, msg);
    fflush(out);
    funlockfile(out);
}

}  // namespace backend
}  // namespace platform
