// The process-wide debug log level (sys.quon_thermal.debug.level, read once at
// start by thermalLogInit). Level 1 enables detailed lines, 2 the most detailed.
#pragma once

#include <cstdint>

uint8_t getThermalDebugLogLevel();
// Used by thermalLogInit and by tests.
void setThermalDebugLogLevel(uint8_t level);
