// The damage chain written by hand for exactly the work of Lifespan on one
// configuration: a streaming three-point rainflow count over plain arrays, the
// crossing time of each closed cycle, the damage formula of
// examples/bench_config.xml by hand, and a 576-block local day. No checks, no
// log, no statuses: the floor the damage sample is measured against. The suite
// checks at start that it counts the same damage into the same blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class DamageFloor {
  public:
    static constexpr int kBlocks = 576;

    // The day's blocks are set up at the local wall time `now` (seconds).
    explicit DamageFloor(int64_t now);
    // One sample at local wall time `time` and boot time `bootTime` (seconds).
    void sample(int temperature, int64_t time, int64_t bootTime);

    double totalDamage() const { return total_; }
    uint64_t cycles() const { return cycles_; }
    const double* blocks() const { return blocks_; }

  private:
    struct Point {
        int temperature;
        int inDiff;   // temperature rise of the residual path in
        int outDiff;  // rise of the first segment out
        int64_t bootTime;
        int64_t time;
        int64_t inInterval;  // duration of the residual path in
        uint64_t sequence;   // consecutive numbers: nothing removed in between
    };

    void reset();
    void setUpDay(int64_t now);
    void place(int64_t time, double value);
    bool countCycle(size_t n);

    std::vector<Point> points_;
    uint64_t sequence_ = 0;
    double total_ = 0;
    uint64_t cycles_ = 0;
    int64_t dayStart_ = 0;
    int64_t dayEnd_ = 0;
    double blocks_[kBlocks];
};
