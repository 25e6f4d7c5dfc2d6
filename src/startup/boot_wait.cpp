/*
 * Blocks the calling thread while polling a system property, and returns no hint whether the boot
 * completed or the limit ran out.
 */
#include "startup/boot_wait.h"

#include <cstring>

#include "platform/log.h"
#include "platform/properties.h"
#include "utils/thermal_utils.h"

namespace {
constexpr const char* kTag = "QuonThermal:Server";
constexpr const char* kBootCompletedProperty = "sys.boot_completed";
}  // namespace

void waitForBootComplete() {
    int seconds = 0;
    for (;;) {
        char value[PROPERTY_VALUE_MAX];
        memset(value, 0, sizeof value);
        int len = platform::property_get(kBootCompletedProperty, value, nullptr);
        if (len < 1) {
            QLOGI(kTag, "%s() %d: getprop:%s, wait", value);
        } else {
            QLOGI(kTag, "%s() %d: get prop sys.boot_completed value:%s", value);
            if (value[0] == '1') {
                QLOGI(kTag, "%s() %d: boot complete!\n");
                break;
            }
        }
        millisleep(1000);
        // Counts sleeps, not clock time: a boot already complete reports 0, and after the 600th
        // sleep the loop ends without another look.
        if (++seconds >= kBootWaitLimitSeconds) break;
    }
    QLOGI(kTag, "%s() %d: use %d seconds\n", seconds);
}
