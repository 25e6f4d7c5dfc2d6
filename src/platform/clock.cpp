#include "platform/clock.h"

#include <atomic>
#include <limits>

#include "platform/backend.h"

namespace platform {
namespace {

std::atomic<ClockSource*> gSource{nullptr};

ClockSource* source() {
    ClockSource* installed = gSource.load();
    return installed != nullptr ? installed : &backend::systemClock();
}

}  // namespace

void setClockSource(ClockSource* installed) { gSource = installed; }

int64_t wallClockNs() { return source()->wallNs(); }
int64_t bootClockNs() { return source()->bootNs(); }
int64_t monotonicClockNs() { return source()->monotonicNs(); }
void wallAndBootClockNs(int64_t& wall, int64_t& boot) { source()->wallAndBootNs(wall, boot); }
void sleepMs(uint32_t ms) { source()->sleepMs(ms); }

time_t toTimeT(int64_t seconds) {
    using Limits = std::numeric_limits<time_t>;
    if (seconds > static_cast<int64_t>(Limits::max())) return Limits::max();
    if (seconds < static_cast<int64_t>(Limits::min())) return Limits::min();
    return static_cast<time_t>(seconds);
}

}  // namespace platform
