// Placeholder until the subsystem lands; the orchestrator calls these operations.
#pragma once

class JunctionTempManager {
  public:
    static JunctionTempManager* getJunctionTempManagerInstance();
    void Init() {}
    void bootTemperatureCalcu() {}
};
