// The device's clocks as the C library gives them.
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

class SystemClock : public ClockSource {
  public:
    int64_t wallNs() override { return readClock(CLOCK_REALTIME); }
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
