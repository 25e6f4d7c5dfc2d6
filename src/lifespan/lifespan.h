// Placeholder until the subsystem lands; the orchestrator calls these operations.
#pragma once

class Lifespan {
  public:
    static Lifespan* getLifespanInstance();
    void Init() {}
};
