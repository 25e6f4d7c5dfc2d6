// The process-wide debug log level (platform::kDebugLevelProperty, read once at
// start by thermalLogInit). Level 1 enables detailed lines, 2 the most detailed.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {
// Only through the two functions below; inline so a hot path pays one load.
extern std::atomic<uint8_t> gThermalDebugLogLevel;
}  // namespace platform

inline uint8_t getThermalDebugLogLevel() { return platform::gThermalDebugLogLevel.load(std::memory_order_relaxed); }
// Used by thermalLogInit and by tests.
void setThermalDebugLogLevel(uint8_t level);
