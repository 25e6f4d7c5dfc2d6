#include "startup/quon_thermal_manager.h"

#include "bootthermal/boot_thermal.h"
#include "config/xml_parser.h"
#include "core/internal_status_manager.h"
#include "core/task_thread_manager.h"
#include "junction/junction_temp_manager.h"
#include "lifespan/lifespan.h"
#include "lifespan/reserved_data.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/process_exit.h"
#include "report/data_report_manager.h"
#include "sensor/real_sensor_manager.h"
#include "startup/boot_record_count.h"
#include "startup/placeholder_components.h"

namespace {
constexpr const char* kTag = "QuonThermal:QuonThermal";

// The heavy task of the end of a clock hour: the record's pending increases.
void recordHourEnd(std::vector<int>& /*ints*/, std::vector<double>& /*doubles*/, std::vector<std::string>& /*strings*/,
                   void* extra) {
    static_cast<ReservedData*>(extra)->onHourEnd();
}
}  // namespace

QuonThermalManager* QuonThermalManager::getQuonThermalInstance() {
    static QuonThermalManager instance;
    // After the instance, so that the status is known when its destructor runs.
    static const bool watching = (platform::watchExitStatus(), true);
    (void)watching;
    return &instance;
}

// Each accessor builds its manager on first use; the configuration document is
// loaded by XMLParser and read by the managers after it, before the first stage
// releases it.
QuonThermalManager::QuonThermalManager()
    : mInternalStatusManager(InternalStatusManager::getInternalStatusManagerInstance()),
      mTaskThreadManager(TaskThreadManager::getTaskThreadManagerInstance()),
      mXMLParser(XMLParser::getXMLParserInstance()),
      mRealSensorManager(RealSensorManager::getRealSensorManagerInstance()),
      mReservedData(ReservedData::getReservedDataInstance()),
      mDataReportManager(DataReportManager::getDataReportManagerInstance()),
      mJunctionTempManager(JunctionTempManager::getJunctionTempManagerInstance()),
      mLifespan(Lifespan::getLifespanInstance()),
      mBootThermal(BootThermal::getBootThermalInstance()),
      mScenarioManager(ScenarioManager::getScenarioManagerInstance()),
      mDynaWall(DynaWall::getDynaWallInstance()) {
    QLOGI(kTag, "%s() %d: Construction\n");
}

class QuonThermalManager::StageRun {
  public:
    explicit StageRun(QuonThermalManager& manager) : state(*manager.mStages) {
        std::lock_guard<std::mutex> lock(state.mutex);
        ++state.running;
        state.thread = std::this_thread::get_id();
        allowed = !state.exiting;
    }
    // False once the process has begun to exit: the stage does nothing.
    bool mayRun() const { return allowed; }
    ~StageRun() {
        std::lock_guard<std::mutex> lock(state.mutex);
        --state.running;
        state.ended.notify_all();
    }
    StageRun(const StageRun&) = delete;
    StageRun& operator=(const StageRun&) = delete;

  private:
    StageState& state;
    bool allowed = true;
};

// Built last, so destroyed first at exit: a running start-up stage and the
// worker threads are ended here, while every manager they reach still exists.
// Their sleeps end at once, so a host process that exits is not held up by
// them. A stage or a task stuck in a node write still uses those managers, so
// then the process ends without destroying them.
QuonThermalManager::~QuonThermalManager() {
    QLOGI(kTag, "%s() %d: Destruction\n");
    platform::interruptSleeps();
    const bool stagesEnded = waitForStages();
    const bool threadsEnded = mTaskThreadManager->stopThreads();
    if (!stagesEnded || !threadsEnded) platform::endExitNow();
}

bool QuonThermalManager::waitForStages() {
    StageState& state = *mStages;
    std::unique_lock<std::mutex> lock(state.mutex);
    state.exiting = true;
    // A stage that ends the process itself is not waited for.
    const std::thread::id self = std::this_thread::get_id();
    const bool ended = platform::waitRealTime(state.ended, lock, TaskThreadManager::kStopTimeoutMs,
                                              [&state, self] { return state.running == 0 || state.thread == self; });
    if (!ended) QLOGE(kTag, "%s() %d: a start-up stage did not end in time, left behind\n");
    return ended;
}

void QuonThermalManager::FirstStageInit() {
    StageRun run(*this);
    if (!run.mayRun()) return;
    QLOGI(kTag, "%s() %d: start!\n");
    mTaskThreadManager->Init();
    mXMLParser->Init();
    mRealSensorManager->Init();
    mReservedData->FirstStageInit();
    // Increases left for the end of their hour are written then, on the heavy
    // thread like every other update of the record, not at the next sample.
    TaskThreadManager* tasks = mTaskThreadManager;
    ReservedData* record = mReservedData;
    mReservedData->setHourEndAlarm([tasks, record](int64_t localSeconds) {
        TaskData task;
        task.kind = TASK_HEAVY;
        task.callback = recordHourEnd;
        task.extra = record;
        tasks->setWallClockAlarm(localSeconds * 1000, std::move(task));
    });
    mDataReportManager->FirstStageInit();
    QLOGI(kTag, "%s() %d: done!\n");
}

void QuonThermalManager::SecondStageInit() {
    StageRun run(*this);
    if (!run.mayRun()) return;
    QLOGI(kTag, "%s() %d: start!\n");
    mBootThermal->Init();
    mReservedData->SecondStageInit();
    mJunctionTempManager->Init();
    mLifespan->Init();
    mDataReportManager->SecondStageInit();
    mDynaWall->Init();
    mScenarioManager->Init();
    QLOGI(kTag, "%s() %d: done!\n");
}

void QuonThermalManager::PreAction() {
    StageRun run(*this);
    if (!run.mayRun()) return;
    QLOGI(kTag, "%s() %d: start\n!");
    // A restart within the boot writes the replay's outputs again, but the
    // record's wear is already in the lifetime total.
    const bool alreadyCounted = bootRecordCounted();
    if (alreadyCounted) {
        QLOGI(kTag, "%s() %d: boot record already counted in this boot, replay without damage accounting");
        mLifespan->setSamplesIgnored(true);
    } else {
        // Marked before the record takes in the replay's first damage: a kill
        // after the record holds it must not count it again. A kill before the
        // record is written loses no more than the hour's increases would.
        mReservedData->setBeforeNextIncrease([] { markBootRecordCounted(); });
    }
    mJunctionTempManager->bootTemperatureCalcu();
    if (alreadyCounted) {
        mLifespan->setSamplesIgnored(false);
    } else {
        mReservedData->setBeforeNextIncrease(nullptr);
    }
    startPollingFlag = true;
    QLOGI(kTag, "%s() %d: done!\n");
}
