/*
 * Formats the debug lines for a turning point's creation and release, and ties them to the
 * lifetime of a heap point, whose constructor and destructor log through the inline wrappers that
 * test the debug level first.
 */
#include "lifespan/rainflow.h"

#include "platform/debug_level.h"
#include "platform/log.h"

namespace {
constexpr const char* kTag = "QuonThermal:Lifespan";
}

void writeRainflowCreated(const RainflowPoint& point) {
    QLOGI_AS("Rainflow", kTag, "%s() %d: create Rainflow temp:%d id:%llu time:%lld %lld", point.temperature,
             static_cast<unsigned long long>(point.globalId), static_cast<long long>(point.time),
             static_cast<long long>(point.bootTime));
}

void writeRainflowReleased(const RainflowPoint& point) {
    QLOGI_AS("~Rainflow", kTag, "%s() %d: delete, temperature:%d id:%llu", point.temperature,
             static_cast<unsigned long long>(point.globalId));
}

Rainflow::Rainflow(int temperature_, uint64_t globalId_, int64_t time_, int64_t bootTime_) {
    globalId = globalId_;
    time = time_;
    bootTime = bootTime_;
    temperature = temperature_;
    // Comes last because it reads the members just assigned.
    logRainflowCreated(*this);
}

Rainflow::~Rainflow() { logRainflowReleased(*this); }
