#include "lifespan/rainflow.h"

#include "platform/debug_level.h"
#include "platform/log.h"

namespace {
constexpr const char* kTag = "QuonThermal:Lifespan";
}

Rainflow::Rainflow(int temperature_, uint64_t globalId_, int64_t time_, int64_t bootTime_)
    : globalId(globalId_), time(time_), bootTime(bootTime_), temperature(temperature_) {
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kTag, "%s() %d: create Rainflow temp:%d id:%llu time:%lld %lld", temperature,
              static_cast<unsigned long long>(globalId), static_cast<long long>(time),
              static_cast<long long>(bootTime));
    }
}

Rainflow::~Rainflow() {
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kTag, "%s() %d: delete, temperature:%d id:%llu", temperature,
              static_cast<unsigned long long>(globalId));
    }
}
