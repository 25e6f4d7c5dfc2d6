/*
 * Hands out shared sensors by name: a lookup scans a list from the front and appends a new sensor
 * when no stored name matches. The lists own the sensors, and callers get raw pointers that
 * outlive list growth, because growth moves the owning pointers and not the sensors. The lists
 * have no lock of their own, so calls that add or forget must not overlap.
 */
#include "sensor/real_sensor_manager.h"

#include "platform/debug_level.h"
#include "platform/log.h"

namespace {
constexpr const char* kTag = "QuonThermal:RealSensor";
}

RealSensorManager* RealSensorManager::getRealSensorManagerInstance() {
    // Built on the first call, which the language makes safe when threads race for it, and
    // destroyed at process exit.
    static RealSensorManager instance;
    return &instance;
}

RealSensorManager::RealSensorManager() { QLOGI(kTag, "%s() %d: Construction\n"); }

RealSensorManager::~RealSensorManager() { QLOGI(kTag, "%s() %d: Destruction\n"); }

void RealSensorManager::forgetSensors() {
    // Moving the owner leaves the sensor at its address, so pointers handed out earlier still
    // work.
    for (std::unique_ptr<RealSensor>& sensor : mRealSensors) mForgottenRealSensors.push_back(std::move(sensor));
    for (std::unique_ptr<VirtualSensor>& sensor : mVirtualSensors) {
        mForgottenVirtualSensors.push_back(std::move(sensor));
    }
    // The moved-from entries are null and the lookups dereference each entry they visit, so they
    // must go before the next lookup.
    mRealSensors.clear();
    mVirtualSensors.clear();
}

RealSensor* RealSensorManager::addRealSensor(const char* thermalType) {
    // Must come before the scan, since comparing a std::string with a null pointer is undefined.
    if (thermalType == nullptr) {
        QLOGE(kTag, "%s() %d: thermalType is null\n");
        return nullptr;
    }
    for (const std::unique_ptr<RealSensor>& sensor : mRealSensors) {
        if (sensor->getName() == thermalType) {
            if (getThermalDebugLogLevel() >= 1) {
                QLOGI(kTag, "%s() %d: find exist sensor %s\n", sensor->getName().c_str());
            }
            return sensor.get();
        }
    }
    // Registered even when its zone is missing: the caller keeps a sensor whose
    // reads fail rather than a null pointer.
    mRealSensors.push_back(std::make_unique<RealSensor>(thermalType));
    RealSensor* sensor = mRealSensors.back().get();
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kTag, "%s() %d: create new sensor:%s, total sensor count:%d\n", thermalType,
              static_cast<int>(mRealSensors.size()));
    }
    return sensor;
}

VirtualSensor* RealSensorManager::addVirtualSensor(const char* name) {
    if (name == nullptr) {
        QLOGE(kTag, "%s() %d: type is null\n");
        return nullptr;
    }
    for (const std::unique_ptr<VirtualSensor>& sensor : mVirtualSensors) {
        if (sensor->getName() == name) {
            if (getThermalDebugLogLevel() >= 1) {
                QLOGI(kTag, "%s() %d: find exist sensor %s\n", sensor->getName().c_str());
            }
            return sensor.get();
        }
    }
    mVirtualSensors.push_back(std::make_unique<VirtualSensor>(name));
    VirtualSensor* sensor = mVirtualSensors.back().get();
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kTag, "%s() %d: create new virtual sensor:%s, total sensor count:%d\n", name,
              static_cast<int>(mVirtualSensors.size()));
    }
    return sensor;
}

void RealSensorManager::Init() { QLOGI(kTag, "%s() %d: Init\n"); }

void RealSensorManager::DeInit() { QLOGI(kTag, "%s() %d: DeInit\n"); }
