// The device's clocks as the C library gives them.
#include <cerrno>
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
    void sleepMs(uint32_t ms) override {
        if (ms == 0) return;
        struct timespec req {};
        req.tv_sec = static_cast<time_t>(ms / 1000);
        req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        while (nanosleep(&req, &req) != 0 && errno == EINTR) {
        }
    }
};

}  // namespace

ClockSource& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace backend
}  // namespace platform
