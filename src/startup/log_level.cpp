/*
 * Sets the process-wide debug log level from the decimal text of a system property.
 */
#include "startup/log_level.h"

#include <cstdint>
#include <cstdlib>

#include "platform/debug_level.h"
#include "platform/log.h"
#include "platform/properties.h"

namespace {
constexpr const char* kTag = "QuonThermal:Server";
}  // namespace

int thermalLogInit() {
    char value[PROPERTY_VALUE_MAX] = {};
    int len = platform::property_get(platform::kDebugLevelProperty, value, "0");
    if (len >= 1) {
        // strtoll saturates where atoi would overflow; only the low 8 bits are kept
        // (300 -> 44, -1 -> 255).
        long long parsed = strtoll(value, nullptr, 10);
        // Text without a leading number parses as 0, and one too large for long long saturates at
        // its maximum, whose low byte gives 255.
        setThermalDebugLogLevel(static_cast<uint8_t>(static_cast<unsigned long long>(parsed) & 0xFFu));
        QLOGI(kTag, "%s() %d: thermal log debug level:%d", static_cast<int>(getThermalDebugLogLevel()));
    }
    return 0;
}
