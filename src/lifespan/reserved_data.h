// Placeholder until the subsystem lands; the orchestrator calls these operations.
#pragma once

class ReservedData {
  public:
    static ReservedData* getReservedDataInstance();
    void FirstStageInit() {}
    void SecondStageInit() {}
};
