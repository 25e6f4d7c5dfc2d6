/*
 * Becomes the platform's clock source while it lives; time is held as nanoseconds and moves only
 * when a test or a sleep moves it.
 */
#include "support/fake_clock.h"

#include "support/calendar.h"

FakeClock::FakeClock(int64_t wallSeconds) : wall_(wallSeconds * 1000000000LL), boot_(100LL * 1000000000LL) {
    platform::setClockSource(this);
}

FakeClock::~FakeClock() { platform::setClockSource(nullptr); }

void FakeClock::sleepMs(uint32_t ms) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.push_back(ms);
    }
    // Runs after the lock is released: the mutex guards only the sleep list, the clocks being
    // atomics.
    advanceMs(ms);
}

void FakeClock::advanceMs(int64_t ms) {
    wall_ += ms * 1000000LL;
    boot_ += ms * 1000000LL;
}

void FakeClock::setLocal(int year, int month, int day, int hour, int minute, int second) {
    struct tm local = testcal::fields(year, month, day, hour, minute, second);
    wall_ = platform::fromLocalTime(local) * 1000000000LL;
}

std::vector<uint32_t> FakeClock::sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}
