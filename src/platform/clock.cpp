#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>

namespace platform {
namespace {

int64_t readClock(clockid_t id) {
    struct timespec ts {};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t wallOffsetNs() {
    static const int64_t offset = []() -> int64_t {
        const char* text = getenv("QUON_THERMAL_TIME_OFFSET_S");
        if (text == nullptr || text[0] == '\0') return static_cast<int64_t>(0);
        return static_cast<int64_t>(strtoll(text, nullptr, 10)) * 1000000000;
    }();
    return offset;
}

class SystemClock : public ClockSource {
  public:
    int64_t wallNs() override { return readClock(CLOCK_REALTIME) + wallOffsetNs(); }
    int64_t bootNs() override { return readClock(CLOCK_BOOTTIME); }
    int64_t monotonicNs() override { return readClock(CLOCK_MONOTONIC); }
    void sleepMs(uint32_t ms) override {
        if (ms == 0) return;
        struct timespec req {};
        req.tv_sec = static_cast<time_t>(ms / 1000);
        req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        while (nanosleep(&req, &req) != 0 && errno == EINTR) {
        }
    }
};

SystemClock gSystemClock;
std::atomic<ClockSource*> gSource{&gSystemClock};

}  // namespace

void setClockSource(ClockSource* source) { gSource = source != nullptr ? source : &gSystemClock; }

int64_t wallClockNs() { return gSource.load()->wallNs(); }
int64_t bootClockNs() { return gSource.load()->bootNs(); }
int64_t monotonicClockNs() { return gSource.load()->monotonicNs(); }
void sleepMs(uint32_t ms) { gSource.load()->sleepMs(ms); }

time_t toTimeT(int64_t seconds) {
    using Limits = std::numeric_limits<time_t>;
    if (seconds > static_cast<int64_t>(Limits::max())) return Limits::max();
    if (seconds < static_cast<int64_t>(Limits::min())) return Limits::min();
    return static_cast<time_t>(seconds);
}

bool localTime(int64_t seconds, struct tm& out) {
    time_t t = toTimeT(seconds);
    return localtime_r(&t, &out) != nullptr;
}

int64_t fromLocalTime(struct tm& fields) {
    errno = 0;
    time_t t = mktime(&fields);
    // Past the end of a 32-bit time_t mktime fails; saturate like toTimeT instead
    // of answering -1, a second before 1970.
    if (t == static_cast<time_t>(-1) && errno == EOVERFLOW) {
        using Limits = std::numeric_limits<time_t>;
        return static_cast<int64_t>(fields.tm_year >= 70 ? Limits::max() : Limits::min());
    }
    return static_cast<int64_t>(t);
}

}  // namespace platform
