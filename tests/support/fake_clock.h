// A clock the test advances explicitly; installed for the fixture's lifetime.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

class FakeClock : public platform::ClockSource {
  public:
    // Starts at the given local wall time and a boot time of 100 s.
    explicit FakeClock(int64_t wallSeconds = 1700000000);
    ~FakeClock() override;

    int64_t wallNs() override { return wall_.load(); }
    int64_t bootNs() override { return boot_.load(); }
    int64_t monotonicNs() override { return boot_.load(); }
    // Sleeping advances both clocks and is recorded; it never blocks.
    void sleepMs(uint32_t ms) override;

    void advanceMs(int64_t ms);
    void advanceSeconds(int64_t s) { advanceMs(s * 1000); }
    // Moves only the wall clock (a clock jump); boot time is untouched.
    void jumpWallSeconds(int64_t s) { wall_ += s * 1000000000LL; }
    // Sets the wall clock to a local calendar time.
    void setLocal(int year, int month, int day, int hour, int minute, int second);
    void setBootMs(int64_t ms) { boot_ = ms * 1000000LL; }
    std::vector<uint32_t> sleeps();

  private:
    std::atomic<int64_t> wall_;
    std::atomic<int64_t> boot_;
    std::mutex mutex_;
    std::vector<uint32_t> sleeps_;
};
