#include "startup/quon_thermal_manager.h"

#include "bootthermal/boot_thermal.h"
#include "core/internal_status_manager.h"
#include "core/task_thread_manager.h"
#include "junction/junction_temp_manager.h"
#include "lifespan/lifespan.h"
#include "lifespan/reserved_data.h"
#include "platform/log.h"
#include "config/xml_parser.h"
#include "report/data_report_manager.h"
#include "sensor/real_sensor_manager.h"
#include "startup/placeholder_components.h"

namespace {
constexpr const char* kTag = "QuonThermal:QuonThermal";
}

QuonThermalManager* QuonThermalManager::getQuonThermalInstance() {
    static QuonThermalManager instance;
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

// Built last, so destroyed first at exit: the worker threads are ended here,
// while every manager their tasks reach still exists.
QuonThermalManager::~QuonThermalManager() {
    QLOGI(kTag, "%s() %d: Destruction\n");
    mTaskThreadManager->stopThreads();
}

void QuonThermalManager::FirstStageInit() {
    QLOGI(kTag, "%s() %d: start!\n");
    mTaskThreadManager->Init();
    mXMLParser->Init();
    mRealSensorManager->Init();
    mReservedData->FirstStageInit();
    mDataReportManager->FirstStageInit();
    QLOGI(kTag, "%s() %d: done!\n");
}

void QuonThermalManager::SecondStageInit() {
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
    QLOGI(kTag, "%s() %d: start\n!");
    mJunctionTempManager->bootTemperatureCalcu();
    startPollingFlag = true;
    QLOGI(kTag, "%s() %d: done!\n");
}
