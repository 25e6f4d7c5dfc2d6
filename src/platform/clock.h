// The daemon's only access to clocks and sleeping. Times are 64-bit on every
// target: time_t may be 32 bits on the phone, so conversions go through toTimeT().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

namespace platform {

// A replaceable time source. The system source reads CLOCK_REALTIME (shifted by
// $QUON_THERMAL_TIME_OFFSET_S seconds on the host), CLOCK_BOOTTIME and CLOCK_MONOTONIC.
class ClockSource {
  public:
    virtual ~ClockSource() = default;
    virtual int64_t wallNs() = 0;
    virtual int64_t bootNs() = 0;
    virtual int64_t monotonicNs() = 0;
    // The system sources of every backend keep this one: the seam's own sleep,
    // which interruptSleeps() ends.
    virtual void sleepMs(uint32_t ms);
    // Both clocks of one sample through one call; a source may read them
    // together more cheaply than one after the other.
    virtual void wallAndBootNs(int64_t& wall, int64_t& boot) {
        wall = wallNs();
        boot = bootNs();
    }
};

// Installs a source for the whole process (tests, the replay tool); null restores
// the system clocks. The caller keeps ownership.
void setClockSource(ClockSource* source);

int64_t wallClockNs();
int64_t bootClockNs();
int64_t monotonicClockNs();
void wallAndBootClockNs(int64_t& wall, int64_t& boot);
void sleepMs(uint32_t ms);
// sleepMs that also ends once `cancelled` holds and wakeSleeps() was called
// after it was set: a thread's owner can stop it without ending every sleep.
void sleepMs(uint32_t ms, const std::atomic<bool>& cancelled);
// Makes every sleep of the system clocks check its cancel flag again.
void wakeSleeps();

// The sleep of the system clocks: `ms` of real time, ended early by
// interruptSleeps(). Installed sources replace it (tests sleep instantly).
void systemSleepMs(uint32_t ms);
// The process is ending: every sleep of the system clocks returns now, and
// later ones return at once, so that no thread has to be waited for.
void interruptSleeps();
bool sleepsInterrupted();
// Lets sleeps last their time again (tests that ended a process's threads).
void resumeSleeps();

// Seconds since the epoch as time_t, saturated at the type's range instead of
// wrapping where time_t is 32 bits.
time_t toTimeT(int64_t seconds);
// Local calendar time of a second time stamp; false when it cannot be converted.
bool localTime(int64_t seconds, struct tm& out);
// Waits on `cond` (with `lock` held) until `done()` holds or `timeoutMs` of
// real time have passed, neither shortened by interruptSleeps() nor replaced
// by an installed source: for bounding how long the end of a thread is awaited.
// Returns done().
bool waitRealTime(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
                  const std::function<bool()>& done);

// Inverse of localTime (mktime); seconds since the epoch.
int64_t fromLocalTime(struct tm& fields);

}  // namespace platform
