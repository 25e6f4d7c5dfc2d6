// Damage of one closed rainflow cycle and its place in the day's time blocks.
#include <cmath>
#include <cstdlib>

#include "lifespan/lifespan.h"
#include "platform/debug_level.h"
#include "platform/log.h"
#include "sensor/cal_operators.h"

namespace {
constexpr const char* kTag = "QuonThermal:Lifespan";
}

// Interpolates in whole seconds, multiplying before dividing so that the fraction is dropped only
// once. With x1=110, x2=125, y1=60000, y2=30000 and y=40000, rise is -20000 and span is -30000,
// which gives 110 + 15 * 20000 / 30000 = 120. On a falling path the two negative signs cancel.
int64_t solveX(int64_t x1, int64_t x2, int y1, int y2, int y) {
    if (y1 == y2) return 0;
    if ((y > y1 && y > y2) || (y < y1 && y < y2)) return 0;
    // Widened before subtracting so that neither the difference nor the product below is computed
    // in int.
    int64_t rise = static_cast<int64_t>(y) - y1;
    int64_t span = static_cast<int64_t>(y2) - y1;
    return x1 + (x2 - x1) * rise / span;
}

// Works on heap points held by the caller, so the residual path that calculateCycle rewrites in
// nodeE has to be copied to the store entry with the same globalId. updateTemperature passes store
// elements directly and needs no such copy.
bool Lifespan::calculateTemperatureCycle(const RainflowPtr& nodeS, const RainflowPtr& nodeM, const RainflowPtr& nodeE) {
    if (nodeS == nullptr || nodeM == nullptr || nodeE == nullptr) {
        QLOGE_AS("checkNodesEffectiveness", kTag, "%s() %d: null input");
        QLOGE(kTag, "%s() %d: invalid temp, reset");
        return false;
    }
    if (!calculateCycle(*nodeS, *nodeM, *nodeE)) return false;
    // nodeE's residual path in changed; so does the store's copy of it.
    for (RainflowPoint& stored : store) {
        if (stored.globalId == nodeE->globalId) {
            stored.prevResidualTempDiff = nodeE->prevResidualTempDiff;
            stored.prevResidualInterval = nodeE->prevResidualInterval;
            break;
        }
    }
    return true;
}

// The lines of a cycle belong to calculateTemperatureCycle, however it was reached.
#define CYCLE_LOGI(fmt, ...) QLOGI_AS("calculateTemperatureCycle", kTag, fmt, ##__VA_ARGS__)
#define CYCLE_LOGE(fmt, ...) QLOGE_AS("calculateTemperatureCycle", kTag, fmt, ##__VA_ARGS__)

