#include "platform/debug_level.h"

#include <atomic>

namespace {
std::atomic<uint8_t> gDebugLogLevel{0};
}

uint8_t getThermalDebugLogLevel() { return gDebugLogLevel.load(std::memory_order_relaxed); }
void setThermalDebugLogLevel(uint8_t level) { gDebugLogLevel.store(level, std::memory_order_relaxed); }
