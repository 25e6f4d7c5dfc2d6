#include "platform/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/clock.h"

namespace platform {
namespace {

std::mutex gSinkMutex;
LogSink gSink;
std::atomic<bool> gHasSink{false};
std::atomic<bool> gDiscard{false};
std::atomic<int> gMinPriority{0};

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

void writeLine(int prio, const char* tag, const std::string& msg) {
    int64_t nowMs = wallClockNs() / 1000000;
    struct tm tmv {};
    time_t secs = toTimeT(nowMs / 1000);
    localtime_r(&secs, &tmv);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02d-%02d %02d:%02d:%02d.%03d", tmv.tm_mon + 1, tmv.tm_mday,
             tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<int>(nowMs % 1000));
    FILE* out = logFile();
    // One fprintf per line under the stream lock: lines of different threads never interleave.
    flockfile(out);
    fprintf(out, "%s %d %ld %c %s: %s\n", stamp, static_cast<int>(getpid()),
            static_cast<long>(syscall(SYS_gettid)), priorityLetter(prio), tag, msg.c_str());
    fflush(out);
    funlockfile(out);
}

}  // namespace

void setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    gSink = std::move(sink);
    gHasSink = static_cast<bool>(gSink);
}

void setLogDiscard(bool discard) { gDiscard = discard; }
bool logDiscarding() { return gDiscard.load(std::memory_order_relaxed); }
void setLogMinPriority(int prio) { gMinPriority = prio; }

void log_print(int prio, const char* tag, const char* fmt, ...) {
    if (gDiscard.load(std::memory_order_relaxed)) return;
    if (prio < gMinPriority.load(std::memory_order_relaxed)) return;
    char small[512];
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int len = vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    std::string msg;
    if (len < 0) {
        msg = fmt;
    } else if (static_cast<size_t>(len) < sizeof small) {
        msg.assign(small, static_cast<size_t>(len));
    } else {
        msg.resize(static_cast<size_t>(len) + 1);
        vsnprintf(&msg[0], msg.size(), fmt, copy);
        msg.resize(static_cast<size_t>(len));
    }
    va_end(copy);
    if (!msg.empty() && msg.back() == '\n') msg.pop_back();
    const char* shownTag = tag != nullptr ? tag : "quon-thermal";
    if (gHasSink.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(gSinkMutex);
        if (gSink) {
            gSink(prio, shownTag, msg);
            return;
        }
    }
    writeLine(prio, shownTag, msg);
}

}  // namespace platform
