// One turning point of the junction temperature in the rainflow store.
// Temperatures are millidegrees C; times are seconds (`time` on the local wall
// clock, `bootTime` since boot). The prev*/next* members describe the straight
// segment to the neighbouring store point; the residual members describe the
// path that remains once closed cycles between two points have been removed.
#pragma once

#include <cstdint>

#include "platform/debug_level.h"

// The point as a plain value: what the store keeps, so that a sample neither
// allocates nor shares ownership.
struct RainflowPoint {
    static constexpr uint8_t kUnclassified = 0;
    static constexpr uint8_t kPeak = 1;
    static constexpr uint8_t kValley = 2;

    uint64_t globalId = 0;
    uint64_t queueId = 0;
    int64_t time = 0;
    int64_t bootTime = 0;
    int temperature = 0;

    int64_t prevInterval = 0;
    int64_t nextInterval = 0;
    int64_t prevResidualInterval = 0;
    int64_t nextResidualInterval = 0;
    int prevTempDiff = 0;
    int nextTempDiff = 0;
    int prevResidualTempDiff = 0;
    int nextResidualTempDiff = 0;

    uint8_t type = kUnclassified;
};

// A point on the heap, as the pointer operations of Lifespan take it; its
// creation and release are logged (debug).
class Rainflow : public RainflowPoint {
  public:
    Rainflow(int temperature, uint64_t globalId, int64_t time, int64_t bootTime);
    ~Rainflow();
    Rainflow(const Rainflow&) = delete;
    Rainflow& operator=(const Rainflow&) = delete;
};

// The debug lines of a point's creation and release, also for the points the
// store keeps by value.
void writeRainflowCreated(const RainflowPoint& point);
void writeRainflowReleased(const RainflowPoint& point);
inline void logRainflowCreated(const RainflowPoint& point) {
    if (getThermalDebugLogLevel() >= 1) writeRainflowCreated(point);
}
inline void logRainflowReleased(const RainflowPoint& point) {
    if (getThermalDebugLogLevel() >= 1) writeRainflowReleased(point);
}
