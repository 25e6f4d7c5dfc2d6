// Components that take part in the start-up stages but have no behaviour yet.
#pragma once

class DynaWall {
  public:
    static DynaWall* getDynaWallInstance();
    void Init();
    void DeInit();
};

class ScenarioManager {
  public:
    static ScenarioManager* getScenarioManagerInstance();
    void Init();
    void DeInit();
};
