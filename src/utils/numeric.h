// Conversions the daemon's arithmetic relies on.
#pragma once

#include <climits>
#include <cmath>

// double -> int for every formula result, damage total and block value:
// NaN gives 0 and values outside the int range saturate instead of being
// undefined behaviour.
inline int saturatingToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}
