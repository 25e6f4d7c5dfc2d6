/*
 * Thread entry that brings the manager up by running its stages in order, then ends with a null
 * result.
 */
#include "startup/init_thread.h"

#include "platform/log.h"
#include "startup/log_level.h"
#include "startup/quon_thermal_manager.h"

namespace {
constexpr const char* kTag = "QuonThermal:Server";
}

void* startQuonThermalThread(void* /*arg*/) {
    QLOGI(kTag, "%s() %d: real start quon_thermal");
    QLOGI(kTag, "%s() %d: boot complete, start init");
    // Comes before the stages so that they already run at the configured log level.
    thermalLogInit();
    QuonThermalManager* manager = QuonThermalManager::getQuonThermalInstance();
    manager->FirstStageInit();
    manager->SecondStageInit();
    manager->PreAction();
    QLOGI(kTag, "%s() %d: init done!");
    return nullptr;
}
