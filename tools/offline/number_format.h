// Number text for the replay's CSV files, written straight into a buffer: the
// writers format millions of values, where snprintf would dominate the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace replay {

// Room any formatted number needs.
constexpr size_t kNumberTextMax = 40;

// Decimal integer; returns the characters written (no terminator).
size_t formatInt(int64_t value, char* out);
// At most three decimals, rounded; an integral value has no decimal point and
// trailing zeros are dropped (45000, 45.6, -0.125). nan and inf as printf has them.
size_t formatMilli(double value, char* out);
// The shortest text that reads back as exactly this double.
size_t formatExact(double value, char* out);

}  // namespace replay
