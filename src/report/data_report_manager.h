// Placeholder until the subsystem lands; the orchestrator calls these operations.
#pragma once

class DataReportManager {
  public:
    static DataReportManager* getDataReportManagerInstance();
    void FirstStageInit() {}
    void SecondStageInit() {}
};