// Each failing exit comes before the first change to the total, the time blocks or nodeE, so a
// false result means that nothing was counted.
bool Lifespan::calculateCycle(const RainflowPoint& s, const RainflowPoint& m, RainflowPoint& e) {
    if (!pointsConsistent(s, m, e)) {
        CYCLE_LOGE("%s() %d: invalid temp, reset");
        return false;
    }

    double tempDiff = static_cast<double>(std::llabs(static_cast<long long>(s.temperature) - m.temperature));
    double maxTemp = static_cast<double>(s.temperature > m.temperature ? s.temperature : m.temperature);
    // Neighbouring points use the plain interval; otherwise the residual intervals on both sides
    // of the gap are added. The two origin figures only serve the debug line as a comparison; the
    // damage is computed from rawInterval.
    int64_t originFirst = nearby(s, m) ? s.nextInterval : s.nextResidualInterval + m.prevResidualInterval;

    // The moment nodeE's path in crosses nodeS's level closes the cycle.
    int64_t pathStart = e.bootTime - e.prevResidualInterval;
    // The level where the path starts is rebuilt from nodeE's residual difference: 30000 -
    // (-30000) = 60000. If that path runs from boot time 110 to 125 and nodeS is at 40000, the
    // crossing is at 120.
    int64_t truncationTime =
        solveX(pathStart, e.bootTime, e.temperature - e.prevResidualTempDiff, e.temperature, s.temperature);
    if (truncationTime == 0) {
        CYCLE_LOGE("%s() %d: get truncationTime error!");
        return false;
    }
    int64_t originSecond =
        nearby(m, e) ? truncationTime - m.bootTime : (truncationTime - pathStart) + m.nextResidualInterval;
    int64_t rawInterval = truncationTime - s.bootTime;
    if (getThermalDebugLogLevel() >= 1) {
        CYCLE_LOGI("%s() %d: interval %lf origin %lf", static_cast<double>(rawInterval),
                   static_cast<double>(originFirst + originSecond));
    }

    double interval;
    // The formula sees a limited duration: 420 s counts as 300, while zero or a negative span
    // counts as 5. A nodeS at boot time 100 and a crossing at 120 give 20 unchanged.
    if (rawInterval > kMaxIntervalS) {
        CYCLE_LOGI("%s() %d: interval %lf exceed max interval, fix", static_cast<double>(rawInterval));
        interval = static_cast<double>(kMaxIntervalS);
    } else if (rawInterval <= 0) {
        interval = kZeroIntervalS;
    } else {
        interval = static_cast<double>(rawInterval);
    }

    if (calOperators == nullptr) {
        CYCLE_LOGE("%s() %d: calOperators null");
        return false;
    }
    // The slot order is the formula's operand order, and the count matches the 3 given to
    // CalOperators in readConfiguration. All three slots are refilled for each cycle.
    calcuInput.resize(3);
    calcuInput[0] = interval;
    calcuInput[1] = maxTemp;
    calcuInput[2] = tempDiff;
    double damage = calOperators->executeCalculations(calcuInput);
    // NaN or infinity would poison the running total for the rest of the process.
    if (!(damage >= 0.0) || std::isinf(damage)) {
        // NaN fails every comparison, so the negated >= catches it together with negative results.
        CYCLE_LOGE("%s() %d: calcu result %lf error!", damage);
        return false;
    }

    // Added before the observer runs, so the total it receives already includes this cycle.
    totalDamage += damage;
    allocDamage(s, m, e, damage, tempDiff);
    CYCLE_LOGI(
        "%s() %d: calcu temp:%d/%d/%d time:%lld/%lld/%lld interval:%lf maxTemp:%lf tempDiff:%lf damage:%lf "
        "reduced:%lf total:%lf",
        s.temperature, m.temperature, e.temperature, static_cast<long long>(s.bootTime),
        static_cast<long long>(m.bootTime), static_cast<long long>(e.bootTime), interval, maxTemp, tempDiff, damage,
        damage, totalDamage);

    // Once nodeS and nodeM are gone, nodeE's path in starts at nodeS's level.
    e.prevResidualTempDiff = e.temperature - s.temperature;
    // What remains is the stretch after the crossing: with nodeE at 125 and the crossing at 120, 5
    // s are left.
    e.prevResidualInterval = e.bootTime - truncationTime;
    // initRainflowCalcu puts the sentinels at index 0 and 1, so only a nodeS behind them looks
    // back at its predecessor.
    int index = indexOfPoint(s);
    if (index >= 2 && index < static_cast<int>(store.size())) {
        const RainflowPoint& before = store[static_cast<size_t>(index - 1)];
        // A jump in queueId, such as 7 followed by 10, shows that points between the two were
        // removed earlier. nodeS's own residual path is then added, so nodeE's reaches further
        // back than nodeS's level.
        if (before.queueId + 1 < s.queueId) {
            if (getThermalDebugLogLevel() >= 1) CYCLE_LOGI("%s() %d: nodeS separated, fill prev residual");
            e.prevResidualTempDiff += s.prevResidualTempDiff;
            e.prevResidualInterval += s.prevResidualInterval;
        }
    }

    if (cycleObserver) {
        // Filled by position, so this order must follow the field order of LifespanCycle; swapping
        // fields of the same type would still compile.
        LifespanCycle cycle{s.temperature, m.temperature, e.temperature, s.bootTime,    m.bootTime,
                            e.bootTime,    s.time,        m.time,        interval,      maxTemp,
                            tempDiff,      damage,        totalDamage,   truncationTime};
        cycleObserver(cycle);
    }
    return true;
}
#undef CYCLE_LOGI
#undef CYCLE_LOGE

void Lifespan::allocDamageTimePart(const RainflowPtr& nodeS, const RainflowPtr& nodeM, const RainflowPtr& nodeE,
                                   double damage, double tempDiff) {
    if (nodeS == nullptr || nodeM == nullptr || nodeE == nullptr) {
        QLOGE(kTag, "%s() %d: null input error");
        return;
    }
    allocDamage(*nodeS, *nodeM, *nodeE, damage, tempDiff);
}

void Lifespan::allocDamage(const RainflowPoint& s, const RainflowPoint& m, const RainflowPoint& e, double damage,
                           double tempDiff) {
    constexpr const char* kFunc = "allocDamageTimePart";
    // tempDiff is the divisor of the shares below, so a zero range books nothing.
    if (tempDiff == 0.0) {
        QLOGE_AS(kFunc, kTag, "%s() %d: null input error");
        return;
    }
    double half = damage * 0.5;
    // Each half cycle's damage belongs to where it started; when points were
    // removed in between, it is split in proportion to the first segment.
    if (nearby(s, m)) {
        timeBlockAccumulator.addDataPoint(s.time, half);
    } else {
        double r = static_cast<double>(std::llabs(static_cast<long long>(s.nextTempDiff)));
        if (tempDiff < r) {
            QLOGE_AS(kFunc, kTag, "%s() %d: start node alloc error!!");
        } else {
            // With damage 8, tempDiff 20000 and a first segment of 15000, part is 8 * 15000 * 0.5
            // / 20000 = 3. The remaining 1 goes to nodeM's time, and together they make the half
            // of 4.
            double part = damage * r * 0.5 / tempDiff;
            timeBlockAccumulator.addDataPoint(s.time, part);
            timeBlockAccumulator.addDataPoint(m.time, half - part);
        }
    }
    if (nearby(m, e)) {
        timeBlockAccumulator.addDataPoint(m.time, half);
    } else {
        double r = static_cast<double>(std::llabs(static_cast<long long>(m.nextTempDiff)));
        // A first segment that covers the whole range takes the full half. A shorter one shares it
        // with nodeE's time: 5000 of 20000 with damage 8 gives 1 to nodeM and 3 to nodeE.
        if (tempDiff <= r) {
            timeBlockAccumulator.addDataPoint(m.time, half);
        } else {
            double part = damage * r * 0.5 / tempDiff;
            timeBlockAccumulator.addDataPoint(m.time, part);
            timeBlockAccumulator.addDataPoint(e.time, half - part);
        }
    }
}
