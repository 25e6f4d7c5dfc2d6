#include <cstring>

#include "bootthermal/boot_thermal.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "utils/thermal_utils.h"

namespace {

constexpr const char* kTag = "QuonThermal:BootThermal";

// Polls "sys.boot_completed" until it starts with '1' or the polls run out;
// its lines are BootThermalProcess's. Returns the number of pauses made before
// the successful read, -1 when the wait ran out, -2 when the process is ending.
int waitForBootCompleted(uint32_t pauseMs) {
    for (int poll = 0; poll < BootThermal::kMaxBootPolls; ++poll) {
        char value[128];
        memset(value, 0, sizeof value);
        if (platform::property_get("sys.boot_completed", value, nullptr) > 0) {
            QLOGI_AS("BootThermalProcess", kTag, "%s() %d: get prop sys.boot_completed value:%s", value);
            if (value[0] == '1') {
                QLOGI_AS("BootThermalProcess", kTag, "%s() %d: boot complete!\n");
                return poll;
            }
        }
        millisleep(pauseMs);
        // The process is ending: the trip points must not be released early.
        if (platform::sleepsInterrupted()) return -2;
    }
    return -1;
}

}  // namespace

void* BootThermalProcess(void* arg) {
    BootThermal* bootThermal = arg != nullptr ? static_cast<BootThermal*>(arg) : BootThermal::getBootThermalInstance();
    QLOGI(kTag, "%s() %d: start!");
    int waited = waitForBootCompleted(bootThermal->getBootPollPauseMs());
    if (waited == -2) return nullptr;
    if (waited < 0 || waited >= BootThermal::kMaxBootPolls - 1) {
        QLOGI(kTag, "%s() %d: time over, start!\n");
    } else {
        QLOGI(kTag, "%s() %d: polling prop cost %d second\n", waited);
    }
    for (int retryCount = 0; retryCount < BootThermal::kMaxAttempts; ++retryCount) {
        if (bootThermal->execBootThermal()) {
            QLOGI(kTag, "%s() %d: stop boot thermal success, retryCount:%d!\n", retryCount);
            return nullptr;
        }
        QLOGE(kTag, "%s() %d: execBootThermal failed, retryCount:%d\n", retryCount);
        millisleep(bootThermal->getRetryPauseMs());
        if (platform::sleepsInterrupted()) return nullptr;
    }
    return nullptr;
}
