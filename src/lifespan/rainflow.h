// One turning point of the junction temperature in the rainflow store.
// Temperatures are millidegrees C; times are seconds (`time` on the local wall
// clock, `bootTime` since boot). The prev*/next* members describe the straight
// segment to the neighbouring store point; the residual members describe the
// path that remains once closed cycles between two points have been removed.
#pragma once

#include <cstdint>

class Rainflow {
  public:
    static constexpr uint8_t kUnclassified = 0;
    static constexpr uint8_t kPeak = 1;
    static constexpr uint8_t kValley = 2;

    Rainflow(int temperature, uint64_t globalId, int64_t time, int64_t bootTime);
    ~Rainflow();
    Rainflow(const Rainflow&) = delete;
    Rainflow& operator=(const Rainflow&) = delete;

    uint64_t globalId;
    uint64_t queueId = 0;
    int64_t time;
    int64_t bootTime;
    int temperature;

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
