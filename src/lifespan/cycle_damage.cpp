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

int64_t solveX(int64_t x1, int64_t x2, int y1, int y2, int y) {
    if (y1 == y2) return 0;
    if ((y > y1 && y > y2) || (y < y1 && y < y2)) return 0;
    int64_t rise = static_cast<int64_t>(y) - y1;
    int64_t span = static_cast<int64_t>(y2) - y1;
    return x1 + (x2 - x1) * rise / span;
}

bool Lifespan::calculateTemperatureCycle(const RainflowPtr& nodeS, const RainflowPtr& nodeM,
                                         const RainflowPtr& nodeE) {
    if (!checkNodesEffectiveness(nodeS, nodeM, nodeE)) {
        QLOGE(kTag, "%s() %d: invalid temp, reset");
        return false;
    }
    Rainflow& s = *nodeS;
    Rainflow& m = *nodeM;
    Rainflow& e = *nodeE;

    double tempDiff = static_cast<double>(std::llabs(static_cast<long long>(s.temperature) - m.temperature));
    double maxTemp = static_cast<double>(s.temperature > m.temperature ? s.temperature : m.temperature);
    int64_t originFirst =
        nearby(s, m) ? s.nextInterval : s.nextResidualInterval + m.prevResidualInterval;

    // The moment nodeE's path in crosses nodeS's level closes the cycle.
    int64_t pathStart = e.bootTime - e.prevResidualInterval;
    int64_t truncationTime =
        solveX(pathStart, e.bootTime, e.temperature - e.prevResidualTempDiff, e.temperature, s.temperature);
    if (truncationTime == 0) {
        QLOGE(kTag, "%s() %d: get truncationTime error!");
        return false;
    }
    int64_t originSecond = nearby(m, e) ? truncationTime - m.bootTime
                                        : (truncationTime - pathStart) + m.nextResidualInterval;
    int64_t rawInterval = truncationTime - s.bootTime;
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kTag, "%s() %d: interval %lf origin %lf", static_cast<double>(rawInterval),
              static_cast<double>(originFirst + originSecond));
    }

    double interval;
    if (rawInterval > kMaxIntervalS) {
        QLOGI(kTag, "%s() %d: interval %lf exceed max interval, fix", static_cast<double>(rawInterval));
        interval = static_cast<double>(kMaxIntervalS);
    } else if (rawInterval <= 0) {
        interval = kZeroIntervalS;
    } else {
        interval = static_cast<double>(rawInterval);
    }

    if (calOperators == nullptr) {
        QLOGE(kTag, "%s() %d: calOperators null");
        return false;
    }
    calcuInput.resize(3);
    calcuInput[0] = interval;
    calcuInput[1] = maxTemp;
    calcuInput[2] = tempDiff;
    double damage = calOperators->executeCalculations(calcuInput);
    // NaN or infinity would poison the running total for the rest of the process.
    if (!(damage >= 0.0) || std::isinf(damage)) {
        QLOGE(kTag, "%s() %d: calcu result %lf error!", damage);
        return false;
    }

    totalDamage += damage;
    allocDamageTimePart(nodeS, nodeM, nodeE, damage, tempDiff);
    QLOGI(kTag,
          "%s() %d: calcu temp:%d/%d/%d time:%lld/%lld/%lld interval:%lf maxTemp:%lf tempDiff:%lf damage:%lf "
          "reduced:%lf total:%lf",
          s.temperature, m.temperature, e.temperature, static_cast<long long>(s.bootTime),
          static_cast<long long>(m.bootTime), static_cast<long long>(e.bootTime), interval, maxTemp, tempDiff,
          damage, damage, totalDamage);

    // Once nodeS and nodeM are gone, nodeE's path in starts at nodeS's level.
    e.prevResidualTempDiff = e.temperature - s.temperature;
    e.prevResidualInterval = e.bootTime - truncationTime;
    int index = findNodeIndex(nodeS);
    if (index >= 2 && index < static_cast<int>(store.size())) {
        const Rainflow& before = *store[static_cast<size_t>(index - 1)];
        if (before.queueId + 1 < s.queueId) {
            if (getThermalDebugLogLevel() >= 1) QLOGI(kTag, "%s() %d: nodeS separated, fill prev residual");
            e.prevResidualTempDiff += s.prevResidualTempDiff;
            e.prevResidualInterval += s.prevResidualInterval;
        }
    }

    if (cycleObserver) {
        LifespanCycle cycle{s.temperature, m.temperature, e.temperature, s.bootTime, m.bootTime, e.bootTime,
                            s.time,        m.time,        interval,      maxTemp,    tempDiff,   damage,
                            totalDamage,   truncationTime};
        cycleObserver(cycle);
    }
    return true;
}

void Lifespan::allocDamageTimePart(const RainflowPtr& nodeS, const RainflowPtr& nodeM, const RainflowPtr& nodeE,
                                   double damage, double tempDiff) {
    if (nodeS == nullptr || nodeM == nullptr || nodeE == nullptr || tempDiff == 0.0) {
        QLOGE(kTag, "%s() %d: null input error");
        return;
    }
    double half = damage * 0.5;
    // Each half cycle's damage belongs to where it started; when points were
    // removed in between, it is split in proportion to the first segment.
    if (nearby(*nodeS, *nodeM)) {
        timeBlockAccumulator.addDataPoint(nodeS->time, half);
    } else {
        double r = static_cast<double>(std::llabs(static_cast<long long>(nodeS->nextTempDiff)));
        if (tempDiff < r) {
            QLOGE(kTag, "%s() %d: start node alloc error!!");
        } else {
            double part = damage * r * 0.5 / tempDiff;
            timeBlockAccumulator.addDataPoint(nodeS->time, part);
            timeBlockAccumulator.addDataPoint(nodeM->time, half - part);
        }
    }
    if (nearby(*nodeM, *nodeE)) {
        timeBlockAccumulator.addDataPoint(nodeM->time, half);
    } else {
        double r = static_cast<double>(std::llabs(static_cast<long long>(nodeM->nextTempDiff)));
        if (tempDiff <= r) {
            timeBlockAccumulator.addDataPoint(nodeM->time, half);
        } else {
            double part = damage * r * 0.5 / tempDiff;
            timeBlockAccumulator.addDataPoint(nodeM->time, part);
            timeBlockAccumulator.addDataPoint(nodeE->time, half - part);
        }
    }
}
