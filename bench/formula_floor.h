// The damage formula of examples/bench_config.xml written by hand: the floor
// the configured formula is measured against. The suite checks at start that
// both give the same bits; with another configuration the check says so.
#pragma once

#include <cmath>

struct CycleFigures {
    double interval;  // s
    double maxTemp;   // millidegrees C
    double tempDiff;  // millidegrees C
};

// Coffin-Manson in the range, Arrhenius in the upper temperature, a dwell term
// in the duration: the configured steps' operations in their order, without
// the guards a general evaluator needs (no divisor here can be 0, no base of a
// power negative).
inline double damageFormulaByHand(const CycleFigures& f) {
    double range = std::pow(f.tempDiff / 10000, 2.35);
    double kelvin = f.maxTemp / 1000 + 273.15;
    double arrhenius = std::exp((0.00279213 - 1 / kelvin) * 5802.3);
    double dwell = std::pow(f.interval / 10, 0.3333);
    return range * arrhenius * dwell * 6;
}
