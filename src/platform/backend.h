// What each platform backend (host/, android/) provides to the seam's common
// code. Only the seam includes this; the rest of the tree sees the interfaces.
#pragma once

#include <ctime>

#include "platform/clock.h"

namespace platform {
namespace backend {

// Writes one finished log line (no trailing newline) to the platform's log.
void writeLogLine(int prio, const char* tag, const char* msg);

// The clocks and the sleep of the machine the daemon runs on.
ClockSource& systemClock();

// The C library's clocks, on which each backend's system clock is built.
// Sleeping is the seam's common sleepMs.
int64_t readClockNs(clockid_t id);
class CLibraryClock : public ClockSource {
  public:
    int64_t wallNs() override { return readClockNs(CLOCK_REALTIME); }
    int64_t bootNs() override { return readClockNs(CLOCK_BOOTTIME); }
    int64_t monotonicNs() override { return readClockNs(CLOCK_MONOTONIC); }
};

}  // namespace backend
}  // namespace platform
