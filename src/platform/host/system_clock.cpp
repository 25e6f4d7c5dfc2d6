// Host clocks: the machine's own, with the wall clock shifted by
// $QUON_THERMAL_TIME_OFFSET_S seconds to bring day and hour changes closer.
#include <cstdlib>
#include <ctime>

#include "platform/backend.h"

namespace platform {
namespace backend {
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
    // Sleeping is the seam's common sleepMs, shared with every backend.
};

}  // namespace

ClockSource& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace backend
}  // namespace platform
