// The orchestrator: obtains every manager in a fixed order (which builds them
// and lets them read the configuration document) and drives them through the
// three start-up stages. It owns none of them.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class InternalStatusManager;
class TaskThreadManager;
class XMLParser;
class RealSensorManager;
class ReservedData;
class DataReportManager;
class JunctionTempManager;
class Lifespan;
class BootThermal;
class ScenarioManager;
class DynaWall;

class QuonThermalManager {
  public:
    static QuonThermalManager* getQuonThermalInstance();

    // Worker threads, document release, reserved record, report titles.
    void FirstStageInit();
    // After boot completion: boot thermal, reserved record, junction and
    // lifespan subscriptions, end of the boot record.
    void SecondStageInit();
    // The boot temperature replay on the calling thread, then polling is released.
    void PreAction();

    ~QuonThermalManager();
    QuonThermalManager(const QuonThermalManager&) = delete;
    QuonThermalManager& operator=(const QuonThermalManager&) = delete;

  private:
    QuonThermalManager();

    // The stages run on the start-up thread and reach every manager, so exit
    // waits for a running one before they are destroyed.
    class StageRun;
    // False when a stage of another thread did not end within the time
    // worker threads get.
    bool waitForStages();
    struct StageState {
        std::mutex mutex;
        std::condition_variable ended;
        int running = 0;
        bool exiting = false;
        std::thread::id thread;
    };
    // Never destroyed: the start-up thread may still enter a stage after exit
    // destroyed the manager, and must find that it may not run.
    StageState* const mStages = new StageState();

    InternalStatusManager* mInternalStatusManager;
    TaskThreadManager* mTaskThreadManager;
    XMLParser* mXMLParser;
    RealSensorManager* mRealSensorManager;
    ReservedData* mReservedData;
    DataReportManager* mDataReportManager;
    JunctionTempManager* mJunctionTempManager;
    Lifespan* mLifespan;
    BootThermal* mBootThermal;
    ScenarioManager* mScenarioManager;
    DynaWall* mDynaWall;
};
