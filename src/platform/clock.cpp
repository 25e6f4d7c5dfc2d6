/*
 * Sends clock reads and sleeps to an installed ClockSource, or to the backend's system clock when
 * there is none. System sleeps share one condition variable, so other threads can end them early:
 * wakeSleeps makes sleepers look at their own cancel flag, while interruptSleeps ends them all and
 * keeps later ones from waiting until resumeSleeps.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <limits>

#include "platform/backend.h"

namespace platform {
namespace {

// Not owned: an installed source must outlive its use. Callers load the pointer once and use that
// copy, so a concurrent change to null can't slip in between test and call.
std::atomic<ClockSource*> gSource{nullptr};

// Never destroyed: a thread left behind at exit may still sleep on it.
struct Sleeps {
    std::mutex mutex;
    std::condition_variable wake;
    bool interrupted = false;
};

Sleeps& sleeps() {
    static Sleeps* instance = new Sleeps();
    return *instance;
}

// Setting the cancel flag alone doesn't wake a sleeper; wakeSleeps must follow. A flag or
// interruption already set returns at once, and the caller isn't told why the sleep ended.
void systemSleep(uint32_t ms, const std::atomic<bool>* cancelled) {
    if (ms == 0) return;
    Sleeps& s = sleeps();
    std::unique_lock<std::mutex> lock(s.mutex);
    // A spurious wake-up goes back to sleep until the time is up.
    s.wake.wait_for(lock, std::chrono::milliseconds(ms),
                    [&s, cancelled] { return s.interrupted || (cancelled != nullptr && cancelled->load()); });
}

ClockSource* source() {
    ClockSource* installed = gSource.load();
    return installed != nullptr ? installed : &backend::systemClock();
}

}  // namespace

namespace backend {

int64_t readClockNs(clockid_t id) {
    // Zeroed first, so a clock that can't be read gives 0.
    struct timespec ts {};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace backend

void setClockSource(ClockSource* installed) { gSource = installed; }

int64_t wallClockNs() { return source()->wallNs(); }
int64_t bootClockNs() { return source()->bootNs(); }
int64_t monotonicClockNs() { return source()->monotonicNs(); }
void wallAndBootClockNs(int64_t& wall, int64_t& boot) { source()->wallAndBootNs(wall, boot); }
void sleepMs(uint32_t ms) {
    ClockSource* installed = gSource.load();
    if (installed != nullptr) {
        installed->sleepMs(ms);
    } else {
        systemSleepMs(ms);
    }
}

void sleepMs(uint32_t ms, const std::atomic<bool>& cancelled) {
    ClockSource* installed = gSource.load();
    if (installed != nullptr) {
        installed->sleepMs(ms);
    } else {
        systemSleep(ms, &cancelled);
    }
}

// Default for sources that replace only the clocks. Calling the free sleepMs here would come back
// to the installed source and recurse without end.
void ClockSource::sleepMs(uint32_t ms) { systemSleepMs(ms); }

void systemSleepMs(uint32_t ms) { systemSleep(ms, nullptr); }

void wakeSleeps() {
    Sleeps& s = sleeps();
    // Taking the lock orders this wake after a flag set before the call, so a
    // sleeper that has just checked its flag cannot miss it.
    { std::lock_guard<std::mutex> lock(s.mutex); }
    s.wake.notify_all();
}

void interruptSleeps() {
    Sleeps& s = sleeps();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.interrupted = true;
    }
    s.wake.notify_all();
}

bool sleepsInterrupted() {
    Sleeps& s = sleeps();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.interrupted;
}

void resumeSleeps() {
    Sleeps& s = sleeps();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.interrupted = false;
}

// Waits in real time even with a source installed. The caller holds the lock, done runs under it,
// and the result is the last answer of done.
bool waitRealTime(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
                  const std::function<bool()>& done) {
    return cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

// With a 32-bit time_t, 2147483648 becomes 2147483647 instead of wrapping to a negative time.
time_t toTimeT(int64_t seconds) {
    using Limits = std::numeric_limits<time_t>;
    if (seconds > static_cast<int64_t>(Limits::max())) return Limits::max();
    if (seconds < static_cast<int64_t>(Limits::min())) return Limits::min();
    return static_cast<time_t>(seconds);
}

}  // namespace platform
