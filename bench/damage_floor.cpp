/*
 * Counts rainflow cycles in a stream of temperatures and books the damage of each into blocks of
 * the local day. sample() either moves the last turning point or appends a new one, then lets
 * countCycle() close cycles for as long as the points allow. Points alternate between peaks at
 * even indices and valleys at odd ones, and everything else relies on that. place() drops damage
 * dated outside the current day.
 */
#include "damage_floor.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "formula_floor.h"

namespace {

constexpr int kUpper = 160000;
constexpr int kLower = -275000;
constexpr int64_t kBlockSeconds = 150;

int64_t localMidnight(int64_t now) {
    time_t t = static_cast<time_t>(now);
    struct tm fields {};
    localtime_r(&t, &fields);
    fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
    // Lets mktime find out whether daylight saving time applies at midnight, which may differ from
    // the state at now.
    fields.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&fields));
}

}  // namespace

DamageFloor::DamageFloor(int64_t now) {
    points_.reserve(64);
    reset();
    setUpDay(now);
}

void DamageFloor::reset() {
    // Two artificial extremes, a peak and a valley, stand before the real samples, so the first
    // sample counts as a rise and two earlier points are there to look at. Total, cycle count and
    // sequence numbers carry on.
    points_.clear();
    points_.push_back({kUpper, kUpper, kLower - kUpper, -2, 1, 1, ++sequence_});
    points_.push_back({kLower, kLower - kUpper, 0, -1, 2, 1, ++sequence_});
}

void DamageFloor::setUpDay(int64_t now) {
    dayStart_ = localMidnight(now);
    dayEnd_ = dayStart_ + 86400;
    // Blocks before the current one are marked -1, the rest start at 0. At 01:00 the index is 3600
    // / 150 = 24, so blocks 0 to 23 get the mark, which place() clears when damage lands there.
    int64_t first = (now - dayStart_) / kBlockSeconds;
    for (int i = 0; i < kBlocks; ++i) blocks_[i] = i < first ? -1.0 : 0.0;
}

void DamageFloor::place(int64_t time, double value) {
    if (time < dayStart_ || time >= dayEnd_) return;
    double& block = blocks_[(time - dayStart_) / kBlockSeconds];
    if (block < 0.0) block = 0.0;
    block += value;
}

void DamageFloor::sample(int temperature, int64_t time, int64_t bootTime) {
    size_t n = points_.size();
    Point& last = points_[n - 1];
    Point& before = points_[n - 2];
    const bool lastIsPeak = (n - 1) % 2 == 0;
    if (temperature == last.temperature || (temperature > last.temperature) == lastIsPeak) {
        // The turning point moves on.
        last.temperature = temperature;
        last.bootTime = bootTime;
        last.time = time;
        last.inDiff = before.outDiff = temperature - before.temperature;
        last.inInterval = bootTime - before.bootTime;
        last.outDiff = 0;
        return;
    }
    int diff = temperature - last.temperature;
    last.outDiff = diff;
    // The vector may reallocate here, so last and before must not be used afterwards.
    points_.push_back({temperature, diff, 0, bootTime, time, bootTime - last.bootTime, ++sequence_});
    bool counted = false;
    while ((n = points_.size()) >= 5) {
        const Point& s = points_[n - 4];
        const Point& m = points_[n - 3];
        const Point& e = points_[n - 2];
        // A cycle closes once e comes back to the level of s or passes it: 50000, 46000, 51000
        // closes, 50000, 46000, 49000 does not. The newest point is left out because it can still
        // move.
        if (!(s.temperature > m.temperature ? e.temperature >= s.temperature : e.temperature <= s.temperature)) break;
        if (!countCycle(n)) {
            reset();
            break;
        }
        counted = true;
    }
    // Runs after placing, so parts dated before midnight are still booked against the old day
    // before its blocks are overwritten.
    if (counted && (time < dayStart_ || time >= dayEnd_)) setUpDay(time);
}

// The cycle of points n-4 and n-3, closed by point n-2's path in.
bool DamageFloor::countCycle(size_t n) {
    Point& s = points_[n - 4];
    Point& m = points_[n - 3];
    Point& e = points_[n - 2];
    // When that path crosses the cycle's start level.
    int64_t pathStart = e.bootTime - e.inInterval;
    int pathLevel = e.temperature - e.inDiff;
    if (pathLevel == e.temperature) return false;
    if ((s.temperature > pathLevel && s.temperature > e.temperature) ||
        (s.temperature < pathLevel && s.temperature < e.temperature)) {
        return false;
    }
    // Linear interpolation in whole seconds: a path from 46000 at 100 s to 51000 at 110 s crosses
    // 50000 at 100 + 10 * 4000 / 5000 = 108 s.
    int64_t crossing = pathStart + (e.bootTime - pathStart) * (static_cast<int64_t>(s.temperature) - pathLevel) /
                                       (static_cast<int64_t>(e.temperature) - pathLevel);
    if (crossing == 0) return false;
    int64_t duration = crossing - s.bootTime;
    CycleFigures figures;
    figures.interval = duration > 300 ? 300.0 : duration <= 0 ? 5.0 : static_cast<double>(duration);
    figures.maxTemp = static_cast<double>(s.temperature > m.temperature ? s.temperature : m.temperature);
    figures.tempDiff = static_cast<double>(std::llabs(static_cast<long long>(s.temperature) - m.temperature));
    double damage = damageFormulaByHand(figures);
    // The negated comparison also catches NaN. It stands before the sums, so a rejected cycle adds
    // nothing to them.
    if (!(damage >= 0.0) || std::isinf(damage)) return false;
    total_ += damage;
    ++cycles_;

    // Half the damage where each half cycle started, split by the first
    // segment where points between were removed.
    double half = damage * 0.5;
    if (s.sequence + 1 == m.sequence) {
        place(s.time, half);
    } else {
        double r = static_cast<double>(std::abs(s.outDiff));
        if (figures.tempDiff >= r) {
            // With damage 8, a range of 4000 and a first segment of 1000, half is 4: 1 goes to the
            // start of s and 3 to m.
            double part = damage * r * 0.5 / figures.tempDiff;
            place(s.time, part);
            place(m.time, half - part);
        }
    }
    if (m.sequence + 1 == e.sequence) {
        place(m.time, half);
    } else {
        double r = static_cast<double>(std::abs(m.outDiff));
        if (figures.tempDiff <= r) {
            place(m.time, half);
        } else {
            double part = damage * r * 0.5 / figures.tempDiff;
            place(m.time, part);
            place(e.time, half - part);
        }
    }

    // The residual path into point n-2 now starts where the cycle's did.
    e.inDiff = e.temperature - s.temperature;
    e.inInterval = e.bootTime - crossing;
    // If points were also removed before s, its own incoming path is joined on. This must happen
    // before s is overwritten below.
    if (n - 4 >= 2 && points_[n - 5].sequence + 1 < s.sequence) {
        e.inDiff += s.inDiff;
        e.inInterval += s.inInterval;
    }
    // The pair s and m is removed by moving the last two points down two places, which keeps peaks
    // on even indices.
    points_[n - 4] = e;
    points_[n - 3] = points_[n - 1];
    points_.resize(n - 2);
    return true;
}
