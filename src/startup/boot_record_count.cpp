/*
 * Keeps a flag in a system property, so that it outlives the process that set it.
 */
#include "startup/boot_record_count.h"

#include "platform/log.h"
#include "platform/properties.h"

namespace {
constexpr const char* kTag = "QuonThermal:QuonThermal";
}

bool bootRecordCounted() {
    char value[PROPERTY_VALUE_MAX] = {};
    // Needs a length of at least 1 and a leading '1': "1" and "10" count, "0" does not.
    return platform::property_get(kBootRecordCountedProperty, value, nullptr) >= 1 && value[0] == '1';
}

bool markBootRecordCounted() {
    if (platform::property_set(kBootRecordCountedProperty, "1")) {
        QLOGI(kTag, "%s() %d: boot record counted, %s=1", kBootRecordCountedProperty);
        return true;
    }
    QLOGE(kTag, "%s() %d: set %s failed, a restart in this boot counts the boot record again",
          kBootRecordCountedProperty);
    return false;
}
