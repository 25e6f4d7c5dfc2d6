#include "junction/junction_temp_manager.h"

JunctionTempManager* JunctionTempManager::getJunctionTempManagerInstance() {
    static JunctionTempManager instance;
    return &instance;
}
