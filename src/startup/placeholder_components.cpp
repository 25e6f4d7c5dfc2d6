/*
 * Each accessor hands out a function-local static, built on the first call and shared by later
 * ones; the stage hooks do nothing.
 */
#include "startup/placeholder_components.h"

DynaWall* DynaWall::getDynaWallInstance() {
    static DynaWall instance;
    return &instance;
}

void DynaWall::Init() {}
void DynaWall::DeInit() {}

ScenarioManager* ScenarioManager::getScenarioManagerInstance() {
    static ScenarioManager instance;
    return &instance;
}

void ScenarioManager::Init() {}
void ScenarioManager::DeInit() {}
