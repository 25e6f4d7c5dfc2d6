#include "startup/placeholder_components.h"

DynaWall* DynaWall::getDynaWallInstance() {
    static DynaWall instance;
    return &instance;
}

ScenarioManager* ScenarioManager::getScenarioManagerInstance() {
    static ScenarioManager instance;
    return &instance;
}
