/*
 * Keeps the debug level in one relaxed atomic, zero until set.
 */
#include "platform/debug_level.h"

namespace platform {
std::atomic<uint8_t> gThermalDebugLogLevel{0};
}

void setThermalDebugLogLevel(uint8_t level) { platform::gThermalDebugLogLevel.store(level, std::memory_order_relaxed); }
