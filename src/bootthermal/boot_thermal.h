// Placeholder until the subsystem lands; the orchestrator calls these operations.
#pragma once

class BootThermal {
  public:
    static BootThermal* getBootThermalInstance();
    void Init() {}
};
