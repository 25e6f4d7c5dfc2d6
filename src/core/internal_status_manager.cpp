#include "core/internal_status_manager.h"

#include "platform/log.h"

namespace {
constexpr const char* kTag = "QuonThermal:QuonThermal";
}

InternalStatusManager* InternalStatusManager::getInternalStatusManagerInstance() {
    static InternalStatusManager instance;
    return &instance;
}

InternalStatusManager::InternalStatusManager() { QLOGI(kTag, "%s() %d: Construction\n"); }

InternalStatusManager::~InternalStatusManager() {
    QLOGI(kTag, "%s() %d: Destruction\n");
    for (auto& entry : mIntStatusMap) delete entry.second;
}

void InternalStatusManager::Init() { QLOGI(kTag, "%s() %d: Init\n"); }
void InternalStatusManager::DeInit() { QLOGI(kTag, "%s() %d: DeInit\n"); }
