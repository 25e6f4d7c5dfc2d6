// What each platform backend (host/, android/) provides to the seam's common
// code. Only the seam includes this; the rest of the tree sees the interfaces.
#pragma once

#include "platform/clock.h"

namespace platform {
namespace backend {

// Writes one finished log line (no trailing newline) to the platform's log.
void writeLogLine(int prio, const char* tag, const char* msg);

// The clocks and the sleep of the machine the daemon runs on.
ClockSource& systemClock();

}  // namespace backend
}  // namespace platform
